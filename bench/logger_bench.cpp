// Cost of one log line: filtered out, through the fallback writer's
// formatting, and written by the installed logger to a rotating file.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "logger/detail.h"
#include "logger/logger.h"

namespace {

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
  sink.WaitIdle();
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}
BENCHMARK(BM_SinkWithRotation);

}  // namespace
