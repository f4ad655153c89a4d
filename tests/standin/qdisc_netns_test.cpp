// The stand-in's ptb qdisc against the real kernel of a throwaway namespace.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>

#include <chrono>
#include <cstdio>

#include "fixture.h"

namespace standin::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class PtbQdisc : public StandinNetns {
 protected:
  // What the bare kernel shows as the root where ptb is: its default root,
  // or the real root that carries the kernel's own classifiers.
  std::string BareRootWithPtb() const {
    // The htb root carries the same major number as kPtbHandle: 0xFFEE0000 prints as ffee:.
    return kernel_.Classifiers() == ClassifierMode::Emulated ? "noqueue" : "qdisc htb ffee: root";
  }
};

TEST_F(PtbQdisc, AddListsPtbWithItsOptionsAsWrittenAndDeleteRestoresTheDefault) {
  STANDIN_RERUN(kernel_, true);
  Open();
  PtbSpec spec;
  spec.apps = {6250000};
  ASSERT_EQ(AddPtb(a0_, kAdd, spec), 0);

  // RootsOf keeps only entries whose parent is the root handle, so a default root dumped beside
  // ptb would make the count 2.
  auto roots = RootsOf(a0_);
  ASSERT_EQ(roots.size(), 1u) << "the default root must be hidden behind ptb";
  const Seen& q = roots[0];
  EXPECT_EQ(q.kind, "ptb");
  EXPECT_EQ(q.tc.handle, kPtbHandle);
  auto opts = q.Options();
  ASSERT_TRUE(opts);
  const Attr* parms = FindAttr(*opts, 1);
  ASSERT_NE(parms, nullptr);
  // Compares the whole 160-byte record, so the buffers and the application slot must come back
  // unchanged as well as the two rates.
  EXPECT_EQ(parms->Copy(), PtbParms(spec));
  ASSERT_NE(FindAttr(*opts, 6), nullptr);
  EXPECT_EQ(FindAttr(*opts, 6)->U32(), 131072u);
  EXPECT_EQ(FindAttr(*opts, 2), nullptr) << "the rate tables are not read back";
  EXPECT_EQ(FindAttr(*opts, 8), nullptr);
  // Attribute 4 is written only when rate64 is set, which this spec leaves empty, so the answer
  // must not invent it.
  EXPECT_EQ(FindAttr(*opts, 4), nullptr);
  const Attr* xstats = FindAttr(q.attrs, kTcaXstats);
  ASSERT_NE(xstats, nullptr);
  EXPECT_EQ(xstats->data.size(), 240u);
  const Attr* stats = FindAttr(q.attrs, kTcaStats);
  ASSERT_NE(stats, nullptr);
  EXPECT_GE(stats->data.size(), 36u);
  EXPECT_NE(FindAttr(q.attrs, kTcaStats2), nullptr);
  // The flag is never set back to true, so this one check covers the replies to both the add and
  // the dump above.
  EXPECT_TRUE(rtnl_->senderOk) << "answers must appear to come from the kernel";

  // Other processes under the stand-in see the same kernel; the real one does not.
  auto shown = Tc({"qdisc", "show", "dev", "a0"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_THAT(shown.out, HasSubstr("qdisc ptb ffee: root"));
  EXPECT_THAT(shown.out, Not(HasSubstr("noqueue")));
  auto bare = BareTc({"qdisc", "show", "dev", "a0"});
  // BareTc drops LD_PRELOAD from the environment, so this output comes from the real kernel and
  // must not be expected to mention ptb.
  EXPECT_THAT(bare.out, HasSubstr(BareRootWithPtb()));

  ASSERT_EQ(rtnl_->Request(TcRequest(kRtmDelQdisc, kDelete, rtnl_->NextSeq(),
                                     TcHeader{0, a0_, kPtbHandle, kRootHandle, 0}, "ptb", PtbOptions(spec))),
            0);
  roots = RootsOf(a0_);
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0].kind, "noqueue");
  // An entry left here would mean the delete restored the visible root but kept state for the
  // interface.
  EXPECT_TRUE(kernel_.State("").links.empty());
}

TEST_F(PtbQdisc, RootRulesFollowTheKernel) {
  STANDIN_RERUN(kernel_, true);
  Open();
  PtbSpec other;
  other.rate = 1000000;
  other.ceil = 2000000;
  struct Case {
    const char* name;
    uint16_t type;
    uint16_t flags;
    uint32_t handle;
    uint32_t parent;
    const char* kind;
    // A positive errno value, since Request negates the number in the ack; 0 means the request was
    // accepted.
    int want;
  };
  // Each step runs against the state the previous ones left.
  const Case cases[] = {
      {"add", kRtmNewQdisc, kAdd, kPtbHandle, kRootHandle, "ptb", 0},
      {"exclusive add again", kRtmNewQdisc, kAdd, kPtbHandle, kRootHandle, "ptb", EEXIST},
      {"add under another handle without replace", kRtmNewQdisc, kAdd, 0x00050000, kRootHandle, "ptb",
       EEXIST},
      {"replace in place", kRtmNewQdisc, kReplace, kPtbHandle, kRootHandle, "ptb", 0},
      {"replace with another kind, same handle", kRtmNewQdisc, kReplace, kPtbHandle, kRootHandle, "tbf",
       EINVAL},
      {"minor handle", kRtmNewQdisc, kReplace, 0x00050001, kRootHandle, "ptb", EINVAL},
      {"ptb below the root", kRtmNewQdisc, kAdd, 0x00070000, kPtbHandle | 1, "ptb", EOPNOTSUPP},
      {"delete with a wrong handle", kRtmDelQdisc, kDelete, 0x00050000, kRootHandle, nullptr, EINVAL},
      {"delete with a wrong kind", kRtmDelQdisc, kDelete, kPtbHandle, kRootHandle, "tbf", EINVAL},
      {"delete", kRtmDelQdisc, kDelete, kPtbHandle, kRootHandle, "ptb", 0},
      {"delete again reaches the kernel", kRtmDelQdisc, kDelete, 0, kRootHandle, nullptr, ENOENT},
  };
  // Order matters: the second add gets EEXIST only because the first one succeeded, and the final
  // delete gets ENOENT only because the one before it removed ptb.
  for (const auto& c : cases) {
    std::optional<std::string> kind;
    // A null kind leaves the attribute out of the message altogether, which differs from sending
    // an empty name.
    if (c.kind) kind = c.kind;
    std::optional<Bytes> opts;
    // Options go only with ptb, so the tbf cases carry a kind and nothing else. A replace sends
    // the other rates, 1000000 and 2000000, so replacing in place is tried with values that really
    // differ.
    if (c.kind && std::string(c.kind) == "ptb") opts = PtbOptions(c.flags == kReplace ? other : PtbSpec{});
    int got = rtnl_->Request(
        TcRequest(c.type, c.flags, rtnl_->NextSeq(), TcHeader{0, a0_, c.handle, c.parent, 0}, kind, opts));
    // EXPECT rather than ASSERT lets the remaining steps run, but as they share state, one failure
    // can cause later ones; read the first failing name.
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST_F(PtbQdisc, ReplaceChangesTheOptionsInPlace) {
  STANDIN_RERUN(kernel_, true);
  Open();
  ASSERT_EQ(AddPtb(a0_), 0);
  PtbSpec big;
  // Both rates exceed 4294967295, the largest 32-bit value, so the record holds 0 and the real
  // numbers travel in attributes 4 and 9. A zero rate without rate64 is refused in the malformed
  // options test.
  big.rate = 0;
  big.ceil = 0;
  big.rate64 = 5000000000ull;
  big.ceil64 = 6000000000ull;
  // kReplace has no exclusive flag; with the default kAdd this would fail because ptb already
  // holds the root.
  ASSERT_EQ(AddPtb(a0_, kReplace, big), 0);
  auto roots = RootsOf(a0_);
  ASSERT_EQ(roots.size(), 1u);
  auto opts = roots[0].Options();
  ASSERT_TRUE(opts);
  ASSERT_NE(FindAttr(*opts, 4), nullptr);
  EXPECT_EQ(FindAttr(*opts, 4)->U64(), 5000000000ull);
  ASSERT_NE(FindAttr(*opts, 9), nullptr);
  EXPECT_EQ(FindAttr(*opts, 9)->U64(), 6000000000ull);
  // The record must keep its zeros: the 64-bit values are reported beside it and not folded into
  // it.
  EXPECT_EQ(FindAttr(*opts, 1)->Copy(), PtbParms(big));
}

TEST_F(PtbQdisc, MalformedOptionsAreRefused) {
  STANDIN_RERUN(kernel_, true);
  Open();
  // Starts from the valid default spec and changes one thing, so a refusal can be put down to that
  // change alone.
  auto spec = [](auto change) {
    PtbSpec s;
    change(s);
    return s;
  };
  // The ceiling case uses 12499999 against a rate of 12500000, the closest value that is still too
  // low. In the last case the 32-bit ceiling of 25000000 would pass, so the refusal shows that the
  // 64-bit one counts when present.
  const std::pair<const char*, PtbSpec> cases[] = {
      {"short parameter record", spec([](PtbSpec& s) { s.parmsLen = 159; })},
      {"no rate table", spec([](PtbSpec& s) { s.rtab = false; })},
      {"no ceiling table", spec([](PtbSpec& s) { s.ctab = false; })},
      {"zero rate", spec([](PtbSpec& s) { s.rate = 0; })},
      {"ceiling below rate", spec([](PtbSpec& s) { s.ceil = s.rate - 1; })},
      {"64-bit ceiling below rate", spec([](PtbSpec& s) { s.ceil64 = 1000; })},
  };
  // The cases share a0, so one accepted by mistake would also occupy the root for those after it.
  for (const auto& [name, s] : cases) EXPECT_EQ(AddPtb(a0_, kAdd, s), EINVAL) << name;
  EXPECT_EQ(rtnl_->Request(TcRequest(kRtmNewQdisc, kAdd, rtnl_->NextSeq(),
                                     TcHeader{0, a0_, kPtbHandle, kRootHandle, 0}, "ptb")),
            EINVAL)
      << "no options";
  // The options here are valid, so the error can only concern the interface index.
  EXPECT_EQ(AddPtb(9999), ENODEV);
  EXPECT_TRUE(kernel_.State("").links.empty());
  auto roots = RootsOf(a0_);
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0].kind, "noqueue");
}

TEST_F(PtbQdisc, TakesTheRootFromARealQdiscAndGivesItBack) {
  STANDIN_RERUN(kernel_, true);
  Open();
  auto tbf = Tc({"qdisc", "add", "dev", "a0", "root", "handle", "1:", "tbf", "rate", "1mbit", "burst", "10k",
                 "latency", "50ms"});
  ASSERT_EQ(tbf.status, 0) << tbf.err;
  EXPECT_THAT(BareTc({"qdisc", "show", "dev", "a0"}).out, HasSubstr("qdisc tbf 1: root"))
      << "qdiscs other than ptb reach the real kernel";

  // Needs kReplace, since tbf already holds the root and kAdd is exclusive.
  ASSERT_EQ(AddPtb(a0_, kReplace), 0);
  EXPECT_THAT(BareTc({"qdisc", "show", "dev", "a0"}).out, HasSubstr(BareRootWithPtb()))
      << "ptb took the place of the real root";
  auto roots = RootsOf(a0_);
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0].kind, "ptb");

  // A real root replaces ptb in turn.
  auto back = Tc({"qdisc", "replace", "dev", "a0", "root", "handle", "2:", "tbf", "rate", "2mbit", "burst",
                  "10k", "latency", "50ms"});
  ASSERT_EQ(back.status, 0) << back.err;
  roots = RootsOf(a0_);
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0].kind, "tbf");
  // The major number sits in the upper 16 bits, so handle 2: reads as 0x00020000.
  EXPECT_EQ(roots[0].tc.handle, 0x00020000u);
  EXPECT_TRUE(kernel_.State("").links.empty());

  // An exclusive add over ptb fails as over any root.
  ASSERT_EQ(
      rtnl_->Request(TcRequest(kRtmDelQdisc, kDelete, rtnl_->NextSeq(), TcHeader{0, a0_, 0, kRootHandle, 0})),
      0);
  // The default kAdd works here only because the delete just above, sent with handle 0 and no
  // kind, cleared the tbf root.
  ASSERT_EQ(AddPtb(a0_), 0);
  auto excl = Tc({"qdisc", "add", "dev", "a0", "root", "handle", "3:", "tbf", "rate", "1mbit", "burst", "10k",
                  "latency", "50ms"});
  EXPECT_NE(excl.status, 0);
  EXPECT_EQ(RootsOf(a0_).at(0).kind, "ptb");
}

TEST_F(PtbQdisc, DumpKeepsOtherInterfacesAndIngress) {
  STANDIN_RERUN(kernel_, true);
  Open();
  ASSERT_EQ(Tc({"qdisc", "add", "dev", "a0", "ingress"}).status, 0);
  ASSERT_EQ(Tc({"qdisc", "add", "dev", "a1", "root", "handle", "1:", "tbf", "rate", "1mbit", "burst", "10k",
                "latency", "50ms"})
                .status,
            0);
  ASSERT_EQ(AddPtb(a0_), 0);
  auto all = DumpQdiscs();
  // Kinds are collected in dump order, so the comparisons below check order and duplicates too:
  // ptb has to stand where the root stood, ahead of ingress.
  std::vector<std::string> a0kinds, a1kinds;
  for (const auto& s : all) {
    if (s.tc.ifindex == a0_) a0kinds.push_back(s.kind);
    if (s.tc.ifindex == a1_) a1kinds.push_back(s.kind);
  }
  EXPECT_EQ(a0kinds, (std::vector<std::string>{"ptb", "ingress"}));
  EXPECT_EQ(a1kinds, (std::vector<std::string>{"tbf"}));
  auto shown = Tc({"-s", "qdisc", "show"});
  EXPECT_THAT(shown.out, HasSubstr("qdisc ptb ffee: dev a0 root"));
  EXPECT_THAT(shown.out, HasSubstr("qdisc ingress ffff: dev a0"));
  EXPECT_THAT(shown.out, HasSubstr("qdisc tbf 1: dev a1 root"));
}

TEST_F(PtbQdisc, AnInterfaceThatGoesAwayTakesItsRootWithIt) {
  STANDIN_RERUN(kernel_, true);
  Open();
  ASSERT_EQ(AddPtb(a0_), 0);
  // Deleting one end of a veth pair removes its peer too, which frees both names for the next
  // call.
  ASSERT_EQ(netns_->Exec({"ip", "link", "del", "a0"}).status, 0);
  ASSERT_TRUE(netns_->AddVeth("a0", "a1"));
  // The new a0 is a different interface, so its index is looked up again; a0_ still holds the old
  // one.
  int again = netns_->IfIndex("a0");
  auto roots = RootsOf(again);
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0].kind, "noqueue");
  EXPECT_TRUE(kernel_.State("").links.empty());
}

TEST_F(PtbQdisc, ProbeOnVethSeesTheRatesItWrote) {
  STANDIN_RERUN(kernel_, true);
  Open();
  ASSERT_EQ(netns_
                ->Exec({"ip", "link", "add", "qostest0", "txqueuelen", "1000", "type", "veth", "peer", "name",
                        "qostest1"})
                .status,
            0);
  int probe = netns_->IfIndex("qostest0");
  ASSERT_GT(probe, 0);
  PtbSpec spec;
  spec.apps = {6250000};
  // No ptb exists on this interface yet; kReplace also carries the create flag, so it adds one.
  ASSERT_EQ(AddPtb(probe, kReplace, spec), 0);
  Seen first;
  for (auto& s : DumpQdiscs())
    if (s.tc.ifindex == probe) {
      // Seen can only be moved, because its attributes point into its own payload. If nothing
      // matches, first keeps an empty kind and the assertion after the loop fails.
      first = std::move(s);
      break;
    }
  ASSERT_EQ(first.kind, "ptb");
  auto opts = first.Options();
  ASSERT_TRUE(opts);
  const Attr* parms = FindAttr(*opts, 1);
  ASSERT_NE(parms, nullptr);
  ASSERT_EQ(parms->data.size(), 160u);
  auto u32at = [&](size_t off) {
    // Reads at a raw byte offset; the size check above keeps offsets 8 and 36 inside the record.
    return ReadLe<uint32_t>(reinterpret_cast<const uint8_t*>(parms->data.data()) + off);
  };
  EXPECT_EQ(u32at(8), 12500000u);
  EXPECT_EQ(u32at(36), 25000000u);
  ASSERT_EQ(netns_->Exec({"ip", "link", "del", "qostest0"}).status, 0);
  // Uses the old index on purpose: no root may still be listed for a deleted interface.
  EXPECT_TRUE(RootsOf(probe).empty());
}

TEST_F(PtbQdisc, ADumpLongerThanTheSocketBufferArrivesWhole) {
  STANDIN_RERUN(kernel_, true);
  Open();
  constexpr int kPairs = 140;  // some 230 KB of answers, more than a default socket buffer holds
  std::string batch;
  for (int i = 0; i < kPairs; ++i)
    batch += "link add v" + std::to_string(i) + " type veth peer name w" + std::to_string(i) + "\n";
  // One ip process reads all 140 commands from its input instead of starting once per pair.
  auto made = support::Run({"ip", "-n", netns_->Name(), "-batch", "-"}, batch);
  ASSERT_EQ(made.status, 0) << made.err;
  std::vector<int> lines;
  // Names resolve in the namespace of the calling code, so the lookup has to run inside the test
  // namespace.
  ASSERT_TRUE(support::RunInNetns(netns_->Path(), [&] {
    for (int i = 0; i < kPairs; ++i)
      for (const char* side : {"v", "w"})
        lines.push_back(static_cast<int>(if_nametoindex((side + std::to_string(i)).c_str())));
  }));
  auto start = std::chrono::steady_clock::now();
  for (int ifindex : lines) ASSERT_EQ(AddPtb(ifindex), 0) << ifindex;
  auto added = std::chrono::steady_clock::now();
  int ptb = 0;
  for (const auto& s : DumpQdiscs()) ptb += s.kind == "ptb" ? 1 : 0;
  // Both ends of each pair get a root, so 280 must arrive; a dump cut short would give fewer.
  EXPECT_EQ(ptb, 2 * kPairs);
  auto dumped = std::chrono::steady_clock::now();
  using ms = std::chrono::milliseconds;
  // The times are only printed; no limit is asserted, so a slow machine does not fail the test.
  std::printf("added %d ptb roots in %lld ms, dumped them in %lld ms\n", 2 * kPairs,
              static_cast<long long>(std::chrono::duration_cast<ms>(added - start).count()),
              static_cast<long long>(std::chrono::duration_cast<ms>(dumped - added).count()));
}

TEST_F(PtbQdisc, AnswersWakePollAndPeekAsTheKernelsDo) {
  STANDIN_RERUN(kernel_, true);
  Open();
  int fd = rtnl_->Fd();
  // Without this, the last recv would wait for the socket's 10 second receive timeout instead of
  // returning at once.
  ASSERT_EQ(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK), 0);
  // Talk would consume the answer, so the request is sent by hand. Sequence 77 lies below the
  // numbers NextSeq hands out, which start at 101.
  Bytes req =
      TcRequest(kRtmNewQdisc, kAdd, 77, TcHeader{0, a0_, kPtbHandle, kRootHandle, 0}, "ptb", PtbOptions({}));
  ASSERT_EQ(send(fd, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  // A peek with MSG_TRUNC tells the size, as iproute2 asks it.
  char small[4];
  // Four bytes are too few even for a message header, so the returned size can only be right if it
  // is the full length and not the amount copied.
  iovec iov{small, sizeof small};
  sockaddr_nl from{};
  msghdr mh{};
  mh.msg_name = &from;
  mh.msg_namelen = sizeof from;
  mh.msg_iov = &iov;
  mh.msg_iovlen = 1;
  ssize_t size = recvmsg(fd, &mh, MSG_PEEK | MSG_TRUNC);
  ASSERT_GT(size, 16);
  EXPECT_EQ(from.nl_pid, 0u);
  std::vector<uint8_t> buf(static_cast<size_t>(size));
  // Getting the same size again shows that the peek left the message queued.
  ASSERT_EQ(recv(fd, buf.data(), buf.size(), 0), size);
  auto msgs = SplitMessages(buf.data(), buf.size());
  ASSERT_TRUE(msgs);
  ASSERT_EQ(msgs->size(), 1u);
  EXPECT_EQ(msgs->at(0).hdr.type, kNlmsgError);
  EXPECT_EQ(msgs->at(0).hdr.seq, 77u);
  // An ack is an error message whose code is 0, so success is checked in the payload and not by
  // the type.
  EXPECT_EQ(ReadLe<int32_t>(msgs->at(0).payload.data()), 0);
  EXPECT_EQ(recv(fd, buf.data(), buf.size(), 0), -1) << "nothing more";
  EXPECT_EQ(errno, EAGAIN);
}

TEST_F(PtbQdisc, WithoutPtbEverythingReachesTheBareKernel) {
  STANDIN_RERUN(kernel_, false);
  Open();
  EXPECT_FALSE(Active());
  int got = AddPtb(a0_);
  EXPECT_NE(got, 0) << "this kernel has no ptb";
  EXPECT_TRUE(kernel_.State("").links.empty());
  // The failed add must leave the default root visible.
  auto roots = RootsOf(a0_);
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0].kind, "noqueue");
}

// A kernel without fw and cgroup, whatever this one has: their classifiers
// are refused with the answer of a kernel that lacks them (this machine's
// kernel gives the same straight), and every other request is the kernel's.
TEST_F(PtbQdisc, ABareKernelRefusesFwAndCgroupAsOneWithoutThem) {
  // There is no re-run here: the test process itself opens the namespace, and the environment is
  // set for each command instead.
  Open();
  auto bare = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"env"};
    // The entries become arguments of env, so they must come before the command it is to run.
    for (const auto& e : kernel_.BareEnv()) argv.push_back(e);
    for (const char* a : {"ip", "netns", "exec"}) argv.push_back(a);
    argv.push_back(netns_->Name());
    argv.push_back("tc");
    argv.insert(argv.end(), args.begin(), args.end());
    return support::Run(argv);
  };
  // The filters below name 1: as their parent, so this root has to exist first.
  auto r = bare({"qdisc", "add", "dev", "a0", "root", "handle", "1:", "htb"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> parent = {"filter", "add", "dev", "a0", "parent", "1:", "prio"};
  struct Case {
    std::vector<std::string> spec;
    bool refused;
  };
  // Each filter has its own priority, 1 to 3. The u32 case is the control: it shows that the
  // refusals concern the classifier and not filters in general.
  for (const Case& c : std::vector<Case>{{{"1", "handle", "1", "fw", "classid", "1:1"}, true},
                                         {{"2", "handle", "1", "cgroup"}, true},
                                         {{"3", "u32", "match", "u32", "0", "0", "classid", "1:1"}, false}}) {
    std::vector<std::string> args = parent;
    args.insert(args.end(), c.spec.begin(), c.spec.end());
    r = bare(args);
    std::string shown;
    for (const auto& a : c.spec) shown += a + " ";
    // Names the filter in any failure message until the end of this pass of the loop.
    SCOPED_TRACE(shown);
    if (c.refused) {
      EXPECT_NE(r.status, 0);
      EXPECT_THAT(r.err, HasSubstr("Error: TC classifier not found."));
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
    }
  }
  // Confirms through plain tc that the accepted filter really reached the kernel, beyond the exit
  // status seen above.
  EXPECT_THAT(BareTc({"filter", "show", "dev", "a0"}).out, HasSubstr("u32"));
}

}  // namespace
}  // namespace standin::test
