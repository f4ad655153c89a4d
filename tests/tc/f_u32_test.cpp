// The "u32" classifier and its selector.

#include <gtest/gtest.h>

#include "filter_golden.h"
#include "print.h"
#include "tc/tc.h"

namespace tc {
namespace {

using namespace golden;

// Pins the wire format of the u32 classifier by comparing encoder output with bytes built by
// independent helpers. The selector is tested first on its own, then inside a whole record,
// because its bytes become the payload of attribute 5. Values go from a filled struct through the
// encoder and back through the decoder, and equality of the structs closes the loop. Error tests
// compare exact message text, so rewording a message breaks them.
TEST(U32Sel, HeaderLayoutAndByteOrders) {
  U32Sel none;
  none.Flags = 1;
  none.Offshift = 2;
  none.OffMask = 0x00FF;
  none.Off = 3;
  none.Offoff = 4;
  none.Hoff = 5;
  none.Hmask = 0x0000FF00;
  auto b = validateU32SelOptions(none);
  ASSERT_TRUE(b);
  // OffMask and Hmask are big-endian while the other 16-bit members are little-endian: 0x00FF
  // gives 00 FF, but Off = 3 gives 03 00. Byte 2 is the key count and byte 3 is padding.
  EXPECT_EQ(*b, (Bytes{1, 2, 0, 0, 0x00, 0xFF, 3, 0, 4, 0, 5, 0, 0x00, 0x00, 0xFF, 0x00}));

  U32Sel one = none;
  one.NKeys = 1;
  one.Keys = {U32Key{0xFFFFFFFF, 0x04030201, 16, 0}};
  auto b1 = validateU32SelOptions(one);
  ASSERT_TRUE(b1);
  // A 16-byte header plus 16 bytes per key, so one key makes 32.
  ASSERT_EQ(b1->size(), 32u);
  EXPECT_EQ(Bytes(b1->begin() + 16, b1->end()), cat({le32(0xFFFFFFFF), le32(0x04030201), le32(16), le32(0)}));

  U32Sel back;
  ASSERT_FALSE(extractU32Sel(*b1, back));
  EXPECT_EQ(back, one);
}

TEST(U32Sel, Refusals) {
  U32Sel sel;
  // The count is not derived from Keys: claiming 2 while holding 1 is an error.
  sel.NKeys = 2;
  sel.Keys = {U32Key{}};
  auto err = validateU32SelOptions(sel);
  ASSERT_FALSE(err);
  EXPECT_TRUE(errors::Is(err.error(), errors::ErrInvalidArgument));
  EXPECT_EQ(err.error().Message(),
            "number of expected keys matches not number of provided keys: invalid argument");

  U32Sel s;
  EXPECT_EQ(extractU32Sel(zeros(15), s).Message(), "not enough bytes for U32Sel");
  // Two keys need 16 + 2 * 16 = 48 bytes, and only 32 are given.
  Bytes twoKeysOneGiven = cat({{0, 0, 2, 0}, zeros(12), zeros(16)});
  EXPECT_EQ(extractU32Sel(twoKeysOneGiven, s).Message(), "not enough bytes for U32Keys");
  // a claim of 255 keys in a short payload reads nothing past it
  Bytes many = cat({{0, 0, 255, 0}, zeros(12), zeros(40)});
  EXPECT_EQ(extractU32Sel(many, s).Message(), "not enough bytes for U32Keys");

  U32Pcnt p;
  EXPECT_EQ(extractU32Pcnt(zeros(15), p).Message(), "not enough bytes for U32Pcnt");
  // Two 64-bit counters are the minimum; the third value is accepted but does not land in RCnts.
  ASSERT_FALSE(extractU32Pcnt(cat({le64(7), le64(3), le64(1)}), p));
  EXPECT_EQ(p.RCnt, 7u);
  EXPECT_EQ(p.RHit, 3u);
  EXPECT_TRUE(p.RCnts.empty());
}

Action mirredTo(uint32_t ifindex) {
  Action a;
  a.Kind = "mirred";
  a.Mirred = Mirred{};
  a.Mirred->Parms = MirredParam{};
  a.Mirred->Parms->Action = 4;
  a.Mirred->Parms->Eaction = 1;
  a.Mirred->Parms->IfIndex = ifindex;
  return a;
}

TEST(U32, GoldenBothWays) {
  U32 u;
  u.Sel = U32Sel{};
  u.Sel->NKeys = 1;
  u.Sel->Flags = 1;
  u.Sel->Keys = {U32Key{0xFFFFFFFF, 0x04030201, 16, 0}};
  u.Mark = U32Mark{0x10, 0xFF, 0};
  u.ClassID = 0x10001;
  u.Police = Police{};
  u.Police->AvRate = 1;
  u.Flags = 8;
  u.Actions = std::vector<Action>{mirredTo(3)};
  u.Divisor = 1;
  u.Link = 0x80000000;
  u.Hash = 0x80000800;
  u.InDev = "eth1";
  Bytes sel = cat({{1, 0, 1, 0}, zeros(12), le32(0xFFFFFFFF), le32(0x04030201), le32(16), le32(0)});
  Bytes act = attr(
      1, cat({attr(0x8002, attr(2, cat({le32(0), le32(0), le32(4), le32(0), le32(0), le32(1), le32(3)}))),
              attr(1, str("mirred"))}));
  // Attributes follow encoder order 5, 10, 1, 6, 11, 7, 4, 3, 2, 8, not numeric order, so
  // reordering the encoder fails here. "eth1" with its terminator has length 4 + 5 = 9 and is
  // padded to 12.
  checkBothWays<U32>(
      {
          {"every member in encoder order", u,
           cat({attr(5, sel), attr(10, cat({le32(0x10), le32(0xFF), le32(0)})), attr(1, le32(0x10001)),
                attr(6, attr(4, le32(1))), attr(11, le32(8)), attr(7, act), attr(4, le32(1)),
                attr(3, le32(0x80000000)), attr(2, le32(0x80000800)), attr(8, str("eth1"))})},
          {"empty", U32{}, {}},
      },
      [](const U32& r) { return marshalU32(r); }, [](ByteView b, U32& r) { return unmarshalU32(b, r); });
}

TEST(U32, DecodeCountersPaddingAndUnknown) {
  U32 u;
  // Attribute 12 is padding: it is accepted and sets nothing checked here.
  ASSERT_FALSE(unmarshalU32(cat({attr(9, cat({le64(5), le64(2), le64(2)})), attr(12, zeros(4))}), u));
  ASSERT_TRUE(u.Pcnt);
  EXPECT_EQ(u.Pcnt->RHit, 2u);
  EXPECT_EQ(unmarshalU32(attr(13, {1}), u).Message(), "unmarshalU32()\t13\n\t[1]");
  U32 shortSel;
  EXPECT_EQ(unmarshalU32(attr(5, zeros(15)), shortSel).Message(), "not enough bytes for U32Sel");
  // A mark is three 32-bit words, so 8 bytes fall 4 short.
  U32 shortMark;
  EXPECT_TRUE(unmarshalU32(attr(10, zeros(8)), shortMark));
  EXPECT_EQ(marshalU32(std::nullopt).error().Message(), "U32: missing argument");
}

TEST(U32, NestedErrorsAreJoined) {
  U32 u;
  u.Sel = U32Sel{};
  u.Sel->NKeys = 1;
  u.Actions = std::vector<Action>{mirredTo(1)};
  // Tm is refused on encode. Together with the missing key this gives two errors, joined by a
  // newline with the selector's first.
  u.Actions->front().Mirred->Tm = Tcft{};
  auto err = marshalU32(u);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().Message(),
            "number of expected keys matches not number of provided keys: invalid argument\nargument cannot "
            "be altered");
}

}  // namespace
}  // namespace tc
