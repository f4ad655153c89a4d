#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "util/util.h"

namespace {

namespace fs = std::filesystem;

// A scratch directory removed with the test.
class TempDir {
 public:
  // The pid keeps apart test processes running at the same time, and the counter keeps apart
  // directories made within one process.
  TempDir() {
    path_ = fs::temp_directory_path() / fmt::format("utiltest{}x{}", getpid(), counter_++);
    fs::create_directories(path_);
  }
  // The error_code overload reports a failed removal through ec instead of throwing, since an
  // exception leaving a destructor would end the whole test run.
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // The temporary stream is destroyed at the end of its statement, which flushes and closes the
  // file before the path is returned. Opening truncates, so writing the same name again replaces
  // the earlier content; the status file loops rely on this with "s.json".
  std::string Write(const std::string& name, const std::string& content) const {
    auto p = (path_ / name).string();
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  // Creates nothing, so it also serves for missing files and for names that mkfifo or symlink will
  // create. An empty name yields the directory itself.
  std::string Path(const std::string& name) const { return (path_ / name).string(); }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

// Units are decimal and chosen from the raw rate before rounding: 999999 is below 1000000, so it
// stays in KB, and 999.999 then rounds to "1000.00KB/s".
TEST(ByteToString, PicksTheUnitAtTheBoundaries) {
  struct Case {
    uint64_t rate;
    const char* want;
  } cases[] = {
      {0, "0.00KB/s"},          {999999, "1000.00KB/s"},
      {1000000, "1.00MB/s"},    {999999999, "1000.00MB/s"},
      {1000000000, "1.00GB/s"}, {12500000, "12.50MB/s"},
      {1234, "1.23KB/s"},       {UINT64_MAX, "18446744073.71GB/s"},
  };
  for (const auto& c : cases) EXPECT_EQ(util::ByteToString(c.rate), c.want) << c.rate;
}

// Zero is the answer for whatever does not parse, including a missing "NS(" or ")", a space before
// the digits and a number too large for int64_t. In "NS(a:b:7)" the text after the first colon is
// "b:7", which is no number. The value 4026531993 does not fit in 32 signed bits, hence the 64-bit
// result.
TEST(ParseNetNSInode, TakesTheNumberAfterTheFirstColon) {
  struct Case {
    const char* text;
    int64_t want;
  } cases[] = {
      {"NS(net:4026531993)", 4026531993},
      {"NS(x:-5)", -5},
      {"NS(x:+7)", 7},
      {"NS(net:[4026531993])", 0},
      {"NS()", 0},
      {"4026531993", 0},
      {"NS(a:b:7)", 0},
      {"NS(:)", 0},
      {"NS(x:1", 0},
      {"ns(x:1)", 0},
      {"NS(x:99999999999999999999)", 0},
      {"NS(x: 1)", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(util::detail::parseNetNSInode(c.text), c.want) << c.text;
}

TEST(ReadSn, TrimsAndPrefersTheFirstFileEvenWhenEmpty) {
  TempDir d;
  auto primary = d.Write("p", "  RM123456\n");
  auto fallback = d.Write("f", "OTHER\n");
  EXPECT_EQ(util::detail::readSn(primary, fallback), "RM123456");

  // A file that can be read but holds just whitespace still counts as the answer. The fallback is
  // for a failed read, not for an empty result.
  auto empty = d.Write("e", "\n\t ");
  EXPECT_EQ(util::detail::readSn(empty, fallback), "");

  EXPECT_EQ(util::detail::readSn(d.Path("missing"), fallback), "OTHER");
  EXPECT_EQ(util::detail::readSn(d.Path("missing"), d.Path("missing2")), "");
  // A directory cannot be read as a file.
  EXPECT_EQ(util::detail::readSn(d.Path(""), fallback), "OTHER");
}

// Files that any local user can plant in /tmp: none of them may block the
// agent, lead it elsewhere through a link, or make it read without a bound.
TEST(ReadFileBounded, RefusesWhatIsNotASmallRegularFile) {
  TempDir d;
  auto small = d.Write("small", "abc");
  // The limit is inclusive: three bytes pass with a limit of 3, while the table below expects the
  // same file to fail with a limit of 2.
  EXPECT_EQ(*util::ReadFileBounded(small, 3), "abc");
  auto fifo = d.Path("fifo");
  // Nobody opens the writing end, so a plain blocking open for reading would hang the test here
  // instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  auto link = d.Path("link");
  // The target is a file that was just read successfully, so the ELOOP expected below can come
  // from the link alone.
  ASSERT_EQ(::symlink(small.c_str(), link.c_str()), 0);
  auto sparse = d.Path("sparse");
  // Extending by truncate gives a file of 1 GiB in size without writing that much data to the
  // disk.
  ASSERT_EQ(::truncate(d.Write("sparse", "").c_str(), off_t{1} << 30), 0);
  struct Case {
    std::string path;
    size_t max;
    const errors::Error* want;  // nullptr: a platform error
    int errnum;
  } cases[] = {
      {fifo, 64, &util::ErrNotRegularFile, 0},        {d.Path(""), 64, &util::ErrNotRegularFile, 0},
      {"/dev/zero", 64, &util::ErrNotRegularFile, 0}, {link, 64, nullptr, ELOOP},
      {d.Path("missing"), 64, nullptr, ENOENT},       {small, 2, &util::ErrFileTooLarge, 0},
      {sparse, 64 * 1024, &util::ErrFileTooLarge, 0},
  };
  for (const auto& c : cases) {
    auto r = util::ReadFileBounded(c.path, c.max);
    // Must be an ASSERT: error() may not be called on a result that holds a value.
    ASSERT_FALSE(r.has_value()) << c.path;
    if (c.want) {
      EXPECT_TRUE(errors::Is(r.error(), *c.want)) << c.path << ": " << r.error().Message();
    } else {
      EXPECT_EQ(errors::ErrnoOf(r.error()), c.errnum) << c.path << ": " << r.error().Message();
    }
    EXPECT_NE(r.error().Message().find(c.path), std::string::npos) << r.error().Message();
  }
}

// The size from stat is 0 for such files, so it can neither be taken as the length nor be used
// alone to enforce the limit. The second read, with a limit of 1, shows that the bytes actually
// read are counted.
TEST(ReadFileBounded, FilesOfProcAreReadThoughTheyReportNoSize) {
  auto r = util::ReadFileBounded("/proc/self/cgroup", 64 * 1024);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_FALSE(r->empty());
  auto over = util::ReadFileBounded("/proc/self/cgroup", 1);
  ASSERT_FALSE(over.has_value());
  EXPECT_TRUE(errors::Is(over.error(), util::ErrFileTooLarge));
}

TEST(ReadSn, APlantedFifoOrLinkIsUnreadableAndTheFallbackIsUsed) {
  TempDir d;
  auto fallback = d.Write("fallback", "OTHER\n");
  auto fifo = d.Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  EXPECT_EQ(util::detail::readSn(fifo, fallback), "OTHER");
  auto link = d.Path("link");
  // The link leads to a readable file with different content, so getting "OTHER" proves that the
  // link was not followed.
  ASSERT_EQ(::symlink(d.Write("target", "SECRET").c_str(), link.c_str()), 0);
  EXPECT_EQ(util::detail::readSn(link, fallback), "OTHER");
}

// A file another user planted (or may still change) in /tmp: root must own
// it and nobody else may write it.
struct TrustCase {
  uid_t owner;
  mode_t mode;
  const char* why;  // nullptr: accepted
};
const TrustCase kTrustCases[] = {
    {0, 0644, nullptr},
    {0, 0600, nullptr},
    {65534, 0644, "owned by uid 65534, not by root"},
    {0, 0664, "mode 0664 lets group or others write it"},
    {0, 0646, "mode 0646 lets group or others write it"},
};

TEST(ReadSn, AFileRootDoesNotOwnOrOthersMayWriteIsRefusedAndNoted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a file to another owner";
  TempDir d;
  auto fallback = d.Write("fallback", "OTHER\n");
  for (const auto& c : kTrustCases) {
    auto planted = d.Write("planted", "RM-PLANTED\n");
    ASSERT_EQ(::chown(planted.c_str(), c.owner, 0), 0);
    ASSERT_EQ(::chmod(planted.c_str(), c.mode), 0);
    std::vector<errors::Error> refused;
    std::string sn = util::detail::readSn(planted, fallback, &refused);
    if (!c.why) {
      EXPECT_EQ(sn, "RM-PLANTED") << c.owner << " " << c.mode;
      EXPECT_TRUE(refused.empty());
      continue;
    }
    EXPECT_EQ(sn, "OTHER") << c.why;
    ASSERT_EQ(refused.size(), 1u) << c.why;
    EXPECT_TRUE(errors::Is(refused[0], util::ErrUntrustedFile)) << refused[0].Message();
    EXPECT_EQ(refused[0].Message(), "open " + planted + ": " + c.why + ": untrusted file");
  }
  // a missing file is no refusal
  std::vector<errors::Error> refused;
  EXPECT_EQ(util::detail::readSn(d.Path("missing"), fallback, &refused), "OTHER");
  EXPECT_TRUE(refused.empty());
}

TEST(StatusFile, AFileRootDoesNotOwnOrOthersMayWriteIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a file to another owner";
  TempDir d;
  for (const auto& c : kTrustCases) {
    auto path = d.Write("s.json", R"({"runmode":"host","multidial":[{"practicnic":"lan0","lineid":1}]})");
    ASSERT_EQ(::chown(path.c_str(), c.owner, 0), 0);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    auto r = util::detail::getWanNamesFromMultidialStatusFile(path);
    if (!c.why) {
      ASSERT_TRUE(r.has_value()) << r.error().Message();
      EXPECT_EQ(r->size(), 1u);
      continue;
    }
    ASSERT_FALSE(r.has_value()) << c.why;
    EXPECT_TRUE(errors::Is(r.error(), util::ErrUntrustedFile)) << r.error().Message();
    EXPECT_NE(r.error().Message().find(c.why), std::string::npos) << r.error().Message();
  }
}

TEST(StatusFile, APlantedFifoOrHugeFileIsAReadFailure) {
  TempDir d;
  auto fifo = d.Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  auto r = util::detail::getWanNamesFromMultidialStatusFile(fifo);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(errors::Is(r.error(), util::ErrNotRegularFile));
  auto huge = d.Write("huge", "");
  ASSERT_EQ(::truncate(huge.c_str(), off_t{1} << 30), 0);
  r = util::detail::getWanNamesFromMultidialStatusFile(huge);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(errors::Is(r.error(), util::ErrFileTooLarge));
}

// Entries come back one for one: duplicates stay, an empty object becomes a line of empty values,
// and unknown keys are skipped. A netns that does not parse, such as "NS(net:[1])", gives inode 0
// rather than failing the file.
TEST(StatusFile, ReadsLinesInFileOrderWithCaseInsensitiveKeys) {
  TempDir d;
  auto path = d.Write("s.json", R"J({
    "RunMode": "container",
    "rootnetns": "NS(net:1)",
    "unknown": [1, 2],
    "MULTIDIAL": [
      {"practicnic": "eth2", "lineid": 2, "netns": "NS(net:4026532001)"},
      {"PracticNic": "eth1", "LineId": 1, "NetNs": "NS(net:[1])", "extra": true},
      {"practicnic": "eth2", "lineid": 2},
      {}
    ]})J");
  auto r = util::detail::getWanNamesFromMultidialStatusFile(path);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  std::vector<util::LineInfo> want = {{"eth2", 2, 4026532001}, {"eth1", 1, 0}, {"eth2", 2, 0}, {"", 0, 0}};
  EXPECT_EQ(*r, want);
}

// Keys ignore case but the run mode's value does not, so "Host" is refused. The list must hold an
// entry here, because an empty one succeeds under any mode. Doubled braces are fmt's escape for a
// literal brace.
TEST(StatusFile, RunModes) {
  TempDir d;
  struct Case {
    const char* runmode;
    bool ok;
  } cases[] = {{"container", true}, {"host", true}, {"vr", false}, {"Host", false}, {"", false}};
  for (const auto& c : cases) {
    auto path = d.Write(
        "s.json",
        fmt::format(R"({{"runmode":"{}","multidial":[{{"practicnic":"w0","lineid":7}}]}})", c.runmode));
    auto r = util::detail::getWanNamesFromMultidialStatusFile(path);
    EXPECT_EQ(r.has_value(), c.ok) << c.runmode;
    if (!c.ok) {
      EXPECT_TRUE(errors::Is(r.error(), util::ErrNotSupportVrRunMode));
      EXPECT_EQ(r.error().Message(), "not support vr run mode");
    }
  }
}

TEST(StatusFile, EmptyOrMissingMultidialIsNoLinesWhateverTheRunMode) {
  TempDir d;
  for (const char* body : {R"({"runmode":"vr","multidial":[]})", R"({"runmode":"vr"})", "{}", "null",
                           R"({"runmode":"host","multidial":null})"}) {
    auto r = util::detail::getWanNamesFromMultidialStatusFile(d.Write("s.json", body));
    ASSERT_TRUE(r.has_value()) << body << ": " << r.error().Message();
    EXPECT_TRUE(r->empty()) << body;
  }
}

// A wrong type anywhere in the known fields fails the whole file instead of dropping one entry.
// The number 9223372036854775808 is one above the largest int64_t.
TEST(StatusFile, UnreadableOrMalformedIsAnError) {
  TempDir d;
  auto missing = util::detail::getWanNamesFromMultidialStatusFile(d.Path("none.json"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(errors::IsNotExist(missing.error()));

  for (const char* body : {"", "{", "[]", R"({"runmode":1})", R"({"multidial":{}})",
                           R"({"multidial":[{"lineid":"1"}]})", R"({"multidial":[{"lineid":1.5}]})",
                           R"({"multidial":[{"lineid":9223372036854775808}]})", R"({"multidial":[3]})"}) {
    auto r = util::detail::getWanNamesFromMultidialStatusFile(d.Write("s.json", body));
    EXPECT_FALSE(r.has_value()) << body;
  }
}

TEST(GetWanLines, StatusFileErrorIsReturnedWithoutAskingTheRouteTable) {
  TempDir d;
  std::string sn = "R";
  auto r = util::detail::getWanLines(
      sn, [] { return std::string("unused"); }, d.Path("none.json"));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(errors::IsNotExist(r.error()));
}

// The serial number is passed by reference and doubles as the cache: the first call finds it empty
// and stores what the reader returns, and the second finds "SN42" and leaves the reader alone, so
// reads stays at 1.
TEST(GetWanLines, EmptySerialNumberIsReadAgainAndCached) {
  TempDir d;
  auto path = d.Write("s.json", R"({"runmode":"host","multidial":[{"practicnic":"wan9","lineid":9}]})");
  std::string sn;
  int reads = 0;
  auto r = util::detail::getWanLines(
      sn,
      [&] {
        ++reads;
        return std::string("SN42");
      },
      path);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(sn, "SN42");
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0], (util::LineInfo{"wan9", 9, 0}));
  (void)util::detail::getWanLines(
      sn,
      [&] {
        ++reads;
        return std::string("x");
      },
      path);
  EXPECT_EQ(reads, 1);
}

TEST(InterfaceLookup, HostLoopbackByIndexAndName) {
  auto lo = util::InterfaceByName("lo");
  ASSERT_TRUE(lo.has_value()) << lo.error().Message();
  EXPECT_TRUE(lo->Has(util::FlagLoopback));
  EXPECT_GT(lo->Index, 0);
  EXPECT_GT(lo->MTU, 0);
  // An index has meaning within one network namespace, so finding "lo" again shows that pid 0
  // looks in the same namespace as the lookup without a pid.
  auto same = util::InterfaceByIndexInNetPid(0, lo->Index);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->Name, "lo");
  auto all = util::InterfaceInNetPid(0);
  ASSERT_TRUE(all.has_value());
  bool found = false;
  for (const auto& i : *all) found = found || i.Name == "lo";
  EXPECT_TRUE(found);
}

// A name with a NUL would reach the kernel cut short ("a0\0zz" is "a0"):
// such a name, and every other the kernel could not hold, is no interface.
TEST(InterfaceName, NamesTheKernelCouldNotHoldAreRefusedEscaped) {
  struct Case {
    // A std::string, not a C string, so that the case built with an explicit length of 5 keeps its
    // embedded NUL. The 15 and 16 character cases straddle the kernel's limit, a 16-byte buffer
    // that includes the terminator.
    std::string name;
    bool ok;
  } cases[] = {
      {"eth0", true},
      {"a0", true},
      {std::string(15, 'x'), true},
      {"veth-a_1.100", true},
      {"", false},
      {std::string(16, 'x'), false},
      {std::string("a0\0zz", 5), false},
      {"a/b", false},
      {"a:1", false},
      {"a b", false},
      {"a\tb", false},
      {"a\nb", false},
  };
  for (const auto& c : cases) {
    errors::Error err = util::CheckInterfaceName(c.name);
    EXPECT_EQ(!err, c.ok) << c.name;
    if (c.ok) continue;
    EXPECT_TRUE(errors::Is(err, util::ErrInterfaceNameInvalid));
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
    // mistaken for control characters.
    for (char ch : err.Message()) EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20) << err.Message();
    EXPECT_FALSE(util::InterfaceByNameInNetPid(0, c.name).has_value()) << c.name;
  }
  EXPECT_EQ(util::CheckInterfaceName(std::string("a0\0zz", 5)).Message(),
            "interface \"a0\\x00zz\": invalid interface name");
}

// Separates input refused as invalid, such as index 0 or a 21-character name, from well-formed
// input that matches no device, which yields ENODEV.
TEST(InterfaceLookup, MissingAndInvalid) {
  auto byIndex = util::InterfaceByIndex(0);
  ASSERT_FALSE(byIndex.has_value());
  EXPECT_TRUE(errors::Is(byIndex.error(), errors::ErrInterfaceIndexInvalid));

  auto byName = util::InterfaceByNameInNetPid(0, "nosuchif0");
  ASSERT_FALSE(byName.has_value());
  EXPECT_EQ(errors::ErrnoOf(byName.error()), ENODEV);
  for (const char* bad : {"", "averyveryverylongname"}) {
    auto r = util::InterfaceByName(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_TRUE(errors::Is(r.error(), util::ErrInterfaceNameInvalid)) << r.error().Message();
  }
  auto high = util::InterfaceByIndex(0x7FFFFFF0);
  ASSERT_FALSE(high.has_value());
  EXPECT_EQ(errors::ErrnoOf(high.error()), ENODEV);

  // This pid is above the highest that Linux can assign, 4194304, so no process can happen to own
  // it.
  auto vanished = util::InterfaceInNetPid(99999999);
  EXPECT_FALSE(vanished.has_value());
  // The lookup by name opens the path itself: a negative pid fails on the path.
  auto negative = util::InterfaceByNameInNetPid(-1, "lo");
  ASSERT_FALSE(negative.has_value());
  EXPECT_FALSE(errors::Is(negative.error(), errors::ErrNetnsPidInvalid));
  // Unlike the lookup by name, the lookup by index reports a negative pid as an invalid pid.
  EXPECT_TRUE(errors::Is(util::InterfaceByIndexInNetPid(-1, 1).error(), errors::ErrNetnsPidInvalid));
}

}  // namespace
