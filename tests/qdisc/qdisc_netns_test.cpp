#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "ns/ns.h"
#include "qdisc/qdisc.h"
#include "support/standin.h"
#include "support/support.h"
#include "util/util.h"

namespace {

// The root qdisc line of `tc qdisc show dev <dev>` in the namespace.
std::string rootLine(const support::TestNetns& tn, const std::string& dev) {
  auto r = tn.Exec({"tc", "qdisc", "show", "dev", dev, "root"});
  return r.out;
}

bool hasLink(const support::TestNetns& tn, const std::string& name) {
  return tn.Exec({"ip", "link", "show", name}).status == 0;
}

// The probe, run inside the namespace as the daemon runs it in its own.
qdisc::Mode probeIn(support::TestNetns& tn) {
  qdisc::Mode mode = qdisc::Mode::Ptb;
  EXPECT_FALSE(ns::RunInNetNSPid(tn.Pid(), [&] {
    mode = qdisc::checkPtb();
    return errors::Error{};
  }));
  return mode;
}

TEST(CheckPtb, BareKernelStaysCompatibleAndLeavesNoProbeLink) {
  support::TestNetns tn;
  // the tbf root gets its fq_codel leaf where the kernel has fq_codel
  const qdisc::Mode tbf = support::KernelHasQdisc("fq_codel") ? qdisc::Mode::TbfFqCodel : qdisc::Mode::Tbf;
  std::vector<qdisc::ProbeNote> notes;
  EXPECT_FALSE(ns::RunInNetNSPid(tn.Pid(), [&] {
    EXPECT_EQ(qdisc::checkPtb("tbf", &notes), tbf);
    return errors::Error{};
  }));
  // each fallback says which step failed
  std::string said;
  for (const auto& n : notes) said += n.Kind + "/" + n.Step + ": " + n.Err.Message() + "\n";
  EXPECT_EQ(said.rfind("ptb/replace root: ", 0), 0u) << said;
  EXPECT_EQ(notes.size(), tbf == qdisc::Mode::Tbf ? 2u : 1u) << said;
  if (tbf == qdisc::Mode::Tbf) {
    EXPECT_NE(said.find("fq_codel/tbf leaf: "), std::string::npos) << said;
  }
  EXPECT_FALSE(hasLink(tn, "qostest0"));
  EXPECT_FALSE(hasLink(tn, "qostest1"));
  EXPECT_EQ(probeIn(tn), tbf);
  EXPECT_FALSE(hasLink(tn, "qostest0"));
  EXPECT_FALSE(hasLink(tn, "qostest1"));

  // A leftover probe link from an earlier run is used and removed.
  ASSERT_TRUE(tn.AddVeth("qostest0", "qostest1"));
  EXPECT_EQ(probeIn(tn), tbf);
  EXPECT_FALSE(hasLink(tn, "qostest0"));
  EXPECT_FALSE(hasLink(tn, "qostest1"));
}

TEST(CompatibleMode, SetInstallsTbfAtTheCeilingAndClearRemovesIt) {
  support::TestNetns tn;
  ASSERT_TRUE(tn.AddVeth("la0", "la1"));
  ASSERT_TRUE(tn.AddVeth("lb0", "lb1"));
  int pid = tn.Pid();

  EXPECT_FALSE(qdisc::setQdiscByNetNSPid(qdisc::Mode::Tbf, pid, false, "la0", 0, 12500000, 6250000, {1000000}));
  EXPECT_FALSE(qdisc::setQdiscByNetNSPid(qdisc::Mode::Tbf, pid, false, "lb0", tn.IfIndex("lb0"), 12500000, 6250000, {}));
  // Replacing again is fine; adding over an existing root is refused.
  EXPECT_FALSE(qdisc::setQdiscByNetNSPid(qdisc::Mode::Tbf, pid, false, "la0", 0, 12500000, 6250000, {}));
  errors::Error addErr = qdisc::setQdiscByNetNSPid(qdisc::Mode::Tbf, pid, true, "la0", 0, 12500000, 6250000, {});
  EXPECT_EQ(errors::ErrnoOf(addErr), EEXIST) << addErr.Message();

  EXPECT_NE(rootLine(tn, "la0").find("qdisc tbf ffee: root"), std::string::npos) << rootLine(tn, "la0");
  EXPECT_NE(rootLine(tn, "la0").find("rate 100Mbit"), std::string::npos) << rootLine(tn, "la0");

  auto qdiscs = qdisc::GetQdisc(pid);
  ASSERT_TRUE(qdiscs.has_value()) << qdiscs.error().Message();
  int tbfs = 0;
  for (const auto& q : *qdiscs) {
    EXPECT_EQ(q.NetNSPid, pid);
    if (q.Kind != "tbf") continue;
    ++tbfs;
    EXPECT_EQ(q.Handle, 0xFFEE0000u);
    EXPECT_EQ(q.Parent, 0xFFFFFFFFu);
    ASSERT_TRUE(q.Tbf && q.Tbf->Parms);
    EXPECT_EQ(q.Tbf->Parms->Rate.Rate, 12500000u);
    EXPECT_EQ(q.Tbf->Parms->Limit, 756072u);
  }
  EXPECT_EQ(tbfs, 2);

  EXPECT_FALSE(qdisc::ClearQdisc(pid, "la0", 0));
  EXPECT_FALSE(qdisc::ClearQdisc(pid, "lb0", tn.IfIndex("lb0")));
  EXPECT_EQ(rootLine(tn, "la0").find("tbf"), std::string::npos) << rootLine(tn, "la0");
  EXPECT_EQ(rootLine(tn, "lb0").find("tbf"), std::string::npos) << rootLine(tn, "lb0");
  // Nothing left to clear: still no error.
  EXPECT_FALSE(qdisc::ClearQdisc(pid, "la0", 0));
}

TEST(CompatibleMode, WideCeilingIsAParameterError) {
  support::TestNetns tn;
  ASSERT_TRUE(tn.AddVeth("lw0", "lw1"));
  errors::Error err = qdisc::setQdiscByNetNSPid(qdisc::Mode::Tbf, tn.Pid(), false, "lw0", 0, uint64_t{1} << 32, 1, {});
  EXPECT_TRUE(errors::Is(err, qdisc::ErrParameterInvalid));
  EXPECT_EQ(err.Message(), "parameter invalid");
  EXPECT_EQ(rootLine(tn, "lw0").find("tbf"), std::string::npos);
}

TEST(ClearQdisc, LeavesNoqueueAndForeignRootsAlone) {
  support::TestNetns tn;
  ASSERT_TRUE(tn.AddVeth("lf0", "lf1"));
  ASSERT_EQ(
      tn.Exec({"tc", "qdisc", "add", "dev", "lf0", "root", "handle", "1:", "pfifo", "limit", "50"}).status,
      0);
  int pid = tn.Pid();
  EXPECT_FALSE(qdisc::ClearQdisc(pid, "lf0", 0));
  EXPECT_NE(rootLine(tn, "lf0").find("qdisc pfifo 1: root"), std::string::npos) << rootLine(tn, "lf0");
  EXPECT_FALSE(qdisc::ClearQdisc(pid, "lf1", 0));  // noqueue
  EXPECT_NE(rootLine(tn, "lf1").find("noqueue"), std::string::npos) << rootLine(tn, "lf1");
}

// An operator's own trees, each made by tc commands on dev, and a piece of
// `tc qdisc show dev` that shows the tree is whole. The htb tree's tbf leaf
// even carries the agent's handle: only a root is ever the agent's.
struct OperatorTree {
  const char* name;
  std::vector<std::vector<std::string>> commands;
  std::vector<std::string> shows;
  // The tc fallback knows handles only: it takes any root under ffee:.
  bool fallbackKeeps = true;
};

std::vector<OperatorTree> operatorTrees(const std::string& dev) {
  return {
      {"htb tree with a tbf leaf",
       {{"tc", "qdisc", "add", "dev", dev, "root", "handle", "1:", "htb", "default", "1"},
        {"tc", "class", "add", "dev", dev, "parent", "1:", "classid", "1:1", "htb", "rate", "10mbit"},
        {"tc", "qdisc", "add", "dev", dev, "parent", "1:1", "handle", "ffee:", "tbf", "rate", "1mbit", "burst",
         "10k", "latency", "50ms"}},
       {"qdisc htb 1: root", "qdisc tbf ffee: parent 1:1"}},
      {"prio root", {{"tc", "qdisc", "add", "dev", dev, "root", "handle", "1:", "prio"}}, {"qdisc prio 1: root"}},
      // a root under the agent's handle whose kind the agent never creates
      {"bfifo root with the agent's handle",
       {{"tc", "qdisc", "add", "dev", dev, "root", "handle", "ffee:", "bfifo", "limit", "10000"}},
       {"qdisc bfifo ffee: root"},
       false},
  };
}

// Builds the tree; false (with the reason) when this kernel lacks a kind.
bool buildTree(const support::TestNetns& tn, const OperatorTree& tree, std::string& why) {
  for (const auto& argv : tree.commands) {
    auto r = tn.Exec(argv);
    if (r.status != 0) {
      why = r.out + r.err;
      return false;
    }
  }
  return true;
}

TEST(ClearQdisc, AnOperatorsTreeIsNeverTheAgents) {
  for (const auto& tree : operatorTrees("lo0")) {
    SCOPED_TRACE(tree.name);
    support::TestNetns tn;
    ASSERT_TRUE(tn.AddVeth("lo0", "lo1"));
    std::string why;
    if (!buildTree(tn, tree, why)) {
      std::cout << "[ SKIPPED  ] " << tree.name << ": " << why;
      continue;
    }
    // netlink, and the tc fallback that runs when netlink fails
    EXPECT_FALSE(qdisc::ClearQdisc(tn.Pid(), "lo0", 0));
    if (tree.fallbackKeeps) {
      errors::Error fallback;
      EXPECT_FALSE(ns::RunInNetNSPid(tn.Pid(), [&] {
        fallback = qdisc::clearnQdiscByTc(tn.Pid(), "lo0");
        return errors::Error{};
      }));
      EXPECT_TRUE(fallback) << "tc deleted a root that is not the agent's";
    }
    std::string shown = tn.Exec({"tc", "qdisc", "show", "dev", "lo0"}).out;
    for (const auto& piece : tree.shows) EXPECT_NE(shown.find(piece), std::string::npos) << shown;
  }
}

TEST(ClearQdisc, TcFallbackRunsInTheLinesNamespace) {
  support::TestNetns tn;
  ASSERT_TRUE(tn.AddVeth("lt0", "lt1"));
  ASSERT_EQ(tn.Exec({"tc", "qdisc", "add", "dev", "lt0", "root", "handle", "ffee:", "tbf", "rate", "1mbit",
                     "burst", "10k", "latency", "50ms"})
                .status,
            0);
  errors::Error first, second;
  // Both results are carried out by reference while the callback reports success, so a failing tc
  // is not mistaken for a failure to enter the namespace.
  EXPECT_FALSE(ns::RunInNetNSPid(tn.Pid(), [&] {
    first = qdisc::clearnQdiscByTc(tn.Pid(), "lt0");
    second = qdisc::clearnQdiscByTc(tn.Pid(), "lt0");
    return errors::Error{};
  }));
  EXPECT_FALSE(first) << first.Message();
  EXPECT_EQ(rootLine(tn, "lt0").find("tbf"), std::string::npos);
  // Nothing to delete any more: tc fails and says so.
  EXPECT_TRUE(second);
  EXPECT_NE(second.Message().find("exit status"), std::string::npos) << second.Message();
  // A line name is an argument, never shell text.
  errors::Error odd = qdisc::clearnQdiscByTc(0, "x; touch /tmp/qos-should-not-exist");
  EXPECT_TRUE(odd);
  // Had the name gone through a shell, the part after the semicolon would have created this file.
  EXPECT_NE(access("/tmp/qos-should-not-exist", F_OK), 0);
}

TEST(StandIn, ProbeFindsPtbAndTheRootReadsBack) {
  standin::Kernel kernel;
  if (!standin::Loaded()) {
    auto r = kernel.RunCurrentTest();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return;
  }
  support::TestNetns tn;
  ASSERT_TRUE(tn.AddVeth("sp0", "sp1"));
  int pid = tn.Pid();
  EXPECT_EQ(probeIn(tn), qdisc::Mode::Ptb);
  EXPECT_FALSE(hasLink(tn, "qostest0"));

  EXPECT_FALSE(qdisc::setQdiscByNetNSPid(qdisc::Mode::Ptb, pid, false, "sp0", 0, 25000000, 12500000, {6250000}));
  auto qdiscs = qdisc::GetQdisc(pid);
  ASSERT_TRUE(qdiscs.has_value()) << qdiscs.error().Message();
  int ptbs = 0;
  for (const auto& q : *qdiscs) {
    if (q.Kind != "ptb") continue;
    ++ptbs;
    EXPECT_EQ(q.IfIndex, static_cast<uint32_t>(tn.IfIndex("sp0")));
    EXPECT_EQ(q.Handle, 0xFFEE0000u);
    ASSERT_TRUE(q.Ptb && q.Ptb->Parms);
    EXPECT_EQ(q.Ptb->Parms->Limit, 756072u);
    EXPECT_EQ(q.Ptb->Parms->CLimit, 1381072u);
    EXPECT_EQ(q.Ptb->Parms->Apps[0].Limit, 443572u);
    EXPECT_EQ(q.Ptb->Parms->Ceil.Rate, 25000000u);
    EXPECT_EQ(q.Ptb->Parms->Rate.Rate, 12500000u);
  }
  EXPECT_EQ(ptbs, 1);

  EXPECT_FALSE(qdisc::ClearQdisc(pid, "sp0", 0));
  auto after = qdisc::GetQdisc(pid);
  ASSERT_TRUE(after.has_value());
  for (const auto& q : *after) EXPECT_NE(q.Kind, "ptb");
}

TEST(StandIn, WithoutPtbTheProbeStaysCompatible) {
  standin::Kernel kernel;
  if (!standin::Loaded()) {
    auto r = kernel.RunCurrentTest(false);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return;
  }
  support::TestNetns tn;
  EXPECT_TRUE(qdisc::IsTbf(probeIn(tn)));
  EXPECT_FALSE(hasLink(tn, "qostest0"));
}

}  // namespace

namespace {

// The line's index was found earlier; since then the line was made again
// (a new index) and its old index went to another interface.
TEST(CompatibleMode, ARootGoesToTheLineNotToTheInterfaceThatTookItsOldIndex) {
  support::TestNetns tn;
  ASSERT_EQ(tn.Exec({"ip", "link", "add", "ri0", "type", "veth", "peer", "name", "rp0"}).status, 0);
  int stale = tn.IfIndex("ri0");
  ASSERT_GT(stale, 0);
  ASSERT_EQ(tn.Exec({"ip", "link", "del", "ri0"}).status, 0);
  ASSERT_EQ(tn.Exec({"ip", "link", "add", "other0", "index", std::to_string(stale), "type", "veth", "peer",
                     "name", "op0"})
                .status,
            0);
  ASSERT_EQ(tn.Exec({"ip", "link", "add", "ri0", "type", "veth", "peer", "name", "rp0"}).status, 0);
  ASSERT_NE(tn.IfIndex("ri0"), stale);

  EXPECT_FALSE(qdisc::setQdiscByNetNSPid(qdisc::Mode::Tbf, tn.Pid(), false, "ri0", stale, 12500000, 6250000, {}));
  EXPECT_NE(tn.Exec({"tc", "qdisc", "show", "dev", "ri0", "root"}).out.find("tbf ffee:"), std::string::npos);
  EXPECT_EQ(tn.Exec({"tc", "qdisc", "show", "dev", "other0", "root"}).out.find("tbf"), std::string::npos);

  // a line that is gone is not found through its old index either
  ASSERT_EQ(tn.Exec({"ip", "link", "del", "ri0"}).status, 0);
  EXPECT_TRUE(errors::Is(
      qdisc::setQdiscByNetNSPid(qdisc::Mode::Tbf, tn.Pid(), false, "ri0", stale, 12500000, 6250000, {}),
      errors::ErrInterfaceIndexInvalid));
  EXPECT_EQ(tn.Exec({"tc", "qdisc", "show", "dev", "other0", "root"}).out.find("tbf"), std::string::npos);
}

}  // namespace
