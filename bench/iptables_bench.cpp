// BM_Pass: one pass over a namespace of 0, 50 or 200 containers, steady or
// building, the batch against the per-rule path it replaced, with the
// programs it started. BM_MakeChainAndList: steady state of one reconciliation pass over a WAN-line namespace whose
// chains and 50 MARK rules exist: MakeChain plus List, on each back-end.
// Needs root (it creates a throwaway network namespace).
//
// Counters: processes per pass, and the pass time next to the bare time of
// the same programs started directly (spawn, read, reap) in the same
// namespace, so the runner's own share (locking, pipes, parsing) shows.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "iptables/iptables.h"
#include "logger/logger.h"
#include "ns/ns.h"

// Compares a reconciliation pass through the iptables library with the same programs started bare,
// and times the parsing of a listing alone. Each of the two namespace benchmarks builds its own
// throwaway namespace, fills it with the same 50 rules and only then enters its timed loop. A
// static initialiser registers the benchmarks, the first two once per back-end.
extern char** environ;

namespace {

// Returns the exit status, or -1 when the pipe or the spawn fails or a signal ended the program.
// Standard output is appended to out when given; standard error is discarded.
int spawnWait(const std::vector<std::string>& argv, std::string* out = nullptr) {
  int fds[2];
  // Close-on-exec keeps both original pipe ends out of the child; the copy made on descriptor 1
  // does not carry the flag and stays open.
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent's write end has to go before reading, or read would never report end of file.
  close(fds[1]);
  char buf[8192];
  // The pipe is drained even when no output is wanted, and before waitpid: a child blocked on a
  // full pipe would never exit.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) {
    if (out != nullptr) out->append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A throwaway namespace with a process in it, for PID-addressed work.
class BenchNetns {
 public:
  BenchNetns() : name_("qosbench" + std::to_string(getpid())) {
    spawnWait({"ip", "netns", "add", name_});
    // The ip program replaces itself with sleep by exec, so pid_ is also the sleeper's PID. Until
    // that happens the process may still be in the caller's namespace.
    posix_spawnp(
        &pid_, "ip", nullptr, nullptr,
        std::vector<char*>{const_cast<char*>("ip"), const_cast<char*>("netns"), const_cast<char*>("exec"),
                           name_.data(), const_cast<char*>("sleep"), const_cast<char*>("100000"), nullptr}
            .data(),
        environ);
    // Wait until the sleeper is inside the namespace.
    for (int i = 0; i < 200; ++i) {
      // Two paths name the same namespace when their inode numbers match. The check for empty text
      // matters because two failed stat calls would also compare equal. The wait is bounded: 200
      // tries with 10 ms between them.
      std::string a, b;
      spawnWait({"stat", "-L", "-c", "%i", "/proc/" + std::to_string(pid_) + "/ns/net"}, &a);
      spawnWait({"stat", "-L", "-c", "%i", "/var/run/netns/" + name_}, &b);
      if (!a.empty() && a == b) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~BenchNetns() {
    // The sleeper is killed and reaped before the name is deleted, since a live process would keep
    // the namespace in existence.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    spawnWait({"ip", "netns", "del", name_});
  }
  int Pid() const { return pid_; }

 private:
  std::string name_;
  pid_t pid_ = 0;
};

struct Backend {
  const char* v4;
  const char* v6;
};

void prepare(iptables::IptablesContext& ctx, int pid) {
  (void)ctx.MakeChain(pid);
  std::vector<iptables::IptablesRulePtr> rules;
  for (int i = 0; i < 50; ++i) {
    auto r = std::make_shared<iptables::IptablesRule>();
    // Rules 0 to 39 are IPv4 and 40 to 49 IPv6, so both programs have rules to list.
    r->IsV6 = i >= 40;
    r->NetNSPid = pid;
    r->NetClsId = 0x10001 + static_cast<uint32_t>(i);
    r->UId = 1000 + static_cast<uint32_t>(i);
    r->AppId = "abcdef" + std::to_string(10 + i);
    // The mark cycles through 0x100, 0x200 and 0x300, all inside the mask 0xff00; i = 4 gives
    // 0x200.
    r->FwValue = 0x100 * (1 + static_cast<uint32_t>(i % 3));
    r->FwMask = 0xff00;
    r->State = iptables::RuleStateAdd;
    rules.push_back(r);
  }
  (void)ctx.Update(rules);
}

void BM_MakeChainAndList(benchmark::State& state, Backend b) {
  BenchNetns netns;
  auto ctx = iptables::NewIptablesContext({iptables::core::Program(b.v4)}, {iptables::core::Program(b.v6)});
  if (!ctx) {
    state.SkipWithError(ctx.error().Message().c_str());
    return;
  }
  prepare(*ctx, netns.Pid());
  size_t rules = 0;
  // Read after the set-up, so the processes that built the namespace and the rules stay out of the
  // per-pass figure.
  uint64_t before = iptables::core::ProcessesStarted();
  for (auto _ : state) {
    (void)ctx->MakeChain(netns.Pid());
    auto listed = ctx->List(netns.Pid());
    // Holds the count of the latest pass only, and 0 if that listing failed.
    rules = listed ? listed->size() : 0;
  }
  state.counters["processes_per_pass"] = static_cast<double>(iptables::core::ProcessesStarted() - before) /
                                         static_cast<double>(state.iterations());
  state.counters["rules"] = static_cast<double>(rules);
}

// The same six programs of a steady pass, started bare in the same namespace.
void BM_BarePrograms(benchmark::State& state, Backend b) {
  BenchNetns netns;
  auto ctx = iptables::NewIptablesContext({iptables::core::Program(b.v4)}, {iptables::core::Program(b.v6)});
  if (!ctx) {
    state.SkipWithError(ctx.error().Message().c_str());
    return;
  }
  prepare(*ctx, netns.Pid());
  // Taking the paths from the context makes the bare runs start the same executables as the
  // library.
  const std::string v4 = ctx->Ipt().Path(), v6 = ctx->Ipt6().Path();
  const std::vector<std::vector<std::string>> checks = {
      {v4, "-t", "mangle", "-S", "QoS", "1", "--wait"},
      {v6, "-t", "mangle", "-S", "QoS", "1", "--wait"},
      {v4, "-t", "mangle", "-C", "OUTPUT", "!", "-d", "127.0.0.1/8", "!", "-o", "lo", "-j", "QoS", "--wait"},
      {v6, "-t", "mangle", "-C", "OUTPUT", "!", "-d", "::1/128", "!", "-o", "lo", "-j", "QoS", "--wait"},
  };
  const std::vector<std::vector<std::string>> lists = {
      {v4, "-t", "mangle", "-S", "QoS", "--wait"},
      {v6, "-t", "mangle", "-S", "QoS", "--wait"},
  };
  auto h = ns::GetNSByPid(netns.Pid());
  if (!h) {
    state.SkipWithError(h.error().Message().c_str());
    return;
  }
  // The four checks and the two listings go into separate Do calls, so entering the namespace is
  // paid twice per pass. The children inherit the namespace of the thread that spawns them.
  for (auto _ : state) {
    (void)(*h)->Do([&]() -> errors::Error {
      for (const auto& argv : checks) spawnWait(argv);
      return {};
    });
    (void)(*h)->Do([&]() -> errors::Error {
      for (const auto& argv : lists) {
        std::string out;
        spawnWait(argv, &out);
        benchmark::DoNotOptimize(out);
      }
      return {};
    });
  }
  (void)(*h)->Close();
}

// Parsing a 50-rule listing alone.
void BM_ParseListing(benchmark::State& state) {
  // Imitates what the -S option prints: the chain's declaration first, then one line per rule. The
  // class ids start at 65537, which is 0x10001, as in prepare.
  std::vector<std::string> lines = {"-N QoS"};
  for (int i = 0; i < 50; ++i) {
    lines.push_back("-A QoS -m cgroup --cgroup " + std::to_string(65537 + i) + " -m comment --comment " +
                    std::to_string(1000 + i) + "-abcdef12 -j MARK --set-xmark 0x100/0xff00");
  }
  for (auto _ : state) {
    size_t n = 0;
    for (const auto& l : lines) n += iptables::detail::parseQosRule(l, 0, false).has_value();
    benchmark::DoNotOptimize(n);
  }
}

// A pass over one namespace with n containers, each with an IPv4 and an
// IPv6 MARK rule: building (the tables empty at the start) or steady
// (everything in place). "old" is the per-rule path the agent ran before
// the batch: chain checks, "-S" listings and "-C" then "-A" per rule, kept
// here with the runner's single-command operations so both show in one run.
std::vector<iptables::IptablesRulePtr> containerRules(int pid, int n) {
  std::vector<iptables::IptablesRulePtr> rules;
  for (int i = 0; i < n; ++i) {
    for (bool v6 : {false, true}) {
      auto r = std::make_shared<iptables::IptablesRule>();
      r->IsV6 = v6;
      r->NetNSPid = pid;
      r->NetClsId = 0x10001 + static_cast<uint32_t>(i);
      r->UId = 1000 + static_cast<uint32_t>(i);
      r->AppId = "c" + std::to_string(1000000 + i);
      r->FwValue = 0x100 * (1 + static_cast<uint32_t>(i % 3));
      r->FwMask = 0xff00;
      r->State = iptables::RuleStateAdd;
      rules.push_back(r);
    }
  }
  return rules;
}

errors::Error oldPass(const iptables::IptablesContext& ctx, const std::vector<iptables::IptablesRulePtr>& want) {
  const std::vector<std::string> j4 = {"!", "-d", "127.0.0.1/8", "!", "-o", "lo", "-j", "QoS"};
  const std::vector<std::string> j6 = {"!", "-d", "::1/128", "!", "-o", "lo", "-j", "QoS"};
  for (const auto* ipt : {&ctx.Ipt(), &ctx.Ipt6()}) {
    auto exists = ipt->ChainExists("mangle", "QoS");
    if (exists && !*exists) (void)ipt->NewChain("mangle", "QoS");
  }
  (void)ctx.Ipt().InsertUnique("mangle", "OUTPUT", 1, j4);
  (void)ctx.Ipt6().InsertUnique("mangle", "OUTPUT", 1, j6);
  size_t listed = 0;
  for (const auto* ipt : {&ctx.Ipt(), &ctx.Ipt6()}) {
    auto l = ipt->ListChain("mangle", "QoS");
    if (!l) continue;
    for (const auto& line : *l) listed += iptables::detail::parseQosRule(line, 0, ipt == &ctx.Ipt6()).has_value();
  }
  // A steady pass claims every listed rule; a building pass adds them all.
  if (listed >= want.size()) return {};
  for (const auto& r : want) {
    std::vector<std::string> args = {"-m", "cgroup", "--cgroup", std::to_string(r->NetClsId), "-m", "comment",
                                     "--comment", fmt::format("{}-{}", r->UId, r->AppId), "-j", "MARK",
                                     "--set-mark", fmt::format("0x{:x}/0x{:x}", r->FwValue, r->FwMask)};
    (void)(r->IsV6 ? ctx.Ipt6() : ctx.Ipt()).AppendUnique("mangle", "QoS", args);
  }
  return {};
}

void newPass(iptables::IptablesContext& ctx, int pid, const std::vector<iptables::IptablesRulePtr>& want) {
  (void)ctx.MakeChain(pid);
  auto listed = ctx.List(pid);
  std::vector<iptables::IptablesRulePtr> changes;
  if (listed && listed->size() >= want.size()) {
    for (auto& r : *listed) r->State = iptables::RuleStateKeep;
    changes = *listed;
  } else {
    for (const auto& r : want) changes.push_back(std::make_shared<iptables::IptablesRule>(*r));
  }
  (void)ctx.Update(changes);
}

void flushTables(const iptables::IptablesContext& ctx, ns::NetNS& h) {
  (void)h.Do([&]() -> errors::Error {
    for (const auto* ipt : {&ctx.Ipt(), &ctx.Ipt6()}) {
      spawnWait({ipt->Path(), "-t", "mangle", "-F"});
      spawnWait({ipt->Path(), "-t", "mangle", "-X"});
    }
    return {};
  });
}

// range(0): containers; range(1): 1 building, 0 steady; range(2): 1 old path, 0 batch.
void BM_Pass(benchmark::State& state, Backend b) {
  BenchNetns netns;
  auto ctx = iptables::NewIptablesContext({iptables::core::Program(b.v4)}, {iptables::core::Program(b.v6)});
  if (!ctx) {
    state.SkipWithError(ctx.error().Message().c_str());
    return;
  }
  auto h = ns::GetNSByPid(netns.Pid());
  if (!h) {
    state.SkipWithError(h.error().Message().c_str());
    return;
  }
  const int n = static_cast<int>(state.range(0));
  const bool building = state.range(1) != 0, old = state.range(2) != 0;
  auto want = containerRules(netns.Pid(), n);
  newPass(*ctx, netns.Pid(), want);
  uint64_t processes = 0;
  for (auto _ : state) {
    if (building) {
      state.PauseTiming();
      flushTables(*ctx, **h);
      state.ResumeTiming();
    }
    uint64_t before = iptables::core::ProcessesStarted();
    if (old) {
      (void)(*h)->Do([&]() -> errors::Error { return oldPass(*ctx, want); });
    } else {
      newPass(*ctx, netns.Pid(), want);
    }
    processes += iptables::core::ProcessesStarted() - before;
  }
  (void)(*h)->Close();
  state.counters["processes_per_pass"] =
      static_cast<double>(processes) / static_cast<double>(state.iterations());
}

const bool registered = [] {
  logger::LogInit(false, "info", "/tmp/qos-iptables-bench.log");
  for (Backend b :
       {Backend{"iptables-nft", "ip6tables-nft"}, Backend{"iptables-legacy", "ip6tables-legacy"}}) {
    std::string tag = std::string(b.v4).substr(9);
    benchmark::RegisterBenchmark(("BM_MakeChainAndList/" + tag).c_str(), BM_MakeChainAndList, b)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(3);
    benchmark::RegisterBenchmark(("BM_BarePrograms/" + tag).c_str(), BM_BarePrograms, b)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(3);
  }
  for (Backend b :
       {Backend{"iptables-nft", "ip6tables-nft"}, Backend{"iptables-legacy", "ip6tables-legacy"}}) {
    std::string tag = std::string(b.v4).substr(9);
    benchmark::RegisterBenchmark(("BM_Pass/" + tag).c_str(), BM_Pass, b)
        ->ArgNames({"containers", "building", "old"})
        ->ArgsProduct({{0, 50, 200}, {0, 1}, {1, 0}})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(0.5);
  }
  benchmark::RegisterBenchmark("BM_ParseListing", BM_ParseListing)->Unit(benchmark::kMicrosecond);
  return true;
}();

}  // namespace
