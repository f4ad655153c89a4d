/*
 * Pins the exact text of QosConfig::String(): a table of lines, three AppId lists, and a closing
 * line of application rates when there are some. The configs are built by hand in memory, with
 * rates in bytes per second that print as whole Mbit/s.
 */
#include "config/config.h"

#include <gtest/gtest.h>

namespace config {
namespace {

TEST(QosConfigString, RendersLinesApplicationsAndRates) {
  // One Mbit/s is 125000 bytes per second, so a Ceil of 12500000 prints as 100 and a Rate of
  // 6250000 as 50.
  QosConfig c;
  c.Lines.push_back(LineInfo{.Line = "eth0",
                             .LineId = 1,
                             .NetNSInode = 4026532001,
                             .NetNSPid = 0,
                             .IfIndex = 3,
                             .Ceil = 12500000,
                             .Rate = 6250000});
  // Inode and pid are left unset and print as 0. CeilZero leaves no mark in the row.
  c.Lines.push_back(LineInfo{
      .Line = "eth1", .LineId = -1, .IfIndex = 5, .Ceil = 1250000000, .CeilZero = true, .Rate = 2500000});
  c.AppIds.High = {{"appA", 1250000, 0x11}, {"appC", 0, 0x01}};
  c.AppIds.Low = {{"appB", 625000, 0x23}};
  c.AppIds.AppRate = {1250000, 625000};
  EXPECT_EQ(c.String(),
            " NO          LINE  LID  IDX         INODE       PID   CEIL   RATE\n"
            "---  ------------  ---  ---  ------------  --------  -----  -----\n"
            "  1          eth0    1    3    4026532001         0    100     50\n"
            "  2          eth1   -1    5             0         0  10000     20\n"
            "AppId High: appA(0x11.10) appC(0x01)\n"
            "AppId Mid : \n"
            "AppId Low : appB(0x23.5)\n"
            "App Rates : [1].10 [2].5");
}

TEST(QosConfigString, EmptyConfigEndsAfterLowLabel) {
  // Without application rates, both the last line and the newline before it are gone.
  EXPECT_EQ(QosConfig{}.String(),
            " NO          LINE  LID  IDX         INODE       PID   CEIL   RATE\n"
            "---  ------------  ---  ---  ------------  --------  -----  -----\n"
            "AppId High: \n"
            "AppId Mid : \n"
            "AppId Low : ");
}

TEST(QosConfigString, SlotWithZeroRateHasNoSuffixAndSmallRatesShowZero) {
  QosConfig c;
  // 124999 is one byte short of 1 Mbit/s and rounds down to 0. The long name and the id 1234
  // exceed their columns of 12 and 3; they push the row to the right and are not cut.
  c.Lines.push_back(LineInfo{.Line = "a-very-long-interface",
                             .LineId = 1234,
                             .NetNSInode = 1,
                             .NetNSPid = -1,
                             .Ceil = 124999,
                             .Rate = 1});
  c.AppIds.Mid = {{"x", 0, 0x12}};
  // One zero entry is enough to print the rates line; only an empty list drops it.
  c.AppIds.AppRate = {0};
  EXPECT_EQ(c.String(),
            " NO          LINE  LID  IDX         INODE       PID   CEIL   RATE\n"
            "---  ------------  ---  ---  ------------  --------  -----  -----\n"
            "  1  a-very-long-interface  1234    0             1        -1      0      0\n"
            "AppId High: \n"
            "AppId Mid : x(0x12)\n"
            "AppId Low : \n"
            "App Rates : [1].0");
}

}  // namespace
}  // namespace config
