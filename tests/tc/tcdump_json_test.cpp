// The JSON writer of tcdump: numbers at every digit boundary and both signs,
// checked against the standard library's decimal form.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "tc/tc.h"
#include "tc/tcdump.h"

namespace tc {
namespace {

TEST(JSONBuffer, UnsignedNumbersAtEveryDigitBoundary) {
  std::vector<uint64_t> values = {0, 1, 9, std::numeric_limits<uint32_t>::max(),
                                  std::numeric_limits<uint64_t>::max()};
  for (uint64_t p = 10; p <= 10000000000000000000ULL; p *= 10) {
    values.push_back(p - 1);
    values.push_back(p);
    values.push_back(p + 1);
    if (p > std::numeric_limits<uint64_t>::max() / 10) break;
  }
  for (uint64_t v : values) {
    JSONBuffer out;
    out.PutUnsigned(v);
    EXPECT_EQ(out.View(), std::to_string(v));
    // a member's name and its number in one piece
    static constexpr char kName[JSONBuffer::kWide] = ",\"Handle\":";
    JSONBuffer named;
    named.PutShortThenUnsigned(kName, 10, v);
    EXPECT_EQ(named.View(), ",\"Handle\":" + std::to_string(v));
  }
  // many numbers in a row cross the buffer's first growth
  JSONBuffer out;
  std::string want;
  for (uint64_t v = 0; v < 3000; ++v) {
    out.PutUnsigned(v * 7919);
    out += ',';
    want += std::to_string(v * 7919) + ",";
  }
  EXPECT_EQ(out.View(), want);
}

// 32-bit values take digits from a fixed-point fraction, one constant per
// range of lengths: a spread of values over every range.
TEST(JSONBuffer, ThirtyTwoBitValuesAcrossTheRange) {
  JSONBuffer out;
  std::string want;
  uint32_t v = 1;
  for (int i = 0; i < 200000; ++i) {
    v = v * 1664525u + 1013904223u;  // a plain congruential walk over all 32 bits
    uint32_t w = v >> (i % 32);      // and over every length
    out.PutUnsigned(w);
    out += ',';
    want += std::to_string(w) + ",";
  }
  EXPECT_EQ(out.View(), want);
}

// Past 64 KiB the buffer lives in a mapping of its own: growing into one,
// and from one into a larger one, keeps every byte; so does a reserve.
TEST(JSONBuffer, GrowsIntoLargeBlocksKeepingItsContent) {
  JSONBuffer out;
  std::string want;
  for (uint64_t v = 0; want.size() < 300 * 1024; ++v) {
    out.PutUnsigned(v);
    out += std::string_view(",\n");
    want += std::to_string(v) + ",\n";
  }
  EXPECT_EQ(out.View(), want);
  out.Reserve(1024 * 1024);
  EXPECT_EQ(out.View(), want);
  out.Clear();
  out += std::string_view("[]");
  EXPECT_EQ(out.View(), "[]");
}

TEST(JSONBuffer, SignedMembersOfAnObject) {
  Object o;
  o.Kind = "cbs";
  CbsOpt& p = o.Cbs.emplace().Parms.emplace();
  p.HiCredit = std::numeric_limits<int32_t>::min();
  p.LoCredit = -1;
  p.IdleSlope = std::numeric_limits<int32_t>::max();
  p.SendSlope = 0;
  std::string json = DumpJSON(o);
  EXPECT_NE(json.find("\"HiCredit\":-2147483648,\"LoCredit\":-1,\"IdleSlope\":2147483647,\"SendSlope\":0"),
            std::string::npos)
      << json;
}

}  // namespace
}  // namespace tc
