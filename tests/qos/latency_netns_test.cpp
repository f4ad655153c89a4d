// Latency under load with real traffic: a line shaped by `qos -set` in the
// default compatible mode, at 10 Mbit/s over a 20 ms round trip, keeps its
// round trip under a 4-stream TCP upload close to idle and still carries
// the upload. Runs scripts/latency.sh; needs fq_codel, netem and iperf3 (the
// stock-kernel guest has them; this machine's kernel lacks fq_codel).
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "support/support.h"

namespace {

std::map<std::string, std::string> fields(const std::string& line) {
  std::map<std::string, std::string> out;
  std::istringstream in(line);
  for (std::string kv; in >> kv;) {
    auto eq = kv.find('=');
    if (eq != std::string::npos) out[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  return out;
}

TEST(Latency, TheTbfModeKeepsTheRoundTripUnderLoadCloseToIdle) {
  for (const char* kind : {"fq_codel", "netem"}) {
    if (!support::KernelHasQdisc(kind)) GTEST_SKIP() << "the kernel has no " << kind;
  }
  if (support::Run({"iperf3", "--version"}).status != 0) GTEST_SKIP() << "no iperf3";
  auto r = support::Run({"bash", std::string(QOS_SOURCE_DIR) + "/scripts/latency.sh", "--qos", QOS_BINARY,
                         "--probe", UDP_ECHO_BINARY, "--modes", "tbf", "--ceils", "10", "--rtt", "20", "--time",
                         "15", "--raw"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::cout << r.out;
  auto f = fields(r.out);
  ASSERT_TRUE(f.count("idle_ms") && f.count("loaded_ms") && f.count("goodput_mbit")) << r.out;
  double idle = std::stod(f["idle_ms"]), loaded = std::stod(f["loaded_ms"]);
  double goodput = std::stod(f["goodput_mbit"]);
  // wide margins: the guest is emulated
  EXPECT_GT(idle, 0) << r.out;
  EXPECT_LE(loaded - idle, 10.0) << r.out;
  EXPECT_GE(goodput, 8.5) << r.out;
}

}  // namespace
