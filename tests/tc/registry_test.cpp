#include "tc/registry.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tc/record_traits.h"
#include "tc/tc.h"

namespace tc {
namespace {

template <class K>
void expectUniqueNames(std::span<const K> kinds, const char* family) {
  std::set<std::string_view> seen;
  for (const auto& k : kinds) {
    EXPECT_FALSE(k.Name.empty()) << family;
    EXPECT_TRUE(seen.insert(k.Name).second) << family << ": duplicate kind " << k.Name;
  }
}

TEST(Registry, NamesAreUniqueInEveryFamily) {
  expectUniqueNames(qdiscKinds(), "qdisc");
  expectUniqueNames(filterKinds(), "filter");
  expectUniqueNames(xstatsKinds(), "xstats");
  expectUniqueNames(actionKinds(), "action");
  expectUniqueNames(ematchKinds(), "ematch");
}

TEST(Registry, QdiscAndFilterKindsDoNotOverlap) {
  for (const auto& k : qdiscKinds()) EXPECT_EQ(findFilterKind(k.Name), nullptr) << k.Name;
}

TEST(Registry, EmatchKindNumbersAreUnique) {
  std::set<uint16_t> seen;
  for (const auto& k : ematchKinds()) EXPECT_TRUE(seen.insert(k.Kind).second) << k.Name;
}

// The number of kind records an attribute holds.
int membersSet(const Attribute& a) {
  int n = 0;
  detail::forEachMember(a, [&](std::string_view name, const auto&) { n += name == "Kind" ? 0 : 1; });
  return n;
}

// A kind's line names one member for its decoder: decoding any payload,
// even one it refuses, sets that member and no other (a kind sent without
// options may have none).
TEST(Registry, EveryDecoderFillsOneMember) {
  for (auto kinds : {qdiscKinds(), filterKinds()}) {
    for (const auto& k : kinds) {
      if (k.Decode == nullptr) continue;
      Attribute a;
      (void)k.Decode(ByteView(), a);
      EXPECT_LE(membersSet(a), 1) << k.Name;
      if (!k.NoOptions) {
        EXPECT_EQ(membersSet(a), 1) << k.Name;
      }
    }
  }
}

}  // namespace
}  // namespace tc
