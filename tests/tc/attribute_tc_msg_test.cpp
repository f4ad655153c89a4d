/*
 * Feeds hand-built attribute blocks to extractTcmsgAttributes and the Stab codec and checks the
 * decoded members, the exact error texts and what is left in the output after a failure. Input is
 * made with the library's own marshalAttributes and writeRecord, so most cases test decoding
 * against encoding; MalformedBlock and the expected Stab bytes are written out by hand to pin the
 * wire format itself. TCA_OPTIONS holds a block nested in the outer one, decoded according to the
 * kind. The expected bytes are little-endian.
 */
#include <gtest/gtest.h>

#include "print.h"
#include "tc/tc.h"

namespace tc {
namespace {

// Encodes a list of attributes. A failed encoding is recorded as a test failure and gives an empty
// block, since an ASSERT cannot be used in a function that returns a value. Calls can be nested to
// build TCA_OPTIONS.
Bytes block(const std::vector<tcOption>& opts) {
  auto b = marshalAttributes(opts);
  EXPECT_TRUE(b) << b.error().Message();
  return b ? *b : Bytes{};
}

Bytes statsRecord() {
  Stats s;
  s.Bytes = 1000;
  s.Packets = 10;
  s.Drops = 2;
  return writeRecord(s);
}

// The kernel may pad the kind with zeros, so "ptb" followed by three zero bytes must read as
// "ptb". TCA_PAD must be accepted without an effect, and without TCA_OPTIONS the Ptb member stays
// unset.
TEST(ExtractTcmsgAttributes, KindTrailingZerosAndPlainMembers) {
  Attribute a;
  Bytes kind = {'p', 't', 'b', 0, 0, 0};
  ASSERT_FALSE(extractTcmsgAttributes(
      RTM_GETQDISC,
      block({tcOption::ByteSeq(TCA_KIND, kind), tcOption::Uint32(TCA_CHAIN, 3),
             tcOption::Uint8(TCA_HW_OFFLOAD, 1), tcOption::Uint32(TCA_INGRESS_BLOCK, 4),
             tcOption::Uint32(TCA_EGRESS_BLOCK, 5), tcOption::ByteSeq(TCA_PAD, {0, 0, 0, 0}),
             tcOption::String(TCA_EXT_WARN_MSG, "careful"), tcOption::ByteSeq(TCA_STATS, statsRecord())}),
      a));
  EXPECT_EQ(a.Kind, "ptb");
  EXPECT_EQ(a.Chain, 3u);
  EXPECT_EQ(a.HwOffload, 1);
  EXPECT_EQ(a.IngressBlock, 4u);
  EXPECT_EQ(a.EgressBlock, 5u);
  EXPECT_EQ(a.ExtWarnMsg, "careful");
  ASSERT_TRUE(a.Stats);
  EXPECT_EQ(a.Stats->Bytes, 1000u);
  EXPECT_EQ(a.Stats->Drops, 2u);
  EXPECT_FALSE(a.Ptb);
}

// For these numbers the walk must end in an error that names the number and prints the payload.
// With t = 5 the text holds "5" and then [1 0 0 0], the four bytes of the value 1.
TEST(ExtractTcmsgAttributes, UnknownNumbersStopTheWalk) {
  for (uint16_t t : {5, 6, 10, 15, 17, 200}) {
    Attribute a;
    errors::Error err = extractTcmsgAttributes(
        RTM_GETQDISC, block({tcOption::String(TCA_KIND, "tbf"), tcOption::Uint32(t, 1)}), a);
    EXPECT_EQ(err.Message(), fmt::format("extractTcmsgAttributes()\t{}\n\t[1 0 0 0]", t));
  }
}

// An unknown kind is an error only when its options hold data. With empty options the message is
// accepted and the kind is kept.
TEST(ExtractTcmsgAttributes, UnknownKind) {
  Attribute a;
  errors::Error err = extractTcmsgAttributes(
      RTM_GETQDISC, block({tcOption::String(TCA_KIND, "foo"), tcOption::ByteSeq(TCA_OPTIONS, {1, 2, 3, 4})}),
      a);
  EXPECT_TRUE(errors::Is(err, errors::ErrUnknownKind));
  EXPECT_EQ(err.Message(), "extractTCAOptions(): unsupported kind foo: unknown kind");

  Attribute b;
  EXPECT_FALSE(extractTcmsgAttributes(
      RTM_GETQDISC, block({tcOption::String(TCA_KIND, "foo"), tcOption::ByteSeq(TCA_OPTIONS, {})}), b));
  EXPECT_EQ(b.Kind, "foo");
}

// These kinds take no options, so an empty payload passes and a single byte is already an error.
// The two kinds word that error differently, and both texts are pinned.
TEST(ExtractTcmsgAttributes, ParameterlessKinds) {
  Attribute a;
  EXPECT_FALSE(extractTcmsgAttributes(
      RTM_GETQDISC, block({tcOption::String(TCA_KIND, "ingress"), tcOption::ByteSeq(TCA_OPTIONS, {})}), a));
  errors::Error err = extractTcmsgAttributes(
      RTM_GETQDISC, block({tcOption::String(TCA_KIND, "ingress"), tcOption::ByteSeq(TCA_OPTIONS, {1, 2})}),
      a);
  EXPECT_EQ(err.Message(), "extractIngress()\t[1 2]");
  err = extractTcmsgAttributes(
      RTM_GETQDISC, block({tcOption::String(TCA_KIND, "clsact"), tcOption::ByteSeq(TCA_OPTIONS, {1})}), a);
  EXPECT_TRUE(errors::Is(err, errors::ErrInvalidArgument));
  EXPECT_EQ(err.Message(), "clsact is parameterless: invalid argument");
}

TEST(ExtractTcmsgAttributes, OptionsAndXStatsByKind) {
  Tbf t;
  t.Parms.emplace();
  t.Parms->Limit = 3000;
  t.Burst = 99;
  Attribute a;
  // Within the options, attribute 1 carries the Parms record and attribute 6 the burst, 99.
  // Comparing the whole Tbf also shows that no other member was filled in.
  ASSERT_FALSE(extractTcmsgAttributes(
      RTM_GETQDISC,
      block({tcOption::String(TCA_KIND, "tbf"),
             tcOption::ByteSeq(TCA_OPTIONS, block({tcOption::ByteSeq(1, writeRecord(*t.Parms)),
                                                   tcOption::Uint32(6, 99)}))}),
      a));
  EXPECT_EQ(a.Tbf, t);

  PtbXStats x;
  x.Apps[2].Drops = 10;
  Attribute c;
  ASSERT_FALSE(extractTcmsgAttributes(
      RTM_GETTCLASS,
      block({tcOption::String(TCA_KIND, "ptb"), tcOption::ByteSeq(TCA_XSTATS, writeRecord(x))}), c));
  ASSERT_TRUE(c.XStats && c.XStats->Ptb);
  EXPECT_EQ(c.XStats->Ptb->Apps[2].Drops, 10u);

  // 239 bytes are too few for the ptb record, so decoding fails, yet XStats is still attached. A
  // caller therefore has to look at the error and not at whether the member is present.
  Bytes short239(239, 0);
  Attribute d;
  errors::Error err = extractTcmsgAttributes(
      RTM_GETTCLASS, block({tcOption::String(TCA_KIND, "ptb"), tcOption::ByteSeq(TCA_XSTATS, short239)}), d);
  EXPECT_TRUE(errors::Is(err, ErrUnexpectedEndOfData)) << err.Message();
  EXPECT_TRUE(d.XStats.has_value());
}

// For a queueing discipline the hfsc options are a bare 16-bit number, not nested attributes: the
// bytes 0x12, 0x00 give class 0x12. The result goes to HfscQOpt and Hfsc stays unset. One byte is
// too short and fails.
TEST(ExtractTcmsgAttributes, HfscQdiscLevelOptions) {
  Attribute a;
  ASSERT_FALSE(extractTcmsgAttributes(
      RTM_GETQDISC, block({tcOption::String(TCA_KIND, "hfsc"), tcOption::ByteSeq(TCA_OPTIONS, {0x12, 0x00})}),
      a));
  ASSERT_TRUE(a.HfscQOpt);
  EXPECT_EQ(a.HfscQOpt->DefCls, 0x12);
  EXPECT_FALSE(a.Hfsc);

  Attribute b;
  errors::Error err = extractTcmsgAttributes(
      RTM_GETQDISC, block({tcOption::String(TCA_KIND, "hfsc"), tcOption::ByteSeq(TCA_OPTIONS, {0x12})}), b);
  EXPECT_TRUE(err);
}

// The two-byte statistics record fails first, and after that the options are not decoded even
// though they are in the block.
TEST(ExtractTcmsgAttributes, ErrorsBeforeOptionsSkipThem) {
  Attribute a;
  errors::Error err =
      extractTcmsgAttributes(RTM_GETQDISC,
                             block({tcOption::String(TCA_KIND, "tbf"), tcOption::ByteSeq(TCA_STATS, {1, 2}),
                                    tcOption::ByteSeq(TCA_OPTIONS, block({tcOption::Uint32(1, 5)}))}),
                             a);
  EXPECT_TRUE(errors::Is(err, ErrUnexpectedEndOfData)) << err.Message();
  EXPECT_TRUE(a.Stats.has_value());  // attached anyway
  EXPECT_FALSE(a.Tbf.has_value());   // options not decoded after an error
}

// Attributes 1 and 3 are merged into one Stats2: bytes and packets come from the first, and the 3
// drops are the third field of the second. Attributes 6 and 4 must be passed over without an
// error.
TEST(ExtractTcmsgAttributes, Stats2TakesBasicAndQueue) {
  GenBasic basic{1000, 10};
  GenQueue queue{0, 0, 3, 0, 0};
  Bytes stats2 = block({tcOption::ByteSeq(6, {0, 0, 0, 0}), tcOption::ByteSeq(1, writeRecord(basic)),
                        tcOption::ByteSeq(3, writeRecord(queue)), tcOption::ByteSeq(4, {1, 2, 3, 4})});
  Attribute a;
  ASSERT_FALSE(extractTcmsgAttributes(
      RTM_GETQDISC, block({tcOption::String(TCA_KIND, "noqueue"), tcOption::ByteSeq(TCA_STATS2, stats2)}),
      a));
  ASSERT_TRUE(a.Stats2);
  Stats2 want;
  want.Bytes = 1000;
  want.Packets = 10;
  want.Drops = 3;
  EXPECT_EQ(*a.Stats2, want);
}

TEST(ExtractTcmsgAttributes, MalformedBlock) {
  Attribute a;
  // The header claims a length of 8, but the buffer holds only 6 bytes.
  Bytes bad = {8, 0, 1, 0, 'a', 0};
  EXPECT_TRUE(extractTcmsgAttributes(RTM_GETQDISC, bad, a));
}

TEST(Stab, BothWays) {
  Stab s;
  s.Base = SizeSpec{3, 0, -1, -2, 1, 64, 1500, 512};
  s.Data = Bytes{1, 2, 3};
  auto b = marshalStab(s);
  ASSERT_TRUE(b);
  // The first attribute is 28 long, 4 for its header and 24 for the base. The second has length 7,
  // 4 plus three data bytes, and one zero pads it to 8, which the length does not count. That
  // makes 36 bytes in all, with 1500 stored as 0xDC, 0x05.
  Bytes want = {28, 0, 1,    0,    3, 0, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 64, 0,
                0,  0, 0xDC, 0x05, 0, 0, 0,    2,    0,    0,    7,    0,    2, 0, 1, 2, 3,  0};
  EXPECT_EQ(*b, want);
  Stab out;
  ASSERT_FALSE(unmarshalStab(*b, out));
  EXPECT_EQ(out, s);

  EXPECT_EQ(marshalStab(std::nullopt).error().Message(), "Stab: missing argument");
  auto bad = marshalAttributes({tcOption::Uint32(3, 1)});
  EXPECT_EQ(unmarshalStab(*bad, out).Message(), "unmarshalStab()\t3\n\t[1 0 0 0]");
  // The base takes 24 bytes, so 23 is one short. As with the statistics above, the member is
  // attached even though decoding failed.
  auto shortBase = marshalAttributes({tcOption::ByteSeq(1, Bytes(23, 0))});
  Stab partial;
  EXPECT_TRUE(errors::Is(unmarshalStab(*shortBase, partial), ErrUnexpectedEndOfData));
  EXPECT_TRUE(partial.Base.has_value());
}

}  // namespace
}  // namespace tc
