// tcdump as a whole process beside a bare libmnl program doing the same
// dump and attribute walk (bare/bare_tc_dump.c), and beside tc: the
// queueing disciplines of a namespace of 1,001 interfaces with 500 tbf roots,
// and 10,000 u32 filters on one interface. Every program starts inside the
// namespace the way `ip netns exec` does it (setns, then exec), so the peak
// memory reported is the program's own.
//
//   tcdump_ms, bare_ms, tc_ms   median wall times
//   ratio / tc_ratio            tcdump_ms / bare_ms, tcdump_ms / tc_ms
//   base_ms / base_tc_ratio     with TCDUMP_BASELINE_BINARY naming another
//                               build of tcdump (an older one, for a
//                               before/after figure): its median, timed in
//                               the same rounds, and over tc_ms
//
// BM_CxxRuntimeStart times the least C++ program (bare/cxx_start.cpp) with
// the shared runtime and with the runtime linked in, beside tc on the
// queueing disciplines:
//   shared_ms, static_ms, tc_ms  median wall times
//   runtime_tc_share             (shared_ms - static_ms) / tc_ms: the part
//                                of tc's time that loading libstdc++.so
//                                alone costs a C++ program
//   (ratio and tc_ratio there: shared_ms over static_ms and over tc_ms)
//
// Needs root; without it the benchmark is skipped.

#include <benchmark/benchmark.h>

#include "process_run.h"
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#if !defined(TCDUMP_BINARY) || !defined(CXX_SHARED_BINARY)
#error "TCDUMP_BINARY, BARE_BINARY and CXX_*_BINARY name the programs compared"
#endif

namespace {

using bench::run;
using bench::RunResult;

bool sh(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

struct Fixture {
  std::string name = "qtcdumpbench" + std::to_string(getpid());
  bool made = false;
  bool ok = false;
  int filterIfIndex = 0;

  Fixture() {
    if (geteuid() != 0 || !sh("ip netns add " + name)) return;
    made = true;
    std::string links = "/tmp/" + name + ".ip";
    std::string tcs = "/tmp/" + name + ".tc";
    {
      std::ofstream l(links);
      std::ofstream t(tcs);
      for (int i = 0; i < 500; ++i) {
        l << "link add b" << i << "a type veth peer name b" << i << "b\n";
        t << "qdisc add dev b" << i << (i % 2 ? "a" : "b") << " root handle ffee: tbf rate " << (i + 1)
          << "mbit burst 15k limit 30k\n";
      }
      t << "qdisc add dev b0a root handle ffee: htb\n";
      for (int i = 0; i < 10000; ++i) {
        t << "filter add dev b0a parent ffee: prio " << 1 + i / 1000 << " protocol ip u32 match ip dst 10."
          << (i >> 16) << "." << ((i >> 8) & 255) << "." << (i & 255) << "/32 match ip dport " << 1 + i
          << " 0xffff flowid ffee:1\n";
      }
    }
    ok = sh("ip -n " + name + " -batch " + links + " >/dev/null") &&
         sh("ip netns exec " + name + " tc -batch " + tcs + " >/dev/null");
    std::remove(links.c_str());
    std::remove(tcs.c_str());
    std::FILE* p = popen(("ip netns exec " + name + " cat /sys/class/net/b0a/ifindex").c_str(), "r");
    if (p != nullptr) {
      if (std::fscanf(p, "%d", &filterIfIndex) != 1) ok = false;
      pclose(p);
    }
  }
  ~Fixture() {
    if (made) sh("ip netns del " + name);
  }
  std::string path() const { return "/var/run/netns/" + name; }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

std::string tcPath() {
  for (const char* p : {"/usr/sbin/tc", "/sbin/tc", "/usr/bin/tc"}) {
    if (access(p, X_OK) == 0) return p;
  }
  return "tc";
}

// Runs each program once per iteration, interleaved, and reports the median
// wall time (this VM's timings have long tails: a mean over a few runs moves
// by a third from one run to the next) and the largest peak memory of each.
// programs are tcdump, bare and tc, in that order; the baseline tcdump, when
// named, runs last with tcdump's arguments.
void compare(benchmark::State& state, std::vector<std::vector<std::string>> programs,
             std::vector<std::string> names, bool withBaseline = true) {
  const char* baseline = withBaseline ? std::getenv("TCDUMP_BASELINE_BINARY") : nullptr;
  if (baseline != nullptr) {
    std::vector<std::string> args = programs[0];
    args[0] = baseline;
    programs.push_back(args);
    names.push_back("base");
  }
  Fixture& f = fixture();
  if (!f.ok) return state.SkipWithError("no kernel fixture (needs root)");
  std::vector<std::vector<double>> ms(programs.size());
  std::vector<long> peak(programs.size(), 0);
  // One untimed round first: the programs' pages come into the page cache,
  // and the kernel finishes the work the fixture's thousand new interfaces
  // left it, which otherwise lands on the first runs.
  for (const auto& p : programs) (void)run(p, f.path());
  for (auto _ : state) {
    for (size_t i = 0; i < programs.size(); ++i) {
      RunResult r = run(programs[i], f.path());
      if (!r.ok) return state.SkipWithError(("program failed: " + programs[i][0]).c_str());
      ms[i].push_back(r.ms);
      peak[i] = std::max(peak[i], r.peakKib);
    }
  }
  std::vector<double> median(programs.size(), 0);
  for (size_t i = 0; i < programs.size(); ++i) {
    std::sort(ms[i].begin(), ms[i].end());
    median[i] = ms[i][ms[i].size() / 2];
    state.counters[names[i] + "_ms"] = median[i];
    state.counters[names[i] + "_peak_kib"] = static_cast<double>(peak[i]);
  }
  state.counters["ratio"] = median[0] / median[1];     // tcdump / bare
  state.counters["tc_ratio"] = median[0] / median[2];  // tcdump / tc
  if (programs.size() > 3) state.counters["base_tc_ratio"] = median[3] / median[2];
}

void BM_QdiscDumpProcess(benchmark::State& state) {
  compare(state, {{TCDUMP_BINARY, "qdisc"}, {BARE_BINARY, "qdisc"}, {tcPath(), "-s", "qdisc", "show"}},
          {"tcdump", "bare", "tc"});
}
BENCHMARK(BM_QdiscDumpProcess)->Iterations(61)->Unit(benchmark::kMillisecond);

void BM_FilterDumpProcess(benchmark::State& state) {
  Fixture& f = fixture();
  compare(state,
          {{TCDUMP_BINARY, "filter", "b0a"},
           {BARE_BINARY, "filter", std::to_string(f.filterIfIndex)},
           {tcPath(), "-s", "filter", "show", "dev", "b0a"}},
          {"tcdump", "bare", "tc"});
}
BENCHMARK(BM_FilterDumpProcess)->Iterations(31)->Unit(benchmark::kMillisecond);

void BM_CxxRuntimeStart(benchmark::State& state) {
  compare(state, {{CXX_SHARED_BINARY}, {CXX_STATIC_BINARY}, {tcPath(), "-s", "qdisc", "show"}},
          {"shared", "static", "tc"}, false);
  if (state.counters.count("tc_ms") == 0) return;
  state.counters["runtime_tc_share"] =
      (state.counters["shared_ms"] - state.counters["static_ms"]) / state.counters["tc_ms"];
}
BENCHMARK(BM_CxxRuntimeStart)->Iterations(61)->Unit(benchmark::kMillisecond);

}  // namespace
