#include "tc/registry.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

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

TEST(Registry, CoversTheKindsOfTheDispatch) {
  for (const char* name :
       {"ptb",    "tbf",      "fq",  "sfb",   "qfq",   "red",   "pie",        "cbq",   "cbs",    "atm",
        "drr",    "hhf",      "htb", "cake",  "hfsc",  "choke", "netem",      "codel", "taprio", "mqprio",
        "dsmark", "fq_codel", "sfq", "pfifo", "bfifo", "prio",  "pfifo_fast", "plug",  "clsact", "ingress"}) {
    EXPECT_NE(findQdiscKind(name), nullptr) << name;
  }
  for (const char* name :
       {"fw", "cgroup", "basic", "u32", "bpf", "rsvp", "flow", "route4", "flower", "tcindex", "matchall"}) {
    EXPECT_NE(findFilterKind(name), nullptr) << name;
  }
  EXPECT_EQ(actionKinds().size(), 19u);
}

}  // namespace
}  // namespace tc
