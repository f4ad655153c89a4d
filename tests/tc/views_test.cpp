/*
 * Checks which netlink requests the qdisc, class and filter views send, and how they turn replies
 * into objects or errors, without a kernel. A Tc is built over an in-memory Conn that the test
 * also holds, so the test sets the replies before a call and inspects the sent messages after it.
 * FakeConn gives the same replies to each receive, while ScriptedConn steps through batches, which
 * is needed where one filter dump leads to further requests. Changes are answered by
 * acknowledgements carrying an error code, dumps by object messages.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "tc/core/core.h"
#include "print.h"
#include "ptb_root.h"
#include "tc/tc.h"

namespace tc {
namespace {

// Records what is sent and answers with canned replies.
class FakeConn : public Conn {
 public:
  errors::Result<NetlinkMessage> Send(NetlinkMessage m) override {
    // Numbers count from 1 in sending order, and the numbered copy is what gets both recorded and
    // returned.
    m.Sequence = static_cast<uint32_t>(sent.size() + 1);
    sent.push_back(m);
    return m;
  }
  errors::Result<std::vector<NetlinkMessage>> Receive() override {
    // A set error wins over any replies still in place, and replies are not used up: each receive
    // gets them again until the test changes them.
    if (receiveErr) return receiveErr;
    return replies;
  }
  errors::Error Close() override { return {}; }
  errors::Error SetOption(int, bool) override { return {}; }

  // Grows over the whole test, so sent[1] is the second request made and not the second of the
  // latest call.
  std::vector<NetlinkMessage> sent;
  std::vector<NetlinkMessage> replies;
  errors::Error receiveErr;
};

// Builds netlink's error message, type 2: code 0 acknowledges a request, a negative errno refuses
// it.
NetlinkMessage ack(int32_t code) {
  NetlinkMessage m;
  m.Type = 2;
  Bytes d(20, 0);
  ByteWriter w(d);
  // The buffer is emptied so that the code lands in its first four bytes; the resize then pads
  // with zeros to 20, the 4 bytes of code plus room for the 16-byte header of the refused request.
  d.clear();
  w.put(code);
  d.resize(20, 0);
  m.Data = d;
  // 16 bytes of message header plus the 20 of payload; the error text checked further down prints
  // this length.
  m.Length = 36;
  return m;
}

// The flags tell the three operations apart. All share request (0x1) and acknowledge (0x4);
// replace adds 0x100 and create 0x400, giving 0x505, while add uses exclusive 0x200 with create,
// giving 0x605, so that an existing object is refused. Delete adds nothing and stays at 0x005.
TEST(QdiscView, ReplaceSendsHeaderKindAndFlags) {
  auto conn = std::make_shared<FakeConn>();
  conn->replies = {ack(0)};
  Tc t(conn);
  Object o = ptbRoot();
  ASSERT_FALSE(t.Qdisc().Replace(&o));
  ASSERT_EQ(conn->sent.size(), 1u);
  const NetlinkMessage& m = conn->sent[0];
  EXPECT_EQ(m.Type, RTM_NEWQDISC);
  EXPECT_EQ(m.Flags, 0x505);
  Msg hdr;
  ASSERT_FALSE(unmarshalStruct(m.Data, hdr));
  EXPECT_EQ(hdr.IfIndex, 3u);
  EXPECT_EQ(hdr.Handle, 0xFFEE0000u);
  EXPECT_EQ(hdr.Parent, 0xFFFFFFFFu);
  // The kind takes 8 bytes: a 4-byte attribute header, then "ptb" with its terminating zero.
  EXPECT_EQ(m.Data.size(), 20u + 4 + 2228 + 8);  // header, TCA_OPTIONS, TCA_KIND "ptb"

  ASSERT_FALSE(t.Qdisc().Add(&o));
  EXPECT_EQ(conn->sent[1].Flags, 0x605);
  ASSERT_FALSE(t.Qdisc().Delete(&o));
  EXPECT_EQ(conn->sent[2].Type, RTM_DELQDISC);
  EXPECT_EQ(conn->sent[2].Flags, 0x005);
}

// Arguments are checked before anything reaches the socket: interface 0 and a null object each
// give their own error, and the connection must have recorded no message.
TEST(QdiscView, NothingSentOnValidationError) {
  auto conn = std::make_shared<FakeConn>();
  Tc t(conn);
  Object o = ptbRoot();
  o.IfIndex = 0;
  EXPECT_TRUE(errors::Is(t.Qdisc().Add(&o), errors::ErrInvalidDeviceID));
  EXPECT_TRUE(errors::Is(t.Qdisc().Replace(nullptr), errors::ErrMissingArgument));
  EXPECT_TRUE(errors::Is(t.Filter().Replace(nullptr), errors::ErrMissingArgument));
  EXPECT_TRUE(conn->sent.empty());
}

// Covers three ways for a request to fail after it was sent: a refusal in the reply, an overrun
// message, and an error from the socket itself.
TEST(QdiscView, ErrorRepliesAndSocketErrors) {
  auto conn = std::make_shared<FakeConn>();
  Tc t(conn);
  Object o = ptbRoot();
  conn->replies = {ack(-2)};
  errors::Error err = t.Qdisc().Replace(&o);
  // rfind with position 0 can match at the very start only, so this is a prefix test; the rest of
  // the message is left open.
  EXPECT_EQ(err.Message().rfind(
                "received error from netlink: netlink.Message{Header:netlink.Header{Length:36, Type:2", 0),
            0u)
      << err.Message();
  NetlinkMessage overrun;
  // Type 4 is netlink's overrun message, reported as lost data rather than as a refusal.
  overrun.Type = 4;
  conn->replies = {overrun};
  EXPECT_EQ(t.Qdisc().Replace(&o).Message().rfind("lost netlink data: ", 0), 0u);
  // The overrun reply is still in place, but the fake returns the error first, so the number 2 can
  // come from nowhere but the socket error.
  conn->receiveErr = errors::Errno("netlink receive", 2);
  EXPECT_EQ(errors::ErrnoOf(t.Qdisc().Replace(&o)), 2);
}

// A refusal in the reply keeps its text and the kernel's code, so callers
// tell an object that exists from one that is missing.
TEST(QdiscView, KernelRefusalsCarryTheirCode) {
  auto conn = std::make_shared<FakeConn>();
  Tc t(conn);
  Object o = ptbRoot();
  struct Case {
    const char* name;
    std::function<errors::Error()> send;
    int code;
  };
  // The calls are stored and run later in the loop, each after its own reply is set; they refer to
  // t and o, which outlive the table.
  std::vector<Case> cases = {
      {"add of an existing root", [&] { return t.Qdisc().Add(&o); }, EEXIST},
      {"delete of a missing root", [&] { return t.Qdisc().Delete(&o); }, ENOENT},
      {"replace the kernel refuses", [&] { return t.Qdisc().Replace(&o); }, EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The kernel sends the code negated while callers compare with the positive errno, so the sign
    // has to be turned on the way: a reply of -EEXIST must match Errno(EEXIST).
    conn->replies = {ack(-c.code)};
    errors::Error err = c.send();
    EXPECT_TRUE(errors::Is(err, errors::Errno(c.code))) << err.Message();
    // Also tries a code that was not sent, ENOENT for the EEXIST case and EEXIST for the others,
    // so an error matching any number would be caught.
    EXPECT_FALSE(errors::Is(err, errors::Errno(c.code == EEXIST ? ENOENT : EEXIST))) << err.Message();
    EXPECT_EQ(err.Message().rfind("received error from netlink: netlink.Message{", 0), 0u) << err.Message();
  }
}

// Builds one object of a qdisc dump. The type is RTM_NEWQDISC because the kernel answers a get
// request with "new" messages.
NetlinkMessage reply(const Msg& hdr, const std::vector<tcOption>& attrs) {
  NetlinkMessage m;
  m.Type = RTM_NEWQDISC;
  m.Data = writeRecord(hdr);
  auto b = marshalAttributes(attrs);
  m.Data.insert(m.Data.end(), b->begin(), b->end());
  return m;
}

// An object that does not read whole is kept, marked, and the dump goes on:
// another program's object must not hide the rest of the namespace.
TEST(QdiscView, GetKeepsWhatDoesNotReadWholeAndGoesOn) {
  auto conn = std::make_shared<FakeConn>();
  Tc t(conn);
  Msg h1{0, 1, 0x10000, 0xFFFFFFFF, 2};
  Msg h2{0, 2, 0x20000, 0xFFFFFFFF, 2};
  Msg h3{0, 3, 0x30000, 0xFFFFFFFF, 2};
  NetlinkMessage tiny;
  tiny.Type = RTM_NEWQDISC;
  tiny.Data = {1, 2, 3};
  // Five replies: a whole one, one with an attribute the codec does not know, one with a known
  // attribute of the wrong width, one shorter than the header, and a whole one again. The last
  // shows that the dump went on after the three bad ones.
  conn->replies = {reply(h1, {tcOption::String(TCA_KIND, "noqueue")}),
                   reply(h2, {tcOption::String(TCA_KIND, "tbf"), tcOption::Uint32(TCA_RATE, 1)}),
                   // a known number of the wrong width
                   reply(h3, {tcOption::String(TCA_KIND, "tbf"), tcOption::Uint16(TCA_CHAIN, 1)}), tiny,
                   reply(h1, {tcOption::String(TCA_KIND, "noqueue")})};
  std::vector<Object> objs;
  ASSERT_FALSE(t.Qdisc().Get(objs));
  ASSERT_EQ(objs.size(), 5u);
  EXPECT_EQ(static_cast<const Msg&>(objs[0]), h1);
  EXPECT_EQ(objs[0].Kind, "noqueue");
  EXPECT_FALSE(objs[0].Incomplete());

  EXPECT_EQ(static_cast<const Msg&>(objs[1]), h2);
  EXPECT_TRUE(objs[1].Incomplete());
  ASSERT_TRUE(objs[1].Raw);
  // The attribute was sent as the 32-bit number 1, and the raw payload holds its bytes as they
  // came, low byte first.
  EXPECT_EQ(*objs[1].Raw, (std::vector<RawAttr>{{"extractTcmsgAttributes", "", TCA_RATE, {{1, 0, 0, 0}}}}));
  EXPECT_EQ(objs[1].DecodeError, "");

  EXPECT_EQ(static_cast<const Msg&>(objs[2]), h3);
  EXPECT_TRUE(objs[2].Incomplete());
  EXPECT_EQ(objs[2].DecodeError, "attribute 11: payload of 2 bytes where 4 are expected");

  EXPECT_TRUE(objs[3].Incomplete());  // no room for the header
  EXPECT_FALSE(objs[3].DecodeError.empty());

  EXPECT_EQ(static_cast<const Msg&>(objs[4]), h1);
  EXPECT_FALSE(objs[4].Incomplete());

  ASSERT_EQ(conn->sent.size(), 1u);
  EXPECT_EQ(conn->sent[0].Type, RTM_GETQDISC);
  // Request (0x1) plus netlink's dump flags (0x300); unlike the changes above, a dump does not ask
  // for an acknowledgement.
  EXPECT_EQ(conn->sent[0].Flags, 0x301);
  // The qdisc view takes no header from the caller and sends 20 zero bytes, so the request names
  // no interface.
  EXPECT_EQ(conn->sent[0].Data, Bytes(20, 0));

  // only the socket fails a dump
  conn->receiveErr = errors::New("netlink receive: boom");
  EXPECT_EQ(t.Qdisc().Get(objs).Message(), "netlink receive: boom");
  // The vector held five objects from the dump before; a failed dump must not leave them there to
  // be taken for its result.
  EXPECT_TRUE(objs.empty());
}

// Class and filter dumps take a header from the caller. The fake has no replies here, so this also
// shows that an empty dump succeeds.
TEST(ClassView, GetUsesTheCallersHeaderAndClassType) {
  auto conn = std::make_shared<FakeConn>();
  Tc t(conn);
  Msg h{0, 7, 0, 0, 0};
  std::vector<Object> objs;
  ASSERT_FALSE(t.Class().Get(&h, objs));
  EXPECT_EQ(conn->sent[0].Type, RTM_GETTCLASS);
  EXPECT_EQ(conn->sent[0].Flags, 0x301);
  // The family and its padding fill the first four bytes, so byte 4 is the low byte of the
  // interface number, 7.
  EXPECT_EQ(conn->sent[0].Data[4], 7);
  EXPECT_TRUE(errors::Is(t.Class().Get(nullptr, objs), errors::ErrMissingArgument));
  ASSERT_FALSE(t.Filter().Get(&h, objs));
  // The filter request is the second message recorded, so the call with the null header before it
  // sent nothing.
  EXPECT_EQ(conn->sent[1].Type, RTM_GETTFILTER);
}

// Answers each request with the next of its scripted replies.
class ScriptedConn : public Conn {
 public:
  errors::Result<NetlinkMessage> Send(NetlinkMessage m) override {
    sent.push_back(m);
    return m;
  }
  errors::Result<std::vector<NetlinkMessage>> Receive() override {
    // Beyond the script a receive gives an empty batch and no error, so a surplus request shows up
    // in the count of sent messages and not as a failed call.
    if (next >= replies.size()) return std::vector<NetlinkMessage>{};
    return replies[next++];
  }
  errors::Error Close() override { return {}; }
  errors::Error SetOption(int, bool) override { return {}; }

  std::vector<NetlinkMessage> sent;
  std::vector<std::vector<NetlinkMessage>> replies;
  // Index of the batch to hand out next; a test that replays the script must set it back to 0.
  size_t next = 0;
};

// A classifier message as a dump sends it: handle 0 is the header of its
// priority and protocol.
NetlinkMessage filterMessage(const std::string& kind, uint32_t prio, uint32_t handle, uint32_t chain = 0) {
  // Info holds the priority in its upper 16 bits and the protocol in the lower, so priority 2
  // gives 0x00020300. The tests get the priority back with a shift by 16.
  Msg h{0, 3, handle, 0xFFEE0000, core::BuildHandle(prio, 0x0300)};
  Bytes data = *marshalStruct(h);
  Bytes attrs = *marshalAttributes({tcOption::String(TCA_KIND, kind), tcOption::Uint32(TCA_CHAIN, chain)});
  data.insert(data.end(), attrs.begin(), attrs.end());
  NetlinkMessage m;
  m.Type = RTM_NEWTFILTER;
  m.Data = data;
  return m;
}

// 6.1's matchall and cgroup walks drop the classifier that did not fit into
// a part of the dump: its header came, it never does. Each such priority,
// protocol and chain is asked for again on its own, and its classifier
// comes last; a u32 header without classifiers is no loss.
TEST(FilterView, AClassifierLostAtAPartsEndIsAskedForAgain) {
  auto conn = std::make_shared<ScriptedConn>();
  // The first batch is the dump itself: priority 1 is complete, 2 and 4 have a header alone, and 3
  // is a u32 header that needs no second look. The other two batches answer the repeated requests
  // for 2 and 4, in that order.
  conn->replies = {
      {filterMessage("matchall", 1, 0), filterMessage("matchall", 1, 1), filterMessage("matchall", 2, 0),
       // the next part: prio 2's classifier is lost
       filterMessage("u32", 3, 0), filterMessage("cgroup", 4, 0, 7)},
      {filterMessage("matchall", 2, 0), filterMessage("matchall", 2, 1)},
      {filterMessage("cgroup", 4, 0, 7), filterMessage("cgroup", 4, 1, 7)},
  };
  Tc t(conn);
  Msg h{0, 3, 0, 0, 0};
  // Collecting into a vector and streaming to a callback must give the same objects and requests,
  // so both run against the same script, rewound each time.
  for (bool streamed : {false, true}) {
    SCOPED_TRACE(streamed ? "getEach" : "Get");
    conn->sent.clear();
    conn->next = 0;
    std::vector<Object> objs;
    if (streamed) {
      ASSERT_FALSE(getEach(t, RTM_GETTFILTER, h, [&](Object& o) -> errors::Error {
        objs.push_back(std::move(o));
        return {};
      }));
    } else {
      ASSERT_FALSE(t.Filter().Get(&h, objs));
    }
    std::vector<std::pair<uint32_t, uint32_t>> seen;  // (priority, handle)
    for (const auto& o : objs) seen.emplace_back(o.Info >> 16, o.Handle);
    // The repeated answers contain the headers of priorities 2 and 4 again, yet each header is
    // delivered once; only the missing classifiers (2, 1) and (4, 1) are added at the end.
    EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, uint32_t>>{
                        {1, 0}, {1, 1}, {2, 0}, {3, 0}, {4, 0}, {2, 1}, {4, 1}}));
    // The first dump and one repeat each for priorities 2 and 4; a third repeat would mean that
    // the u32 header was taken for a loss.
    ASSERT_EQ(conn->sent.size(), 3u);
    for (size_t i : {1u, 2u}) {
      EXPECT_EQ(conn->sent[i].Type, RTM_GETTFILTER);
      EXPECT_EQ(conn->sent[i].Flags, 0x301);
    }
    Msg again;
    ASSERT_FALSE(unmarshalStruct(conn->sent[1].Data, again));
    // The repeat keeps the interface and the zero handle and parent of the caller's header and
    // fills in Info alone, which narrows the dump to one priority and protocol.
    EXPECT_EQ(again, (Msg{0, 3, 0, 0, core::BuildHandle(2, 0x0300)}));
    ASSERT_FALSE(unmarshalStruct(conn->sent[2].Data, again));
    EXPECT_EQ(again.Info, core::BuildHandle(4, 0x0300));
    Bytes chain7 = *marshalAttributes({tcOption::Uint32(TCA_CHAIN, 7)});
    // The chain does not fit into the header, so it follows as an attribute after the first 20
    // bytes.
    EXPECT_EQ(Bytes(conn->sent[2].Data.begin() + 20, conn->sent[2].Data.end()), chain7);
  }
}

// A queueing discipline or class dump has no such headers to watch.
TEST(FilterView, OnlyFilterDumpsAreWatched) {
  auto conn = std::make_shared<ScriptedConn>();
  // The same lone header that triggers a repeat in a filter dump; in a class dump it must pass
  // through as an ordinary object, with no second request.
  conn->replies = {{filterMessage("matchall", 2, 0)}};
  Tc t(conn);
  Msg h{0, 3, 0, 0, 0};
  std::vector<Object> objs;
  ASSERT_FALSE(t.Class().Get(&h, objs));
  EXPECT_EQ(objs.size(), 1u);
  EXPECT_EQ(conn->sent.size(), 1u);
}

}  // namespace
}  // namespace tc
