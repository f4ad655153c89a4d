// The reconciliation context on the bare kernel (compatible mode), two veth
// lines, a request in the clear:
//   - an unforced tick whose request is unchanged (read, decode, normalise,
//     compare: no pass);
//   - a forced pass that finds every root matching and writes nothing but
//     the status file.
// Needs root. The process moves itself into a new network namespace and a
// private mount namespace first (a tmpfs on /tmp, on the request folder and
// on the net_cls hierarchy), so nothing of this machine is touched, and it
// talks to no Docker Engine.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "config/fileconfig/fileconfig.h"
#include "logger/logger.h"
#include "qdisc/qdisc.h"
#include "qos/qos.h"

extern char** environ;

namespace {

int spawnWait(std::vector<std::string> argv) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

// Enters the private namespaces and lays out lines, dialler and request
// files. Runs once, before any benchmark thread exists.
bool isolate() {
  if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) return false;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  std::error_code ec;
  std::string conf =
      (std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "conf");
  std::filesystem::create_directories(conf, ec);
  for (const std::string& dir : {std::string("/tmp"), conf, std::string("/sys/fs/cgroup/net_cls")}) {
    if (std::filesystem::exists(dir) && ::mount("qosbench", dir.c_str(), "tmpfs", 0, "mode=0755") != 0)
      return false;
  }
  ::setenv("DOCKER_HOST", "unix:///tmp/no-engine.sock", 1);
  spawnWait({"ip", "link", "set", "lo", "up"});
  for (const auto& [a, b] : {std::pair{"wan0", "wan0p"}, std::pair{"wan1", "wan1p"}}) {
    if (spawnWait({"ip", "link", "add", a, "type", "veth", "peer", "name", b}) != 0) return false;
    spawnWait({"ip", "link", "set", a, "up"});
    spawnWait({"ip", "link", "set", b, "up"});
  }
  return writeFile(
             "/tmp/multidialstatus.json",
             R"({"runmode":"host","multidial":[{"practicnic":"wan0","lineid":1},{"practicnic":"wan1","lineid":2}]})") &&
         writeFile(
             conf + "/qos-config-raw.json",
             R"({"limits":"[{\"lines\":[\"1\",\"2\"],\"ceil\":100,\"rate\":40}]",)"
             R"("appids":"{\"high\":[\"app1\",\"app3\"],\"low\":[\"app2\"],\"spec\":[{\"app\":\"app1\",\"rate\":10}]}","extra":""})");
}

// The context after its first (forced) pass, shared by both benchmarks.
qos::QosContext* context() {
  static std::unique_ptr<qos::QosContext> ctx = []() -> std::unique_ptr<qos::QosContext> {
    logger::logLevel.store(logger::kFatal);  // no log output between the figures
    if (!isolate()) return nullptr;
    auto got = qos::NewQosContext(qdisc::checkPtb(), task::Context{});
    if (!got) return nullptr;
    if ((*got)->Do(true)) return nullptr;
    return std::move(*got);
  }();
  return ctx.get();
}

void BM_UnforcedTickUnchangedRequest(benchmark::State& state) {
  qos::QosContext* ctx = context();
  if (ctx == nullptr) {
    state.SkipWithError("set-up failed (needs root)");
    return;
  }
  auto lastPass = ctx->LastDoTs();
  for (auto _ : state) {
    if (auto err = ctx->Do(false)) {
      state.SkipWithError(err.Message().c_str());
      return;
    }
  }
  if (ctx->LastDoTs() != lastPass) state.SkipWithError("a tick ran a pass");
}
BENCHMARK(BM_UnforcedTickUnchangedRequest)->Unit(benchmark::kMicrosecond);

void BM_ForcedPassChangingNothing(benchmark::State& state) {
  qos::QosContext* ctx = context();
  if (ctx == nullptr) {
    state.SkipWithError("set-up failed (needs root)");
    return;
  }
  for (auto _ : state) {
    if (auto err = ctx->Do(true)) {
      state.SkipWithError(err.Message().c_str());
      return;
    }
  }
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  state.counters["maxrss_kib"] = static_cast<double>(ru.ru_maxrss);
}
BENCHMARK(BM_ForcedPassChangingNothing)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
