// The strict reading against the running kernel: every kind the codec knows
// that this kernel offers, written by tc, reads back whole (no raw part, no
// decode error), queueing disciplines, their classes, classifiers and the
// actions on them. Kinds the kernel lacks are passed over and named.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/support.h"
#include "tc/registry.h"
#include "tc/tc.h"
#include "tc/tcdump.h"

namespace tc {
namespace {

using Argv = std::vector<std::string>;

// What tc needs beside the kind to make one; kinds not listed take none.
// Extra commands (classes) follow the qdisc on the same device.
const std::map<std::string, std::vector<Argv>>& qdiscSetups() {
  // The first list of an entry is appended to the command that adds the qdisc; each further list
  // is a whole tc command run after it, with "@" replaced by the device. An entry needs at least
  // one list because the test reads the first without a check. That is why drr and qfq, which need
  // a class but no options of their own, begin with an empty one.
  static const std::map<std::string, std::vector<Argv>> setups = {
      {"tbf", {{"rate", "1mbit", "burst", "15k", "limit", "30k"}}},
      {"htb",
       {{"default", "10"},
        {"class", "add", "dev", "@", "parent", "1:", "classid", "1:10", "htb", "rate", "8mbit", "ceil",
         "10mbit"}}},
      {"hfsc",
       {{"default", "10"},
        {"class", "add", "dev", "@", "parent", "1:", "classid", "1:10", "hfsc", "sc", "rate", "1mbit", "ul",
         "rate", "2mbit"}}},
      {"drr", {{}, {"class", "add", "dev", "@", "parent", "1:", "classid", "1:1", "drr", "quantum", "1500"}}},
      {"qfq",
       {{}, {"class", "add", "dev", "@", "parent", "1:", "classid", "1:1", "qfq", "weight", "10", "maxpkt",
             "1500"}}},
      {"red",
       {{"limit", "400000", "min", "30000", "max", "90000", "avpkt", "1000", "burst", "55", "bandwidth",
         "10mbit", "ecn"}}},
      {"gred", {{"setup", "DPs", "2", "default", "1"}}},
      {"choke", {{"limit", "1000", "bandwidth", "10mbit", "min", "100", "max", "300"}}},
      {"netem", {{"delay", "10ms", "1ms", "loss", "1%"}}},
      {"cbs", {{"idleslope", "1000", "sendslope", "-1000", "hicredit", "30", "locredit", "-30"}}},
      {"cake", {{"bandwidth", "10mbit"}}},
      {"ets", {{"bands", "3", "strict", "1", "quanta", "1500", "1500"}}},
      {"pfifo", {{"limit", "55"}}},
      {"bfifo", {{"limit", "4000"}}},
      {"pfifo_head_drop", {{"limit", "55"}}},
      {"prio", {{"bands", "3"}}},
      {"plug", {{"limit", "1000"}}},
      {"cbq", {{"bandwidth", "10mbit", "avpkt", "1000"}}},
      {"dsmark", {{"indices", "4"}}},
      {"mqprio", {{"num_tc", "2", "map", "0", "1", "queues", "1@0", "1@1", "hw", "0"}}},
      {"taprio",
       {{"num_tc", "2", "map", "0", "1", "queues", "1@0", "1@1", "base-time", "0", "sched-entry", "S", "3",
         "100000", "sched-entry", "S", "1", "100000", "clockid", "CLOCK_TAI"}}},
  };
  return setups;
}

// One classifier of each kind, under a prio root 1: with class 1:1.
const std::map<std::string, Argv>& filterSetups() {
  // Unlike the qdisc table, each entry names its kind itself, because tc wants a handle before the
  // kind: fw has to become "handle 5 fw ...". The text is appended right after the prio of the
  // filter command.
  static const std::map<std::string, Argv> setups = {
      {"u32", {"u32", "match", "ip", "dst", "10.0.0.0/8", "classid", "1:1"}},
      {"bpf", {"bpf", "bytecode", "1,6 0 0 4294967295,", "classid", "1:1"}},
      {"matchall", {"matchall", "classid", "1:1"}},
      {"basic", {"basic", "match", "cmp(u8 at 0 layer network eq 0x45)", "classid", "1:1"}},
      {"flower", {"flower", "ip_proto", "tcp", "dst_port", "80", "classid", "1:1"}},
      {"fw", {"handle", "5", "fw", "classid", "1:1"}},
      {"cgroup", {"handle", "1:", "cgroup"}},
      {"route", {"route", "to", "5", "classid", "1:1"}},
      {"flow", {"handle", "1", "flow", "hash", "keys", "src", "divisor", "1024", "baseclass", "1:1"}},
      {"tcindex", {"handle", "1", "tcindex", "mask", "0xf", "classid", "1:1"}},
      {"rsvp", {"rsvp", "ipproto", "udp", "session", "10.0.0.1", "classid", "1:1"}},
  };
  return setups;
}

// One action of each kind, on a matchall classifier of clsact's ingress.
const std::map<std::string, Argv>& actionSetups() {
  // Each entry is what follows the word "action". "@peer" is replaced by the other end of the
  // device's veth pair. A registered kind without an entry here is not tried at all, only named in
  // the report as having no setup.
  static const std::map<std::string, Argv> setups = {
      {"gact", {"gact", "drop"}},
      {"mirred", {"mirred", "egress", "redirect", "dev", "@peer"}},
      {"police", {"police", "rate", "1mbit", "burst", "10k", "conform-exceed", "drop"}},
      {"skbedit", {"skbedit", "mark", "5"}},
      {"vlan", {"vlan", "push", "id", "5"}},
      {"pedit", {"pedit", "ex", "munge", "ip", "ttl", "set", "10"}},
      {"csum", {"csum", "ip"}},
      {"nat", {"nat", "egress", "10.0.0.1", "10.0.0.2"}},
      {"simple", {"simple", "sdata", "hi"}},
      {"connmark", {"connmark"}},
      {"ct", {"ct"}},
      {"ctinfo", {"ctinfo", "dscp", "0xfc000000", "0x01000000"}},
      {"sample", {"sample", "rate", "100", "group", "1"}},
      {"mpls", {"mpls", "push", "label", "20"}},
      {"skbmod", {"skbmod", "set", "dmac", "02:00:00:00:00:01"}},
      {"tunnel_key", {"tunnel_key", "set", "src_ip", "10.0.0.1", "dst_ip", "10.0.0.2", "id", "7"}},
      {"gate", {"gate", "base-time", "0", "sched-entry", "open", "200000000", "-1", "-1"}},
      {"ife", {"ife", "encode", "allow", "mark", "dst", "02:00:00:00:00:02"}},
      {"bpf", {"bpf", "bytecode", "1,6 0 0 4294967295,"}},
  };
  return setups;
}

// Gives each test a network namespace of its own and a Tc connection opened in it. A case makes a
// device with device(), configures it through tc(), which runs the tc program in the namespace,
// and then reads everything back with the library through expectWhole(). Writing with one program
// and reading with the other is the point: the codec is checked against what the kernel really
// sends.
class Complete : public ::testing::Test {
 protected:
  void SetUp() override {
    // The descriptor selects the namespace for each connection opened later and stays open for the
    // whole test. O_CLOEXEC keeps it out of the programs the test starts.
    fd_ = open(ns_.Path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd_, 0);
    Config cfg{fd_};
    auto t = Open(&cfg);
    ASSERT_TRUE(t) << t.error().Message();
    // Filled only after a successful open, so TearDown can tell whether there is a connection to
    // close.
    tc_.emplace(*t);
  }
  // GoogleTest calls this even when SetUp failed halfway, hence the two checks. The connection is
  // closed before the descriptor it was opened with.
  void TearDown() override {
    if (tc_) {
      EXPECT_FALSE(tc_->Close());
    }
    if (fd_ >= 0) close(fd_);
  }

  // A fresh veth pair for one case; dev gets four transmit queues (mqprio,
  // taprio, multiq want them).
  std::string device(int n) {
    // Number 7 gives the pair "cp7" and "cp7p", and the tc() helper relies on that "p" suffix.
    // Numbers must not repeat within a test, or the second link cannot be added.
    std::string dev = "cp" + std::to_string(n);
    auto r = ns_.Exec({"ip", "link", "add", dev, "numtxqueues", "4", "type", "veth", "peer", "name",
                       dev + "p", "numtxqueues", "4"});
    // An EXPECT, because a function that returns a value cannot use ASSERT. After a failure the
    // test goes on with the name of a device that does not exist.
    EXPECT_EQ(r.status, 0) << r.err;
    return dev;
  }

  bool tc(Argv argv, const std::string& dev) {
    // Only a word that is exactly "@" or "@peer" is replaced, so the queue ranges of mqprio such
    // as "1@0" stay as they are. The arguments are taken by value, which leaves the shared tables
    // unchanged. The result is false for any failure of tc, not just for a kind the kernel lacks.
    for (auto& a : argv) {
      if (a == "@") a = dev;
      if (a == "@peer") a = dev + "p";
    }
    argv.insert(argv.begin(), "tc");
    return ns_.Exec(argv).status == 0;
  }

  // Every object of the device read whole; the kinds seen.
  void expectWhole(const std::string& dev, std::set<std::string>& kinds) {
    // An ASSERT in this helper leaves the helper but not the test that called it. The caller then
    // goes on with whatever kinds were collected so far.
    auto index = static_cast<uint32_t>(ns_.IfIndex(dev));
    std::vector<Object> all;
    // This call takes no device, so the list covers the whole namespace, and the check below has
    // to pick out the objects of this device by index.
    ASSERT_FALSE(tc_->Qdisc().Get(all));
    Msg header;
    header.IfIndex = index;
    std::vector<Object> classes, filters;
    ASSERT_FALSE(tc_->Class().Get(&header, classes));
    // Parent is still at its default here, so this asks for the device's filters without naming
    // clsact. The ingress filters need a second request with the parent set.
    ASSERT_FALSE(tc_->Filter().Get(&header, filters));
    header.Parent = 0xFFFFFFF2;  // clsact's ingress
    std::vector<Object> ingress;
    ASSERT_FALSE(tc_->Filter().Get(&header, ingress));
    auto check = [&](const std::vector<Object>& objs, uint16_t type) {
      for (const auto& o : objs) {
        if (o.IfIndex != index) continue;
        // The kind is noted before the check, so the set tells what was dumped, while the
        // expectation below tells whether it was read completely. A kind can be in the set and
        // still fail.
        kinds.insert(o.Kind);
        EXPECT_FALSE(CheckComplete(o)) << CheckComplete(o).Message() << "\n" << Dump(o, type);
      }
    };
    check(all, RTM_GETQDISC);
    check(classes, RTM_GETTCLASS);
    check(filters, RTM_GETTFILTER);
    check(ingress, RTM_GETTFILTER);
  }

  support::TestNetns ns_;
  int fd_ = -1;
  std::optional<Tc> tc_;
};

// Prints two lines, the kinds that were checked and those that were passed over. It fails nothing,
// so a kind the kernel lacks shows up only in this output.
void report(const char* family, const std::set<std::string>& checked, const std::set<std::string>& missing) {
  std::string c, m;
  for (const auto& k : checked) c += " " + k;
  for (const auto& k : missing) m += " " + k;
  std::printf("%s read whole:%s\n%s not on this kernel:%s\n", family, c.c_str(), family, m.c_str());
}

TEST_F(Complete, EveryQdiscKindTheKernelOffersReadsWhole) {
  std::set<std::string> checked, missing;
  int n = 0;
  // The loop follows the library's registry and not the setup table, so a newly registered kind is
  // tried without an edit here, at first with no options.
  for (const auto& k : qdiscKinds()) {
    std::string kind(k.Name);
    if (kind == "clsact" || kind == "ingress") continue;  // below, with the actions
    SCOPED_TRACE(kind);
    std::string dev = device(n++);
    auto it = qdiscSetups().find(kind);
    // A kind without an entry gets one empty list, which keeps the read of the first list below
    // valid and adds nothing to the command.
    std::vector<Argv> setup = it != qdiscSetups().end() ? it->second : std::vector<Argv>{{}};
    // The handle is fixed to 1: because the class commands in the table name "1:" as their parent.
    Argv add = {"qdisc", "replace", "dev", dev, "root", "handle", "1:", kind};
    add.insert(add.end(), setup[0].begin(), setup[0].end());
    // A refused command counts as a missing kind, so a wrong entry in the setup table would also
    // end up here, visible only in the report.
    if (!tc(add, dev)) {
      missing.insert(kind);
      continue;
    }
    // Once the qdisc itself was accepted, its classes must be accepted too; a failure here is no
    // longer put down to the kernel.
    for (size_t i = 1; i < setup.size(); ++i) EXPECT_TRUE(tc(setup[i], dev)) << "setup step " << i;
    std::set<std::string> seen;
    expectWhole(dev, seen);
    // Without this, a kind absent from the dump would pass, since expectWhole checks just the
    // objects it gets.
    EXPECT_TRUE(seen.count(kind)) << kind << " was added but not dumped";
    checked.insert(kind);
  }
  // Passing over kinds could leave nothing checked, so the short list below sets the minimum that
  // must have been read on any kernel.
  report("qdisc", checked, missing);
  // the kinds every supported kernel has
  for (const char* k : {"tbf", "htb", "pfifo", "bfifo", "pfifo_fast"}) EXPECT_TRUE(checked.count(k)) << k;
}

TEST_F(Complete, EveryClassifierAndActionKindTheKernelOffersReadsWhole) {
  std::set<std::string> checked, missing;
  // The counter runs on through the action loop as well, so classifiers and actions never share a
  // device name.
  int n = 100;
  for (const auto& k : filterKinds()) {
    std::string kind(k.Name);
    SCOPED_TRACE(kind);
    std::string dev = device(n++);
    // htb is the fallback where prio is not available; either one gives the filters a root with
    // handle 1: to attach to.
    ASSERT_TRUE(tc({"qdisc", "replace", "dev", dev, "root", "handle", "1:", "prio"}, dev) ||
                tc({"qdisc", "replace", "dev", dev, "root", "handle", "1:", "htb"}, dev));
    auto it = filterSetups().find(kind);
    Argv add = {"filter", "add", "dev", dev, "parent", "1:", "protocol", "ip", "prio", "1"};
    if (it != filterSetups().end()) {
      add.insert(add.end(), it->second.begin(), it->second.end());
    } else {
      // A kind without an entry is tried by its bare name, for example "... prio 1 foo".
      add.push_back(kind);
    }
    if (!tc(add, dev)) {
      missing.insert(kind);
      continue;
    }
    std::set<std::string> seen;
    expectWhole(dev, seen);
    EXPECT_TRUE(seen.count(kind)) << kind << " was added but not dumped";
    checked.insert(kind);
  }
  report("classifier", checked, missing);

  std::set<std::string> actions, noActions;
  for (const auto& k : actionKinds()) {
    std::string kind(k.Name);
    SCOPED_TRACE(kind);
    std::string dev = device(n++);
    ASSERT_TRUE(tc({"qdisc", "add", "dev", dev, "clsact"}, dev));
    auto it = actionSetups().find(kind);
    // Marked in the report so that a gap in the table can be told from an action the kernel
    // refused.
    if (it == actionSetups().end()) {
      noActions.insert(kind + "(no setup)");
      continue;
    }
    // u32 is on every supported kernel; matchall may be a module
    Argv add = {"filter", "add", "dev", dev, "ingress", "protocol", "ip", "prio", "1", "u32", "match", "u32",
                "0", "0", "action"};
    // The u32 match of value 0 under mask 0 fits every packet, so the filter serves only to carry
    // the action. The table's text comes right after the word "action".
    add.insert(add.end(), it->second.begin(), it->second.end());
    if (!tc(add, dev)) {
      noActions.insert(kind);
      continue;
    }
    std::set<std::string> seen;
    // An action is not an object of its own in the dump but a part of its filter. The set
    // therefore holds "u32" and not the action's kind, which is why no lookup of the kind follows;
    // the completeness check of the u32 filter is what covers the action.
    expectWhole(dev, seen);
    actions.insert(kind);
  }
  report("action", actions, noActions);
  for (const char* k : {"u32", "bpf"}) EXPECT_TRUE(checked.count(k)) << k;
  EXPECT_TRUE(actions.count("mirred"));
}

// A fresh socket's first dump of more matchall classifiers than one page
// holds, but fewer than one full part, lists every one: 6.1's matchall walk
// drops a classifier that did not fit into a part of the dump, without a
// word, and a fresh socket's first part is one page unless it was made
// larger.
TEST_F(Complete, AFirstDumpOfManyMatchallClassifiersListsEveryOne) {
  std::string dev = device(300);
  ASSERT_TRUE(tc({"qdisc", "add", "dev", dev, "clsact"}, dev));
  // This first filter also probes for support. Once it is accepted, a failure of the batch below
  // is a real failure and no reason to skip.
  if (!tc({"filter", "add", "dev", dev, "ingress", "prio", "1", "matchall", "action", "pass"}, dev)) {
    GTEST_SKIP() << "no matchall or gact on this kernel";
  }
  constexpr int kFilters = 60;
  std::string batch;
  // Prio 1 is taken by the probe, so the batch adds 2 to 60, which is 59 more and makes 60 in all.
  // Each has its own prio and so stays a separate classifier.
  for (int prio = 2; prio <= kFilters; ++prio)
    batch += fmt::format("filter add dev {} ingress prio {} matchall action pass\n", dev, prio);
  // The process id in the name keeps test runs going on at the same time from overwriting each
  // other's batch.
  std::string path = "/tmp/complete-matchall-" + std::to_string(getpid()) + ".tc";
  {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before tc reads it.
    std::ofstream(path) << batch;
  }
  bool added = tc({"-batch", path}, dev);
  // Removed before the result is checked, since a failing ASSERT would return and leave the file
  // behind.
  std::remove(path.c_str());
  ASSERT_TRUE(added);

  Config cfg{fd_};
  // A second connection in the same namespace, used for nothing but this one dump, so that its
  // first dump is the one being tested.
  auto fresh = Open(&cfg);
  ASSERT_TRUE(fresh) << fresh.error().Message();
  Msg header;
  header.IfIndex = static_cast<uint32_t>(ns_.IfIndex(dev));
  header.Parent = 0xFFFFFFF2;
  std::vector<Object> filters;
  errors::Error err = fresh->Filter().Get(&header, filters);
  // Closed before the error of the dump is checked, so a failed dump does not leave the connection
  // open.
  EXPECT_FALSE(fresh->Close());
  ASSERT_FALSE(err) << err.Message();
  int matchall = 0;
  // Counts only classifiers whose options were decoded. Equality also catches repeats: one filter
  // listed twice would give 61.
  for (const auto& f : filters) matchall += f.Kind == "matchall" && f.Matchall ? 1 : 0;
  EXPECT_EQ(matchall, kFilters);
}

// A dump of many parts lists every matchall classifier: at the end of a
// part, 6.1 drops the one that did not fit, and the dump asks for it again.
TEST_F(Complete, ADumpOfManyPartsListsEveryMatchallClassifier) {
  std::string dev = device(301);
  ASSERT_TRUE(tc({"qdisc", "add", "dev", dev, "clsact"}, dev));
  if (!tc({"filter", "add", "dev", dev, "ingress", "prio", "1", "matchall", "action", "pass"}, dev)) {
    GTEST_SKIP() << "no matchall or gact on this kernel";
  }
  constexpr int kFilters = 2000;  // some twenty parts
  std::string batch;
  // As above, the probe holds prio 1 and the batch adds the other 1999.
  for (int prio = 2; prio <= kFilters; ++prio)
    batch += fmt::format("filter add dev {} ingress prio {} matchall action pass\n", dev, prio);
  std::string path = "/tmp/complete-matchall-" + std::to_string(getpid()) + ".tc";
  {
    std::ofstream(path) << batch;
  }
  bool added = tc({"-batch", path}, dev);
  std::remove(path.c_str());
  ASSERT_TRUE(added);

  Msg header;
  header.IfIndex = static_cast<uint32_t>(ns_.IfIndex(dev));
  header.Parent = 0xFFFFFFF2;
  std::vector<Object> filters;
  ASSERT_FALSE(tc_->Filter().Get(&header, filters));
  // A set, because only the number of different prios matters: a classifier that is listed twice
  // counts once, while a dropped one leaves the set below 2000.
  std::set<uint32_t> prios;
  for (const auto& f : filters) {
    // The upper 16 bits of Info are the prio and the lower 16 the protocol, so the shift leaves
    // the number given to tc. Entries with handle 0 or without decoded options are not counted, so
    // they cannot hide a lost classifier.
    if (f.Kind == "matchall" && f.Matchall && f.Handle != 0) prios.insert(f.Info >> 16);
  }
  EXPECT_EQ(prios.size(), static_cast<size_t>(kFilters));
}

}  // namespace
}  // namespace tc
