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
// Needs root; without it the benchmark is skipped.

#include <benchmark/benchmark.h>

#include "process_run.h"
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#ifndef QOS_BINARY
#error "QOS_BINARY names the built qos executable"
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

}  // namespace
