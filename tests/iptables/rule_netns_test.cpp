/*
 * Puts rules into real iptables chains, lists them and deletes them again, once per backend in
 * kBackends. Most tests make the chains with prepareHost, hand records to Update, and read the
 * outcome back in two ways: as records through List, and as text lines of a chain through listing.
 * A record's State decides what the next Update does with it. Listed records come back marked for
 * deletion, so a listing passed straight back clears those rules unless a test first marks some as
 * kept. Calls for namespace 0 run inside inNetns, while the WAN tests pass the pid of another
 * namespace.
 */
#include <fmt/format.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "fixture.h"

namespace iptables::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

class Rules : public IptablesNetns {
 protected:
  // Host-side chains with both bridges at /16, in the test namespace.
  void prepareHost() {
    // Each bridge gets its own /16, because the hub-relay and VM sources expected further down are
    // built from the bridges' first two octets.
    addBridge(netns_, "br-virt", "10.55.0.1/16");
    addBridge(netns_, "br-vmbr0", "10.56.0.1/16");
    inNetns([&] {
      // The returned error counts as true when something failed, so ASSERT_FALSE asks for success.
      // Listing namespace 0 fails without the QoS chain, which is why this comes before any
      // listHost.
      ASSERT_FALSE(ctx().MakeChain(0));
      EXPECT_FALSE(ctx().Update({}));
    });
    ASSERT_EQ(ctx().HrPrefix(), "10.55");
    ASSERT_EQ(ctx().VmPrefix(), "10.56");
  }

  // The result leaves the lambda through a captured variable, since ASSERT_TRUE may only stand in
  // a function returning void. If List fails, the assertion ends just the lambda: the test is
  // marked as failed, but the caller goes on with an empty vector. Tests that index into the
  // result therefore check its size first.
  std::vector<IptablesRulePtr> listHost() {
    std::vector<IptablesRulePtr> rules;
    inNetns([&] {
      auto got = ctx().List(0);
      ASSERT_TRUE(got.has_value()) << got.error().Message();
      rules = std::move(*got);
    });
    return rules;
  }

  // Update can return success although a single rule failed, as the test with the unopenable
  // namespace shows. Tests that care about each rule therefore also capture the log and look for
  // "failed".
  void updateHost(const std::vector<IptablesRulePtr>& rules) {
    inNetns([&] { EXPECT_FALSE(ctx().Update(rules)); });
  }
};

// Gives an added hub-relay or VM record the source address that the listing reports, so that both
// have the same ruleKey. It works on a copy, which leaves the added record unchanged for a second
// Update.
IptablesRule listedAs(const IptablesRulePtr& added, const std::string& src) {
  IptablesRule r = *added;
  r.SrcAddr = src;
  return r;
}

TEST_P(Rules, AddedRulesListBackAsEqualRecords) {
  prepareHost();
  std::vector<IptablesRulePtr> add = {
      cgroupRule(false, 0, 65537, 1000, "abcdef12", 0x100),
      cgroupRule(true, 0, 65537, 1000, "abcdef12", 0x100),
      hrRule(false, 0, 3, 1001, "hr000003", 0x200),
      vmRule(1002, "vm000001", 0x1300),
  };
  std::string log = captureLog([&] { updateHost(add); });
  EXPECT_THAT(log,
              HasSubstr("add iptables rule, isv6:false, netns:0, uid:1000, appid:abcdef12, cgroup:65537, "
                        "mark:0x100/0xff00"));
  EXPECT_THAT(log,
              HasSubstr("add iptables rule, netns:0, uid:1001, appid:hr000003, hrId:3, mark:0x200/0xff00"));
  EXPECT_THAT(log, HasSubstr("add iptables rule, netns:0, uid:1002, appid:vm000001, mark:0x1300/0xff00"));
  EXPECT_THAT(log, Not(HasSubstr("failed")));

  // The first line of a listing is the -N line that declares the chain, so a chain with one rule
  // gives two lines.
  EXPECT_THAT(listing(netns_, false, "QoS"),
              ElementsAre("-N QoS",
                          "-A QoS -m cgroup --cgroup 65537 -m comment --comment 1000-abcdef12 -j MARK "
                          "--set-xmark 0x100/0xff00"));
  EXPECT_THAT(listing(netns_, false, "QoS_HR"),
              ElementsAre("-N QoS_HR",
                          "-A QoS_HR -s 10.55.3.0/24 -m comment --comment 1001-hr000003 -j MARK "
                          "--set-xmark 0x200/0xff00"));

  auto listed = listHost();
  // The order counts: the cgroup rules of IPv4, those of IPv6, then the hub-relay rule and last
  // the VM rule.
  std::vector<std::string> want = {ruleKey(*add[0]), ruleKey(*add[1]),
                                   ruleKey(listedAs(add[2], "10.55.3.0/24")),
                                   ruleKey(listedAs(add[3], "10.56.0.0/16"))};
  EXPECT_EQ(ruleKeys(listed), want);
  // A listed rule is due for deletion until somebody changes its State, so a rule that nobody
  // claims goes with the next Update.
  for (const auto& r : listed) EXPECT_EQ(r->State, RuleStateDelete);

  // Adding the same rules again changes nothing.
  updateHost(add);
  EXPECT_EQ(ruleKeys(listHost()), want);
  EXPECT_EQ(listing(netns_, true, "QoS").size(), 2u);
}

TEST_P(Rules, UpdateDeletesExactlyTheUnconfirmedListedRules) {
  prepareHost();
  updateHost({
      cgroupRule(false, 0, 65537, 1000, "aaaaaaaa", 0x100),
      cgroupRule(false, 0, 65538, 1000, "bbbbbbbb", 0x200),
      cgroupRule(true, 0, 65537, 1000, "aaaaaaaa", 0x100),
      hrRule(false, 0, 3, 1001, "hr000003", 0x300),
      hrRule(false, 0, 4, 1001, "hr000004", 0x300),
      vmRule(1002, "vm000001", 0x400),
  });
  // By the listing order, 0 and 1 are the IPv4 cgroup rules, 2 is the IPv6 one, 3 and 4 are the
  // hub-relay rules and 5 is the VM rule. The indexes used below depend on this.
  auto listed = listHost();
  ASSERT_EQ(listed.size(), 6u);
  // Keep the second cgroup rule and the hub-relay rule of id 4.
  listed[1]->State = RuleStateKeep;
  listed[4]->State = RuleStateKeep;
  // The same records go back in: the two marked as kept cause no change, and the four still marked
  // for deletion lose their rules.
  std::string log = captureLog([&] { updateHost(listed); });
  // The delete message has one form for both kinds of rule, unlike the add messages. A cgroup rule
  // shows the unset hrId:-1, and a hub-relay rule shows cgroup:0.
  EXPECT_THAT(log,
              HasSubstr("delete iptables rule, isv6:false, netns:0, uid:1000, appid:aaaaaaaa, cgroup:65537, "
                        "hrId:-1, mark:0x100/0xff00"));
  EXPECT_THAT(
      log,
      HasSubstr("delete iptables rule, isv6:false, netns:0, uid:1001, appid:hr000003, cgroup:0, hrId:3"));
  EXPECT_THAT(log, Not(HasSubstr("failed")));

  auto left = listHost();
  EXPECT_EQ(ruleKeys(left), (std::vector<std::string>{ruleKey(*listed[1]), ruleKey(*listed[4])}));
  // Only the rules are deleted. The chain itself remains, which leaves its -N line alone in the
  // listing.
  EXPECT_EQ(listing(netns_, true, "QoS"), std::vector<std::string>{"-N QoS"});
  EXPECT_EQ(listing(netns_, false, "QoS_VM"), std::vector<std::string>{"-N QoS_VM"});

  // Deleting a rule that is gone already is logged, and the others still go.
  left[0]->State = RuleStateDelete;
  left[1]->State = RuleStateDelete;
  // This removes left[0] from QoS. The next Update then finds nothing to delete for it, while
  // left[1], the hub-relay rule, is still in place and has to go in spite of the earlier failure.
  updateHost({left[0]});
  log = captureLog([&] { updateHost(left); });
  EXPECT_THAT(log, HasSubstr("delete iptables rule failed, err:rule not in chain QoS"));
  EXPECT_TRUE(listHost().empty());
}

// A group of the mounted cgroup v2 hierarchy for the test's path rules;
// removed again when the test ends.
class V2Group {
 public:
  // Takes the first root that holds cgroup.controllers, a file found at the root of a v2
  // hierarchy, and tries the unified mount of a mixed v1 and v2 system before the plain one. The
  // pid in the name keeps test processes running side by side apart. For pid 42 path_ is
  // /qos-test-42, counted from the hierarchy's root as the rules name it, and dir_ is the full
  // directory, such as /sys/fs/cgroup/qos-test-42.
  V2Group() {
    for (const char* root : {"/sys/fs/cgroup/unified", "/sys/fs/cgroup"}) {
      std::string probe = std::string(root) + "/cgroup.controllers";
      if (access(probe.c_str(), F_OK) != 0) continue;
      path_ = fmt::format("/qos-test-{}", getpid());
      dir_ = root + path_;
      // Clearing dir_ makes Made return false. It also keeps the destructor from removing a group
      // that was there before, since mkdir fails on an existing directory. The other root is not
      // tried after such a failure.
      if (mkdir(dir_.c_str(), 0755) != 0) dir_.clear();
      return;
    }
  }
  ~V2Group() {
    // The kernel lets rmdir remove a cgroup directory in spite of its control files, provided that
    // no process and no child group is left in it.
    if (!dir_.empty()) rmdir(dir_.c_str());
  }
  bool Made() const { return !dir_.empty(); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_, dir_;
};

TEST_P(Rules, PathRulesListBackAndOnlyUnconfirmedOnesAreDeleted) {
  V2Group group;
  // The kernel looks the path up when a path rule is inserted, so the rules below need a group
  // that exists. Making one takes a v2 mount and the right to write there; without them the test
  // is skipped instead of failing.
  if (!group.Made()) GTEST_SKIP() << "no cgroup v2 hierarchy to make a group in";
  prepareHost();
  // A path rule has class id 0 and names its group through CgroupPath instead.
  auto byPath = [&](bool v6, uint32_t mark) {
    auto r = cgroupRule(v6, 0, 0, 1000, "abcdef12", mark);
    r->CgroupPath = group.Path();
    return r;
  };
  // With user id 0 and an empty application id the rule is written with the comment qos-process in
  // place of a user and application pair. Nothing else sets it apart from add[1], so the two must
  // be kept as separate rules.
  auto process = byPath(true, 0x100);
  process->UId = 0;
  process->AppId = "";
  std::vector<IptablesRulePtr> add = {byPath(false, 0x100), byPath(true, 0x100), byPath(false, 0x200),
                                      cgroupRule(false, 0, 65537, 1000, "abcdef12", 0x100), process};
  std::string log = captureLog([&] { updateHost(add); });
  EXPECT_THAT(log, HasSubstr(fmt::format("add iptables rule, isv6:true, netns:0, uid:1000, appid:abcdef12, path:{}, "
                                         "mark:0x100/0xff00",
                                         group.Path())));
  EXPECT_THAT(log, Not(HasSubstr("failed")));
  EXPECT_THAT(listing(netns_, true, "QoS"),
              ElementsAre("-N QoS",
                          fmt::format("-A QoS -m cgroup --path \"{}\" -m comment --comment "
                                      "1000-abcdef12 -j MARK --set-xmark 0x100/0xff00",
                                      group.Path()),
                          fmt::format("-A QoS -m cgroup --path \"{}\" -m comment --comment "
                                      "qos-process -j MARK --set-xmark 0x100/0xff00",
                                      group.Path())));
  auto listed = listHost();
  std::vector<std::string> want;
  // The listing order: the IPv4 chain, then the IPv6 one.
  for (size_t i : {0, 2, 3, 1, 4}) want.push_back(ruleKey(*add[i]));
  EXPECT_EQ(ruleKeys(listed), want);

  // Adding them again changes nothing; then all but the IPv4 0x200 rule go.
  updateHost(add);
  listed = listHost();
  ASSERT_EQ(listed.size(), 5u);
  // Index 1 of the listing is add[2], the IPv4 rule with mark 0x200, by the order 0, 2, 3, 1, 4
  // used above.
  listed[1]->State = RuleStateKeep;
  log = captureLog([&] { updateHost(listed); });
  EXPECT_THAT(log, Not(HasSubstr("failed")));
  EXPECT_EQ(ruleKeys(listHost()), std::vector<std::string>{ruleKey(*add[2])});
}

// Builds a record for the QoS_BR chain, whose rules match on the source address and the incoming
// bridge. The class id is 0, and the fixed user and application give each of these rules the
// comment 1000-abcdef12.
IptablesRulePtr brRule(bool v6, const std::string& bridge, const std::string& src, uint32_t mark) {
  auto r = cgroupRule(v6, 0, 0, 1000, "abcdef12", mark);
  r->Bridge = bridge;
  r->SrcAddr = src;
  return r;
}

TEST_P(Rules, BridgeRulesComeWithTheirChainListBackAndStaleOnesGo) {
  prepareHost();
  // Nothing to mark on a bridge: no chain, no jump (ptb and tbf modes never make one).
  EXPECT_FALSE(chainExists(netns_, false, "QoS_BR"));
  EXPECT_FALSE(chainExists(netns_, true, "QoS_BR"));

  std::vector<IptablesRulePtr> add = {brRule(false, "docker0", "172.17.0.2/32", 0x100),
                                      brRule(true, "docker0", "fd00::2/128", 0x100),
                                      brRule(false, "br-3f9a0c2b1d4e", "172.18.0.3/32", 0x300)};
  // This Update has to make QoS_BR and its jump as well, for the checks above found no such chain
  // after prepareHost.
  std::string log = captureLog([&] { updateHost(add); });
  EXPECT_THAT(log, HasSubstr("add iptables rule, isv6:true, netns:0, uid:1000, appid:abcdef12, bridge:docker0, "
                             "src:fd00::2/128, mark:0x100/0xff00"));
  EXPECT_THAT(log, Not(HasSubstr("failed")));
  EXPECT_THAT(listing(netns_, false, "QoS_BR"),
              ElementsAre("-N QoS_BR",
                          "-A QoS_BR -s 172.17.0.2/32 -i docker0 -m comment --comment 1000-abcdef12 -j MARK "
                          "--set-xmark 0x100/0xff00",
                          "-A QoS_BR -s 172.18.0.3/32 -i br-3f9a0c2b1d4e -m comment --comment 1000-abcdef12 -j "
                          "MARK --set-xmark 0x300/0xff00"));
  for (bool v6 : {false, true}) {
    auto pre = listing(netns_, v6, "PREROUTING");
    // A second jump would send packets through the chain twice, so the line is counted, not just
    // searched for. The printed flag tells which address family failed.
    EXPECT_EQ(std::count(pre.begin(), pre.end(), "-A PREROUTING -j QoS_BR"), 1) << v6;
  }

  // The next pass reads them back and adds nothing twice, nor the jump.
  auto listed = listHost();
  // Both IPv4 rules come before the IPv6 one, hence add[2] ahead of add[1].
  std::vector<std::string> want = {ruleKey(*add[0]), ruleKey(*add[2]), ruleKey(*add[1])};
  EXPECT_EQ(ruleKeys(listed), want);
  // Making the chains again stands for the start of another pass. Neither this call nor the Update
  // after it may repeat what is already there.
  inNetns([&] { ASSERT_FALSE(ctx().MakeChain(0)); });
  updateHost(add);
  EXPECT_EQ(listing(netns_, false, "QoS_BR").size(), 3u);
  // The two lines are the policy line of the built-in chain and the single jump to QoS_BR.
  EXPECT_EQ(listing(netns_, true, "PREROUTING").size(), 2u);

  // The container restarted with a new address: the old rule goes, the new one comes.
  listed = listHost();
  ASSERT_EQ(listed.size(), 3u);
  listed[1]->State = RuleStateKeep;
  listed[2]->State = RuleStateKeep;
  std::vector<IptablesRulePtr> changes = listed;
  changes.push_back(brRule(false, "docker0", "172.17.0.5/32", 0x100));
  log = captureLog([&] { updateHost(changes); });
  EXPECT_THAT(log, Not(HasSubstr("failed")));
  EXPECT_THAT(listing(netns_, false, "QoS_BR"),
              ElementsAre("-N QoS_BR",
                          "-A QoS_BR -s 172.18.0.3/32 -i br-3f9a0c2b1d4e -m comment --comment 1000-abcdef12 -j "
                          "MARK --set-xmark 0x300/0xff00",
                          "-A QoS_BR -s 172.17.0.5/32 -i docker0 -m comment --comment 1000-abcdef12 -j MARK "
                          "--set-xmark 0x100/0xff00"));

  // Rules of other shapes in the chain are not the agent's and stay.
  ipt(netns_, false, {"-t", "mangle", "-A", "QoS_BR", "-s", "172.17.0.9", "-j", "MARK", "--set-mark", "7"});
  listed = listHost();
  // The hand-made rule has neither a bridge nor a comment, so it gives no record: the three are
  // two IPv4 rules and one IPv6 rule.
  EXPECT_EQ(listed.size(), 3u);
  updateHost(listed);
  // What remains is the -N line and the hand-made rule.
  EXPECT_EQ(listing(netns_, false, "QoS_BR").size(), 2u);
  EXPECT_TRUE(listing(netns_, true, "QoS_BR").size() == 1u);
}

TEST_P(Rules, BridgeRuleWithAnArgumentThatIsNotPlainIsRefusedAlone) {
  prepareHost();
  std::string log = captureLog([&] {
    // Two of the records carry extra words inside one argument, one in the bridge name and one in
    // the source, which a restore line would read as further options. They must be refused one by
    // one, so that the third record of the same batch still goes in.
    updateHost({brRule(false, "docker0 -j ACCEPT", "172.17.0.2/32", 0x100),
                brRule(false, "docker0", "172.17.0.2/32 ! -s 0/0", 0x100),
                brRule(false, "docker0", "172.17.0.3/32", 0x100)});
  });
  EXPECT_THAT(log, HasSubstr("cannot be written"));
  EXPECT_THAT(listing(netns_, false, "QoS_BR"),
              ElementsAre("-N QoS_BR",
                          "-A QoS_BR -s 172.17.0.3/32 -i docker0 -m comment --comment 1000-abcdef12 -j MARK "
                          "--set-xmark 0x100/0xff00"));
}

TEST_P(Rules, Ipv6HubRelayRuleLandsInTheIpv4ChainOnce) {
  prepareHost();
  // A hub-relay source is an IPv4 prefix, so the IPv6 flag of the record must not send the rule to
  // an IPv6 chain. It is written to the IPv4 QoS_HR, and the IPv6 QoS chain stays empty.
  updateHost({hrRule(true, 0, 3, 1000, "abcdef12", 0x200)});
  auto hr = listing(netns_, false, "QoS_HR");
  ASSERT_EQ(hr.size(), 2u);
  EXPECT_EQ(hr[1],
            "-A QoS_HR -s 10.55.3.0/24 -m comment --comment 1000-abcdef12 -j MARK --set-xmark 0x200/0xff00");
  EXPECT_EQ(listing(netns_, true, "QoS"), std::vector<std::string>{"-N QoS"});

  // Its IPv4 twin first, then the IPv6 one: still one rule.
  updateHost({hrRule(false, 0, 5, 1000, "abcdef12", 0x200), hrRule(true, 0, 5, 1000, "abcdef12", 0x200)});
  // Three lines: the -N line, the rule of id 3 from before and one rule for id 5. The twin from
  // the same batch must not add a second one.
  EXPECT_EQ(listing(netns_, false, "QoS_HR").size(), 3u);
}

TEST_P(Rules, ListingIgnoresMalformedRulesAndNeverDeletesThem) {
  prepareHost();
  const std::string good = "1000-abcdef12";
  // Appends a rule with iptables directly, past Update, to get rules into the chain that no record
  // would produce.
  auto add = [&](std::vector<std::string> args) {
    std::vector<std::string> full = {"-t", "mangle", "-A"};
    full.insert(full.end(), args.begin(), args.end());
    ipt(netns_, false, full);
  };
  // The rules are made with --set-mark, but iptables lists them with --set-xmark, which is the
  // spelling the parser accepts.
  auto cgroup = [&](const std::string& id, const std::string& comment, const std::string& mark) {
    add({"QoS", "-m", "cgroup", "--cgroup", id, "-m", "comment", "--comment", comment, "-j", "MARK",
         "--set-mark", mark});
  };
  cgroup("0x10001", good, "0x100/0xff00");
  cgroup("65537", "abcdef12", "0x100/0xff00");      // comment without "-"
  cgroup("0", good, "0x100/0xff00");                // zero class id
  cgroup("65537", "0-abcdef12", "0x100/0xff00");    // zero user id
  cgroup("65537", good, "0x0/0xff00");              // zero mark value
  add({"QoS", "-j", "RETURN"});
  add({"QoS_HR", "-s", "10.55.3.0/24", "-m", "comment", "--comment", good, "-j", "MARK", "--set-mark",
       "0x0/0xff00"});
  // The only well-formed hub-relay rule here; its third octet gives the id 4 checked below.
  add({"QoS_HR", "-s", "10.55.4.0/24", "-m", "comment", "--comment", good, "-j", "MARK", "--set-mark",
       "0x100/0xff00"});

  std::vector<IptablesRulePtr> listed;
  std::string log = captureLog([&] { listed = listHost(); });
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]->NetClsId, 65537u) << "0x10001 is the same class id";
  EXPECT_EQ(listed[0]->UId, 1000u);
  EXPECT_EQ(listed[0]->AppId, "abcdef12");
  EXPECT_EQ(listed[1]->HrId, 4);
  EXPECT_THAT(log, HasSubstr("comment not contain -\n"));
  EXPECT_THAT(log, HasSubstr("parse cgroup value failed, '0'\n"));
  EXPECT_THAT(log, HasSubstr("parse comment value failed, '0-abcdef12'\n"));
  EXPECT_THAT(log, HasSubstr("parse fw value failed, '0x0'\n"));

  updateHost(listed);
  EXPECT_EQ(listing(netns_, false, "QoS").size(), 1u + 5u) << "the four malformed rules and RETURN stay";
  EXPECT_EQ(listing(netns_, false, "QoS_HR").size(), 2u);
  EXPECT_TRUE(listHost().empty());
}

// Application ids whose first 8 characters iptables prints in quotes (a
// blank, a quote, a backslash, a dot, non-ASCII bytes): their rules list back
// with the comment they were made with, and a pass that no longer needs them
// deletes them. A tab or a line feed cannot stand in a restore line: such an
// id's rules are refused alone, and the others of the batch still go in.
TEST_P(Rules, RulesWithQuotedCommentsListBackAndAreDeleted) {
  prepareHost();
  // The last literal is split in two because a hex escape takes in every hex digit that follows
  // it, so \xa9 would otherwise swallow the 123.
  const std::vector<std::string> ids = {"ab cd ef", "ab\"cdefg", "a\\bcdefg", "a'bcdefg", "ab.cdefg",
                                        "caf\xc3\xa9" "123"};
  const std::vector<std::string> refused = {"ab\tcdefg", "ab\ncdefg"};
  std::vector<IptablesRulePtr> add;
  std::vector<IptablesRulePtr> carried;
  uint32_t cls = 65537;
  auto push = [&](const std::string& id, bool keep) {
    // Each id gets a cgroup rule and a hub-relay rule with numbers of their own. The class ids run
    // up from 65537, and subtracting 65534 gives the hub-relay ids 3, 4 and so on up to 10 for the
    // eighth id.
    add.push_back(cgroupRule(false, 0, cls, 1000, id, 0x100));
    add.push_back(hrRule(false, 0, static_cast<int64_t>(cls - 65534), 1000, id, 0x200));
    // The two records just added are also expected back from the listing; those of a refused id
    // are not.
    if (keep) carried.insert(carried.end(), add.end() - 2, add.end());
    ++cls;
  };
  for (const auto& id : ids) push(id, true);
  for (const auto& id : refused) push(id, false);
  std::string log = captureLog([&] { updateHost(add); });
  EXPECT_THAT(log, HasSubstr("cannot be written to iptables-restore")) << log;
  EXPECT_THAT(log, Not(HasSubstr("restore iptables rules failed"))) << log;
  ASSERT_EQ(listing(netns_, false, "QoS").size(), 1u + ids.size());

  auto listed = listHost();
  std::vector<std::string> want;
  for (const auto& r : carried) {
    want.push_back(ruleKey(r->HrId == -1 ? *r : listedAs(r, fmt::format("10.55.{}.0/24", r->HrId))));
  }
  // The expected records alternate between the two kinds, while the listing goes chain by chain,
  // so both sides are sorted before they are compared.
  std::sort(want.begin(), want.end());
  std::vector<std::string> got = ruleKeys(listed);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);

  // A rule made by hand with a line feed in its comment cannot be deleted
  // through a restore line: it stays, and it does not hold up the deletion
  // of the others.
  ipt(netns_, false,
      {"-t", "mangle", "-A", "QoS", "-m", "cgroup", "--cgroup", "65600", "-m", "comment", "--comment",
       "1000-ab\ncdefg", "-j", "MARK", "--set-mark", "0x100/0xff00"});
  listed = listHost();
  // The bound is a lower one, which leaves open whether the hand-made rule shows up as a record
  // too.
  ASSERT_GE(listed.size(), carried.size());

  // nothing claims them any more: every one goes but the hand-made one
  log = captureLog([&] { updateHost(listed); });
  EXPECT_THAT(log, Not(HasSubstr("restore iptables rules failed"))) << log;
  EXPECT_EQ(listing(netns_, false, "QoS").size(), 1u + 2u) << "the hand-made rule stays, over two lines";
  EXPECT_EQ(listing(netns_, false, "QoS_HR"), std::vector<std::string>{"-N QoS_HR"});
}

TEST_P(Rules, BridgeChainsAreNotListedWithoutAPrefix) {
  // No bridges: the context has no prefixes, so a rule in QoS_HR stays unseen.
  inNetns([&] {
      ASSERT_FALSE(ctx().MakeChain(0));
      EXPECT_FALSE(ctx().Update({}));
    });
  // The chain and its rule are made by hand. The rule is well formed, with user 1 and application
  // x, so only the missing prefix can keep it out of the listing.
  ipt(netns_, false, {"-t", "mangle", "-N", "QoS_HR"});
  ipt(netns_, false,
      {"-t", "mangle", "-A", "QoS_HR", "-s", "10.55.3.0/24", "-m", "comment", "--comment", "1-x", "-j",
       "MARK", "--set-mark", "0x100/0xff00"});
  auto listed = listHost();
  EXPECT_TRUE(listed.empty());
  updateHost(listed);
  // The -N line and the rule are both still there: a rule that was not listed is not deleted
  // either.
  EXPECT_EQ(listing(netns_, false, "QoS_HR").size(), 2u);
}

TEST_P(Rules, HostListingFailsWithoutTheChain) {
  std::string log = captureLog([&] {
    inNetns([&] {
      // MakeChain has not run, so QoS is missing. For namespace 0 this makes List return an error,
      // whereas for a WAN namespace it is only logged.
      auto got = ctx().List(0);
      EXPECT_FALSE(got.has_value());
    });
  });
  EXPECT_THAT(log, HasSubstr("iptables list mangle chain failed, err:chain QoS not found in table mangle"));
}

TEST_P(Rules, RulesOfAWanNamespace) {
  support::TestNetns wan("qwan");
  // The pid names the namespace: MakeChain and List take it as an argument, and each record
  // carries it in NetNSPid.
  int pid = wan.Pid();
  ASSERT_FALSE(ctx().MakeChain(pid));
  std::vector<IptablesRulePtr> add = {
      cgroupRule(false, pid, 65537, 1000, "abcdef12", 0x100),
      cgroupRule(true, pid, 65537, 1000, "abcdef12", 0x100),
      hrRule(false, pid, 3, 1000, "abcdef12", 0x200),  // not for a line's namespace: skipped silently
      vmRule(1000, "abcdef12", 0x300),
  };
  // vmRule takes no pid, so it is set here. The VM rule is then left out like the hub-relay rule,
  // without a log line saying "failed" or "invalid".
  add[3]->NetNSPid = pid;
  std::string log = captureLog([&] { EXPECT_FALSE(ctx().Update(add)); });
  EXPECT_THAT(log, Not(HasSubstr("failed")));
  EXPECT_THAT(log, Not(HasSubstr("invalid")));

  auto listed = ctx().List(pid);
  ASSERT_TRUE(listed.has_value()) << listed.error().Message();
  EXPECT_EQ(ruleKeys(*listed), (std::vector<std::string>{ruleKey(*add[0]), ruleKey(*add[1])}));
  // Not even a -N line is expected, because MakeChain ran for the WAN namespace alone.
  EXPECT_EQ(listing(netns_, false, "QoS").size(), 0u) << "nothing in the agent's namespace";

  log = captureLog([&] { EXPECT_FALSE(ctx().Update(*listed)); });
  EXPECT_THAT(log, Not(HasSubstr("failed")));
  listed = ctx().List(pid);
  ASSERT_TRUE(listed.has_value());
  EXPECT_TRUE(listed->empty());
}

TEST_P(Rules, WanListingFailureIsLoggedAndWhatWasReadReturned) {
  support::TestNetns wan("qwan");
  int pid = wan.Pid();
  // Only the IPv4 chain is made. Its listing succeeds and the ip6tables one fails, so the result
  // must hold the one IPv4 rule.
  ipt(wan, false, {"-t", "mangle", "-N", "QoS"});
  ipt(wan, false,
      {"-t", "mangle", "-A", "QoS", "-m", "cgroup", "--cgroup", "65537", "-m", "comment", "--comment",
       "1000-abcdef12", "-j", "MARK", "--set-mark", "0x100/0xff00"});
  // Starting from an error makes has_value fail if the lambda never assigns a result.
  errors::Result<std::vector<IptablesRulePtr>> listed = errors::New("unset");
  std::string log = captureLog([&] { listed = ctx().List(pid); });
  ASSERT_TRUE(listed.has_value()) << listed.error().Message();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]->NetNSPid, pid);
  EXPECT_THAT(log, HasSubstr("ip6tables list mangle chain failed, err:"));

  errors::Result<std::vector<IptablesRulePtr>> none = errors::New("unset");
  // With no chain in either family the result is still a valid list, only an empty one.
  support::TestNetns empty("qwan");
  log = captureLog([&] { none = ctx().List(empty.Pid()); });
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  EXPECT_THAT(log, HasSubstr("iptables list mangle chain failed, err:"));
}

TEST_P(Rules, UnopenableNamespaceFailsAddDeleteAndList) {
  // 0x3ffffff0 is 1073741808, far above the highest pid Linux hands out, so no process can have it
  // and its namespace cannot be opened.
  auto rule = cgroupRule(false, 0x3ffffff0, 65537, 1000, "abcdef12", 0x100);
  // Update itself reports success; the failed rule shows up in the log alone. List, in contrast,
  // returns the error.
  std::string log = captureLog([&] { EXPECT_FALSE(ctx().Update({rule})); });
  EXPECT_THAT(log, HasSubstr("get netns failed, netns:1073741808, err:"));
  EXPECT_THAT(log, HasSubstr("add iptables rule failed, err:"));
  EXPECT_FALSE(ctx().List(0x3ffffff0).has_value());
}

// Runs each TEST_P above once per backend, with backendName supplying the suffix of the test name.
INSTANTIATE_TEST_SUITE_P(Backends, Rules, ::testing::ValuesIn(kBackends), backendName);

}  // namespace
}  // namespace iptables::testing
