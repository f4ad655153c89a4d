// The pass's rules go in one restore per family per namespace: the same
// rules as one command per rule made, at most two programs per family, and
// nothing at all when the restore fails.

#include "fixture.h"

namespace iptables::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The rules of a building pass on a host with both bridges.
std::vector<IptablesRulePtr> buildingRules() {
  return {
      cgroupRule(false, 0, 65537, 1000, "aaaaaaaa", 0x100),  cgroupRule(true, 0, 65537, 1000, "aaaaaaaa", 0x100),
      cgroupRule(false, 0, 65538, 1000, "bbbbbbbb", 0x1100), cgroupRule(true, 0, 65538, 1000, "bbbbbbbb", 0x1100),
      cgroupRule(false, 0, 65539, 1001, "cccccccc", 0x300),  hrRule(false, 0, 3, 1002, "hr000003", 0x200),
      hrRule(true, 0, 3, 1002, "hr000003", 0x200),           hrRule(false, 0, 7, 1002, "hr000007", 0x1200),
      vmRule(1003, "vm000001", 0x1300),
  };
}

class Batch : public IptablesNetns {
 protected:
  void SetUp() override {
    IptablesNetns::SetUp();
    for (const support::TestNetns* ns : {&netns_, &old_}) {
      addBridge(*ns, "br-virt", "10.55.0.1/16");
      addBridge(*ns, "br-vmbr0", "10.56.0.1/16");
    }
  }

  // The whole mangle table of one family, as "-S" prints it.
  std::vector<std::string> table(const support::TestNetns& ns, bool v6) {
    auto r = ns.Exec({v6 ? GetParam().v6 : GetParam().v4, "-t", "mangle", "-S"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t lf; (lf = r.out.find('\n', start)) != std::string::npos; start = lf + 1) {
      lines.push_back(r.out.substr(start, lf - start));
    }
    return lines;
  }

  // What the agent made with one program per step: the chains, the jumps
  // put first, then one "-A" per rule (the golden of the rules).
  void oldPath(const support::TestNetns& ns) {
    for (bool v6 : {false, true}) {
      ipt(ns, v6, {"-t", "mangle", "-N", "QoS"});
      ipt(ns, v6,
          {"-t", "mangle", "-I", "OUTPUT", "1", "!", "-d", v6 ? "::1/128" : "127.0.0.1/8", "!", "-o", "lo", "-j",
           "QoS"});
    }
    for (const char* chain : {"QoS_HR", "QoS_VM"}) ipt(ns, false, {"-t", "mangle", "-N", chain});
    ipt(ns, false, {"-t", "mangle", "-I", "PREROUTING", "1", "-i", "br-virt", "-j", "QoS_HR"});
    ipt(ns, false, {"-t", "mangle", "-I", "PREROUTING", "1", "-i", "br-vmbr0", "-j", "QoS_VM"});
    auto cgroup = [&](bool v6, const char* id, const char* comment, const char* mark) {
      ipt(ns, v6,
          {"-t", "mangle", "-A", "QoS", "-m", "cgroup", "--cgroup", id, "-m", "comment", "--comment", comment, "-j",
           "MARK", "--set-mark", mark});
    };
    auto bridge = [&](const char* chain, const char* src, const char* comment, const char* mark) {
      ipt(ns, false,
          {"-t", "mangle", "-A", chain, "-s", src, "-m", "comment", "--comment", comment, "-j", "MARK",
           "--set-mark", mark});
    };
    cgroup(false, "65537", "1000-aaaaaaaa", "0x100/0xff00");
    cgroup(true, "65537", "1000-aaaaaaaa", "0x100/0xff00");
    cgroup(false, "65538", "1000-bbbbbbbb", "0x1100/0xff00");
    cgroup(true, "65538", "1000-bbbbbbbb", "0x1100/0xff00");
    cgroup(false, "65539", "1001-cccccccc", "0x300/0xff00");
    bridge("QoS_HR", "10.55.3.0/24", "1002-hr000003", "0x200/0xff00");
    bridge("QoS_HR", "10.55.7.0/24", "1002-hr000007", "0x1200/0xff00");
    bridge("QoS_VM", "10.56.0.0/16", "1003-vm000001", "0x1300/0xff00");
  }

  // One pass as the reconciliation runs it: prepare, list, change.
  std::vector<IptablesRulePtr> pass(const std::function<std::vector<IptablesRulePtr>(
                                        std::vector<IptablesRulePtr>)>& decide) {
    std::vector<IptablesRulePtr> listed;
    inNetns([&] {
      ASSERT_FALSE(ctx().MakeChain(0));
      auto got = ctx().List(0);
      ASSERT_TRUE(got.has_value()) << got.error().Message();
      listed = *got;
      EXPECT_FALSE(ctx().Update(decide(*got)));
    });
    return listed;
  }

  support::TestNetns old_{"qold"};
};

TEST_P(Batch, BuildingPassMakesTheRulesOneCommandPerRuleMade) {
  oldPath(old_);
  uint64_t before = core::ProcessesStarted();
  std::string log = captureLog([&] { pass([](auto) { return buildingRules(); }); });
  EXPECT_LE(core::ProcessesStarted() - before, 4u) << "one save and one restore per family:\n" << log;
  EXPECT_THAT(log, Not(HasSubstr("failed")));
  EXPECT_THAT(log, HasSubstr("new qos chain success, netns:0"));
  EXPECT_THAT(log, HasSubstr("new qos chain6 success, netns:0"));
  for (bool v6 : {false, true}) EXPECT_EQ(table(netns_, v6), table(old_, v6)) << "isv6:" << v6;

  // A steady pass: every listed rule confirmed, nothing new.
  before = core::ProcessesStarted();
  auto listed = pass([](std::vector<IptablesRulePtr> rules) {
    for (auto& r : rules) r->State = RuleStateKeep;
    return rules;
  });
  EXPECT_EQ(listed.size(), 8u);
  EXPECT_EQ(core::ProcessesStarted() - before, 2u) << "the two saves only";
  for (bool v6 : {false, true}) EXPECT_EQ(table(netns_, v6), table(old_, v6)) << "isv6:" << v6;
}

TEST_P(Batch, DeletionsAndAdditionsOfOnePassKeepTheOrderOfSingleCommands) {
  oldPath(old_);
  pass([](auto) { return buildingRules(); });
  // Delete the first cgroup rule of each family and the first hub-relay
  // rule, add a new one: in the old tree one command each.
  ipt(old_, false,
      {"-t", "mangle", "-D", "QoS", "-m", "cgroup", "--cgroup", "65537", "-m", "comment", "--comment",
       "1000-aaaaaaaa", "-j", "MARK", "--set-xmark", "0x100/0xff00"});
  ipt(old_, true,
      {"-t", "mangle", "-D", "QoS", "-m", "cgroup", "--cgroup", "65537", "-m", "comment", "--comment",
       "1000-aaaaaaaa", "-j", "MARK", "--set-xmark", "0x100/0xff00"});
  ipt(old_, false,
      {"-t", "mangle", "-D", "QoS_HR", "-s", "10.55.3.0/24", "-m", "comment", "--comment", "1002-hr000003", "-j",
       "MARK", "--set-xmark", "0x200/0xff00"});
  ipt(old_, false,
      {"-t", "mangle", "-A", "QoS", "-m", "cgroup", "--cgroup", "65537", "-m", "comment", "--comment",
       "1000-aaaaaaaa", "-j", "MARK", "--set-mark", "0x300/0xff00"});

  uint64_t before = core::ProcessesStarted();
  std::string log = captureLog([&] {
    pass([](std::vector<IptablesRulePtr> rules) {
      for (auto& r : rules) {
        bool gone = (r->AppId == "aaaaaaaa") || r->HrId == 3;
        r->State = gone ? RuleStateDelete : RuleStateKeep;
      }
      rules.push_back(cgroupRule(false, 0, 65537, 1000, "aaaaaaaa", 0x300));
      return rules;
    });
  });
  EXPECT_THAT(log, Not(HasSubstr("failed")));
  EXPECT_LE(core::ProcessesStarted() - before, 4u);
  for (bool v6 : {false, true}) EXPECT_EQ(table(netns_, v6), table(old_, v6)) << "isv6:" << v6;
}

TEST_P(Batch, FailingRestoreChangesNothingAndTheNextPassStartsFromTheKernel) {
  pass([](auto) { return buildingRules(); });
  auto before4 = table(netns_, false);
  auto before6 = table(netns_, true);

  // A rule listed by this pass is deleted behind its back: its "-D" fails
  // the restore, and with it the other changes of that family.
  std::string log = captureLog([&] {
    pass([&](std::vector<IptablesRulePtr> rules) {
      ipt(netns_, false,
          {"-t", "mangle", "-D", "QoS", "-m", "cgroup", "--cgroup", "65538", "-m", "comment", "--comment",
           "1000-bbbbbbbb", "-j", "MARK", "--set-xmark", "0x1100/0xff00"});
      for (auto& r : rules) r->State = r->AppId == "bbbbbbbb" ? RuleStateDelete : RuleStateKeep;
      rules.push_back(cgroupRule(false, 0, 65540, 1000, "dddddddd", 0x400));
      return rules;
    });
  });
  EXPECT_THAT(log, HasSubstr("restore iptables rules failed, isv6:false, netns:0, err:running ["));
  EXPECT_THAT(log, Not(HasSubstr("isv6:true, netns:0, err:"))) << "the other family is its own restore";
  before4.erase(std::find(before4.begin(), before4.end(),
                          "-A QoS -m cgroup --cgroup 65538 -m comment --comment 1000-bbbbbbbb -j MARK --set-xmark "
                          "0x1100/0xff00"));
  EXPECT_EQ(table(netns_, false), before4) << "only the deletion made from outside";
  EXPECT_EQ(table(netns_, true).size() + 1, before6.size()) << "the IPv6 deletion went through";

  // The next pass lists the kernel afresh and adds the rule.
  log = captureLog([&] {
    pass([&](std::vector<IptablesRulePtr> rules) {
      for (auto& r : rules) r->State = RuleStateKeep;
      rules.push_back(cgroupRule(false, 0, 65540, 1000, "dddddddd", 0x400));
      return rules;
    });
  });
  EXPECT_THAT(log, Not(HasSubstr("failed")));
  EXPECT_EQ(listing(netns_, false, "QoS").back(),
            "-A QoS -m cgroup --cgroup 65540 -m comment --comment 1000-dddddddd -j MARK --set-xmark 0x400/0xff00");
}

TEST_P(Batch, ArgumentsNoRestoreLineCanCarryAreRefusedAlone) {
  pass([](auto) { return std::vector<IptablesRulePtr>{}; });
  std::string log = captureLog([&] {
    pass([](auto) {
      return std::vector<IptablesRulePtr>{
          cgroupRule(false, 0, 65537, 1000, "ab\nCOMMIT", 0x100),
          cgroupRule(false, 0, 65538, 1000, "a b\"c", 0x200),
          cgroupRule(false, 0, 65539, 1000, "abcdef12", 0x300),
      };
    });
  });
  EXPECT_THAT(log, HasSubstr("add iptables rule failed, err:argument"));
  EXPECT_THAT(log, Not(HasSubstr("restore iptables rules failed")));
  auto qos = listing(netns_, false, "QoS");
  ASSERT_EQ(qos.size(), 3u) << ::testing::PrintToString(qos);
  EXPECT_EQ(qos[1], "-A QoS -m cgroup --cgroup 65538 -m comment --comment \"1000-a b\\\"c\" -j MARK --set-xmark "
                    "0x200/0xff00");
  // Quoted as the save program quotes it, the rule is found again and not added twice.
  pass([](auto) { return std::vector<IptablesRulePtr>{cgroupRule(false, 0, 65538, 1000, "a b\"c", 0x200)}; });
  EXPECT_EQ(listing(netns_, false, "QoS").size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Backends, Batch, ::testing::ValuesIn(kBackends), backendName);

}  // namespace
}  // namespace iptables::testing
