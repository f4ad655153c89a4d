// The stand-in's decisions against a scripted kernel: what it forwards,
// what it asks the real kernel, and what it answers.

#include <gtest/gtest.h>

#include <cerrno>
#include <map>

#include "fixture.h"
#include "support/standin/emulator.h"

namespace standin::test {
namespace {

// Every request is kept in asked, also while reachable is false, so a test can check what was sent
// and that nothing was. When reachable, each answer ends with a success ack, and a query for the
// root qdisc first gets a tbf root if realRootHandle is nonzero.
class ScriptedKernel : public RealKernel {
 public:
  std::optional<std::vector<NlMessage>> Talk(const NlMessage& request) override {
    asked.push_back(request);
    if (!reachable) return std::nullopt;
    std::vector<NlMessage> out;
    if (request.hdr.type == kRtmGetQdisc && realRootHandle != 0) {
      auto h = ReadTcHeader(request.payload);
      // Only a query for the root itself is answered with it; other qdisc queries get the bare
      // ack.
      if (h && h->parent == kRootHandle) {
        Bytes raw = TcRequest(kRtmNewQdisc, 0, request.hdr.seq,
                              TcHeader{0, h->ifindex, realRootHandle, kRootHandle, 2}, "tbf");
        out.push_back(SplitMessages(raw.data(), raw.size())->at(0));
      }
    }
    Bytes ack = ErrorReply(request, 0, 0, true, false, {});
    out.push_back(SplitMessages(ack.data(), ack.size())->at(0));
    return out;
  }
  std::optional<std::string> LinkName(int ifindex) override {
    auto it = links.find(ifindex);
    if (it == links.end()) return std::nullopt;
    return it->second;
  }

  std::map<int, std::string> links{{2, "eth0"}};
  uint32_t realRootHandle = 0;
  bool reachable = true;
  std::vector<NlMessage> asked;
};

NlMessage message(const Bytes& raw) { return SplitMessages(raw.data(), raw.size())->at(0); }

// An error message starts with the negated errno, so the sign is turned back; 0 is an ack. -1
// means no such message was among the replies, which keeps silence apart from success.
int errorOf(const Outcome& o) {
  for (const auto& raw : o.replies) {
    auto m = message(raw);
    if (m.hdr.type == kNlmsgError) return -ReadLe<int32_t>(m.payload.data());
  }
  return -1;
}

// Interface 2 is the one ScriptedKernel can name, and sequence number 5 is looked for in the ack
// later.
Bytes ptbAdd(uint16_t flags = kAdd) {
  return TcRequest(kRtmNewQdisc, flags, 5, TcHeader{0, 2, kPtbHandle, kRootHandle, 0}, "ptb", PtbOptions({}));
}

TEST(StandinEmulator, LeavesWhatIsNotItsOwnToTheKernel) {
  NetnsState state;
  ScriptedKernel kernel;
  Emulator e(state, kernel, SocketOptions{42, false, false});
  const Bytes others[] = {
      TcRequest(kRtmNewQdisc, kAdd, 1, TcHeader{0, 2, 0x10000, kRootHandle, 0}, "tbf", Bytes{}),
      TcRequest(kRtmGetQdisc, kDump, 2, TcHeader{}),
      TcRequest(kRtmNewTfilter, kAdd, 3, TcHeader{0, 2, 1, 0, 0x00010300}, "fw", Bytes{}),
      TcRequest(kRtmGetTclass, kDump, 4, TcHeader{0, 2, 0, 0, 0}),
      TcRequest(kRtmNewLink, kAdd, 5, TcHeader{}),
  };
  for (const auto& raw : others) EXPECT_FALSE(e.Handle(message(raw)).handled);
  EXPECT_TRUE(kernel.asked.empty()) << "nothing held, nothing to ask";
  EXPECT_FALSE(e.Changed());
}

TEST(StandinEmulator, PtbOverARealRootRemovesItFirst) {
  NetnsState state;
  ScriptedKernel kernel;
  kernel.realRootHandle = 0x00010000;
  Emulator e(state, kernel, SocketOptions{42, false, false});
  EXPECT_EQ(errorOf(e.Handle(message(ptbAdd()))), EEXIST) << "an exclusive add over any root";
  Outcome o = e.Handle(message(ptbAdd(kReplace)));
  ASSERT_TRUE(o.handled);
  EXPECT_EQ(errorOf(o), 0);
  ASSERT_FALSE(kernel.asked.empty());
  // The emulator has to look for a root before it can remove one, so the delete is expected as the
  // last request, not the only one.
  const NlMessage& last = kernel.asked.back();
  EXPECT_EQ(last.hdr.type, kRtmDelQdisc);
  EXPECT_EQ(ReadTcHeader(last.payload)->parent, kRootHandle);
  ASSERT_EQ(state.links.count(2), 1u);
  // The name comes from LinkName, as the request carries only the interface index.
  EXPECT_EQ(state.links.at(2).name, "eth0");
  auto ack = message(o.replies.at(0));
  EXPECT_EQ(ack.hdr.seq, 5u);
  // 42 is the first socket option, and replies are addressed with it.
  EXPECT_EQ(ack.hdr.pid, 42u);
}

TEST(StandinEmulator, AnUnreachableKernelFailsTheRequestInsteadOfGuessing) {
  NetnsState state;
  ScriptedKernel kernel;
  kernel.reachable = false;
  Emulator e(state, kernel, SocketOptions{42, false, true});
  Outcome o = e.Handle(message(ptbAdd(kReplace)));
  // A replace would succeed over any root, so the failure comes from the missing answer alone. No
  // link may be recorded either, or later requests would find a ptb root that was never set up.
  EXPECT_EQ(errorOf(o), EIO);
  EXPECT_TRUE(state.links.empty());
  auto err = message(o.replies.at(0));
  EXPECT_NE(err.hdr.flags & kFlagAckTlvs, 0) << "extended acknowledgement asked for";
  EXPECT_EQ(err.hdr.flags & kFlagCapped, 0) << "the request is echoed";
}

}  // namespace
}  // namespace standin::test
