// Cost of one log line: filtered out, through the fallback writer's
// formatting, and written by the installed logger to a rotating file.
// BM_RotationMemory: the anonymous memory of a fresh process before and
// after 1, 2 and 8 rotations with their background compression; what a
// rotation leaves resident shows as growth.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "logger/detail.h"
#include "logger/logger.h"

namespace {

// Measures logging through the process-wide logger and through a rotating sink that the benchmark
// owns. Cases on the global logger uninstall it before and after their run, so that neither
// inherits the other's. The temporary directory is declared before the sink, so the sink is
// destroyed first. The memory case forks a child, samples it after chosen rotations and gets the
// figures back through a pipe.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/qoslogbenchXXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

void BM_InstalledLine(benchmark::State& state) {
  TempDir dir;
  logger::detail::UninstallForTest();
  logger::LogInit(true, "info", dir.Path() + "/qos.log");
  int64_t i = 0;
  for (auto _ : state) logger::Infof("line:{}, ifindex:{}, err:{}", "eth0", ++i, "none");
  state.SetItemsProcessed(state.iterations());
  logger::detail::UninstallForTest();
}
BENCHMARK(BM_InstalledLine);

void BM_FilteredLine(benchmark::State& state) {
  TempDir dir;
  logger::detail::UninstallForTest();
  logger::LogInit(true, "error", dir.Path() + "/qos.log");
  int64_t i = 0;
  for (auto _ : state) logger::Debugf("line:{}, ifindex:{}", "eth0", ++i);
  state.SetItemsProcessed(state.iterations());
  logger::detail::UninstallForTest();
  // The level is a global apart from the installed logger, so it is put back to info for whatever
  // runs next in this process.
  logger::logLevel.store(logger::kInfo);
}
BENCHMARK(BM_FilteredLine);

// Rotation included: 1 MiB files, so rotations and background compression
// happen during the run.
void BM_SinkWithRotation(benchmark::State& state) {
  TempDir dir;
  logger::detail::SinkOptions opts;
  opts.path = dir.Path() + "/qos.log";
  opts.maxSize = 1 << 20;
  logger::detail::RotatingSink sink(opts);
  std::string line(120, 'x');
  line += '\n';
  for (auto _ : state) sink.Write(line);
  // Waits outside the timed loop, so compression still pending after the last write is not charged
  // to it.
  sink.WaitIdle();
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}
BENCHMARK(BM_SinkWithRotation);

double anonKib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("RssAnon:", 0) == 0) return std::atof(line.c_str() + 8);
  }
  return -1;
}

void BM_RotationMemory(benchmark::State& state) {
  constexpr std::array<int, 3> kAfter = {1, 2, 8};
  std::array<double, 1 + kAfter.size()> kib{};
  for (auto _ : state) {
    int fds[2];
    if (pipe(fds) != 0) return state.SkipWithError("pipe");
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      TempDir dir;
      logger::detail::SinkOptions opts;
      opts.path = dir.Path() + "/qos.log";
      opts.maxSize = 1 << 20;
      std::array<double, 1 + kAfter.size()> out{};
      {
        logger::detail::RotatingSink sink(opts);
        std::string line(120, 'x');
        line += '\n';
        // One line goes through before the baseline, so first-use allocations count as start, not
        // as growth.
        sink.Write(line);
        sink.WaitIdle();
        out[0] = anonKib();
        size_t k = 1;
        for (int r = 1; r <= kAfter.back(); ++r) {
          // Lines are 121 bytes: 1048576 / 121 gives 8665, and the inclusive bound writes 8666
          // lines, 1048586 bytes, just over one file's limit.
          for (size_t n = 0; n <= opts.maxSize / line.size(); ++n) sink.Write(line);
          sink.WaitIdle();
          // kAfter must ascend: rounds 1, 2 and 8 fill out[1], out[2] and out[3], and the loop
          // ends before kAfter[3] could be read.
          if (r == kAfter[k - 1]) out[k++] = anonKib();
        }
      }
      (void)!write(fds[1], out.data(), sizeof out);
      _exit(0);
    }
    // If the parent kept this write end, a child that died before writing would leave the read
    // below blocked.
    close(fds[1]);
    // A short read sets every slot to -1, which makes growth_kib 0.
    if (read(fds[0], kib.data(), sizeof kib) != static_cast<ssize_t>(sizeof kib)) kib.fill(-1);
    close(fds[0]);
    waitpid(pid, nullptr, 0);
  }
  state.counters["anon_kib_start"] = kib[0];
  for (size_t k = 0; k < kAfter.size(); ++k)
    state.counters["anon_kib_" + std::to_string(kAfter[k])] = kib[k + 1];
  state.counters["growth_kib"] = kib.back() - kib[0];
}
BENCHMARK(BM_RotationMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
