/*
 * Checks how the clock factors are derived from a psched file and how they scale transmit times
 * and ticks. The reader tests write a file under a temporary root, call readPsched and compare the
 * factors and the error text. The conversion test swaps the process-wide clock for known values
 * and puts the old one back, since tests in one process share it. The startup test runs this
 * binary again, because the startup read is already over when a test body runs.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "support/support.h"
#include "tc/core/core.h"

namespace tc::core {
namespace {

// A PROC_ROOT-like directory with a net/psched file, removed afterwards.
class ProcRoot {
 public:
  ProcRoot() : dir_(std::filesystem::temp_directory_path() / support::UniqueName("psched")) {
    std::filesystem::create_directories(dir_ / "net");
  }
  ~ProcRoot() { std::filesystem::remove_all(dir_); }
  // The temporary stream closes at the end of the statement, so the content is on disk before
  // readPsched opens the file.
  void write(const std::string& content) { std::ofstream(dir_ / "net" / "psched") << content; }
  std::string path() const { return dir_.string(); }

 private:
  std::filesystem::path dir_;
};

// The first three hex fields are 1000, 64 and 1000000. The third over 1000000 gives the factor
// 1.0, and 1000 / 64 times that factor gives 15.625.
TEST(ReadPsched, KernelExample) {
  ProcRoot root;
  root.write("000003e8 00000040 000f4240 3b9aca00\n");
  ClockReading r = readPsched(root.path());
  ASSERT_FALSE(r.Err) << r.Err.Message();
  EXPECT_DOUBLE_EQ(r.Values.ClockFactor, 1.0);
  EXPECT_DOUBLE_EQ(r.Values.TickInUsec, 15.625);
}

TEST(ReadPsched, NanosecondResolutionHasNoSpecialCase) {
  ProcRoot root;
  root.write("000003e8 00000040 3b9aca00 3b9aca00\n");
  ClockReading r = readPsched(root.path());
  ASSERT_FALSE(r.Err);
  EXPECT_DOUBLE_EQ(r.Values.ClockFactor, 1000.0);
  EXPECT_DOUBLE_EQ(r.Values.TickInUsec, 15625.0);
}

TEST(ReadPsched, MissingFileGivesDefaults) {
  ProcRoot root;  // no psched file written
  ClockReading r = readPsched(root.path());
  ASSERT_TRUE(r.Err);
  EXPECT_TRUE(errors::IsNotExist(r.Err));
  EXPECT_EQ(r.Err.Message(), "using default values for clock. could not open /proc/net/psched: open " +
                                 root.path() + "/net/psched: no such file or directory");
  EXPECT_DOUBLE_EQ(r.Values.ClockFactor, 1.0);
  EXPECT_DOUBLE_EQ(r.Values.TickInUsec, 1.0);
}

TEST(ReadPsched, UnreadableContentGivesDefaults) {
  // The cases are no fields, a field that is not hex, too few fields, and a zero second field,
  // which is the divisor of the tick.
  for (const char* content : {"", "zz", "000003e8 00000040", "000003e8 00000000 000f4240 3b9aca00"}) {
    ProcRoot root;
    root.write(content);
    ClockReading r = readPsched(root.path());
    ASSERT_TRUE(r.Err) << content;
    EXPECT_EQ(r.Err.Message().rfind("could not read /proc/net/psched: ", 0), 0u) << r.Err.Message();
    EXPECT_DOUBLE_EQ(r.Values.TickInUsec, 1.0);
  }
}

TEST(ReadPsched, EmptyRootIsProc) {
  ClockReading r = readPsched("");
  if (!std::filesystem::exists("/proc/net/psched")) GTEST_SKIP() << "no /proc/net/psched here";
  EXPECT_FALSE(r.Err) << r.Err.Message();
}

TEST(Clock, DefaultTickMakesXmitTimeMicroseconds) {
  ClockValues saved = Clock();
  detail::setClockForTest({1.0, 1.0});
  EXPECT_EQ(XmitTime(125000, 8), 64u);
  EXPECT_EQ(Time2Tick(1000), 1000u);
  detail::setClockForTest({1.0, 15.625});
  EXPECT_EQ(XmitTime(125000, 8), 1000u);
  // 131072 bytes take 10485.76 us, cut to 10485 before the tick applies: 10485 * 15.625 =
  // 163828.125, hence 163828. Scaling first would give 163840.
  EXPECT_EQ(XmitTime(12500000, 131072), 163828u);
  EXPECT_EQ(Time2Tick(4000000000u), 0xFFFFFFFFu);  // saturates
  detail::setClockForTest(saved);
}

// The clock is read while the process starts; a missing file is reported on
// standard error without a line end. Checked in a child run of this binary.
TEST(Clock, StartupReportsAnUnreadableFileOnStderr) {
  // The child run takes this branch and stops here, so it does not start a child of its own.
  if (std::getenv("QOS_CLOCK_CHILD") != nullptr) {
    EXPECT_DOUBLE_EQ(Clock().TickInUsec, 1.0);
    return;
  }
  char self[4096] = {};
  // readlink writes no terminator; the zeroed buffer and the spare byte supply it.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  ProcRoot root;
  auto r = support::Run({"env", "QOS_CLOCK_CHILD=1", "PROC_ROOT=" + root.path(), self,
                         "--gtest_filter=Clock.StartupReportsAnUnreadableFileOnStderr"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.err, "using default values for clock. could not open /proc/net/psched: open " + root.path() +
                       "/net/psched: no such file or directory");
}

}  // namespace
}  // namespace tc::core
