// The classifiers the agent installs ("fw", "cgroup"), "basic", and the
// filter validation and requests.

#include <gtest/gtest.h>

#include "filter_golden.h"
#include "tc/filter_validate.h"
#include "print.h"
#include "tc/tc.h"

namespace tc {
namespace {

using namespace golden;

// Header and match list are both present but empty. That matters on the wire: they encode as four
// zero bytes and an empty list attribute, whereas a default Ematch encodes as nothing.
Ematch agentEmatch() {
  Ematch e;
  e.Hdr = EmatchTreeHdr{};
  e.Matches = std::vector<EmatchMatch>{};
  return e;
}

// Action code 2 is the kernel's verdict to drop the packet. The other parameters stay zero, and Tm
// stays absent because the encoder refuses a record that carries it.
Action gactDrop() {
  Action a;
  a.Kind = "gact";
  a.Gact = Gact{};
  a.Gact->Parms = GactParms{};
  a.Gact->Parms->Action = 2;
  return a;
}

// The wire form of gactDrop(). The verdict 2 is the third of five words, and the options precede
// the kind. The caller picks the options type: 0x8002, with the nested flag, inside an action
// list, and plain 2 for the single action of a cgroup filter.
Bytes gactDropWire(uint16_t optionsType) {
  return cat(
      {attr(optionsType, attr(2, cat({le32(0), le32(0), le32(2), le32(0), le32(0)}))), attr(1, str("gact"))});
}

// The encoder's order is fixed but not ascending: 1, 5, 3, 2, 4. The mask therefore follows the
// class id directly, and the byte comparison fails if members are written in numeric order.
TEST(Fw, GoldenBothWays) {
  Fw agent;
  agent.ClassID = 0xFFEE0001;
  agent.Mask = 0xF0;

  Fw full = agent;
  full.InDev = "eth0";
  full.Police = Police{};
  full.Police->AvRate = 5;
  full.Actions = std::vector<Action>{gactDrop()};

  checkBothWays<Fw>(
      {
          {"agent filter: class id then mask", agent, cat({attr(1, le32(0xFFEE0001)), attr(5, le32(0xF0))})},
          {"empty record", Fw{}, {}},
          {"every member", full,
           cat({attr(1, le32(0xFFEE0001)), attr(5, le32(0xF0)), attr(3, str("eth0")),
                attr(2, attr(4, le32(5))), attr(4, attr(1, gactDropWire(0x8002)))})},
      },
      [](const Fw& r) { return marshalFw(r); }, [](ByteView b, Fw& r) { return unmarshalFw(b, r); });
}

TEST(Fw, Refusals) {
  errors::Result<Bytes> absent = marshalFw(std::nullopt);
  ASSERT_FALSE(absent);
  EXPECT_TRUE(errors::Is(absent.error(), errors::ErrMissingArgument));
  EXPECT_EQ(absent.error().Message(), "Fw: missing argument");

  Fw withTm;
  withTm.Actions = std::vector<Action>{gactDrop()};
  // Tm holds times that can be read but not set. The refusal arises in the nested action and must
  // reach the caller of marshalFw with its sentinel intact.
  withTm.Actions->front().Gact->Tm = Tcft{};
  errors::Result<Bytes> tm = marshalFw(withTm);
  ASSERT_FALSE(tm);
  EXPECT_TRUE(errors::Is(tm.error(), errors::ErrArgumentCannotBeAltered));
}

TEST(Fw, DecodeFailures) {
  Fw r;
  // A valid attribute comes first, so the error has to name the later, unknown one.
  errors::Error unknown = unmarshalFw(cat({attr(1, le32(7)), attr(6, le32(1))}), r);
  EXPECT_EQ(unknown.Message(), "unmarshalFw()\t6\n\t[1 0 0 0]");

  Fw shortClass;
  EXPECT_TRUE(unmarshalFw(attr(1, le16(7)), shortClass));  // a u32 needs 4 bytes

  Fw truncated;
  Bytes block = attr(1, le32(7));
  // The attribute header still announces eight bytes while seven remain, so the block itself is
  // malformed, not just the value.
  block.pop_back();
  EXPECT_TRUE(unmarshalFw(block, truncated));

  // a failing nested decoder still fills the member and the walk goes on
  Fw nested;
  // Type 42 is unknown to the police decoder. The mask that follows must still be read, and the
  // error must still be returned at the end.
  errors::Error err = unmarshalFw(cat({attr(2, attr(42, le32(1))), attr(5, le32(3))}), nested);
  EXPECT_TRUE(err);
  EXPECT_TRUE(nested.Police);
  EXPECT_EQ(nested.Mask, 3u);
}

TEST(Cgroup, GoldenBothWays) {
  Cgroup agent;
  agent.Ematch = agentEmatch();

  Cgroup withActions;
  withActions.Actions = std::vector<Action>{gactDrop(), gactDrop()};

  checkBothWays<Cgroup>(
      {
          // one attribute 3 holding the zero tree header and an empty flagged match list
          {"agent filter", agent, attr(3, cat({attr(1, zeros(4)), attr(0x8002, {})}))},
          // a numbered list, the options of each action flagged nested
          {"two actions", withActions,
           attr(1, cat({attr(1, gactDropWire(0x8002)), attr(2, gactDropWire(0x8002))}))},
          {"empty ematch", Cgroup{std::nullopt, Ematch{}}, attr(3, {})},
      },
      [](const Cgroup& r) { return marshalCgroup(r); },
      [](ByteView b, Cgroup& r) { return unmarshalCgroup(b, r); });
}

TEST(Cgroup, RefusalsAndUnknown) {
  errors::Result<Bytes> absent = marshalCgroup(std::nullopt);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().Message(), "Cgroup: missing argument");
  EXPECT_TRUE(errors::Is(absent.error(), errors::ErrMissingArgument));

  Cgroup r;
  EXPECT_EQ(unmarshalCgroup(attr(2, {9}), r).Message(), "unmarshalCgroup()\t2\n\t[9]");
}

// Police goes out before the actions although its type is higher: the order is 1, 2, 4, 3.
TEST(Basic, GoldenBothWays) {
  Basic full;
  full.ClassID = 0x10001;
  full.Ematch = agentEmatch();
  full.Police = Police{};
  full.Police->Result = 1;
  full.Actions = std::vector<Action>{gactDrop()};
  checkBothWays<Basic>(
      {
          {"class id, ematch, police, actions", full,
           cat({attr(1, le32(0x10001)), attr(2, cat({attr(1, zeros(4)), attr(0x8002, {})})),
                attr(4, attr(5, le32(1))), attr(3, attr(1, gactDropWire(0x8002)))})},
      },
      [](const Basic& r) { return marshalBasic(r); },
      [](ByteView b, Basic& r) { return unmarshalBasic(b, r); });
}

// Setting the packet counter makes the encoder fail. The matchall encoder treats its own counter
// differently and leaves it out silently.
TEST(Basic, CounterIsReadOnly) {
  Basic b;
  b.Pcnt = 3;
  errors::Result<Bytes> enc = marshalBasic(b);
  ASSERT_FALSE(enc);
  EXPECT_TRUE(errors::Is(enc.error(), errors::ErrArgumentCannotBeAltered));
  EXPECT_EQ(marshalBasic(std::nullopt).error().Message(), "Basic: missing argument");
}

TEST(Basic, DecodesBothCounterForms) {
  Basic eight;
  // Attribute 6 is padding and is skipped without an error or a change to the record.
  ASSERT_FALSE(unmarshalBasic(cat({attr(5, le64(9)), attr(6, zeros(4))}), eight));
  EXPECT_EQ(eight.Pcnt, 9u);

  // kernels report packets seen and packets matched; the first is kept
  Basic sixteen;
  ASSERT_FALSE(unmarshalBasic(attr(5, cat({le64(11), le64(4)})), sixteen));
  EXPECT_EQ(sixteen.Pcnt, 11u);

  Basic odd;
  // Four bytes fit neither the 8-byte nor the 16-byte form, so the counter is refused.
  EXPECT_TRUE(unmarshalBasic(attr(5, le32(1)), odd));
  EXPECT_EQ(unmarshalBasic(attr(7, {}), odd).Message(), "unmarshalBasic()\t7\n\t[]");
}

// A complete filter that passes validation; the tests below spoil one member at a time. Info holds
// the priority 1 in its upper 16 bits and the protocol 3 in network order, 0x0300, in its lower 16
// bits.
Object fwObject() {
  Object o;
  o.IfIndex = 3;
  o.Handle = 0x10;
  o.Parent = 0xFFEE0000;
  o.Info = 0x00010300;
  o.Kind = "fw";
  o.Fw = Fw{};
  o.Fw->ClassID = 0xFFEE0001;
  o.Fw->Mask = 0xF0;
  return o;
}

// The attribute order is part of the contract: the optional members go out by descending type,
// then the kind, and the options last. HwOffload takes a single byte, the blocks and the chain
// four each.
TEST(ValidateFilterObject, AttributeOrder) {
  Object o = fwObject();
  o.EgressBlock = 1;
  o.IngressBlock = 2;
  o.HwOffload = 1;
  o.Chain = 4;
  auto opts = validateFilterObject(RTM_NEWTFILTER, &o);
  ASSERT_TRUE(opts) << opts.error().Message();
  std::vector<uint16_t> types;
  for (const auto& op : *opts) types.push_back(op.Type);
  EXPECT_EQ(types, (std::vector<uint16_t>{14, 13, 12, 11, 1, 2}));
  auto block = marshalAttributes(*opts);
  ASSERT_TRUE(block);
  EXPECT_EQ(*block,
            cat({attr(14, le32(1)), attr(13, le32(2)), attr(12, {1}), attr(11, le32(4)), attr(1, str("fw")),
                 attr(2, cat({attr(1, le32(0xFFEE0001)), attr(5, le32(0xF0))}))}));
}

TEST(ValidateFilterObject, Refusals) {
  EXPECT_TRUE(errors::Is(validateFilterObject(RTM_NEWTFILTER, nullptr).error(), errors::ErrMissingArgument));

  Object noDev = fwObject();
  noDev.IfIndex = 0;
  EXPECT_TRUE(errors::Is(validateFilterObject(RTM_NEWTFILTER, &noDev).error(), errors::ErrInvalidDeviceID));

  // "htb" is a queueing discipline, not a classifier. The fw options are still there, so the kind
  // alone causes the refusal.
  Object htb = fwObject();
  htb.Kind = "htb";
  EXPECT_TRUE(errors::Is(validateFilterObject(RTM_NEWTFILTER, &htb).error(), errors::ErrInvalidArgument));

  Object withStats = fwObject();
  // Statistics are refused in a request, and this case uses a delete to show that the check does
  // not apply to replace alone.
  withStats.Stats = Stats{};
  EXPECT_TRUE(
      errors::Is(validateFilterObject(RTM_DELTFILTER, &withStats).error(), errors::ErrInvalidArgument));
}

TEST(ValidateFilterObject, MissingOptions) {
  Object o = fwObject();
  o.Fw.reset();
  // a replace needs options: the plain sentinel, not "Fw: ..."
  errors::Error err = validateFilterObject(RTM_NEWTFILTER, &o).error();
  EXPECT_TRUE(errors::Is(err, errors::ErrMissingArgument));
  EXPECT_EQ(err.Message(), "missing argument");

  // a present but empty record gives empty options: refused the same way
  o.Fw = Fw{};
  EXPECT_EQ(validateFilterObject(RTM_NEWTFILTER, &o).error().Message(), "missing argument");

  // a delete goes out with an empty options attribute
  o.Fw.reset();
  auto del = validateFilterObject(RTM_DELTFILTER, &o);
  ASSERT_TRUE(del) << del.error().Message();
  // Two attributes remain, the kind and the options, since fwObject() sets neither blocks, offload
  // nor chain.
  ASSERT_EQ(del->size(), 2u);
  EXPECT_EQ(del->back().Type, 2);
  EXPECT_EQ(std::get<Bytes>(del->back().Data), Bytes{});
}

// An encoder failure such as a set Tm stops a replace with the encoder's own error, not with the
// missing argument sentinel used when there are no options.
TEST(ValidateFilterObject, EncoderErrorsOtherThanMissingAreReturned) {
  Object o = fwObject();
  o.Fw->Actions = std::vector<Action>{gactDrop()};
  o.Fw->Actions->front().Gact->Tm = Tcft{};
  EXPECT_TRUE(
      errors::Is(validateFilterObject(RTM_NEWTFILTER, &o).error(), errors::ErrArgumentCannotBeAltered));
  // a delete ignores them
  EXPECT_TRUE(validateFilterObject(RTM_DELTFILTER, &o));
}

TEST(MarshalFilterOptions, DispatchAndUnknownKind) {
  Object o = fwObject();
  auto fw = marshalFilterOptions("fw", o);
  ASSERT_TRUE(fw);
  EXPECT_EQ(*fw, cat({attr(1, le32(0xFFEE0001)), attr(5, le32(0xF0))}));
  // The dispatch goes by the kind string passed in, not by the record filled in the object; o.Kind
  // is still "fw" here.
  auto bad = marshalFilterOptions("htb", o);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(errors::Is(bad.error(), errors::ErrNotImplemented));
  EXPECT_EQ(bad.error().Message(), "can't marshal htb: functionality not yet implemented");
}

// A connection without a kernel. Send records each message and echoes it back, and Receive returns
// an empty list without an error, which is enough for a request to succeed.
class FakeConn : public Conn {
 public:
  errors::Result<NetlinkMessage> Send(NetlinkMessage m) override {
    sent.push_back(m);
    return m;
  }
  errors::Result<std::vector<NetlinkMessage>> Receive() override { return std::vector<NetlinkMessage>{}; }
  errors::Error Close() override { return {}; }
  errors::Error SetOption(int, bool) override { return {}; }
  std::vector<NetlinkMessage> sent;
};

TEST(FilterRequests, ReplaceAndDeleteFlags) {
  // The test and the Tc share ownership of the connection, so the recorded messages can be
  // inspected afterwards.
  auto conn = std::make_shared<FakeConn>();
  Tc t(conn);
  Object o = fwObject();
  ASSERT_FALSE(t.Filter().Replace(&o));
  ASSERT_FALSE(t.Filter().Delete(&o));
  ASSERT_EQ(conn->sent.size(), 2u);
  EXPECT_EQ(conn->sent[0].Type, RTM_NEWTFILTER);
  // 0x405 is request (0x001), acknowledge (0x004) and create (0x400). A delete drops the create
  // bit and keeps 0x005.
  EXPECT_EQ(conn->sent[0].Flags, 0x405);
  EXPECT_EQ(conn->sent[1].Type, RTM_DELTFILTER);
  EXPECT_EQ(conn->sent[1].Flags, 0x005);
  // The 20-byte message header: a zero word with the family, then interface index, handle, parent
  // and info. The attributes follow it directly.
  Bytes header = cat({le32(0), le32(3), le32(0x10), le32(0xFFEE0000), le32(0x00010300)});
  EXPECT_EQ(conn->sent[0].Data, cat({header, attr(1, str("fw")),
                                     attr(2, cat({attr(1, le32(0xFFEE0001)), attr(5, le32(0xF0))}))}));
}

// Validation comes before sending, so a refused object leaves no message on the connection, for
// replace and delete alike.
TEST(FilterRequests, NothingSentOnRefusal) {
  auto conn = std::make_shared<FakeConn>();
  Tc t(conn);
  Object o = fwObject();
  o.IfIndex = 0;
  EXPECT_TRUE(errors::Is(t.Filter().Replace(&o), errors::ErrInvalidDeviceID));
  EXPECT_TRUE(errors::Is(t.Filter().Replace(nullptr), errors::ErrMissingArgument));
  EXPECT_TRUE(errors::Is(t.Filter().Delete(nullptr), errors::ErrMissingArgument));
  EXPECT_TRUE(conn->sent.empty());
}

TEST(FilterDump, DecodesAgentFilters) {
  Object fw = fwObject();
  auto fwOpts = validateFilterObject(RTM_NEWTFILTER, &fw);
  ASSERT_TRUE(fwOpts);
  auto fwBlock = marshalAttributes(*fwOpts);
  ASSERT_TRUE(fwBlock);
  Attribute back;
  // Feeds the bytes of a replace request back through the dump decoder, which must rebuild an
  // equal record from them.
  ASSERT_FALSE(extractTcmsgAttributes(RTM_GETTFILTER, *fwBlock, back));
  EXPECT_EQ(back.Fw, fw.Fw);

  Attribute cg;
  // This block is built by hand, so the decoder is checked here without relying on the encoder.
  ASSERT_FALSE(extractTcmsgAttributes(
      RTM_GETTFILTER,
      cat({attr(1, str("cgroup")), attr(2, attr(3, cat({attr(1, zeros(4)), attr(0x8002, {})})))}), cg));
  ASSERT_TRUE(cg.Cgroup);
  EXPECT_EQ(cg.Cgroup->Ematch, agentEmatch());
}

}  // namespace
}  // namespace tc
