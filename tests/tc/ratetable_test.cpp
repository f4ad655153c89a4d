/*
 * Pins the arithmetic and byte layout behind tbf: transmit time in scheduler ticks, the 256-entry
 * rate tables built from it, and the attributes that carry them. Tests that expect exact tick
 * counts use a fixture that fixes the clock at 15.625 ticks per microsecond; the others do not
 * depend on the clock. The tbf tests encode options, decode them again and check what is refused.
 */
#include "tc/ratetable.h"

#include <gtest/gtest.h>

#include "tc/attribute.h"
#include "tc/core/core.h"
#include "tc/q_tbf.h"

namespace tc {
namespace {

class ClockAt15625 : public ::testing::Test {
 protected:
  void SetUp() override { core::detail::setClockForTest({1.0, 15.625}); }
  void TearDown() override { core::detail::setClockForTest(saved_); }
  // Read when the fixture is constructed, before SetUp replaces the clock, so TearDown can restore
  // it for later tests.
  core::ClockValues saved_ = core::Clock();
};

std::vector<uint32_t> entries(const Bytes& table) {
  std::vector<uint32_t> out(256);
  ByteReader r(table);
  for (auto& e : out) r.get(e);
  EXPECT_FALSE(r.err());
  return out;
}

TEST_F(ClockAt15625, TableEntriesAtTwoRates) {
  Policy p;
  // At 125000 bytes per second a byte takes 8 microseconds, so an 8-byte cell takes 64, or 64 *
  // 15.625 = 1000 ticks. Entry i covers i + 1 cells.
  p.Rate.Rate = 125000;
  auto t = generateRateTable(p);
  ASSERT_TRUE(t);
  ASSERT_EQ(t->size(), 1024u);
  auto e = entries(*t);
  EXPECT_EQ(e[0], 1000u);
  EXPECT_EQ(e[1], 2000u);
  EXPECT_EQ(e[255], 256000u);

  // Fractions are dropped twice, first to whole microseconds, then to whole ticks. Two cells, 16
  // bytes, take 1.28 microseconds, cut to 1, which is 15.625 ticks, cut to 15; the first cell's
  // 0.64 becomes 0.
  p.Rate.Rate = 12500000;
  e = entries(*generateRateTable(p));
  EXPECT_EQ(std::vector<uint32_t>(e.begin(), e.begin() + 8),
            (std::vector<uint32_t>{0, 15, 15, 31, 46, 46, 62, 78}));
  EXPECT_EQ(e[255], 2546u);
}

TEST_F(ClockAt15625, PeakRateIsUsedWhenRateIsZero) {
  Policy p;
  p.PeakRate.Rate = 125000;
  EXPECT_EQ(entries(*generateRateTable(p))[0], 1000u);
}

TEST_F(ClockAt15625, CellLogFollowsMtu) {
  // entry 0 is the time of one cell: 8 bytes at cell log 3, 16 at 4, 1 at 0
  Policy p;
  p.Rate.Rate = 1000000;  // 1 byte per microsecond, 15.625 ticks
  // The cell grows until the MTU fits 256 entries: 2047 >> 3 is 255, but 2048 >> 3 is 256, so the
  // log becomes 4. An MTU of 0 behaves like 2047.
  struct Case {
    uint32_t mtu;
    uint32_t cellBytes;
  } cases[] = {{0, 8}, {2047, 8}, {2048, 16}, {4095, 16}, {255, 1}};
  for (auto c : cases) {
    p.Mtu = c.mtu;
    auto e = entries(*generateRateTable(p));
    EXPECT_EQ(e[0], core::XmitTime(1000000, c.cellBytes)) << c.mtu;
  }
}

TEST_F(ClockAt15625, XmitTimeExamples) {
  EXPECT_EQ(core::XmitTime(125000, 8), 1000u);
  EXPECT_EQ(core::XmitTime(12500000, 131072), 163828u);
  // A rate of zero gives the largest value instead of a division by zero.
  EXPECT_EQ(core::XmitTime(0, 8), 0xFFFFFFFFu);
}

TEST(RateTable, AbsentPolicy) {
  auto t = generateRateTable(std::nullopt);
  ASSERT_FALSE(t);
  EXPECT_TRUE(errors::Is(t.error(), errors::ErrMissingArgument));
  EXPECT_EQ(t.error().Message(), "generateRateTable: missing argument");
}

TEST(RateTable, AdjustSize) {
  // The size is first raised to mpu. Link layer 2 then counts 48-byte payloads sent as 53 bytes:
  // 49 bytes need two, so 106.
  struct Case {
    uint32_t size, mpu;
    uint8_t ll;
    uint32_t want;
  } cases[] = {{8, 0, 2, 53},   {49, 0, 2, 106},  {96, 0, 2, 106},  {8, 64, 1, 64},
               {8, 64, 2, 106}, {100, 0, 0, 100}, {100, 0, 7, 100}, {0, 0, 2, 0}};
  for (auto c : cases)
    EXPECT_EQ(adjustSize(c.size, c.mpu, c.ll), c.want) << c.size << "/" << c.mpu << "/" << int(c.ll);
}

std::vector<uint16_t> types(const Bytes& block) {
  std::vector<uint16_t> out;
  AttrReader ar(block);
  while (ar.Next()) out.push_back(ar.Type());
  return out;
}

TEST_F(ClockAt15625, TbfAttributeOrder) {
  Tbf t;
  t.Parms.emplace();
  auto b = marshalTbf(t);
  ASSERT_TRUE(b);
  EXPECT_EQ(types(*b), (std::vector<uint16_t>{1}));

  t.Burst = 10;
  t.Pburst = 20;
  t.Parms->Rate.Rate = 125000;
  t.Parms->Rate.Linklayer = 2;  // ignored by the table
  t.Parms->Rate.Mpu = 500;
  b = marshalTbf(t);
  EXPECT_EQ(types(*b), (std::vector<uint16_t>{2, 1, 6, 7}));
  AttrReader ar(*b);
  ASSERT_TRUE(ar.Next());
  // Had mpu and link layer been applied, 8 bytes would count as 500, then as 11 cells of 53,
  // giving 72875 ticks.
  EXPECT_EQ(entries(ar.Copy())[0], 1000u);

  t.Parms->PeakRate.Rate = 250000;
  b = marshalTbf(t);
  EXPECT_EQ(types(*b), (std::vector<uint16_t>{2, 3, 1, 6, 7}));
}

TEST(Tbf, GoldenParmsBothWays) {
  Tbf t;
  t.Parms.emplace();
  t.Parms->Rate = {0, 1, 0, 0, 0, 0x01020304};
  t.Parms->Limit = 0x10;
  t.Parms->Buffer = 0x20;
  t.Parms->Mtu = 0x30;
  t.Burst = 0x40;
  auto b = marshalTbf(t);
  ASSERT_TRUE(b);
  // RTAB (4 + 1024), then PARMS
  Bytes parms(b->begin() + 1028, b->begin() + 1028 + 40);
  Bytes want = {40,   0, 1, 0, 0,    1, 0, 0, 0,    0, 0, 0, 4, 3, 2, 1,  // hdr, Rate
                0,    0, 0, 0, 0,    0, 0, 0, 0,    0, 0, 0,              // PeakRate
                0x10, 0, 0, 0, 0x20, 0, 0, 0, 0x30, 0, 0, 0};
  EXPECT_EQ(parms, want);
  Tbf out;
  // The rate table is left out because the decoder refuses type 2, as the next test shows. The
  // empty type 8 is accepted and leaves nothing behind.
  auto onlyParms = marshalAttributes({tcOption::ByteSeq(1, Bytes(want.begin() + 4, want.end())),
                                      tcOption::Uint32(6, 0x40), tcOption::ByteSeq(8, {})});
  ASSERT_FALSE(unmarshalTbf(*onlyParms, out));
  EXPECT_EQ(out, t);
}

TEST(Tbf, Refusals) {
  auto b = marshalTbf(Tbf{});
  ASSERT_FALSE(b);
  EXPECT_TRUE(errors::Is(b.error(), errors::ErrMissingArgument));
  EXPECT_EQ(b.error().Message(), "Tbf: missing argument");
  EXPECT_EQ(marshalTbf(std::nullopt).error().Message(), "Tbf: missing argument");

  Tbf t;
  auto unknown = marshalAttributes({tcOption::Uint64(9, 1)});
  EXPECT_EQ(unmarshalTbf(*unknown, t).Message(), "unmarshalTbf()\t9\n\t[1 0 0 0 0 0 0 0]");
  auto rtab = marshalAttributes({tcOption::ByteSeq(2, {9})});
  EXPECT_EQ(unmarshalTbf(*rtab, t).Message(), "unmarshalTbf()\t2\n\t[9]");
  // One byte short of the 36 that the parameters take: decoding fails, yet Parms stays set.
  auto shortParms = marshalAttributes({tcOption::ByteSeq(1, Bytes(35, 0))});
  EXPECT_TRUE(errors::Is(unmarshalTbf(*shortParms, t), ErrUnexpectedEndOfData));
  EXPECT_TRUE(t.Parms.has_value());
}

}  // namespace
}  // namespace tc
