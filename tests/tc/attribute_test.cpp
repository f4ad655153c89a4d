/*
 * Pins down the byte layout of netlink attributes and fixed records, in both directions.
 * marshalAttributes turns typed options into a padded block, AttrReader walks such a block, and
 * the struct helpers convert records field by field. The reader collects errors instead of
 * stopping the caller at each read, so Err() has to be checked once the walk is over. The expected
 * bytes assume a little-endian host.
 */
#include "tc/attribute.h"

#include <gtest/gtest.h>

#include "tc/wire.h"

namespace tc {
namespace {

TEST(MarshalAttributes, Interpretations) {
  struct Case {
    const char* name;
    tcOption opt;
    Bytes want;
  };
  // The first two bytes hold the length of header plus payload without padding, the next two the
  // type. Five payload bytes give length 9, and three zeros then fill the attribute up to 12. A
  // string also counts its closing zero, so "ptb" gives 4 + 3 + 1 = 8.
  std::vector<Case> cases = {
      {"u8", tcOption::Uint8(3, 0xAB), {5, 0, 3, 0, 0xAB, 0, 0, 0}},
      {"u16 host", tcOption::Uint16(1, 0x0800), {6, 0, 1, 0, 0x00, 0x08, 0, 0}},
      {"u16 network", tcOption::Uint16Be(1, 0x0800), {6, 0, 1, 0, 0x08, 0x00, 0, 0}},
      {"u32", tcOption::Uint32(2, 0x01020304), {8, 0, 2, 0, 4, 3, 2, 1}},
      {"u32 network", tcOption::Uint32Be(2, 0x01020304), {8, 0, 2, 0, 1, 2, 3, 4}},
      {"u64", tcOption::Uint64(9, 1), {12, 0, 9, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
      {"string", tcOption::String(1, "ptb"), {8, 0, 1, 0, 'p', 't', 'b', 0}},
      {"bytes", tcOption::ByteSeq(2, {1, 2, 3, 4, 5}), {9, 0, 2, 0, 1, 2, 3, 4, 5, 0, 0, 0}},
      {"flag", tcOption::Flag(7), {4, 0, 7, 0}},
      {"i8", tcOption::Int8(1, -1), {5, 0, 1, 0, 0xFF, 0, 0, 0}},
      {"i16", tcOption::Int16(1, -2), {6, 0, 1, 0, 0xFE, 0xFF, 0, 0}},
      {"i16 network", tcOption::Int16Be(1, -2), {6, 0, 1, 0, 0xFF, 0xFE, 0, 0}},
      {"i32", tcOption::Int32(1, -1), {8, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"i64", tcOption::Int64(1, -1), {12, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"nested flag kept", tcOption::ByteSeq(0x8002, {}), {4, 0, 0x02, 0x80}},
  };
  for (const auto& c : cases) {
    auto b = marshalAttributes({c.opt});
    ASSERT_TRUE(b) << c.name << ": " << b.error().Message();
    EXPECT_EQ(*b, c.want) << c.name;
  }
  auto empty = marshalAttributes({});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(MarshalAttributes, Errors) {
  // 14 and 99 are no known interpretations. Encoding doesn't stop at the first bad option, and the
  // later error replaces the earlier one.
  tcOption bad{14, 1, uint32_t{1}};
  tcOption bad2{99, 2, uint32_t{1}};
  auto b = marshalAttributes({bad, tcOption::Uint32(3, 1), bad2});
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().Message(), "unknown interpretation (99)");  // the last one

  auto longString = marshalAttributes({tcOption::String(1, std::string(65532, 'x'))});
  EXPECT_EQ(longString.error().Message(), "string is too large to fit in a netlink attribute");
  auto longBytes = marshalAttributes({tcOption::ByteSeq(1, Bytes(65532, 0))});
  EXPECT_EQ(longBytes.error().Message(), "byte slice is too large to fit in a netlink attribute");
  // The length field has 16 bits: 65531 + 4 header bytes is 65535, its largest value, while 65532
  // would need 65536.
  auto justFits = marshalAttributes({tcOption::ByteSeq(1, Bytes(65531, 0))});
  EXPECT_TRUE(justFits);

  // The tag promises a uint32 but the value holds a string, which must give an error.
  tcOption mismatch{vtUint32, 1, std::string("x")};
  EXPECT_FALSE(marshalAttributes({mismatch}));
}

TEST(AttrReader, WalksAndChecksWidths) {
  auto b =
      marshalAttributes({tcOption::Uint32(0x8001, 7), tcOption::Uint16(2, 9), tcOption::String(3, "abc")});
  AttrReader ar(*b);
  ASSERT_TRUE(ar.Next());
  // Type() drops the flag in the top bit, while RawType() keeps it.
  EXPECT_EQ(ar.Type(), 1);
  EXPECT_EQ(ar.RawType(), 0x8001);
  EXPECT_EQ(ar.Uint32(), 7u);
  ASSERT_TRUE(ar.Next());
  // A read of the wrong width returns zero and is remembered for Err(), yet the walk goes on to
  // the next attribute.
  EXPECT_EQ(ar.Uint32(), 0u);  // a 2-byte payload is no uint32
  ASSERT_TRUE(ar.Next());
  EXPECT_EQ(ar.String(), "abc");
  EXPECT_FALSE(ar.Next());
  EXPECT_TRUE(ar.Err());
}

// Next() must return false on bad input, or the loop below would never end. A lone byte after a
// complete attribute is also an error, since it can't hold a header.
TEST(AttrReader, MalformedBlocks) {
  struct Case {
    const char* name;
    Bytes block;
  } cases[] = {
      {"length below header", {2, 0, 1, 0}},
      {"length beyond block", {9, 0, 1, 0, 1, 2, 3, 4}},
      {"trailing bytes", {4, 0, 1, 0, 7}},
      {"huge length", {0xFF, 0xFF, 1, 0}},
  };
  for (const auto& c : cases) {
    AttrReader ar(c.block);
    while (ar.Next()) {
    }
    EXPECT_TRUE(ar.Err()) << c.name;
  }
  // an unpadded last attribute is accepted
  Bytes unpadded = {5, 0, 1, 0, 9};
  AttrReader ar(unpadded);
  ASSERT_TRUE(ar.Next());
  EXPECT_EQ(ar.Uint8(), 9);
  EXPECT_FALSE(ar.Next());
  EXPECT_FALSE(ar.Err());
}

// Takes 6 bytes on the wire, 2 + 4, because no alignment gap is written between the fields.
struct Two {
  uint16_t A = 0;
  uint32_t B = 0;
  TC_FIELDS(A, B)
};

TEST(Records, UnmarshalStructLengths) {
  static_assert(wireSize<Two>() == 6);
  Two t;
  // Empty input and a cut-off record give different errors. Surplus bytes, such as the 9 in seven,
  // are ignored.
  EXPECT_TRUE(errors::Is(unmarshalStruct(ByteView{}, t), ErrEndOfData));
  Bytes five = {1, 0, 2, 0, 0};
  EXPECT_TRUE(errors::Is(unmarshalStruct(five, t), ErrUnexpectedEndOfData));
  Bytes seven = {1, 0, 2, 0, 0, 0, 9};
  ASSERT_FALSE(unmarshalStruct(seven, t));
  EXPECT_EQ(t.A, 1);
  EXPECT_EQ(t.B, 2u);
  // The 6-byte record is filled with zeros up to the next multiple of four, 8.
  auto aligned = marshalAndAlignStruct(t);
  EXPECT_EQ(*aligned, (Bytes{1, 0, 2, 0, 0, 0, 0, 0}));
  EXPECT_EQ(formatPayload(Bytes{1, 0, 0, 0}), "[1 0 0 0]");
  EXPECT_EQ(formatPayload(Bytes{}), "[]");
}

}  // namespace
}  // namespace tc
