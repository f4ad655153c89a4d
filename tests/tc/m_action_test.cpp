// Action lists, single actions and the options of every action kind.

#include <gtest/gtest.h>

#include "filter_golden.h"
#include "print.h"
#include "tc/tc.h"

namespace tc {
namespace {

using namespace golden;

// Five little-endian 32-bit words, 20 bytes, with the index at offset 0 and the verdict at offset
// 8. The other three words are fixed at zero, so this matches only records whose remaining shared
// fields were left at zero, as parms() leaves them.
Bytes common5(uint32_t index, uint32_t action) {
  return cat({le32(index), le32(0), le32(action), le32(0), le32(0)});
}

template <class P>
P parms(uint32_t index, uint32_t action) {
  P p{};
  p.Index = index;
  p.Action = action;
  return p;
}

Action gact(uint32_t verdict) {
  Action a;
  a.Kind = "gact";
  a.Gact = Gact{};
  a.Gact->Parms = parms<GactParms>(0, verdict);
  return a;
}

// Encodes to 28 bytes: common5(0, 4), then Eaction 1 and the interface index as two more 32-bit
// words.
Action mirred(uint32_t ifindex) {
  Action a;
  a.Kind = "mirred";
  a.Mirred = Mirred{};
  MirredParam p = parms<MirredParam>(0, 4);
  p.Eaction = 1;
  p.IfIndex = ifindex;
  a.Mirred->Parms = p;
  return a;
}

// List entries are numbered from 1 by position, and within an entry the options go out before the
// kind. The first entry takes 44 bytes: a 4-byte header, 28 for the nested options, and 12 for
// "gact", whose 9 bytes of header, text and terminator are padded.
TEST(Actions, TwoActionListGolden) {
  std::vector<Action> list = {gact(2), mirred(5)};
  auto enc = marshalActions(0, list);
  ASSERT_TRUE(enc) << enc.error().Message();
  Bytes want = cat({
      attr(1, cat({attr(0x8002, attr(2, common5(0, 2))), attr(1, str("gact"))})),
      attr(2, cat({attr(0x8002, attr(2, cat({common5(0, 4), le32(1), le32(5)}))), attr(1, str("mirred"))})),
  });
  EXPECT_EQ(*enc, want);
  std::vector<Action> back;
  ASSERT_FALSE(unmarshalActions(want, back));
  EXPECT_EQ(back, list);

  auto empty = marshalActions(0, {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(Actions, OneActionMembers) {
  Action a;
  a.Kind = "gact";
  // With no options record set, the options attribute is still written, as a bare 4-byte header
  // under the number passed as the third argument.
  EXPECT_EQ(*marshalAction(0, a, 0x8002), cat({attr(0x8002, {}), attr(1, str("gact"))}));

  a.Index = 7;
  a.Cookie = Bytes{0xC0, 0x0C};
  a.Flags = 1;
  a.Stats = GenStats{};
  a.Stats->Queue = GenQueue{};
  a.Stats->Queue->Drops = 3;
  a.HwStats = 1;  // read only: never written
  a.InHwCount = 2;
  // Drops is the third word of the queue record nested as 3 inside 4. HwStats and InHwCount are
  // set above yet have no bytes here. The 2-byte cookie has length 6 and is padded to 8.
  Bytes want = cat({attr(2, {}), attr(1, str("gact")), attr(3, le32(7)),
                    attr(4, attr(3, cat({le32(0), le32(0), le32(3), le32(0), le32(0)}))),
                    attr(6, {0xC0, 0x0C}), attr(7, le64(1))});
  EXPECT_EQ(*marshalAction(0, a, 2), want);
}

TEST(Actions, EncoderRefusals) {
  EXPECT_EQ(marshalAction(0, std::nullopt, 0x8002).error().Message(), "Action: missing argument");
  EXPECT_TRUE(errors::Is(marshalAction(0, std::nullopt, 0x8002).error(), errors::ErrMissingArgument));
  EXPECT_EQ(marshalAction(0, Action{}, 0x8002).error().Message(), "kind is missing");
  Action unknown;
  unknown.Kind = "defact";  // the kernel's record name, not its kind
  EXPECT_EQ(marshalAction(0, unknown, 0x8002).error().Message(), "unknown kind 'defact'");

  // One bad entry fails the whole list, even after a good one, and its error comes back without an
  // entry number added to the text.
  Action withTm = gact(2);
  withTm.Gact->Tm = Tcft{};
  auto err = marshalActions(0, {gact(1), withTm});
  ASSERT_FALSE(err);
  EXPECT_TRUE(errors::Is(err.error(), errors::ErrArgumentCannotBeAltered));
  EXPECT_EQ(err.error().Message(), "argument cannot be altered");
}

TEST(Actions, DecodeOrderAndNumbers) {
  // options before the kind: still decoded by the kind
  Bytes opts = attr(2, attr(2, common5(3, 1)));
  Action a;
  ASSERT_FALSE(unmarshalAction(cat({opts, attr(1, str("gact")), attr(5, zeros(4)), attr(8, le64(1)),
                                    attr(9, le64(2)), attr(10, le32(1))}),
                               a));
  ASSERT_TRUE(a.Gact);
  EXPECT_EQ(a.Gact->Parms->Index, 3u);
  EXPECT_EQ(a.HwStats, 1u);
  EXPECT_EQ(a.UsedHwStats, 2u);
  EXPECT_EQ(a.InHwCount, 1u);

  // entries numbered 5 and 9 come back in order
  std::vector<Action> list;
  // Entry numbers need neither start at 1 nor be consecutive, and the gaps leave no empty entries
  // in the list.
  ASSERT_FALSE(unmarshalActions(
      cat({attr(5, *marshalAction(0, gact(1), 0x8002)), attr(9, *marshalAction(0, mirred(2), 0x8002))}),
      list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Kind, "gact");
  EXPECT_EQ(list[1].Kind, "mirred");
}

TEST(Actions, DecodeFailures) {
  Action a;
  EXPECT_EQ(unmarshalAction(attr(11, {1}), a).Message(), "unmarshalAction()\t11\n\t[1]");
  Action unknown;
  EXPECT_EQ(unmarshalAction(cat({attr(1, str("foo")), attr(2, {1, 2, 3, 4})}), unknown).Message(),
            "extractActOptions(): unsupported kind: foo");
  // The same unknown kind passes when its options are empty, because there is nothing to decode.
  Action noOpts;
  EXPECT_FALSE(unmarshalAction(cat({attr(1, str("foo")), attr(2, {})}), noOpts));
  Action badStats;
  EXPECT_EQ(unmarshalAction(attr(4, attr(8, le64(1))), badStats).Message(),
            "unmarshalGenStats()\t8\n\t[1 0 0 0 0 0 0 0]");
  std::vector<Action> list;
  // The second entry fails on number 12, but the entry decoded before it stays in the list, so a
  // caller must check the error and not the size.
  EXPECT_TRUE(unmarshalActions(cat({attr(1, attr(1, str("gact"))), attr(2, attr(12, {}))}), list));
  EXPECT_EQ(list.size(), 1u);
}

// ---- the kinds ----

template <class R>
using Enc = errors::Result<Bytes> (*)(const Box<R>&);
// Decoders fill a record owned by the caller, so members read before an error can remain set.
template <class R>
using Dec = errors::Error (*)(Block, R&);

template <class R>
void kindBothWays(const std::vector<Case<R>>& cases, Enc<R> enc, Dec<R> dec) {
  checkBothWays<R>(
      cases, [enc](const R& r) { return enc(r); }, dec);
}

// Every kind: the absent record, a present Tm and an unknown number.
template <class R>
void kindRefusals(Enc<R> enc, Dec<R> dec, const std::string& absentText, const std::string& decoderName,
                  uint16_t unknown, uint16_t tmNumber) {
  SCOPED_TRACE(decoderName);
  auto absent = enc(std::nullopt);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().Message(), absentText);
  EXPECT_TRUE(errors::Is(absent.error(), errors::ErrMissingArgument));
  R withTm{};
  withTm.Tm = Tcft{};
  auto tm = enc(withTm);
  ASSERT_FALSE(tm);
  EXPECT_TRUE(errors::Is(tm.error(), errors::ErrArgumentCannotBeAltered));
  R r{};
  // For gact and number 5 the text is "UnmarshalGact()", a tab, 5, a newline, a tab and "[]" for
  // the empty payload.
  EXPECT_EQ(dec(attr(unknown, {}), r).Message(), decoderName + "()\t" + std::to_string(unknown) + "\n\t[]");
  // the kernel's timestamps decode
  R withTime{};
  // Four different values show which word lands where: Expires must be the third.
  Bytes tm4 = cat({le64(1), le64(2), le64(3), le64(4)});
  EXPECT_FALSE(dec(attr(tmNumber, tm4), withTime));
  ASSERT_TRUE(withTime.Tm);
  EXPECT_EQ(withTime.Tm->Expires, 3u);
}

// The last two arguments are a number the decoder does not know and the kind's own number for
// timestamps, which varies: 1 for gact, 2 for csum, 5 for ipt, 6 for police. The decoder names are
// compared letter by letter, including the case of the first one.
TEST(ActionKinds, Refusals) {
  kindRefusals<Gact>(marshalGact, unmarshalGact, "Gact: missing argument", "UnmarshalGact", 5, 1);
  kindRefusals<Mirred>(marshalMirred, unmarshalMirred, "Mirred: missing argument", "unmarshalMirred", 5, 1);
  kindRefusals<ActBpf>(marshalActBpf, unmarshalActBpf, "ActBpf: missing argument", "UnmarshalActBpf", 10, 1);
  kindRefusals<Connmark>(marshalConnmark, unmarshalConnmark, "Connmark: missing argument",
                         "unmarshalConnmark", 4, 2);
  kindRefusals<Csum>(marshalCsum, unmarshalCsum, "Csum: missing argument", "UnmarshalCsum", 4, 2);
  kindRefusals<Ct>(marshalCt, unmarshalCt, "Ct: missing argument", "UnmarshalCt", 19, 2);
  kindRefusals<CtInfo>(marshalCtInfo, unmarshalCtInfo, "CtInfo: missing argument", "UnmarshalCtInfo", 11, 2);
  kindRefusals<Defact>(marshalDefact, unmarshalDefact, "Defact: missing argument", "unmarshalDefact", 5, 1);
  kindRefusals<Gate>(marshalGate, unmarshalGate, "Gate: missing argument", "UnmarshalGate", 11, 1);
  kindRefusals<Ife>(marshalIfe, unmarshalIfe, "Ife: missing argument", "unmarshalIfe", 8, 2);
  kindRefusals<Ipt>(marshalIpt, unmarshalIpt, "Ipt: missing argument", "UnmarshalIpt", 8, 5);
  kindRefusals<MPLS>(marshalMPLS, unmarshalMPLS, "MPLS: missing argument", "unmarshalMPLS", 9, 1);
  kindRefusals<Nat>(marshalNat, unmarshalNat, "Nat: missing argument", "unmarshalNat", 4, 2);
  kindRefusals<Police>(marshalPolice, unmarshalPolice, "Police: missing argument", "UnmarshalPolice", 12, 6);
  kindRefusals<Sample>(marshalSample, unmarshalSample, "Sample: missing argument", "unmarshalSample", 7, 1);
  kindRefusals<SkbEdit>(marshalSkbEdit, unmarshalSkbEdit, "SkbEdit: missing argument", "UnmarshalSkbEdit", 11,
                        1);
  kindRefusals<SkbMod>(marshalSkbMod, unmarshalSkbMod, "skbmod: missing argument", "unmarshalSkbMod", 7, 1);
  kindRefusals<TunnelKey>(marshalTunnelKey, unmarshalTunnelKey, "TunnelKey: missing argument",
                          "unmarshalTunnelKey", 15, 1);
  kindRefusals<Pedit>(marshalPedit, unmarshalPedit, "Pedit: missing argument", "unmarshalPedit", 7, 1);
  kindRefusals<VLan>(marshalVlan, unmarshalVLan, "VLan: missing argument", "unmarshalVLan", 9, 1);
}

}  // namespace
}  // namespace tc
