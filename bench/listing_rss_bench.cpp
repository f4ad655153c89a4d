// Peak memory of decoding a large Engine listing, each case in a fresh
// child process (ru_maxrss is the process's high-water mark): a 60 MB
// "[[[...]]]", and a 60 MB listing of entries with large members the agent
// does not read. Reported as counters (MiB), beside the time.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "task/docker_client.h"

namespace {

constexpr size_t kSize = 60u << 20;

std::string nestedListing() {
  std::string s(kSize / 2, '[');
  s.append(kSize / 2, ']');
  return s;
}

std::string wideListing() {
  std::string labels = R"({"a":")" + std::string(2000, 'x') + R"(","b":[1,2,3,{"c":"d"}]})";
  std::string entry = R"({"Id":")" + std::string(64, 'a') + R"(","Names":["/1_x_0123456789abcdef0123456789abcdef"],)"
                      R"("Labels":)" + labels + R"(,"Mounts":[{"Source":"/s","Destination":"/d"}],)"
                      R"("HostConfig":{"NetworkMode":"host"}})";
  std::string s = "[";
  s.reserve(kSize + 1);
  while (s.size() + entry.size() + 2 < kSize) {
    if (s.size() > 1) s += ",";
    s += entry;
  }
  s += "]";
  return s;
}

// Peak RSS in MiB of a child that builds the body and decodes it, and the
// peak of one that only builds the body.
double childPeakMiB(std::string (*make)(), bool decode) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string body = make();
    if (decode) {
      auto l = task::detail::decodeContainerList(body);
      benchmark::DoNotOptimize(l);
    }
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    double mib = static_cast<double>(ru.ru_maxrss) / 1024.0;
    (void)!write(fds[1], &mib, sizeof mib);
    _exit(0);
  }
  close(fds[1]);
  double mib = -1;
  (void)!read(fds[0], &mib, sizeof mib);
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return mib;
}

void report(benchmark::State& state, std::string (*make)()) {
  double body = 0, peak = 0;
  for (auto _ : state) {
    body = childPeakMiB(make, false);
    peak = childPeakMiB(make, true);
  }
  state.counters["body_MiB"] = body;
  state.counters["peak_MiB"] = peak;
  state.counters["parse_MiB"] = peak - body;
}

void BM_NestedListingPeakRss(benchmark::State& state) { report(state, nestedListing); }
void BM_WideListingPeakRss(benchmark::State& state) { report(state, wideListing); }

BENCHMARK(BM_NestedListingPeakRss)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WideListingPeakRss)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
