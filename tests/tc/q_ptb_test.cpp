/*
 * Checks the "ptb" options codec in both directions: marshalPtb turns a record into an attribute
 * block, and unmarshalPtb reads one back. The encoding tests start from agentPtb, marshal the
 * record and inspect the result through walk, an AttrReader or the offset readers le32 and le64,
 * so the layout is judged by its bytes. The decoding tests feed blocks built by hand or with
 * marshalAttributes and look at the record and the error text. The fixture pins the clock, because
 * the rate tables hold clock ticks and would otherwise vary with the machine.
 */
#include "tc/q_ptb.h"

#include <gtest/gtest.h>

#include "print.h"
#include "tc/attribute.h"
#include "tc/core/core.h"

namespace tc {
namespace {

class PtbTest : public ::testing::Test {
 protected:
  void SetUp() override { core::detail::setClockForTest({1.0, 15.625}); }
  void TearDown() override { core::detail::setClockForTest(saved_); }
  // Initialised while gtest constructs the fixture, which happens before SetUp, so it holds the
  // clock from before the override and TearDown can put it back.
  core::ClockValues saved_ = core::Clock();
};

// Reads a little-endian value byte by byte, so off needs no alignment. The caller must keep off +
// 3 inside the block, since the index is not checked; widening each byte first keeps the shift by
// 24 unsigned.
uint32_t le32(const Bytes& b, size_t off) {
  return uint32_t{b[off]} | uint32_t{b[off + 1]} << 8 | uint32_t{b[off + 2]} << 16 |
         uint32_t{b[off + 3]} << 24;
}
uint64_t le64(const Bytes& b, size_t off) {
  return uint64_t{le32(b, off)} | uint64_t{le32(b, off + 4)} << 32;
}

struct Seen {
  uint16_t type;
  size_t len;
};
// Lists type and payload length of the top-level attributes in wire order. The error is checked
// after the loop, so a walk cut short by a malformed block fails the test instead of passing for a
// shorter list.
std::vector<Seen> walk(const Bytes& block) {
  std::vector<Seen> out;
  AttrReader ar(block);
  while (ar.Next()) out.push_back({ar.RawType(), ar.Payload().size()});
  EXPECT_FALSE(ar.Err()) << ar.Err().Message();
  return out;
}

// Rates are in bytes per second. A 0 for either one leaves the 32-bit rate at zero, which the
// 64-bit and refusal tests below build on.
Ptb agentPtb(uint32_t rate, uint32_t ceil) {
  Ptb p;
  p.Parms.emplace();
  p.Parms->Rate.Rate = rate;
  p.Parms->Rate.Linklayer = 1;
  p.Parms->Ceil.Rate = ceil;
  p.Parms->Ceil.Linklayer = 1;
  p.Burst = 131072;
  return p;
}

TEST_F(PtbTest, AgentBlockHoldsParmsBurstRtabCtab) {
  auto b = marshalPtb(agentPtb(12500000, 25000000));
  ASSERT_TRUE(b) << b.error().Message();
  // 4 + 160 for the parameters, 4 + 4 for the burst and 4 + 1024 for each of the two tables: 164 +
  // 8 + 1028 + 1028 = 2228. The fixed offsets used below rely on this layout.
  ASSERT_EQ(b->size(), 2228u);
  auto seen = walk(*b);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].type, 1);
  EXPECT_EQ(seen[0].len, 160u);
  EXPECT_EQ(seen[1].type, 6);
  EXPECT_EQ(seen[2].type, 2);
  EXPECT_EQ(seen[2].len, 1024u);
  EXPECT_EQ(seen[3].type, 8);
  EXPECT_EQ(seen[3].len, 1024u);
  // rates at record offsets 8 and 36, the record starting after its 4-byte header
  EXPECT_EQ(le32(*b, 4 + 8), 12500000u);
  EXPECT_EQ(le32(*b, 4 + 36), 25000000u);
  EXPECT_EQ((*b)[4 + 1], 1);  // Rate.Linklayer
  EXPECT_EQ((*b)[4 + 0], 0);  // CellLog stays as the caller set it
  EXPECT_EQ(le32(*b, 164 + 4), 131072u);
  // rate table at 12,500,000 B/s
  size_t rtab = 172 + 4;
  // The values fit cells of 8 bytes, with the time cut to whole microseconds and then to whole
  // ticks at 15.625 per microsecond. Entry 1 covers 16 bytes: 1.28 becomes 1, which gives 15.
  // Entry 3 covers 32 bytes: 2.56 becomes 2, which gives 31. Entry 255 covers 2048 bytes: 163.84
  // becomes 163, which gives 2546.
  const uint32_t first[] = {0, 15, 15, 31, 46, 46, 62, 78};
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(le32(*b, rtab + 4 * i), first[i]) << i;
  EXPECT_EQ(le32(*b, rtab + 4 * 255), 2546u);
}

TEST_F(PtbTest, SixtyFourBitRatesComeBetweenTheTables) {
  Ptb p = agentPtb(0, 0);
  p.Rate64 = 5000000000ull;
  p.Ceil64 = 6000000000ull;
  auto b = marshalPtb(p);
  ASSERT_TRUE(b) << b.error().Message();
  auto seen = walk(*b);
  std::vector<uint16_t> types;
  for (auto s : seen) types.push_back(s.type);
  // Each 64-bit rate comes directly before its table: 4 before 2, and 9 before 8.
  EXPECT_EQ(types, (std::vector<uint16_t>{1, 6, 4, 2, 9, 8}));
  // a 32-bit rate of 0 has no finite transmit time: every entry is the maximum
  AttrReader ar(*b);
  while (ar.Next()) {
    if (ar.Type() == 2 || ar.Type() == 8) {
      ByteReader r(ar.Payload());
      for (int i = 0; i < 256; ++i) {
        uint32_t v = 0;
        r.get(v);
        ASSERT_EQ(v, 0xFFFFFFFFu);
      }
    }
    if (ar.Type() == 4) {
      EXPECT_EQ(ar.Uint64(), 5000000000ull);
    }
  }
}

TEST_F(PtbTest, AppSlotsAtTheirOffsets) {
  Ptb p = agentPtb(1000, 2000);
  for (size_t n = 0; n < kPtbApps; ++n) p.Parms->Apps[n].Rate = n + 1;
  auto rec = marshalStruct(*p.Parms);
  ASSERT_TRUE(rec);
  ASSERT_EQ(rec->size(), 160u);
  // The slots start after 48 bytes: a 12-byte rate spec, 16 bytes of limit, buffer, mtu and pad, a
  // 12-byte ceiling spec and 8 bytes of limit and buffer. Each slot takes 16 bytes, so seven end
  // at 160.
  for (size_t n = 0; n < kPtbApps; ++n) EXPECT_EQ(le64(*rec, 48 + 16 * n), n + 1) << n;
}

TEST_F(PtbTest, RefusesMissingOrInconsistentRates) {
  struct Case {
    const char* name;
    std::optional<Ptb> ptb;
    // Null marks a case that must be accepted; otherwise the error must match this one both by
    // identity and by its text behind the "Ptb: " prefix.
    const errors::Error* want;
  };
  Ptb noParms;
  Ptb noRate = agentPtb(0, 2000);
  Ptb noCeil = agentPtb(1000, 0);
  Ptb ceilBelow = agentPtb(2000, 5000);
  ceilBelow.Ceil64 = 1000;  // the 64-bit ceiling wins
  Ptb zeroRate64 = agentPtb(0, 2000);
  zeroRate64.Rate64 = 0;  // present counts even when 0
  Ptb equal = agentPtb(3000, 3000);
  std::vector<Case> cases = {
      {"absent", std::nullopt, &errors::ErrMissingArgument},
      {"no parms", noParms, &errors::ErrMissingArgument},
      {"no rate", noRate, &errors::ErrInvalidArgument},
      {"no ceiling", noCeil, &errors::ErrInvalidArgument},
      {"ceiling below rate", ceilBelow, &errors::ErrInvalidArgument},
      {"zero rate64 is given", zeroRate64, nullptr},
      {"ceiling equal to rate", equal, nullptr},
  };
  for (const auto& c : cases) {
    auto b = marshalPtb(c.ptb);
    if (c.want == nullptr) {
      EXPECT_TRUE(b) << c.name << ": " << b.error().Message();
      continue;
    }
    ASSERT_FALSE(b) << c.name;
    EXPECT_TRUE(errors::Is(b.error(), *c.want)) << c.name << ": " << b.error().Message();
    EXPECT_EQ(b.error().Message(), "Ptb: " + c.want->Message()) << c.name;
  }
}

TEST_F(PtbTest, DecodesParmsRate64PadCeil64) {
  Ptb in = agentPtb(12500000, 25000000);
  in.Parms->Apps[2] = {1000, 7, 9};
  // The attributes as the kernel lays them out, written out byte by byte:
  // options 1 (the 160-byte parameters: rate spec, limit, buffer, mtu, pad,
  // ceiling spec, ceiling limit and buffer, seven slots of rate u64, buffer,
  // limit), 4 (rate64), 10 (pad), 9 (ceil64), 7 (pburst), 6 (burst).
  auto put = [](Bytes& b, uint64_t v, size_t n) {
    // bytes past the eighth are zero (a shift by 64 or more is undefined)
    for (size_t i = 0; i < n; ++i) b.push_back(i < 8 ? static_cast<uint8_t>(v >> (8 * i)) : 0);
  };
  // The length field counts header and payload but not the padding. Padding to the size of the
  // whole block works because the block starts empty and stays a multiple of 4 after each call.
  auto attr = [&](Bytes& b, uint16_t type, const Bytes& payload) {
    put(b, 4 + payload.size(), 2);
    put(b, type, 2);
    b.insert(b.end(), payload.begin(), payload.end());
    while (b.size() % 4 != 0) b.push_back(0);
  };
  Bytes parms;
  put(parms, 0x0100, 2);  // cell log 0, link layer 1 (Ethernet)
  put(parms, 0, 6);       // overhead, cell align, mpu
  put(parms, 12500000, 4);
  put(parms, 0, 16);  // limit, buffer, mtu, pad
  put(parms, 0x0100, 2);
  put(parms, 0, 6);
  put(parms, 25000000, 4);
  put(parms, 0, 8);  // ceiling limit and buffer
  for (int n = 0; n < 7; ++n) {
    put(parms, n == 2 ? 1000 : 0, 8);
    put(parms, n == 2 ? 7 : 0, 4);
    put(parms, n == 2 ? 9 : 0, 4);
  }
  ASSERT_EQ(parms.size(), 160u);
  Bytes block;
  Bytes v;
  attr(block, 1, parms);
  put(v, 5000000000ull, 8);
  attr(block, 4, v);
  attr(block, 10, {});
  // put appends, so the scratch buffer has to be emptied before the next value.
  v.clear();
  put(v, 6000000000ull, 8);
  attr(block, 9, v);
  v.clear();
  put(v, 4096, 4);
  attr(block, 7, v);
  v.clear();
  put(v, 131072, 4);
  attr(block, 6, v);
  Ptb out;
  ASSERT_FALSE(unmarshalPtb(block, out));
  EXPECT_EQ(out.Parms, in.Parms);
  EXPECT_EQ(out.Rate64, 5000000000ull);
  EXPECT_EQ(out.Ceil64, 6000000000ull);
  EXPECT_EQ(out.Pburst, 4096u);
  EXPECT_EQ(out.Burst, 131072u);
}

TEST_F(PtbTest, RoundTripThroughEncoderIgnoringTables) {
  Ptb in = agentPtb(12500000, 25000000);
  auto b = marshalPtb(in);
  ASSERT_TRUE(b);
  // the encoder's tables are refused on read, as the kernel never echoes them
  Ptb out;
  errors::Error err = unmarshalPtb(*b, out);
  ASSERT_TRUE(err);
  // These 18 characters cover the function name, the attribute type and the separators; the rest
  // would be the 1024 table bytes. Type 2 is named first because it comes before 8 in the block.
  EXPECT_EQ(err.Message().substr(0, 18), "unmarshalPtb()\t2\n\t");
  // A refused attribute does not undo the parameters decoded ahead of it.
  EXPECT_EQ(out.Parms, in.Parms);
}

TEST_F(PtbTest, DecoderRefusals) {
  Bytes table(1024, 0);
  table[0] = 1;
  auto rtab = marshalAttributes({tcOption::ByteSeq(2, table)});
  Ptb p;
  errors::Error err = unmarshalPtb(*rtab, p);
  EXPECT_EQ(err.Message(), "unmarshalPtb()\t2\n\t" + formatPayload(table));

  auto three = marshalAttributes({tcOption::Uint32(3, 0)});
  EXPECT_EQ(unmarshalPtb(*three, p).Message(), "unmarshalPtb()\t3\n\t[0 0 0 0]");

  for (uint16_t t : {5, 8, 11, 42}) {
    auto b = marshalAttributes({tcOption::Uint32(t, 1)});
    EXPECT_EQ(unmarshalPtb(*b, p).Message(), fmt::format("unmarshalPtb()\t{}\n\t[1 0 0 0]", t));
  }
}

TEST_F(PtbTest, ShortParmsAndWrongWidthsAreErrors) {
  Ptb p;
  // One byte less than the 160-byte record.
  auto shortParms = marshalAttributes({tcOption::ByteSeq(1, Bytes(159, 0))});
  errors::Error err = unmarshalPtb(*shortParms, p);
  EXPECT_TRUE(errors::Is(err, ErrUnexpectedEndOfData)) << err.Message();
  EXPECT_TRUE(p.Parms.has_value());  // set anyway

  // Attribute 4 holds a 64-bit rate, so a 4-byte payload must not be accepted as a small one.
  auto wrongWidth = marshalAttributes({tcOption::Uint32(4, 7)});
  Ptb q;
  err = unmarshalPtb(*wrongWidth, q);
  EXPECT_TRUE(err);

  // both errors are reported, joined
  auto both = marshalAttributes({tcOption::ByteSeq(1, Bytes(10, 0)), tcOption::Uint32(9, 7)});
  Ptb r;
  err = unmarshalPtb(*both, r);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find('\n'), std::string::npos) << err.Message();
}

TEST(PtbXStats, Is240BytesWithAppCounters) {
  Bytes raw(240, 0);
  // The record is a 16-byte head and seven slots of 32 bytes: 16 + 7 * 32 = 240. Slot 2 starts at
  // 80, so its drops lie at 108 and its bytes at 88.
  raw[16 + 2 * 32 + 28] = 10;   // Apps[2].Drops
  raw[16 + 2 * 32 + 8] = 0x34;  // Apps[2].Bytes
  PtbXStats x;
  ASSERT_FALSE(unmarshalStruct(raw, x));
  EXPECT_EQ(x.Apps[2].Drops, 10u);
  EXPECT_EQ(x.Apps[2].Bytes, 0x34u);
  raw.pop_back();
  EXPECT_TRUE(errors::Is(unmarshalStruct(raw, x), ErrUnexpectedEndOfData));
}

}  // namespace
}  // namespace tc
