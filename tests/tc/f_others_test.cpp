// The classifier kinds "bpf", "flow", "matchall", "route4", "rsvp" and
// "tcindex".

#include <gtest/gtest.h>

#include "filter_golden.h"
#include "print.h"
#include "tc/tc.h"

namespace tc {
namespace {

using namespace golden;

// An action with a kind and no options. It still encodes an empty options attribute, as
// gactEntry() shows.
Action gact() {
  Action a;
  a.Kind = "gact";
  return a;
}
// The first entry of an action list: position 1 around the empty options and the kind.
Bytes gactEntry() { return attr(1, cat({attr(0x8002, {}), attr(1, str("gact"))})); }

template <class R>
void both(const std::string& name, const R& rec, const Bytes& wire,
          errors::Result<Bytes> (*enc)(const Box<R>&), errors::Error (*dec)(Block, R&)) {
  checkBothWays<R>(
      {{name, rec, wire}}, [enc](const R& r) { return enc(r); }, dec);
}

TEST(Bpf, GoldenBothWays) {
  Bpf b;
  b.Ops = Bytes{6, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  // Counts instructions, not bytes: the eight bytes of Ops are one instruction.
  b.OpsLen = 1;
  b.FD = 5;
  b.Name = "cls";
  b.ID = 9;
  b.ClassID = 0x10001;
  b.Tag = Bytes{1, 2, 3, 4, 5, 6, 7, 8};
  b.Flags = 1;
  b.FlagsGen = 8;
  // The record has room for one action, yet it travels as a list with that action at position 1.
  b.Action = gact();
  both<Bpf>(
      "bpf", b,
      cat({attr(5, {6, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}), attr(4, le16(1)), attr(6, le32(5)),
           attr(7, str("cls")), attr(11, le32(9)), attr(3, le32(0x10001)), attr(10, {1, 2, 3, 4, 5, 6, 7, 8}),
           attr(8, le32(1)), attr(9, le32(8)), attr(1, gactEntry())}),
      marshalBpf, unmarshalBpf);
}

TEST(Bpf, PoliceIsReadOnlyAndActionListRules) {
  Bpf onlyPolice;
  onlyPolice.Police = Police{};
  onlyPolice.Police->AvRate = 1;
  auto enc = marshalBpf(onlyPolice);
  ASSERT_TRUE(enc);
  // A police member alone encodes to an empty payload: it is dropped without an error. The decoder
  // below does fill it from attribute 2.
  EXPECT_TRUE(enc->empty());

  Bpf fromKernel;
  ASSERT_FALSE(unmarshalBpf(cat({attr(2, attr(4, le32(1))), attr(1, {})}), fromKernel));
  EXPECT_TRUE(fromKernel.Police);
  EXPECT_FALSE(fromKernel.Action);  // an empty list leaves it absent

  Bpf two;
  // The list holds two actions, gact and mirred. The first is kept and the second is discarded
  // without an error.
  ASSERT_FALSE(unmarshalBpf(
      attr(1, cat({gactEntry(), attr(2, cat({attr(0x8002, {}), attr(1, str("mirred"))}))})), two));
  ASSERT_TRUE(two.Action);
  EXPECT_EQ(two.Action->Kind, "gact");
  EXPECT_EQ(unmarshalBpf(attr(12, {}), two).Message(), "unmarshalBpf()\t12\n\t[]");
  EXPECT_EQ(marshalBpf(std::nullopt).error().Message(), "Bpf: missing argument");
}

TEST(Flow, GoldenAndPoliceRefused) {
  // The nine numeric members have distinct values, so two swapped attributes would show up in the
  // bytes. PerTurb goes out as attribute 12, after Divisor and before the empty ematch, and the
  // actions come last.
  Flow f;
  f.Keys = 1;
  f.Mode = 2;
  f.BaseClass = 3;
  f.RShift = 4;
  f.Addend = 5;
  f.Mask = 6;
  f.XOR = 7;
  f.Divisor = 8;
  f.PerTurb = 9;
  f.Ematch = Ematch{};
  f.Actions = std::vector<Action>{gact()};
  both<Flow>("flow", f,
             cat({attr(1, le32(1)), attr(2, le32(2)), attr(3, le32(3)), attr(4, le32(4)), attr(5, le32(5)),
                  attr(6, le32(6)), attr(7, le32(7)), attr(8, le32(8)), attr(12, le32(9)), attr(11, {}),
                  attr(9, gactEntry())}),
             marshalFlow, unmarshalFlow);
  Flow r;
  // Attribute 10 is treated like an unknown type, so this decoder does not take a police block.
  EXPECT_EQ(unmarshalFlow(attr(10, {1}), r).Message(), "unmarshalFlow()\t10\n\t[1]");
  EXPECT_EQ(marshalFlow(std::nullopt).error().Message(), "Flow: missing argument");
}

TEST(Matchall, GoldenCounterAndPadding) {
  Matchall m;
  m.ClassID = 0x10002;
  m.Actions = std::vector<Action>{gact()};
  m.Flags = 2;
  both<Matchall>("matchall", m, cat({attr(1, le32(0x10002)), attr(2, gactEntry()), attr(3, le32(2))}),
                 marshalMatchall, unmarshalMatchall);
  Matchall k;
  // Attribute 5 is padding after the 64-bit counter and leaves no trace in the record.
  ASSERT_FALSE(unmarshalMatchall(cat({attr(4, le64(12)), attr(5, zeros(4))}), k));
  EXPECT_EQ(k.Pcnt, 12u);
  Matchall withCount = k;
  auto enc = marshalMatchall(withCount);  // the counter is never written
  ASSERT_TRUE(enc);
  EXPECT_TRUE(enc->empty());
  EXPECT_EQ(unmarshalMatchall(attr(6, {}), k).Message(), "unmarshalMatchall()\t6\n\t[]");
}

TEST(Route, GoldenWithPoliceAndActions) {
  Route4 r;
  r.ClassID = 1;
  r.To = 2;
  r.From = 3;
  r.IIf = 4;
  r.Actions = std::vector<Action>{gact()};
  both<Route4>(
      "route", r,
      cat({attr(1, le32(1)), attr(2, le32(2)), attr(3, le32(3)), attr(4, le32(4)), attr(6, gactEntry())}),
      marshalRoute4, unmarshalRoute4);
  Route4 p;
  p.ClassID = 1;
  p.Police.emplace().Result = 2;
  both<Route4>("route with a policer", p, cat({attr(1, le32(1)), attr(5, attr(5, le32(2)))}), marshalRoute4,
               unmarshalRoute4);
  Route4 x;
  EXPECT_EQ(unmarshalRoute4(attr(7, {}), x).Message(), "unmarshalRoute4()\t7\n\t[]");
  EXPECT_EQ(marshalRoute4(std::nullopt).error().Message(), "Route4: missing argument");
}

TEST(Rsvp, GoldenAndShortPInfo) {
  Rsvp r;
  r.ClassID = 1;
  // Encodes to 28 bytes: six 32-bit words, three for each RsvpGpi, then four single bytes.
  r.PInfo = RsvpPInfo{RsvpGpi{1, 2, 3}, RsvpGpi{4, 5, 6}, 17, 1, 0, 0};
  r.Src = Bytes{10, 0, 0, 1};
  r.Dst = Bytes{10, 0, 0, 2};
  r.Police = Police{};
  // Police is written as well as read for this kind, unlike in bpf, where the encoder drops it. It
  // goes out after the addresses, and the source (3) precedes the destination (2).
  r.Police->Result = 1;
  r.Actions = std::vector<Action>{gact()};
  Bytes pinfo = cat({le32(1), le32(2), le32(3), le32(4), le32(5), le32(6), {17, 1, 0, 0}});
  both<Rsvp>("rsvp", r,
             cat({attr(1, le32(1)), attr(4, pinfo), attr(3, {10, 0, 0, 1}), attr(2, {10, 0, 0, 2}),
                  attr(5, attr(5, le32(1))), attr(6, gactEntry())}),
             marshalRsvp, unmarshalRsvp);
  Rsvp x;
  // 27 bytes are one short of the full structure, and the decoder refuses them instead of filling
  // the rest with zeros.
  EXPECT_TRUE(unmarshalRsvp(attr(4, zeros(27)), x));
  EXPECT_EQ(unmarshalRsvp(attr(7, {}), x).Message(), "unmarshalRsvp()\t7\n\t[]");
}

TEST(TcIndex, GoldenAndPoliceRefused) {
  TcIndex t;
  t.Hash = 64;
  // The one 16-bit value in this record; the other numbers are written as four bytes.
  t.Mask = 0xFFFF;
  t.Shift = 2;
  t.FallThrough = 1;
  t.ClassID = 0x10003;
  t.Actions = std::vector<Action>{gact()};
  both<TcIndex>("tcindex", t,
                cat({attr(1, le32(64)), attr(2, le16(0xFFFF)), attr(3, le32(2)), attr(4, le32(1)),
                     attr(5, le32(0x10003)), attr(7, gactEntry())}),
                marshalTcIndex, unmarshalTcIndex);
  TcIndex x;
  EXPECT_EQ(unmarshalTcIndex(attr(6, {}), x).Message(), "unmarshalTcIndex()\t6\n\t[]");
  EXPECT_EQ(marshalTcIndex(std::nullopt).error().Message(), "TcIndex: missing argument");
}

// A refused action must fail the whole classifier instead of being left out. This is checked for
// two list members and for the single action of bpf.
TEST(ActionListErrors, EndTheClassifier) {
  Action bad = gact();
  bad.Gact = Gact{};
  bad.Gact->Tm = Tcft{};
  Route4 r;
  r.Actions = std::vector<Action>{bad};
  EXPECT_TRUE(errors::Is(marshalRoute4(r).error(), errors::ErrArgumentCannotBeAltered));
  TcIndex t;
  t.Actions = r.Actions;
  EXPECT_TRUE(errors::Is(marshalTcIndex(t).error(), errors::ErrArgumentCannotBeAltered));
  Bpf b;
  b.Action = bad;
  EXPECT_TRUE(errors::Is(marshalBpf(b).error(), errors::ErrArgumentCannotBeAltered));
}

}  // namespace
}  // namespace tc
