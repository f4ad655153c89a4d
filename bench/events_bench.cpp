// The daemon between ticks, as a whole process (the test build, so that the
// event sources can be switched off for the comparison: "ticks" is the
// daemon with its tick and signals alone, "events" the daemon as shipped).
// Both run in one process here, on a namespace that plays the host, with
// their real 60-second tick.
//   - reaction: from a change (a root deleted by hand, a line deleted and
//     made again, a request renamed into place) to the line shaped again;
//     without events the wait is for the next tick or the 15-minute
//     refresh, so it is cut at kCut and reported as that;
//   - idle CPU: time on a CPU of the idle daemon, per minute, once it has
//     run for a while;
//   - private memory after start and after 1,000 events (500 flaps of a
//     link that is no line, 500 renames of the request).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/e2e.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr auto kCut = 5s;

bool shaped(const support::TestNetns& ns, const std::string& dev, const std::string& rate) {
  std::string root = ns.Exec({"tc", "qdisc", "show", "dev", dev, "root"}).out;
  return root.find("tbf ffee:") != std::string::npos && root.find("rate " + rate) != std::string::npos;
}

double waitShaped(const support::TestNetns& ns, const std::string& dev, const std::string& rate,
                  Clock::time_point since) {
  while (Clock::now() - since < kCut) {
    if (shaped(ns, dev, rate)) return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
    std::this_thread::sleep_for(2ms);
  }
  return std::chrono::duration<double, std::milli>(kCut).count();
}

// Time on a CPU of pid's main thread, in milliseconds, to the nanosecond
// (the clock ticks of /proc/<pid>/stat are 10 ms: too coarse for an idle
// daemon). The idle daemon has no other thread.
double cpuMillis(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/schedstat");
  unsigned long long ns = 0;
  f >> ns;
  return static_cast<double>(ns) / 1e6;
}

// Private_Dirty of pid, in KiB: the memory it made its own (clean private
// pages are file pages no other process happens to map at the moment).
double privateKiB(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  double total = 0, v = 0;
  std::string unit;
  while (f >> key) {
    if (key == "Private_Dirty:") {
      f >> v >> unit;
      total += v;
    }
  }
  return total;
}

struct Agent {
  explicit Agent(bool events) : agent(QOS_BINARY, ns) {
    ok = agent.Ok() && ns.AddVeth("wa", "wb") && agent.WriteDialStatus({{"wa", 1}}) &&
         agent.WriteRequest(support::RequestDocument({{{"1"}, 100, 40}}, {}));
    std::vector<std::string> env;
    if (!events) env.push_back("QOS_TEST_NO_WATCH=1");
    ok = ok && agent.Start({"-level", "info"}, env);
    auto t = Clock::now();
    while (ok && !shaped(ns, "wa", "100Mbit") && Clock::now() - t < 10s) std::this_thread::sleep_for(10ms);
    ok = ok && shaped(ns, "wa", "100Mbit");
    std::this_thread::sleep_for(500ms);
  }
  pid_t Pid() { return agent.Daemon().Pid(); }
  support::TestNetns ns{"qb"};
  support::E2eAgent agent;
  bool ok = false;
};

void BM_Reaction(benchmark::State& state) {
  bool events = state.range(0) != 0;
  Agent a(events);
  if (!a.ok) {
    state.SkipWithError("the daemon did not shape its line");
    return;
  }
  double root = 0, line = 0, request = 0;
  int n = 0;
  std::string rate = "100Mbit";
  for (auto _ : state) {
    auto t = Clock::now();
    a.ns.Exec({"tc", "qdisc", "del", "dev", "wa", "root"});
    root += waitShaped(a.ns, "wa", rate, t);
    a.ns.Exec({"ip", "link", "del", "wa"});
    std::this_thread::sleep_for(300ms);
    t = Clock::now();
    (void)a.ns.AddVeth("wa", "wb");
    line += waitShaped(a.ns, "wa", rate, t);
    t = Clock::now();
    rate = n % 2 ? "100Mbit" : "80Mbit";
    (void)a.agent.WriteRequest(support::RequestDocument({{{"1"}, n % 2 ? 100u : 80u, 40}}, {}));
    request += waitShaped(a.ns, "wa", rate, t);
    // without events the rename is seen by a tick only: wait for it once, so
    // that the next round starts from the request just written
    if (!shaped(a.ns, "wa", rate)) {
      for (auto until = Clock::now() + 65s; Clock::now() < until && !shaped(a.ns, "wa", rate);)
        std::this_thread::sleep_for(50ms);
    }
    ++n;
    std::this_thread::sleep_for(300ms);
  }
  state.counters["root_deleted_ms"] = root / n;
  state.counters["line_made_again_ms"] = line / n;
  state.counters["request_renamed_ms"] = request / n;
  state.SetLabel(events ? "events" : "ticks (cut at 5 s)");
}
BENCHMARK(BM_Reaction)->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IdleAndMemory(benchmark::State& state) {
  bool events = state.range(0) != 0;
  Agent a(events);
  if (!a.ok) {
    state.SkipWithError("the daemon did not shape its line");
    return;
  }
  double cpuPerMinute = 0, memStart = 0, memAfter = 0;
  for (auto _ : state) {
    // past the Engine's reconnect ramp (there is no Engine here: its delay
    // grows to 30 s), as a daemon that has run for a while
    std::this_thread::sleep_for(35s);
    double c0 = cpuMillis(a.Pid());
    auto t0 = Clock::now();
    std::this_thread::sleep_for(20s);
    double minutes = std::chrono::duration<double>(Clock::now() - t0).count() / 60;
    cpuPerMinute = (cpuMillis(a.Pid()) - c0) / minutes;
    memStart = privateKiB(a.Pid());
    (void)a.ns.AddVeth("xa", "xb");
    for (int i = 0; i < 500; ++i) {
      a.ns.Exec({"ip", "link", "set", "xa", i % 2 ? "up" : "down"});
      (void)a.agent.WriteRequest(support::RequestDocument({{{"1"}, 100, 40}}, {}));
    }
    std::this_thread::sleep_for(2s);
    memAfter = privateKiB(a.Pid());
  }
  state.counters["idle_cpu_ms_per_min"] = cpuPerMinute;
  state.counters["private_kib_start"] = memStart;
  state.counters["private_kib_after_1000_events"] = memAfter;
  state.SetLabel(events ? "events" : "ticks");
}
BENCHMARK(BM_IdleAndMemory)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
