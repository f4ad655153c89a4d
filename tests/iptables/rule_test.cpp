/*
 * Checks how iptables rules are read from and turned into text, without touching a chain.
 * parseQosRule reads cgroup and path rules, parseBridgeRule the rules of QoS_HR and QoS_VM that
 * match on a source alone, and parseBrRule those that match on a source and an incoming bridge.
 * All three return an empty optional for a line they do not accept. A line of another shape is
 * passed over without a warning, while one of the right shape with a bad value logs what was
 * wrong, so the tests often check the result and the captured log together.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "iptables/iptables.h"

namespace iptables {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs fn with the logger's fallback writer captured; returns what it wrote.
template <typename Fn>
std::string captureLog(Fn&& fn) {
  ::testing::internal::CaptureStdout();
  // GoogleTest allows one stdout capture at a time, so fn must not call captureLog itself.
  fn();
  // Fetching the text also ends the capture, so later output goes to the real stdout again.
  return ::testing::internal::GetCapturedStdout();
}

TEST(ParseUint32, AutomaticBase) {
  // The prefix picks the base: 0x is hexadecimal, 0b binary, 0o or a bare leading 0 octal, and
  // anything else decimal. So 017 is 15, while 08 fails because 8 is no octal digit. A prefix
  // without digits, a sign, a blank or trailing text fails as well, and 4294967296 fails instead
  // of wrapping to 0.
  const std::pair<const char*, std::optional<uint32_t>> cases[] = {
      {"65537", 65537u},
      {"0x10001", 65537u},
      {"0X10001", 65537u},
      {"0b11", 3u},
      {"0B11", 3u},
      {"0o17", 15u},
      {"0O17", 15u},
      {"017", 15u},
      {"0", 0u},
      {"00", 0u},
      {"4294967295", UINT32_MAX},
      {"0xffffffff", UINT32_MAX},
      {"0xFF00", 0xff00u},
      {"4294967296", std::nullopt},
      {"0x100000000", std::nullopt},
      {"08", std::nullopt},
      {"0x", std::nullopt},
      {"0b", std::nullopt},
      {"0b2", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"12a", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  // Comparing optionals keeps a parsed 0 apart from a failure. The rule parsers refuse a zero
  // class id, user id or mark on their own.
  for (const auto& [text, want] : cases) EXPECT_EQ(detail::parseUint32(text), want) << "'" << text << "'";
}

TEST(IptablesRule, StringForm) {
  IptablesRule r;
  r.NetNSPid = 42;
  r.FwValue = 0x100;
  r.FwMask = 0xff00;
  r.NetClsId = 65537;
  r.UId = 1000;
  r.AppId = "abcdef12";
  r.State = RuleStateAdd;
  // The mask is printed in hexadecimal without 0x, and the state as its number, 2 for
  // RuleStateAdd. The unset hub-relay id shows as -1. With an empty path and bridge, neither
  // appears in the text.
  EXPECT_EQ(
      r.String(),
      "isv6:false, netns:42, fw:0x100/ff00, netcls:65537, uid:1000, appid:abcdef12, state:2, src:, hr:-1, "
      "isvm:false");
  r.IsV6 = true;
  r.IsVm = true;
  r.SrcAddr = "10.56.0.0/16";
  r.HrId = 3;
  EXPECT_THAT(r.String(), HasSubstr("isv6:true,"));
  EXPECT_THAT(r.String(), HasSubstr("src:10.56.0.0/16, hr:3, isvm:true"));
}

// Split at the blanks this gives 14 fields, with the class id at index 5, the comment at 9 and the
// mark at 13.
const std::string kCgroupLine =
    "-A QoS -m cgroup --cgroup 65537 -m comment --comment 1000-abcdef12 -j MARK --set-xmark 0x100/0xff00";

TEST(ParseQosRule, CgroupRuleOfTheListing) {
  // The line says nothing about the namespace or the address family; the pid 7 and the IPv6 flag
  // come from the arguments.
  auto r = detail::parseQosRule(kCgroupLine, 7, true);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->IsV6);
  EXPECT_EQ(r->NetNSPid, 7);
  EXPECT_EQ(r->NetClsId, 65537u);
  EXPECT_EQ(r->UId, 1000u);
  EXPECT_EQ(r->AppId, "abcdef12");
  EXPECT_EQ(r->FwValue, 0x100u);
  EXPECT_EQ(r->FwMask, 0xff00u);
  EXPECT_EQ(r->State, RuleStateDelete);
  EXPECT_EQ(r->SrcAddr, "");
  EXPECT_EQ(r->HrId, -1);
  EXPECT_FALSE(r->IsVm);
  EXPECT_EQ(r->raw.size(), 14u);
  EXPECT_EQ(r->raw[13], "0x100/0xff00");
}

// iptables prints a comment with anything but letters, digits, '-' and '_'
// in double quotes, escaping '"', '\\' and '\''. Such a rule is read with its
// comment unquoted, so that it is claimed and, unclaimed, deleted by the
// very arguments it was made with.
TEST(ParseQosRule, QuotedCommentsAreReadAsIptablesWroteThem) {
  const std::string head = "-A QoS -m cgroup --cgroup 65537 -m comment --comment ";
  const std::string tail = " -j MARK --set-xmark 0x100/0xff00";
  struct Case {
    std::string printed;
    std::string appId;
  } cases[] = {
      {"1000-abcdef12", "abcdef12"},
      {"\"1000-ab cdef1\"", "ab cdef1"},
      {"\"1000-ab.cdef\"", "ab.cdef"},
      {"\"1000-ab\\\"cd\"", "ab\"cd"},
      {"\"1000-a\\\\b\"", "a\\b"},
      {"\"1000-a\\'b\"", "a'b"},
      {"\"1000-caf\xc3\xa9\"", "caf\xc3\xa9"},
      {"\"1000-a\tb\"", "a\tb"},
      {"\"1000- \"", " "},
  };
  for (const auto& c : cases) {
    std::optional<IptablesRule> r;
    // The capture only keeps the parser's logging out of the test output; its text is not used.
    captureLog([&] { r = detail::parseQosRule(head + c.printed + tail, 0, false); });
    ASSERT_TRUE(r.has_value()) << c.printed;
    EXPECT_EQ(r->AppId, c.appId) << c.printed;
    EXPECT_EQ(r->UId, 1000u);
    // A blank inside quotes does not split the comment, so the count stays 14 even for "1000-ab
    // cdef1".
    ASSERT_EQ(r->raw.size(), 14u) << c.printed;
    // The stored field has lost its quotes and escapes, so the printed "1000-a\\b" with its
    // doubled backslash is kept as 1000-a\b.
    EXPECT_EQ(r->raw[9], "1000-" + c.appId);
  }
  // a quote that is not closed, or closed inside a field, is no quoted field
  for (const std::string bad : {"\"1000-abc", "\"1000-a\"b", "x\"1000-ab\""}) {
    std::optional<IptablesRule> r;
    captureLog([&] { r = detail::parseQosRule(head + bad + tail, 0, false); });
    EXPECT_FALSE(r.has_value()) << bad;
  }
}

// A line feed in a quoted comment ends the listing's line: the pieces are
// one rule again.
TEST(JoinQuotedLines, ALineFeedInsideQuotesJoinsTheLines) {
  // The second line leaves its quote open and is joined to the third by a line feed. There the
  // escaped quote before c does not close the comment, but the next quote does. In the last line
  // the two backslashes are one escaped backslash, so the quote after them closes the comment and
  // nothing more is joined.
  std::vector<std::string> lines = {"-N QoS", "-A QoS --comment \"1000-a", "b\\\"c\" -j MARK", "-A QoS -j RETURN",
                                    "-A QoS --comment \"1000-\\\\\" -j MARK"};
  EXPECT_EQ(detail::joinQuotedLines(lines),
            (std::vector<std::string>{"-N QoS", "-A QoS --comment \"1000-a\nb\\\"c\" -j MARK", "-A QoS -j RETURN",
                                      "-A QoS --comment \"1000-\\\\\" -j MARK"}));
}

TEST(ParseQosRule, NumbersInAnyBase) {
  // Each number uses a different notation: 0x10001 is 65536 + 1, octal 01750 is 512 + 448 + 40 =
  // 1000, 256 is 0x100, and the binary mask has bits 8 to 15 set, which is 0xff00.
  auto r = detail::parseQosRule(
      "-A QoS -m cgroup --cgroup 0x10001 -m comment --comment 01750-ab-cd -j MARK --set-xmark "
      "256/0b1111111100000000",
      0, false);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->NetClsId, 65537u);
  EXPECT_EQ(r->UId, 1000u);
  EXPECT_EQ(r->AppId, "ab-cd") << "the application id is everything after the first '-'";
  EXPECT_EQ(r->FwValue, 0x100u);
  EXPECT_EQ(r->FwMask, 0xff00u);
}

// One line that a parser has to reject, used in the tables for both parseQosRule and
// parseBridgeRule. The name is printed when a check fails.
struct MalformedCase {
  const char* name;
  std::string line;
  const char* warning;  // nullptr: skipped without a warning
};

// The parts are joined as they are, without quoting. A case that needs quotes passes them in, and
// a blank outside quotes would change the number of fields.
std::string cgroupLine(const std::string& cgroup, const std::string& comment, const std::string& mark) {
  return "-A QoS -m cgroup --cgroup " + cgroup + " -m comment --comment " + comment +
         " -j MARK --set-xmark " + mark;
}

TEST(ParseQosRule, MalformedLinesAreLeftOutWithTheirWarning) {
  // Lines with two faults fix the order of the checks: the dash of the comment comes before the
  // slash of the mark, and the class id before the user id. The mark is split at its first slash,
  // so 0x100/0xff00/1 leaves 0xff00/1 as the mask, which is no number.
  const MalformedCase cases[] = {
      {"comment without dash", cgroupLine("65537", "abcdef12", "0x100/0xff00"), "comment not contain -"},
      {"mark without slash", cgroupLine("65537", "1000-abcdef12", "0x100"), "fwmark not contain /"},
      {"comment checked before mark", cgroupLine("65537", "abcdef12", "0x100"), "comment not contain -"},
      {"zero class id", cgroupLine("0", "1000-abcdef12", "0x100/0xff00"), "parse cgroup value failed, '0'"},
      {"class id text", cgroupLine("abc", "1000-abcdef12", "0x100/0xff00"),
       "parse cgroup value failed, 'abc'"},
      {"class id beyond 32 bits", cgroupLine("4294967296", "1000-x", "0x100/0xff00"),
       "parse cgroup value failed, '4294967296'"},
      {"class id checked before user id", cgroupLine("0", "0-x", "0x100/0xff00"),
       "parse cgroup value failed, '0'"},
      {"zero user id", cgroupLine("65537", "0-abcdef12", "0x100/0xff00"),
       "parse comment value failed, '0-abcdef12'"},
      {"empty user id", cgroupLine("65537", "-abcdef12", "0x100/0xff00"),
       "parse comment value failed, '-abcdef12'"},
      {"zero mark value", cgroupLine("65537", "1000-abcdef12", "0x0/0xff00"), "parse fw value failed, '0x0'"},
      {"empty mark value", cgroupLine("65537", "1000-abcdef12", "/0xff00"), "parse fw value failed, ''"},
      {"zero mark mask", cgroupLine("65537", "1000-abcdef12", "0x100/0"), "parse fw mask failed, '0'"},
      {"mark mask text", cgroupLine("65537", "1000-abcdef12", "0x100/0xff00/1"),
       "parse fw mask failed, '0xff00/1'"},
      {"unclosed quote", cgroupLine("65537", "\"1000-abc def", "0x100/0xff00"), nullptr},
      {"chain line", "-N QoS", nullptr},
      {"empty line", "", nullptr},
      {"other rule", "-A QoS -j RETURN", nullptr},
      {"set-mark instead of set-xmark",
       "-A QoS -m cgroup --cgroup 65537 -m comment --comment 1000-x -j MARK --set-mark 0x100/0xff00",
       nullptr},
      {"double blank",
       "-A QoS -m cgroup  --cgroup 65537 -m comment --comment 1000-x -j MARK --set-xmark 0x100/0xff00",
       nullptr},
      {"insert not append",
       "-I QoS -m cgroup --cgroup 65537 -m comment --comment 1000-x -j MARK --set-xmark 0x100/0xff00",
       nullptr},
  };
  for (const auto& c : cases) {
    std::optional<IptablesRule> r;
    std::string log = captureLog([&] { r = detail::parseQosRule(c.line, 0, false); });
    EXPECT_FALSE(r.has_value()) << c.name;
    if (c.warning != nullptr) {
      // The line feed pins the end of the message, so a longer one that merely starts the same way
      // does not pass.
      EXPECT_THAT(log, HasSubstr(std::string(c.warning) + "\n")) << c.name;
    } else {
      // The parser also logs ordinary messages about the lines it reads, so the log is searched
      // for the words of the warnings and not expected to be empty.
      EXPECT_THAT(log, Not(HasSubstr("failed"))) << c.name;
      EXPECT_THAT(log, Not(HasSubstr("not contain"))) << c.name;
    }
  }
}

TEST(ParseQosRule, LogsTheFieldsAndTheRule) {
  std::string log = captureLog([&] { (void)detail::parseQosRule(kCgroupLine, 0, false); });
  EXPECT_THAT(log,
              HasSubstr("rule is \"" + kCgroupLine + "\", rs len=14 is []string{\"-A\", \"QoS\", \"-m\","));
  // Here the numbers are printed in decimal: 0x100 is 256 and 0xff00 is 65280. State 0 is
  // RuleStateDelete, the state that a parsed rule starts with.
  EXPECT_THAT(log,
              HasSubstr("get iptables rule: {IsV6:false NetNSPid:0 FwValue:256 FwMask:65280 NetClsId:65537 "
                        "UId:1000 AppId:abcdef12 State:0 SrcAddr: HrId:-1 IsVm:false raw:[-A QoS"));
}

// Gives 12 fields, with the source at index 3, the comment at 7 and the mark at 11.
std::string bridgeLine(const std::string& chain, const std::string& src, const std::string& comment,
                       const std::string& mark) {
  return "-A " + chain + " -s " + src + " -m comment --comment " + comment + " -j MARK --set-xmark " + mark;
}

TEST(ParseBridgeRule, HubRelayRuleTakesItsIdFromTheThirdOctet) {
  auto r = detail::parseBridgeRule(bridgeLine("QoS_HR", "10.55.3.0/24", "1000-abcdef12", "0x200/0xff00"), 0,
                                   false);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->HrId, 3);
  EXPECT_EQ(r->SrcAddr, "10.55.3.0/24");
  EXPECT_EQ(r->UId, 1000u);
  EXPECT_EQ(r->AppId, "abcdef12");
  EXPECT_EQ(r->FwValue, 0x200u);
  EXPECT_EQ(r->FwMask, 0xff00u);
  EXPECT_EQ(r->NetClsId, 0u);
  EXPECT_FALSE(r->IsV6);
  EXPECT_FALSE(r->IsVm);
  EXPECT_EQ(r->raw.size(), 12u);

  // An id of 0 must stay distinct from the unset value -1, so HrId cannot be tested for zero to
  // tell whether a rule belongs to a hub relay.
  auto zero = detail::parseBridgeRule(bridgeLine("QoS_HR", "10.55.0.0/24", "1-x", "0x200/0xff00"), 0, false);
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(zero->HrId, 0) << "hub-relay id 0 is a valid id";
}

TEST(ParseBridgeRule, VmRuleKeepsItsSourceUnchecked) {
  auto r =
      detail::parseBridgeRule(bridgeLine("QoS_VM", "10.56.0.0/16", "1000-abcdef12", "0x300/0xff00"), 0, true);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->IsVm);
  EXPECT_EQ(r->HrId, -1);
  EXPECT_EQ(r->SrcAddr, "10.56.0.0/16");
  // No id is derived from the source of a VM rule, so its text is not parsed, and even a word that
  // is no address passes through unchanged.
  auto odd =
      detail::parseBridgeRule(bridgeLine("QoS_VM", "anything", "1000-abcdef12", "0x300/0xff00"), 0, true);
  ASSERT_TRUE(odd.has_value());
  EXPECT_EQ(odd->SrcAddr, "anything");
}

TEST(ParseBridgeRule, MalformedLinesAreLeftOutWithTheirWarning) {
  // The comment and mark are held to the same rules as in a cgroup line. On top of that the source
  // needs a prefix length of at most 32 and an IPv4 address. The case with both a zero mark and
  // the source "bad" shows that the mark is checked first.
  const MalformedCase cases[] = {
      {"zero mark value", bridgeLine("QoS_HR", "10.55.3.0/24", "1000-x", "0/0xff00"),
       "parse fw value failed, '0'"},
      {"comment without dash", bridgeLine("QoS_HR", "10.55.3.0/24", "1000", "0x1/0xff00"),
       "comment not contain -"},
      {"mark without slash", bridgeLine("QoS_HR", "10.55.3.0/24", "1000-x", "0x1"), "fwmark not contain /"},
      {"zero user id", bridgeLine("QoS_HR", "10.55.3.0/24", "0-x", "0x1/0xff00"),
       "parse comment value failed, '0-x'"},
      {"zero mask", bridgeLine("QoS_HR", "10.55.3.0/24", "1-x", "0x1/0x0"), "parse fw mask failed, '0x0'"},
      {"source without length", bridgeLine("QoS_HR", "10.55.3.0", "1-x", "0x1/0xff00"),
       "parse src failed, '10.55.3.0'"},
      {"source length too big", bridgeLine("QoS_HR", "10.55.3.0/33", "1-x", "0x1/0xff00"),
       "parse src failed, '10.55.3.0/33'"},
      {"source not an address", bridgeLine("QoS_HR", "br/24", "1-x", "0x1/0xff00"),
       "parse src failed, 'br/24'"},
      {"source IPv6", bridgeLine("QoS_HR", "fd00::/64", "1-x", "0x1/0xff00"),
       "parse src failed, 'fd00::/64'"},
      {"mark checked before source", bridgeLine("QoS_HR", "bad", "1-x", "0/0xff00"),
       "parse fw value failed, '0'"},
      {"cgroup rule in bridge chain", cgroupLine("65537", "1000-x", "0x100/0xff00"), nullptr},
      {"chain line", "-N QoS_HR", nullptr},
      {"jump without source", "-A QoS_HR -i br-virt -m comment --comment 1-x -j MARK --set-xmark 0x1/0xff00",
       nullptr},
      {"unclosed quote", bridgeLine("QoS_HR", "10.55.3.0/24", "\"1-a b", "0x1/0xff00"), nullptr},
  };
  for (const auto& c : cases) {
    std::optional<IptablesRule> r;
    std::string log = captureLog([&] { r = detail::parseBridgeRule(c.line, 0, false); });
    EXPECT_FALSE(r.has_value()) << c.name;
    if (c.warning != nullptr) {
      EXPECT_THAT(log, HasSubstr(std::string(c.warning) + "\n")) << c.name;
    } else {
      EXPECT_THAT(log, Not(HasSubstr("failed"))) << c.name;
      EXPECT_THAT(log, Not(HasSubstr("not contain"))) << c.name;
    }
  }
}

TEST(ParseQosRule, PathRuleOfTheListing) {
  auto r = detail::parseQosRule(
      "-A QoS -m cgroup --path \"/system.slice/docker-ab12.scope\" -m comment --comment 1000-abcdef12 -j MARK "
      "--set-xmark 0x100/0xff00",
      0, true);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->CgroupPath, "/system.slice/docker-ab12.scope");
  // A rule names its group either by path or by class id, so the class id stays 0 here without
  // making the rule malformed.
  EXPECT_EQ(r->NetClsId, 0u);
  EXPECT_TRUE(r->IsV6);
  EXPECT_EQ(r->UId, 1000u);
  EXPECT_EQ(r->AppId, "abcdef12");
  EXPECT_EQ(r->FwValue, 0x100u);
  // The path as the rule was made, so a delete names it again.
  EXPECT_EQ(r->raw[5], "/system.slice/docker-ab12.scope");
  EXPECT_THAT(r->String(), HasSubstr(", path:/system.slice/docker-ab12.scope"));

  std::string log = captureLog([] {
    // The path lacks the leading slash that the accepted ones have, so the line is refused with a
    // warning of its own.
    EXPECT_FALSE(detail::parseQosRule(
        "-A QoS -m cgroup --path \"relative\" -m comment --comment 1000-abcdef12 -j MARK --set-xmark 0x100/0xff00",
        0, false));
  });
  EXPECT_THAT(log, HasSubstr("parse cgroup path failed, 'relative'"));
}

TEST(ParseQosRule, ProcessPathRuleHasNoUserNorApplication) {
  // Read as an ordinary comment, qos-process would split at its dash into the user "qos", which is
  // no number. On a path rule the whole text is recognised instead and yields user id 0 with an
  // empty application id.
  auto r = detail::parseQosRule(
      "-A QoS -m cgroup --path \"/system.slice/x.service\" -m comment --comment qos-process -j MARK --set-xmark "
      "0x100/0xff00",
      0, false);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->UId, 0u);
  EXPECT_EQ(r->AppId, "");
  EXPECT_EQ(r->CgroupPath, "/system.slice/x.service");
  // Only a path rule may carry it.
  std::string log = captureLog([] {
    EXPECT_FALSE(detail::parseQosRule(
        "-A QoS -m cgroup --cgroup 65537 -m comment --comment qos-process -j MARK --set-xmark 0x100/0xff00", 0,
        false));
    // A zero user id stays forbidden on a path rule too; only the exact comment qos-process stands
    // for a rule without a user.
    EXPECT_FALSE(detail::parseQosRule(
        "-A QoS -m cgroup --path \"/x\" -m comment --comment 0-process -j MARK --set-xmark 0x100/0xff00", 0,
        false));
  });
  EXPECT_THAT(log, HasSubstr("parse comment value failed, 'qos-process'"));
  EXPECT_THAT(log, HasSubstr("parse comment value failed, '0-process'"));
}

TEST(ParseBrRule, BridgeRuleOfTheListing) {
  // Unlike a hub-relay source, this one may be IPv6, because no id is taken from it and HrId stays
  // -1. The bridge name follows -i, which brings the line to 14 fields.
  auto r = detail::parseBrRule(
      "-A QoS_BR -s fd00::2/128 -i br-3f9a0c2b1d4e -m comment --comment 1000-abcdef12 -j MARK --set-xmark "
      "0x1100/0xff00",
      0, true);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->IsV6);
  EXPECT_EQ(r->SrcAddr, "fd00::2/128");
  EXPECT_EQ(r->Bridge, "br-3f9a0c2b1d4e");
  EXPECT_EQ(r->HrId, -1);
  EXPECT_EQ(r->FwValue, 0x1100u);
  EXPECT_EQ(r->raw.size(), 14u);
  // The bridge is added at the end of the text; a record without one prints no such part.
  EXPECT_THAT(r->String(), HasSubstr("src:fd00::2/128, hr:-1, isvm:false, bridge:br-3f9a0c2b1d4e"));
  // Another shape (no bridge) is not the agent's.
  EXPECT_FALSE(detail::parseBrRule(
      "-A QoS_BR -s 172.17.0.2/32 -m comment --comment 1000-abcdef12 -j MARK --set-xmark 0x100/0xff00", 0, false));
  std::string log = captureLog([] {
    EXPECT_FALSE(detail::parseBrRule(
        "-A QoS_BR -s 172.17.0.2/32 -i docker0 -m comment --comment 1000-abcdef12 -j MARK --set-xmark 0/0xff00", 0,
        false));
  });
  EXPECT_THAT(log, HasSubstr("parse fw value failed, '0'"));
}

// Every rule the agent writes, as iptables lists it, parses back.
TEST(ParseRules, AcceptEveryRuleTheAgentWrites) {
  // Multiplying by 256 moves the index into bits 8 to 15, the ones that the mask 0xff00 covers:
  // 0x11 becomes the mark 0x1100, and 0x63 becomes 0x6300.
  for (uint32_t index : {0x11u, 0x12u, 0x13u, 0x61u, 0x63u}) {
    // The range runs from 1, the lowest user id accepted, to the largest 32-bit value.
    for (uint32_t uid : {1u, 1000u, 65534u, UINT32_MAX}) {
      std::string mark = fmt::format("0x{:x}/0xff00", index * 256);
      auto q = detail::parseQosRule(cgroupLine("1048577", fmt::format("{}-0123abcd", uid), mark), 0, false);
      ASSERT_TRUE(q.has_value()) << mark << " " << uid;
      EXPECT_EQ(q->FwValue, index * 256);
      EXPECT_EQ(q->UId, uid);
      // 255 is the largest value the third octet can hold, and so the highest hub-relay id.
      auto hr = detail::parseBridgeRule(
          bridgeLine("QoS_HR", "10.55.255.0/24", fmt::format("{}-x", uid), mark), 0, false);
      ASSERT_TRUE(hr.has_value());
      EXPECT_EQ(hr->HrId, 255);
    }
  }
}

}  // namespace
}  // namespace iptables
