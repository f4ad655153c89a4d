/*
 * Runs the chain set-up against iptables programs inside test namespaces, once for each backend. A
 * pass is MakeChain for a namespace followed by Update, even with no rules to add, and the tables
 * are inspected only after both. The tests cover a first and a repeated pass, the host's two
 * bridges with and without usable addresses, a line's own namespace, and failures. Bridge prefixes
 * are kept in the context between passes, so what one pass learned is still there in the next.
 */
#include "fixture.h"

#include "support/iptables_standin.h"

namespace iptables::testing {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kJump4 = "-A OUTPUT ! -d 127.0.0.0/8 ! -o lo -j QoS";
const std::string kJump6 = "-A OUTPUT ! -d ::1/128 ! -o lo -j QoS";

// Compares whole lines, so an expected count of 1 catches a missing jump as well as a doubled one.
size_t countOf(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

class Chains : public IptablesNetns {};

TEST_P(Chains, MadeOnceAndLeftAloneAfterwards) {
  inNetns([&] { EXPECT_FALSE(ctx().MakeChain(0)); EXPECT_FALSE(ctx().Update({})); });
  EXPECT_TRUE(chainExists(netns_, false, "QoS"));
  EXPECT_TRUE(chainExists(netns_, true, "QoS"));
  EXPECT_EQ(countOf(listing(netns_, false, "OUTPUT"), kJump4), 1u);
  EXPECT_EQ(countOf(listing(netns_, true, "OUTPUT"), kJump6), 1u);
  EXPECT_FALSE(chainExists(netns_, false, "QoS_HR")) << "no bridge, no bridge chain";
  EXPECT_FALSE(chainExists(netns_, false, "QoS_VM"));

  // The counter is read just before the second pass and compared before the listings below, which
  // run programs of their own.
  uint64_t before = core::ProcessesStarted();
  std::string log = captureLog([&] { inNetns([&] { EXPECT_FALSE(ctx().MakeChain(0)); EXPECT_FALSE(ctx().Update({})); }); });
  EXPECT_EQ(core::ProcessesStarted() - before, 2u) << "one save per family, nothing to restore: " << log;
  EXPECT_EQ(countOf(listing(netns_, false, "OUTPUT"), kJump4), 1u);
  EXPECT_EQ(countOf(listing(netns_, true, "OUTPUT"), kJump6), 1u);
  EXPECT_THAT(log, Not(HasSubstr("new qos chain")));
  EXPECT_EQ(ctx().HrPrefix(), "");
  EXPECT_EQ(ctx().HrMask(), 0);
}

TEST_P(Chains, MissingJumpIsPutFirstAgain) {
  inNetns([&] { EXPECT_FALSE(ctx().MakeChain(0)); EXPECT_FALSE(ctx().Update({})); });
  ipt(netns_, false,
      {"-t", "mangle", "-D", "OUTPUT", "!", "-d", "127.0.0.1/8", "!", "-o", "lo", "-j", "QoS"});
  // With a RETURN already in the chain, a jump appended behind it would never be reached; this
  // makes the position matter.
  ipt(netns_, false, {"-t", "mangle", "-A", "OUTPUT", "-j", "RETURN"});
  inNetns([&] { EXPECT_FALSE(ctx().MakeChain(0)); EXPECT_FALSE(ctx().Update({})); });
  auto out = listing(netns_, false, "OUTPUT");
  // The policy line comes first in the listing, so rule 1 is out[1]; three lines are policy, jump
  // and RETURN.
  ASSERT_GE(out.size(), 3u);
  EXPECT_EQ(out[1], kJump4) << "the jump goes to position 1";
}

TEST_P(Chains, BridgesWithSixteenBitMasksGiveThePrefixes) {
  addBridge(netns_, "br-virt", "10.55.0.1/16");
  addBridge(netns_, "br-vmbr0", "10.56.0.1/16");
  std::string log = captureLog([&] { inNetns([&] { EXPECT_FALSE(ctx().MakeChain(0)); EXPECT_FALSE(ctx().Update({})); }); });
  EXPECT_EQ(ctx().HrPrefix(), "10.55");
  EXPECT_EQ(ctx().HrMask(), 24);
  EXPECT_EQ(ctx().VmPrefix(), "10.56");
  EXPECT_EQ(ctx().VmMask(), 16);
  EXPECT_THAT(log, HasSubstr("get bridge addr, name:br-virt ip:10.55.0.1/16, prefix:10.55, mask:16"));
  EXPECT_THAT(log, HasSubstr("new qos hr chain success, netns:0"));
  auto pre = listing(netns_, false, "PREROUTING");
  EXPECT_EQ(countOf(pre, "-A PREROUTING -i br-virt -j QoS_HR"), 1u);
  EXPECT_EQ(countOf(pre, "-A PREROUTING -i br-vmbr0 -j QoS_VM"), 1u);

  uint64_t before = core::ProcessesStarted();
  inNetns([&] { EXPECT_FALSE(ctx().MakeChain(0)); EXPECT_FALSE(ctx().Update({})); });
  EXPECT_EQ(core::ProcessesStarted() - before, 2u) << "one save per family, nothing to restore";
  pre = listing(netns_, false, "PREROUTING");
  EXPECT_EQ(countOf(pre, "-A PREROUTING -i br-virt -j QoS_HR"), 1u);
}

// One bridge has a mask of the wrong length, the other no address at all. Both still get their
// chain, but PREROUTING keeps only its policy line, so no packet is sent into them.
TEST_P(Chains, BridgeWithoutUsableAddressGetsAChainWithoutJump) {
  addBridge(netns_, "br-virt", "10.55.0.1/24");
  addBridge(netns_, "br-vmbr0", "");
  std::string log = captureLog([&] { inNetns([&] { EXPECT_FALSE(ctx().MakeChain(0)); EXPECT_FALSE(ctx().Update({})); }); });
  EXPECT_THAT(log, HasSubstr("the bridge ip mask not 16 bits\n"));
  EXPECT_THAT(log, HasSubstr("the bridge not config ip address\n"));
  EXPECT_TRUE(chainExists(netns_, false, "QoS_HR"));
  EXPECT_TRUE(chainExists(netns_, false, "QoS_VM"));
  EXPECT_EQ(listing(netns_, false, "PREROUTING"), std::vector<std::string>{"-P PREROUTING ACCEPT"});
  EXPECT_EQ(ctx().HrPrefix(), "");
  EXPECT_EQ(ctx().HrMask(), 0);
  EXPECT_EQ(ctx().VmPrefix(), "");

  // Hub-relay and VM rules are not added while the bridges have no usable address.
  log = captureLog([&] {
    inNetns([&] {
      // Rules that cannot be given a source address are skipped with a log line, and Update still
      // reports success.
      EXPECT_FALSE(ctx().Update({hrRule(false, 0, 3, 1000, "abcdef12", 0x200), vmRule(1000, "x", 0x300)}));
    });
  });
  EXPECT_THAT(log, HasSubstr("the hubrelay bridge ip is invalid\n"));
  EXPECT_THAT(log, HasSubstr("the vm bridge ip is invalid\n"));
  // Only the line that declares the chain is left, so no rule got in.
  EXPECT_EQ(listing(netns_, false, "QoS_HR"), std::vector<std::string>{"-N QoS_HR"});
}

// A bridge that does not exist gets no chain, unlike one that merely lacks an address. It also
// does not hold up the other bridge, whose chain and prefix are still made.
TEST_P(Chains, MissingBridgeLinkMakesNoBridgeChain) {
  addBridge(netns_, "br-virt", "10.55.0.1/16");
  std::string log = captureLog([&] { inNetns([&] { EXPECT_FALSE(ctx().MakeChain(0)); EXPECT_FALSE(ctx().Update({})); }); });
  EXPECT_THAT(log, HasSubstr("get hubrelay bridge link failed, err:"));
  EXPECT_TRUE(chainExists(netns_, false, "QoS_HR"));
  EXPECT_FALSE(chainExists(netns_, false, "QoS_VM"));
  EXPECT_EQ(ctx().VmPrefix(), "");
  EXPECT_EQ(ctx().HrPrefix(), "10.55");
}

TEST_P(Chains, PrefixesAreNeverCleared) {
  addBridge(netns_, "br-virt", "10.55.0.1/16");
  addBridge(netns_, "br-vmbr0", "10.56.0.1/16");
  inNetns([&] { EXPECT_FALSE(ctx().MakeChain(0)); EXPECT_FALSE(ctx().Update({})); });
  ASSERT_EQ(ctx().HrPrefix(), "10.55");
  // One bridge loses its address and the other disappears, the two ways a later pass can find
  // nothing. The values from the first pass must survive both, so MakeChain may not reset them
  // before it looks.
  ASSERT_EQ(netns_.Exec({"ip", "addr", "flush", "dev", "br-virt"}).status, 0);
  ASSERT_EQ(netns_.Exec({"ip", "link", "del", "br-vmbr0"}).status, 0);
  inNetns([&] { EXPECT_FALSE(ctx().MakeChain(0)); EXPECT_FALSE(ctx().Update({})); });
  EXPECT_EQ(ctx().HrPrefix(), "10.55");
  EXPECT_EQ(ctx().HrMask(), 24);
  EXPECT_EQ(ctx().VmPrefix(), "10.56");
  EXPECT_EQ(ctx().VmMask(), 16);
}

TEST_P(Chains, WanNamespaceGetsTheQosChainsOnly) {
  support::TestNetns wan("qwan");
  // The bridge is put here on purpose: the missing QoS_HR chain below then comes from the
  // namespace not being the host's, and not from a missing bridge.
  addBridge(wan, "br-virt", "10.55.0.1/16");
  int pid = wan.Pid();
  ASSERT_GT(pid, 0);
  // The calling thread stays in the agent's namespace; the commands run in the line's.
  EXPECT_FALSE(ctx().MakeChain(pid));
  // Update takes no pid, so it has to follow the MakeChain of the namespace it is meant for.
  EXPECT_FALSE(ctx().Update({}));
  EXPECT_TRUE(chainExists(wan, false, "QoS"));
  EXPECT_TRUE(chainExists(wan, true, "QoS"));
  EXPECT_EQ(countOf(listing(wan, false, "OUTPUT"), kJump4), 1u);
  EXPECT_EQ(countOf(listing(wan, true, "OUTPUT"), kJump6), 1u);
  EXPECT_FALSE(chainExists(wan, false, "QoS_HR")) << "bridge chains belong to the host only";
  EXPECT_EQ(ctx().HrPrefix(), "");
  EXPECT_FALSE(chainExists(netns_, false, "QoS")) << "nothing happens outside the line's namespace";
}

TEST_P(Chains, UnopenableNamespaceFails) {
  // A negative pid and one too large for 32 bits. Cut to 32 bits, 1 << 40 would become 0, which
  // means the agent's own namespace, so the range must be checked on the full value.
  for (int64_t pid : {int64_t{-5}, int64_t{1} << 40}) {
    errors::Error err;
    std::string log = captureLog([&] { err = ctx().MakeChain(pid); });
    EXPECT_TRUE(errors::Is(err, errors::ErrNetnsPidInvalid)) << err.Message();
    EXPECT_THAT(log, HasSubstr(fmt::format("get netns failed, netns:{}, err:netns pid invalid", pid)));
  }
  errors::Error err;
  // 0x3ffffff0 is 1073741808, which fits a pid but lies above the highest one Linux hands out. It
  // passes as a number and fails only because there is no such process.
  std::string log = captureLog([&] { err = ctx().MakeChain(0x3ffffff0); });
  EXPECT_TRUE(err);
  EXPECT_THAT(log, HasSubstr("get netns failed, netns:1073741808, err:"));
}

TEST_P(Chains, FailureInsideAWanNamespaceIsLoggedNotReturned) {
  support::IptablesStandIn broken("ip6tables v1.8.9 (legacy)");
  broken.SetStatus(3);
  broken.SetStderr("ip6tables: broken\n");
  // A context of its own pairs the backend's real IPv4 program with an IPv6 program that exits
  // with status 3, so exactly one family fails.
  auto ctx = NewIptablesContext({core::Program(GetParam().v4)}, {core::Program(broken.Program("ip6tables"))});
  ASSERT_TRUE(ctx.has_value()) << ctx.error().Message();
  support::TestNetns wan("qwan");
  int pid = wan.Pid();
  errors::Error err;
  std::string log = captureLog([&] { err = ctx->MakeChain(pid); });
  EXPECT_FALSE(err) << err.Message();
  // The output of both calls is gathered before it is searched, so the checks do not depend on
  // which call reports the failure.
  log += captureLog([&] { EXPECT_FALSE(ctx->Update({})); });
  EXPECT_THAT(log,
              HasSubstr(fmt::format("iptables list mangle chain6 failed, netns:{}, err:running [", pid)));
  EXPECT_THAT(log, HasSubstr("exit status 3: ip6tables: broken"));
  EXPECT_TRUE(chainExists(wan, false, "QoS"));
  EXPECT_EQ(countOf(listing(wan, false, "OUTPUT"), kJump4), 1u) << "the family that could be read is made";
  // A family whose tables could not be read must not be reported as set up.
  EXPECT_THAT(log, Not(HasSubstr("new qos chain6")));

  // The same failure in the agent's own namespace is returned.
  inNetns([&] { EXPECT_TRUE(ctx->MakeChain(0)); EXPECT_FALSE(ctx->Update({})); });
}

// Each test runs once for every entry of kBackends, which supplies the IPv4 and IPv6 programs
// through GetParam().
INSTANTIATE_TEST_SUITE_P(Backends, Chains, ::testing::ValuesIn(kBackends), backendName);

}  // namespace
}  // namespace iptables::testing
