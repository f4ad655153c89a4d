// tcdump against the real kernel: its JSON holds what `tc -j` reports for
// the same line, and its command line fails cleanly.

#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "support/support.h"

namespace {

using json = nlohmann::json;

// Holds an htb tree with a u32 filter on qd0 and a tbf root on qd1. The tests read this setup
// through tcdump with dump() and through tc with tcJson(), then compare the two answers or check
// them against the numbers given to tc here.
class Tcdump : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ns_.AddVeth("qd0", "qd1"));
    // The order matters: the classes need qdisc 1: to exist, and the filter comes after both class
    // 1:10 and the peer device it redirects to.
    for (const auto& cmd : std::vector<std::vector<std::string>>{
             {"tc", "qdisc", "add", "dev", "qd0", "root", "handle", "1:", "htb", "default", "20"},
             {"tc", "class", "add", "dev", "qd0", "parent", "1:", "classid", "1:10", "htb", "rate", "10mbit",
              "ceil", "20mbit"},
             {"tc", "class", "add", "dev", "qd0", "parent", "1:", "classid", "1:20", "htb", "rate", "5mbit"},
             {"tc",       "filter", "add",    "dev",    "qd0",      "parent", "1:", "prio",   "3",
              "protocol", "ip",     "u32",    "match",  "ip",       "dport",  "22", "0xffff", "flowid",
              "1:10",     "action", "mirred", "egress", "redirect", "dev",    "qd1"},
             {"tc", "qdisc", "add", "dev", "qd1", "root", "tbf", "rate", "1mbit", "burst", "10k", "limit",
              "30k"}}) {
      auto r = ns_.Exec(cmd);
      ASSERT_EQ(r.status, 0) << r.err;
    }
  }

  // tcdump run inside the namespace (through -netns) and parsed.
  json dump(const std::vector<std::string>& args) {
    // tcdump is started outside the namespace and finds it by PID, so this goes through
    // support::Run, whereas tcJson() starts tc inside with ns_.Exec.
    std::vector<std::string> argv{TCDUMP_BINARY, "-netns", std::to_string(ns_.Pid())};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = support::Run(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    // The false turns exceptions off: malformed output gives a discarded value, which fails the
    // array check below with the raw text shown.
    json j = json::parse(r.out, nullptr, false);
    EXPECT_TRUE(j.is_array()) << r.out;
    return j;
  }
  json tcJson(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"tc", "-j"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = ns_.Exec(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return json::parse(r.out, nullptr, false);
  }

  support::TestNetns ns_{"qtd"};
};

// tc's handle text: "8027:" or "1:10", in hex.
std::string handleText(uint32_t h) {
  char buf[32];
  // The upper 16 bits are the major number and the lower 16 the minor, which is dropped when zero:
  // 0x80270000 gives "8027:" and 0x00010010 gives "1:10".
  if ((h & 0xFFFF) == 0) {
    std::snprintf(buf, sizeof buf, "%x:", h >> 16);
  } else {
    std::snprintf(buf, sizeof buf, "%x:%x", h >> 16, h & 0xFFFF);
  }
  return buf;
}

TEST_F(Tcdump, QdiscsMatchTc) {
  json mine = dump({"qdisc"});
  json theirs = tcJson({"qdisc", "show"});
  ASSERT_TRUE(theirs.is_array());
  ASSERT_EQ(mine.size(), theirs.size()) << mine.dump() << "\n" << theirs.dump();
  for (const auto& t : theirs) {
    // Entries are paired by kind and handle, so the two programs may list them in different
    // orders. The pointer refers into mine, which must stay unchanged while it is used.
    const json* m = nullptr;
    for (const auto& o : mine) {
      if (o["Kind"] == t["kind"] && handleText(o["Handle"].get<uint32_t>()) == t["handle"].get<std::string>())
        m = &o;
    }
    ASSERT_NE(m, nullptr) << t.dump();
    // A parent of all ones marks a root qdisc. A missing "root" key in tc's output counts as
    // false.
    EXPECT_EQ((*m)["Parent"].get<uint32_t>() == 0xFFFFFFFF, t.value("root", false)) << t.dump();
    if (t["kind"] == "htb") {
      EXPECT_EQ((*m)["Htb"]["DirectQlen"], t["options"]["direct_qlen"]);
      // tc reads class numbers as hex, so "default 20" in SetUp is 0x20 and names class 1:20.
      EXPECT_EQ((*m)["Htb"]["Init"]["Defcls"], 0x20);
    }
    if (t["kind"] == "tbf") {
      // tc takes "30k" as 30 * 1024 bytes, but "1mbit" as 1000000 bits, which is 125000 bytes per
      // second.
      EXPECT_EQ((*m)["Tbf"]["Parms"]["Limit"], 30 * 1024);
      EXPECT_EQ((*m)["Tbf"]["Parms"]["Rate"]["Rate"], 125000);
    }
  }
}

TEST_F(Tcdump, ClassesAndFiltersOfOneLine) {
  json classes = dump({"class", "qd0"});
  ASSERT_EQ(classes.size(), 2u) << classes.dump();
  for (const auto& c : classes) {
    EXPECT_EQ(c["Kind"], "htb");
    ASSERT_TRUE(c.contains("Htb")) << c.dump();
    uint32_t minor = c["Handle"].get<uint32_t>() & 0xFFFF;
    uint64_t rate = c["Htb"]["Parms"]["Rate"]["Rate"].get<uint64_t>();
    // Rates are in bytes per second: 10mbit is 1250000 for class 1:10 and 5mbit is 625000 for
    // class 1:20.
    EXPECT_EQ(rate, minor == 0x10 ? 1250000u : 625000u) << c.dump();
    EXPECT_TRUE(c.contains("Stats2"));
  }
  json filters = dump({"filter", "qd0"});
  json theirs = tcJson({"filter", "show", "dev", "qd0"});
  ASSERT_EQ(filters.size(), theirs.size()) << filters.dump();
  // One u32 filter shows up as several objects, because the kernel also dumps the hash table that
  // holds it. Only the object with the match carries actions, hence the count of one at the end.
  int withActions = 0;
  for (const auto& f : filters) {
    EXPECT_EQ(f["Kind"], "u32");
    // Info packs the priority into its upper 16 bits, here the "prio 3" of SetUp, and the protocol
    // into the lower ones.
    EXPECT_EQ(f["Info"].get<uint32_t>() >> 16, 3u);
    if (f.contains("U32") && f["U32"].contains("Actions")) {
      ++withActions;
      const json& u = f["U32"];
      // The flowid 1:10 is packed as (1 << 16) | 0x10.
      EXPECT_EQ(u["ClassID"], 0x10010);
      EXPECT_EQ(u["Sel"]["Keys"].size(), 1u);
      EXPECT_EQ(u["Actions"][0]["Kind"], "mirred");
      EXPECT_EQ(u["Actions"][0]["Mirred"]["Parms"]["IfIndex"], ns_.IfIndex("qd1"));
    }
  }
  EXPECT_EQ(withActions, 1) << filters.dump();
}

// Status 2 answers a command line that is refused as written, status 1 a well-formed request that
// fails when carried out.
TEST(TcdumpCommandLine, FailuresAreReportedWithTheirExitStatus) {
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{}, 2},
      {{"qdiscs"}, 2},
      {{"class"}, 2},                        // a class dump needs the line
      {{"-netns", "12x", "qdisc"}, 2},       // not a PID
      {{"-netns", "0", "qdisc"}, 2},         // not a PID either
      {{"-netns", "99999999", "qdisc"}, 1},  // no such process
      {{"filter", "no-such-line0"}, 1},      // no such interface
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{TCDUMP_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = support::Run(argv);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args) << r.err;
    // A failed run must leave standard output empty, so that a reader of the JSON never gets part
    // of an answer; the reason goes to standard error.
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_FALSE(r.err.empty());
  }
}

// Output that cannot be written is a failure too.
TEST(TcdumpCommandLine, UnwritableOutputExitsOne) {
  // Writes to /dev/full fail with ENOSPC. The shell is needed for the redirection and passes on
  // the exit status of tcdump.
  auto r = support::Run({"sh", "-c", std::string(TCDUMP_BINARY) + " qdisc > /dev/full"});
  EXPECT_EQ(r.status, 1) << r.err;
}

}  // namespace
