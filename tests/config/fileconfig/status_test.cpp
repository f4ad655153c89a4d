/*
 * Checks the JSON status text that responseText builds and its life on disk, where setResponse
 * writes it and cleanStatus removes it. The text test pins the exact layout once; the file tests
 * then compare what is on disk with responseText for the same arguments, so a format change is
 * mended in one place. They share a fixture that owns a temporary directory. Some of them alter
 * process-wide state such as the umask or the file size limit, so the order of calls around
 * setResponse matters there.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/fileconfig/detail.h"
#include "config/fileconfig/fileconfig.h"
#include "fixtures.h"

namespace config::fileconfig::detail {
namespace {

// One line per ceiling, given in bytes per second. Rate is half of Ceil, so a text built from the
// wrong field would show 50 where 100 is expected for 12500000.
config::QosConfig withCeilings(std::initializer_list<uint64_t> ceilsBytes) {
  config::QosConfig cfg;
  for (uint64_t c : ceilsBytes) {
    config::LineInfo l;
    l.Line = "eth0";
    l.Ceil = c;
    l.Rate = c / 2;
    cfg.Lines.push_back(l);
  }
  return cfg;
}

TEST(ResponseText, FirstLineOnlyDefaultedCeilAndNoLines) {
  const std::string withLimit =
      "{\n"
      "  \"code\": 0,\n"
      "  \"msg\": \"ok\",\n"
      "  \"ts\": 1767062703,\n"
      "  \"limits\": [\n"
      "    {\n"
      "      \"ceil\": 100\n"
      "    }\n"
      "  ]\n"
      "}";
  // The text gives megabits: 12500000 * 8 / 1000000 = 100. The second line would give 300 and must
  // not appear.
  auto twoLines = withCeilings({12500000, 37500000});
  EXPECT_EQ(responseText(0, &twoLines, 1767062703), withLimit);

  // 1250000000 bytes are 10000 megabits. The newline in the searched text keeps a longer number
  // such as 100000 from matching.
  auto defaulted = withCeilings({1250000000});
  EXPECT_NE(responseText(0, &defaulted, 1).find("\"ceil\": 10000\n"), std::string::npos);

  const std::string noLines =
      "{\n"
      "  \"code\": 0,\n"
      "  \"msg\": \"ok\",\n"
      "  \"ts\": 5,\n"
      "  \"limits\": null\n"
      "}";
  config::QosConfig empty;
  // A config without lines and a null config give the same text, with null for the limits and not
  // an empty array.
  EXPECT_EQ(responseText(0, &empty, 5), noLines);
  EXPECT_EQ(responseText(0, nullptr, 5), noLines);
  EXPECT_EQ(responseText(-3, nullptr, -1).substr(0, 16), "{\n  \"code\": -3,\n");
}

// A fixture object is made anew for each test, so every test begins with its own directory; the
// checks on leftover entries rely on that.
class StatusFile : public testing::Test {
 protected:
  std::string Path() const { return dir_.File("qos-status.json"); }
  fixtures::TempDir dir_;
};

TEST_F(StatusFile, WrittenWithMode0644AndNoLeftovers) {
  auto cfg = withCeilings({12500000});
  ::umask(077);
  // Under umask 077 a file created with mode 0644 ends up as 0600, so the mode checked below must
  // not depend on the umask.
  ASSERT_FALSE(setResponse(Path(), 0, &cfg, 42));
  ::umask(022);
  EXPECT_EQ(fixtures::ReadFile(Path()), responseText(0, &cfg, 42));
  struct stat st {};
  ASSERT_EQ(::lstat(Path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  // Rewritten on the next pass; nothing but the status file stays in the directory.
  ASSERT_FALSE(setResponse(Path(), 0, nullptr, 43));
  EXPECT_EQ(fixtures::ReadFile(Path()), responseText(0, nullptr, 43));
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_.Path())) {
    ++entries;
    EXPECT_EQ(e.path().filename(), "qos-status.json");
  }
  EXPECT_EQ(entries, 1);
}

TEST_F(StatusFile, PlantedLinkIsReplacedAndItsTargetLeftAlone) {
  std::string target = dir_.File("victim");
  fixtures::WriteFile(target, "precious", 0600);
  ASSERT_EQ(::symlink(target.c_str(), Path().c_str()), 0);

  // Writing through the link would overwrite "precious"; the link itself has to give way to a new
  // file.
  auto cfg = withCeilings({12500000});
  ASSERT_FALSE(setResponse(Path(), 0, &cfg, 1));
  EXPECT_EQ(fixtures::ReadFile(target), "precious");
  struct stat st {};
  // lstat does not follow links, so a link still in place would fail the regular-file check even
  // though its target is a regular file.
  ASSERT_EQ(::lstat(Path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(fixtures::ReadFile(Path()), responseText(0, &cfg, 1));

  // Removal takes the link away, not its target.
  ASSERT_EQ(::unlink(Path().c_str()), 0);
  ASSERT_EQ(::symlink(target.c_str(), Path().c_str()), 0);
  cleanStatus(Path());
  // access follows links and the target still exists, so failure here means that the link is gone.
  EXPECT_NE(::access(Path().c_str(), F_OK), 0);
  EXPECT_EQ(fixtures::ReadFile(target), "precious");
}

TEST_F(StatusFile, WriteFailureIsLoggedAndReturned) {
  std::string path = dir_.File("missing-dir/qos-status.json");
  fixtures::LogCapture log;
  auto err = setResponse(path, 0, nullptr, 1);
  std::string out = log.Take();
  ASSERT_TRUE(err);
  EXPECT_NE(out.find("write qos config response file failed, err:create "), std::string::npos) << out;
}

// A full /tmp: the new text cannot be written (a file size limit stands in
// for the full disk). The old file would still say "ok" at the old
// ceiling, so it goes.
TEST_F(StatusFile, AFileThatCannotBeWrittenTakesTheOldOneAway) {
  auto old = withCeilings({12500000});
  ASSERT_FALSE(setResponse(Path(), 0, &old, 1));
  ASSERT_EQ(::access(Path().c_str(), F_OK), 0);

  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process; ignored, it lets the write past the limit return an error
  // instead.
  auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tiny = saved;
  // Eight bytes are fewer than even the opening and the code line take, so the text cannot be
  // written whole. Only the soft limit is lowered, which lets it be raised again afterwards.
  tiny.rlim_cur = 8;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  auto cfg = withCeilings({37500000});
  // The result is checked only once limit and handler are back, because a failing ASSERT returns
  // at once and would leave both in force for later tests.
  auto err = setResponse(Path(), 0, &cfg, 2);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, oldHandler);

  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("write "), std::string::npos) << err.Message();
  EXPECT_NE(::access(Path().c_str(), F_OK), 0) << fixtures::ReadFile(Path());
  // nothing else is left behind either
  EXPECT_TRUE(std::filesystem::is_empty(dir_.Path()));
}

TEST_F(StatusFile, CleanStatusRemovesOnceThenIsSilent) {
  ASSERT_FALSE(setResponse(Path(), 0, nullptr, 1));
  {
    fixtures::LogCapture log;
    cleanStatus(Path());
    std::string out = log.Take();
    EXPECT_NE(out.find("remove qos status file, " + Path()), std::string::npos) << out;
  }
  EXPECT_NE(::access(Path().c_str(), F_OK), 0);
  // A status file that is already absent is no event worth logging, so the second call must leave
  // the log empty.
  fixtures::LogCapture log;
  cleanStatus(Path());
  EXPECT_EQ(log.Take(), "");
}

}  // namespace
}  // namespace config::fileconfig::detail
