// The daemon's metrics write on every tick, for 4 lines with 10 classes each
// (the three priority classes and seven application classes), in CPU time
// of the writing thread (kernel time of its dumps included):
//
//   BM_MetricsRender           the text alone, from samples in memory
//   BM_MetricsRenderAndWrite   the text and its atomic replacement in a
//                              directory under /tmp, from samples in memory
//   BM_MetricsSampleRenderWrite  the same after reading the 4 lines' roots
//                              and classes from the kernel (htb, in a
//                              namespace of the benchmark's own; needs root,
//                              skipped without)
//
// Target: under 1 ms of CPU per write.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "class/class.h"
#include "qos/qos.h"

namespace {

// Turns a fixed configuration of four lines and a set of traffic samples into metrics text, and
// optionally writes that text to a temporary directory. The samples are either made up in memory
// or read from htb classes that shell commands create in a private network namespace. All cases go
// through the fixture's write(), which pairs each configured line with its current and previous
// sample. In the kernel case each pass leaves its samples behind as the next pass's previous ones.
constexpr int kLines = 4;
// High, Mid, Low and seven application classes (slots 1 to 6 and one more)
const uint32_t kMinors[] = {0x1, 0x2, 0x3, 0x11, 0x21, 0x32, 0x42, 0x53, 0x63, 0x13};

struct fixture {
  config::QosConfig cfg;
  std::vector<tcclass::LineSample> cur, prev;
  std::string dir;

  fixture() {
    char tmpl[] = "/tmp/qos-metrics-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    for (int i = 0; i < kLines; ++i) {
      config::LineInfo l;
      l.Line = "wan" + std::to_string(i);
      l.LineId = i + 1;
      l.IfIndex = i + 2;
      l.Ceil = 12'500'000;
      l.Rate = 5'000'000;
      cfg.Lines.push_back(l);
    }
    cfg.AppIds.High = {{"appA", 1'250'000, 0x11}, {"appB", 0, 0x01}};
    cfg.AppIds.Mid = {{"appC", 1'250'000, 0x22}};
    cfg.AppIds.Low = {{"appD", 0, 0x03}};
    cfg.AppIds.AppRate = {1'250'000, 1'250'000};
  }
  ~fixture() { std::filesystem::remove_all(dir); }

  // Appends to cur, so it is meant to run once per fixture. Class ids put ffee in the upper 16
  // bits and the minor in the lower: minor 0x11 gives 0xFFEE0011 under parent 0xFFEE0100. Counters
  // scale with the minor, so the classes carry different values.
  void synthesize() {
    for (const auto& l : cfg.Lines) {
      tcclass::LineSample s;
      s.Line = l.Line;
      s.IfIndex = static_cast<int>(l.IfIndex);
      s.Root = tcclass::ObjectSample{
          "htb", 0xFFEE0000, 0xFFFFFFFF, tcclass::Counters{123456789, 98765, 12, 345, 0}, {}};
      for (uint32_t m : kMinors)
        s.Classes.push_back({"htb",
                             0xFFEE0000 | m,
                             0xFFEE0100,
                             tcclass::Counters{m * 1000003ull, m * 1000ull, m, m * 7, 1500},
                             {}});
      cur.push_back(s);
    }
    // Equal samples mean that no counter moves between the previous and the current one.
    prev = cur;
  }

  // The snapshot holds pointers into cfg, now and prev, so none of them may change until the text
  // is rendered.
  std::string write(const std::vector<tcclass::LineSample>& now, bool toFile = true) {
    qos::detail::MetricsSnapshot snap;
    snap.Version = "0.2.10";
    snap.Mode = "htb";
    snap.StartTime = 1767225600;
    snap.Passes = {1, 4, 0, 2, 0};
    snap.Errors = {{"apply", 0}, {"clear", 0}, {"request", 0}};
    snap.Apps = &cfg.AppIds;
    snap.Plain = true;
    snap.Interval = 60;
    for (size_t i = 0; i < cfg.Lines.size(); ++i) {
      // Stays null when no sample bears the line's name.
      const tcclass::LineSample* s = nullptr;
      for (const auto& c : now) {
        if (c.Line == cfg.Lines[i].Line) s = &c;
      }
      // The previous sample is matched by position, not by name, so prev must keep the order of
      // cfg.Lines. It is null while prev is empty, as on the first kernel pass.
      snap.Lines.push_back({&cfg.Lines[i], {true, "", 1767225601}, s, i < prev.size() ? &prev[i] : nullptr});
    }
    std::string text = qos::detail::renderMetrics(snap);
    if (!toFile) return text;
    // A failed write is printed but does not stop the benchmark; the text is returned either way.
    if (auto err = qos::detail::writeMetricsFile(dir, text))
      std::fprintf(stderr, "%s\n", err.Message().c_str());
    return text;
  }
};

void BM_MetricsRender(benchmark::State& state) {
  fixture f;
  f.synthesize();
  for (auto _ : state) benchmark::DoNotOptimize(f.write(f.cur, false));
}
BENCHMARK(BM_MetricsRender)->Unit(benchmark::kMicrosecond);

void BM_MetricsRenderAndWrite(benchmark::State& state) {
  fixture f;
  f.synthesize();
  size_t bytes = 0;
  for (auto _ : state) bytes = f.write(f.cur).size();
  state.counters["file_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_MetricsRenderAndWrite)->Unit(benchmark::kMicrosecond);

bool sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

void BM_MetricsSampleRenderWrite(benchmark::State& state) {
  if (::geteuid() != 0) {
    state.SkipWithError("needs root");
    return;
  }
  std::string ns = "qosbench-metrics-" + std::to_string(::getpid());
  // ok gathers the result of the whole set-up: after the first failure the && chains below run no
  // further command.
  bool ok = sh("ip netns add " + ns);
  fixture f;
  std::vector<std::string> names;
  for (const auto& l : f.cfg.Lines) {
    const std::string& n = l.Line;
    names.push_back(n);
    std::string in = "ip -n " + ns + " ";
    ok = ok && sh(in + "link add " + n + " type veth peer name p" + n) && sh(in + "link set " + n + " up") &&
         sh("ip netns exec " + ns + " tc qdisc add dev " + n + " root handle ffee: htb default 2") &&
         sh("ip netns exec " + ns + " tc class add dev " + n +
            " parent ffee: classid ffee:100 htb rate 100mbit");
    // The minor is printed in hex, as tc reads it: 0x32 becomes ffee:32. With the parent ffee:100
    // the kernel tree has the same ids as the synthesized samples.
    for (uint32_t m : kMinors) {
      char cls[32];
      std::snprintf(cls, sizeof cls, "ffee:%x", m);
      ok = ok && sh("ip netns exec " + ns + " tc class add dev " + n + " parent ffee:100 classid " + cls +
                    " htb rate 1mbit ceil 100mbit");
    }
  }
  // Opened before the switch, because afterwards this path would name the new namespace and the
  // way back would be lost.
  int self = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  int target = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
  // setns moves the calling thread alone, the one that then takes the samples.
  if (!ok || self < 0 || target < 0 || ::setns(target, CLONE_NEWNET) != 0) {
    state.SkipWithError("could not set up the namespace");
  } else {
    size_t classes = 0;
    for (auto _ : state) {
      auto got = tcclass::SampleLines(0, names);
      if (!got) {
        state.SkipWithError(got.error().Message().c_str());
        // Leaves the loop instead of returning, so the thread still goes back to its namespace and
        // the clean-up below runs.
        break;
      }
      classes = 0;
      for (const auto& s : *got) classes += s.Classes.size();
      f.write(*got);
      // Moved only after write() has used both the new samples and the old prev.
      f.prev = std::move(*got);
    }
    state.counters["classes"] = static_cast<double>(classes);
    (void)::setns(self, CLONE_NEWNET);
  }
  if (self >= 0) ::close(self);
  if (target >= 0) ::close(target);
  // Also runs after a failed set-up. The descriptors are closed first, since an open one would
  // keep the namespace and its links alive after its name is gone.
  sh("ip netns del " + ns);
}
BENCHMARK(BM_MetricsSampleRenderWrite)->Unit(benchmark::kMicrosecond);

}  // namespace
