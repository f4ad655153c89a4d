// `qos -list` over a namespace of 500 lines, each with an htb root, three
// classes and two u32 classifiers, beside the three tc programs that print
// the same (qdiscs with statistics, the classes and the classifiers of every
// line), whole process against whole processes. Every program is started
// inside the namespace the way `ip netns exec` does it (setns, then exec), so
// the peak memory reported is the program's own. The far ends of the lines
// live in a second namespace: the listed one holds the 500 lines and lo, and
// both sides list the same interfaces.
//
//   list_ms / tc_ms       wall time of qos -list / of the three tc programs
//   ratio                 list_ms / tc_ms
//   list_peak_kib         qos -list's peak resident memory
//   netns_ms / netns_peak_kib   qos -list -netns PID run from outside
//   base_ms / base_ratio  with QOS_BASELINE_BINARY naming another build of
//                         qos (an older one, for a before/after figure):
//                         its -list, timed in the same rounds
//
// BM_OneLineOf10000Filters: `qos -list -line b0a` on a line with an htb root
// and 10,000 u32 classifiers, beside the three tc programs that print the
// same (tc -s qdisc show, tc -s class show dev b0a, tc filter show dev b0a)
// and beside `tcdump filter b0a`, which streams the same dump. Medians of
// interleaved rounds, wall and CPU time:
//   list_ms, list_cpu_ms, tc_ms, tc_cpu_ms, ratio (list/tc), cpu_ratio
//   list_peak_kib, tcdump_peak_kib, tc_peak_kib
//   base_* with QOS_BASELINE_BINARY, as above
//
// Needs root; without it the benchmark is skipped.

#include <benchmark/benchmark.h>

#include "process_run.h"
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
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

#if !defined(QOS_BINARY) || !defined(TCDUMP_BINARY)
#error "QOS_BINARY and TCDUMP_BINARY name the built qos and tcdump executables"
#endif

namespace {

constexpr int kLines = 500;

using bench::run;
using bench::RunResult;

bool sh(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

class ListFixture {
 public:
  ListFixture()
      : name_("qoslistbench" + std::to_string(getpid())),
        peerName_("qoslistpeer" + std::to_string(getpid())) {
    if (geteuid() != 0) return;
    if (!sh("ip netns add " + name_)) return;
    made_ = true;
    if (!sh("ip netns add " + peerName_)) return;
    peerMade_ = true;
    std::string links = "/tmp/" + name_ + ".ip";
    std::string tcs = "/tmp/" + name_ + ".tc";
    {
      std::ofstream l(links);
      std::ofstream t(tcs);
      for (int i = 0; i < kLines; ++i) {
        std::string dev = "bl" + std::to_string(i);
        l << "link add " << dev << " type veth peer name bp" << i << " netns " << peerName_ << "\n";
        l << "link set " << dev << " up\n";
        names_.push_back(dev);
        t << "qdisc add dev " << dev << " root handle 1: htb default 30\n";
        t << "class add dev " << dev << " parent 1: classid 1:1 htb rate 100mbit\n";
        for (int c = 1; c <= 3; ++c) {
          t << "class add dev " << dev << " parent 1:1 classid 1:" << c * 10 << " htb rate " << 10 * c
            << "mbit ceil 100mbit prio " << c - 1 << "\n";
        }
        t << "filter add dev " << dev
          << " parent 1: prio 1 protocol ip u32 match ip dport 22 0xffff flowid 1:10\n";
        t << "filter add dev " << dev << " parent 1: prio 2 protocol ip u32 match ip dst 10.0." << i / 250
          << "." << i % 250 << "/32 flowid 1:20\n";
      }
    }
    ready_ = sh("ip -n " + name_ + " -batch " + links + " >/dev/null") &&
             sh("ip netns exec " + name_ + " tc -batch " + tcs + " >/dev/null");
    std::remove(links.c_str());
    std::remove(tcs.c_str());
    // The batch files of the tc listing programs.
    classBatch_ = "/tmp/" + name_ + ".class";
    filterBatch_ = "/tmp/" + name_ + ".filter";
    std::ofstream c(classBatch_);
    std::ofstream f(filterBatch_);
    c << "class show dev lo\n";
    f << "filter show dev lo\n";
    for (const auto& dev : names_) {
      c << "class show dev " << dev << "\n";
      f << "filter show dev " << dev << "\n";
    }
    // A process inside the namespace, for -netns.
    holder_ = fork();
    if (holder_ == 0) {
      int fd = open(nsPath().c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) _exit(1);
      pause();
      _exit(0);
    }
    usleep(100000);
  }
  ~ListFixture() {
    if (holder_ > 0) {
      kill(holder_, SIGKILL);
      waitpid(holder_, nullptr, 0);
    }
    if (!classBatch_.empty()) std::remove(classBatch_.c_str());
    if (!filterBatch_.empty()) std::remove(filterBatch_.c_str());
    if (made_) sh("ip netns del " + name_);
    if (peerMade_) sh("ip netns del " + peerName_);
  }
  ListFixture(const ListFixture&) = delete;
  ListFixture& operator=(const ListFixture&) = delete;

  bool ready() const { return ready_ && holder_ > 0; }
  std::string nsPath() const { return "/var/run/netns/" + name_; }
  const std::string& classBatch() const { return classBatch_; }
  const std::string& filterBatch() const { return filterBatch_; }
  pid_t holder() const { return holder_; }

 private:
  std::string name_;
  std::string peerName_;
  bool made_ = false;
  bool peerMade_ = false;
  bool ready_ = false;
  std::vector<std::string> names_;
  std::string classBatch_;
  std::string filterBatch_;
  pid_t holder_ = -1;
};

std::string tcPath() {
  for (const char* p : {"/usr/sbin/tc", "/sbin/tc", "/usr/bin/tc"}) {
    if (access(p, X_OK) == 0) return p;
  }
  return "tc";
}

void BM_ListVsTc(benchmark::State& state) {
  if (geteuid() != 0) {
    state.SkipWithError("needs root");
    return;
  }
  ListFixture fx;
  if (!fx.ready()) {
    state.SkipWithError("fixture namespace could not be built");
    return;
  }
  const std::string tc = tcPath();
  const char* baseline = std::getenv("QOS_BASELINE_BINARY");
  double listMs = 0, tcMs = 0, netnsMs = 0, baseMs = 0;
  long listPeak = 0, netnsPeak = 0, tcPeak = 0;
  int n = 0;
  for (auto _ : state) {
    RunResult l = run({QOS_BINARY, "-list"}, fx.nsPath());
    RunResult q = run({tc, "-s", "qdisc", "show"}, fx.nsPath());
    RunResult c = run({tc, "-s", "-force", "-batch", fx.classBatch()}, fx.nsPath());
    RunResult f = run({tc, "-force", "-batch", fx.filterBatch()}, fx.nsPath());
    RunResult p = run({QOS_BINARY, "-list", "-netns", std::to_string(fx.holder())}, "");
    RunResult b = baseline != nullptr ? run({baseline, "-list"}, fx.nsPath()) : RunResult{};
    if (!l.ok || !q.ok || !c.ok || !f.ok || !p.ok || (baseline != nullptr && !b.ok)) {
      state.SkipWithError("a listing program failed");
      return;
    }
    listMs += l.ms;
    tcMs += q.ms + c.ms + f.ms;
    netnsMs += p.ms;
    baseMs += b.ms;
    listPeak = std::max(listPeak, l.peakKib);
    netnsPeak = std::max(netnsPeak, p.peakKib);
    tcPeak = std::max({tcPeak, q.peakKib, c.peakKib, f.peakKib});
    ++n;
  }
  if (n == 0) return;
  state.counters["list_ms"] = listMs / n;
  state.counters["tc_ms"] = tcMs / n;
  state.counters["ratio"] = listMs / tcMs;
  state.counters["netns_ms"] = netnsMs / n;
  if (baseline != nullptr) {
    state.counters["base_ms"] = baseMs / n;
    state.counters["base_ratio"] = baseMs / tcMs;
  }
  state.counters["list_peak_kib"] = static_cast<double>(listPeak);
  state.counters["netns_peak_kib"] = static_cast<double>(netnsPeak);
  state.counters["tc_peak_kib"] = static_cast<double>(tcPeak);
}
BENCHMARK(BM_ListVsTc)->Iterations(5)->Unit(benchmark::kMillisecond);

// One line, b0a, with an htb root and 10,000 u32 classifiers.
class FilterFixture {
 public:
  FilterFixture() : name_("qoslistfilters" + std::to_string(getpid())) {
    if (geteuid() != 0 || !sh("ip netns add " + name_)) return;
    made_ = true;
    std::string tcs = "/tmp/" + name_ + ".tc";
    {
      std::ofstream t(tcs);
      t << "qdisc add dev b0a root handle ffee: htb\n";
      for (int i = 0; i < 10000; ++i) {
        t << "filter add dev b0a parent ffee: prio " << 1 + i / 1000 << " protocol ip u32 match ip dst 10."
          << (i >> 16) << "." << ((i >> 8) & 255) << "." << (i & 255) << "/32 match ip dport " << 1 + i
          << " 0xffff flowid ffee:1\n";
      }
    }
    ready_ = sh("ip -n " + name_ + " link add b0a type veth peer name b0b") &&
             sh("ip netns exec " + name_ + " tc -batch " + tcs + " >/dev/null");
    std::remove(tcs.c_str());
  }
  ~FilterFixture() {
    if (made_) sh("ip netns del " + name_);
  }
  FilterFixture(const FilterFixture&) = delete;
  FilterFixture& operator=(const FilterFixture&) = delete;
  bool ready() const { return ready_; }
  std::string nsPath() const { return "/var/run/netns/" + name_; }

 private:
  std::string name_;
  bool made_ = false;
  bool ready_ = false;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_OneLineOf10000Filters(benchmark::State& state) {
  if (geteuid() != 0) return state.SkipWithError("needs root");
  FilterFixture fx;
  if (!fx.ready()) return state.SkipWithError("fixture namespace could not be built");
  const std::string tc = tcPath();
  const char* baseline = std::getenv("QOS_BASELINE_BINARY");
  const std::vector<std::vector<std::string>> tcs = {{tc, "-s", "qdisc", "show"},
                                                     {tc, "-s", "class", "show", "dev", "b0a"},
                                                     {tc, "filter", "show", "dev", "b0a"}};
  std::vector<double> listMs, listCpu, tcMs, tcCpu, baseMs, baseCpu;
  long listPeak = 0, tcPeak = 0, dumpPeak = 0, basePeak = 0;
  for (auto _ : state) {
    RunResult l = run({QOS_BINARY, "-list", "-line", "b0a"}, fx.nsPath());
    RunResult d = run({TCDUMP_BINARY, "filter", "b0a"}, fx.nsPath());
    RunResult b =
        baseline != nullptr ? run({baseline, "-list", "-line", "b0a"}, fx.nsPath()) : RunResult{true};
    double ms = 0, cpu = 0;
    bool ok = l.ok && d.ok && b.ok;
    for (const auto& argv : tcs) {
      RunResult t = run(argv, fx.nsPath());
      ok = ok && t.ok;
      ms += t.ms;
      cpu += t.cpuMs;
      tcPeak = std::max(tcPeak, t.peakKib);
    }
    if (!ok) return state.SkipWithError("a listing program failed");
    listMs.push_back(l.ms);
    listCpu.push_back(l.cpuMs);
    tcMs.push_back(ms);
    tcCpu.push_back(cpu);
    baseMs.push_back(b.ms);
    baseCpu.push_back(b.cpuMs);
    listPeak = std::max(listPeak, l.peakKib);
    dumpPeak = std::max(dumpPeak, d.peakKib);
    basePeak = std::max(basePeak, b.peakKib);
  }
  state.counters["list_ms"] = median(listMs);
  state.counters["list_cpu_ms"] = median(listCpu);
  state.counters["tc_ms"] = median(tcMs);
  state.counters["tc_cpu_ms"] = median(tcCpu);
  state.counters["ratio"] = median(listMs) / median(tcMs);
  state.counters["cpu_ratio"] = median(listCpu) / median(tcCpu);
  state.counters["list_peak_kib"] = static_cast<double>(listPeak);
  state.counters["tcdump_peak_kib"] = static_cast<double>(dumpPeak);
  state.counters["tc_peak_kib"] = static_cast<double>(tcPeak);
  if (baseline != nullptr) {
    state.counters["base_ms"] = median(baseMs);
    state.counters["base_cpu_ms"] = median(baseCpu);
    state.counters["base_ratio"] = median(baseMs) / median(tcMs);
    state.counters["base_cpu_ratio"] = median(baseCpu) / median(tcCpu);
    state.counters["base_peak_kib"] = static_cast<double>(basePeak);
  }
}
BENCHMARK(BM_OneLineOf10000Filters)->Iterations(21)->Unit(benchmark::kMillisecond);

}  // namespace
