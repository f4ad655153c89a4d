// The JSON writer of tcdump: numbers at every digit boundary and both signs,
// and texts that need escaping.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "tc/tc.h"
#include "tc/tcdump.h"

namespace tc {
namespace {

// Header fields are 32-bit, the byte counter of the statistics 64-bit.
TEST(DumpJSON, NumbersAtEveryDigitBoundary) {
  std::vector<uint64_t> values = {0, 1, 9, std::numeric_limits<uint32_t>::max(),
                                  std::numeric_limits<uint64_t>::max()};
  for (uint64_t p = 10; p <= 10000000000000000000ULL; p *= 10) {
    values.push_back(p - 1);
    values.push_back(p);
    values.push_back(p + 1);
    // The largest 64-bit value is about 1.8 * 10^19, so multiplying 10^19 by ten would wrap to a
    // smaller number. The loop condition would accept that number, hence the break before the
    // step.
    if (p > std::numeric_limits<uint64_t>::max() / 10) break;
  }
  for (uint64_t v : values) {
    Object o;
    o.Kind = "htb";
    // The cast keeps the low 32 bits: 10000000000 becomes 1410065408 here and stays whole in
    // Bytes.
    o.Handle = static_cast<uint32_t>(v);
    o.Stats2.emplace().Bytes = v;
    std::string json = DumpJSON(o);
    // The comma closes the match; without it a search for 1 would also succeed on 10.
    EXPECT_NE(json.find("\"Handle\":" + std::to_string(static_cast<uint32_t>(v)) + ","), std::string::npos)
        << json;
    EXPECT_NE(json.find("\"Stats2\":{\"Bytes\":" + std::to_string(v) + ","), std::string::npos) << json;
  }
}

TEST(DumpJSON, TextsAreEscaped) {
  Object o;
  o.Kind = "a\"b\\c\n\t\x01\xff";
  EXPECT_EQ(DumpJSON(o),
            R"({"Family":0,"IfIndex":0,"Handle":0,"Parent":0,"Info":0,"Kind":"a\"b\\c\n\t\u0001\u00ff"})");
}

TEST(DumpJSON, SignedMembersOfAnObject) {
  Object o;
  o.Kind = "cbs";
  CbsOpt& p = o.Cbs.emplace().Parms.emplace();
  // This value has no positive counterpart in 32 bits, so a writer that negates first and then
  // prints digits would fail on it.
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
