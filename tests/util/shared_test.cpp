// The small owners and readers the modules share: descriptors, libraries
// loaded at first use, trimmed text and decimal numbers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/util.h"

namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

TEST(UniqueFd, ClosesWhenDroppedAndFollowsItsMoves) {
  int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    util::UniqueFd a(fd);
    util::UniqueFd b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), fd);
    util::UniqueFd c;
    c = std::move(b);
    EXPECT_TRUE(isOpen(fd));
  }
  EXPECT_FALSE(isOpen(fd)) << "fd " << fd << " still open after its owner went";
}

TEST(UniqueFd, ReleaseGivesUpAndResetClosesTheOldOne) {
  int first = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int second = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  util::UniqueFd fd(first);
  EXPECT_EQ(fd.reset(second), 0);
  EXPECT_FALSE(isOpen(first));
  EXPECT_EQ(fd.release(), second);
  EXPECT_FALSE(fd);
  EXPECT_TRUE(isOpen(second));
  ::close(second);
  // Nothing held: nothing to close, nothing failed.
  EXPECT_EQ(fd.reset(), 0);
}

TEST(Library, ResolvesFunctionsAndNamesWhatIsMissing) {
  auto z = util::Library::Open("libz.so.1");
  ASSERT_TRUE(z.has_value()) << z.error().Message();
  const char* (*version)() = nullptr;
  z->Need("zlibVersion", version);
  ASSERT_FALSE(z->Finish());
  ASSERT_NE(version, nullptr);
  EXPECT_NE(std::string(version()), "");

  auto again = util::Library::Open("libz.so.1");
  ASSERT_TRUE(again.has_value());
  void (*missing)() = nullptr;
  int (*after)() = nullptr;
  again->Need("qos_no_such_function", missing);
  again->Need("zlibCompileFlags", after);
  auto err = again->Finish();
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("load libz.so.1 failed: "), std::string::npos) << err.Message();
  EXPECT_NE(err.Message().find("qos_no_such_function"), std::string::npos) << err.Message();
  EXPECT_EQ(after, nullptr) << "resolved past the missing function";

  auto none = util::Library::Open("libqos-no-such-library.so.0");
  ASSERT_FALSE(none.has_value());
  EXPECT_NE(none.error().Message().find("load libqos-no-such-library.so.0 failed: "), std::string::npos)
      << none.error().Message();
}

TEST(LoadOnce, LoadsOnceAndKeepsTheTableOrTheError) {
  struct Table {
    int value = 0;
  };
  int loads = 0;
  auto good = [&] {
    return util::LoadOnce<Table>([&]() -> errors::Result<Table> {
      ++loads;
      return Table{7};
    });
  };
  auto first = good();
  auto second = good();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*first, *second);
  EXPECT_EQ((*first)->value, 7);
  EXPECT_EQ(loads, 1);

  struct Other {};
  int failures = 0;
  auto bad = [&] {
    return util::LoadOnce<Other>([&]() -> errors::Result<Other> {
      ++failures;
      return errors::New("load libnothing.so failed: gone");
    });
  };
  auto a = bad();
  auto b = bad();
  ASSERT_FALSE(a.has_value());
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error().Message(), "load libnothing.so failed: gone");
  EXPECT_EQ(failures, 1);
}

TEST(TrimSpace, CutsEveryBlankAtBothEndsOnly) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"", ""},           {" \t\n\v\f\r", ""},  {"1234", "1234"},    {"  12 34\n", "12 34"},
      {"\r\n42\r\n", "42"}, {"\x01" "a", "\x01" "a"}, {"a\xa0", "a\xa0"},
  };
  for (const auto& c : cases) EXPECT_EQ(util::TrimSpace(c.in), c.want) << "in: \"" << c.in << '"';
}

TEST(ParseDecimal, TakesTheWholeTextOrNothing) {
  struct Case {
    std::string_view in;
    bool plus;
    std::optional<int64_t> want;
  };
  const Case cases[] = {
      {"0", false, 0},
      {"42", false, 42},
      {"-42", false, -42},
      {"9223372036854775807", false, INT64_MAX},
      {"-9223372036854775808", false, INT64_MIN},
      {"9223372036854775808", false, std::nullopt},
      {"+42", false, std::nullopt},
      {"+42", true, 42},
      {"+-42", true, std::nullopt},
      {"-+42", true, std::nullopt},
      {"++42", true, std::nullopt},
      {"+", true, std::nullopt},
      {"-", false, std::nullopt},
      {"", false, std::nullopt},
      {" 42", false, std::nullopt},
      {"42 ", false, std::nullopt},
      {"4_2", false, std::nullopt},
      {"0x2a", false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::ParseDecimal<int64_t>(c.in, c.plus), c.want) << "in: \"" << c.in << "\" plus:" << c.plus;
  }
  // An unsigned type takes no sign but '+', and its own range only.
  EXPECT_EQ(util::ParseDecimal<uint64_t>("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(util::ParseDecimal<uint64_t>("18446744073709551616"), std::nullopt);
  EXPECT_EQ(util::ParseDecimal<uint64_t>("-1"), std::nullopt);
  EXPECT_EQ(util::ParseDecimal<uint32_t>("4294967296"), std::nullopt);
  EXPECT_EQ(util::ParseDecimal<uint32_t>("+7", true), 7u);
}

}  // namespace
