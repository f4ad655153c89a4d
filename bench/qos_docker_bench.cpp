// The reconciliation pass in classful mode (kernel stand-in for ptb, fw and
// cgroup) against the real Docker Engine and the real iptables:
//   - 4 lines in 2 namespaces: two veth lines in a namespace that plays the
//     host, two inside a WAN-line container's own namespace;
//   - 50 configured application containers (30 in the host namespace, 20 in
//     the WAN-line container's), 5 applications, their MARK rules and fw
//     classifiers in place after the first pass.
// BM_ForcedPassChangingNothing runs QosContext::Do(true) in this process and
// reports, per pass, the processes it starts, the time spent in the
// programs it runs and in netlink, the Engine's answer time for the same
// requests (a bare client beside it), and the time left over (the agent's
// own work). BM_DaemonOver1000Passes runs the built daemon in
// the same set-up, drives 1,000 forced passes with SIGHUP and reports its
// resident memory, descriptors and threads after pass 100 and pass 1,000.
//
// BM_PassGrid (run it on its own: --benchmark_filter=Grid; it makes a world
// of its own) is the grid of lines {1, 4, 16, 64} x configured containers
// {0, 10, 50, 200}, all in one namespace: per point a steady pass (nothing to
// change) and a building pass (roots, classifiers and rules removed before
// it), each with its wall time, this process's CPU time (the agent and the
// in-process kernel stand-in), the child programs it started and their share
// of the wall time, and the point's floor: the Engine's answers (the listing
// and an inspection per container, by a bare client) plus one iptables-save
// per family. Medians of 3 passes each.
//
// Needs root, the Engine on the default socket and cgroup v1 net_cls. The
// program re-runs itself under the stand-in in a child; the child moves into
// a new network namespace and a private mount namespace (tmpfs on /tmp, on
// the request folder and on the net_cls hierarchy, with the containers' real
// groups bound back in), so nothing of this machine is touched. Containers
// carry a label and are removed by the parent at the end, also after a crash
// of the child.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "logger/logger.h"
#include "qdisc/qdisc.h"
#include "qos/qos.h"
#include "support/docker.h"
#include "support/standin.h"

extern char** environ;

// ---- what a pass spends outside its own code --------------------------------
// The agent's libraries are linked into this program, so these definitions
// take the calls of the iptables runner and the tc fallback and the
// netlink socket calls, count and time them and pass them on. The Engine
// client loads libcurl at run time, out of reach of this: the Engine's
// answer time is taken beside the pass by a bare client doing the same
// requests (engineBareMs).
namespace probe {

using Clock = std::chrono::steady_clock;
std::mutex mu;
std::map<pid_t, Clock::time_point> started;
std::atomic<uint64_t> spawns{0};
std::atomic<int64_t> childNs{0};
// Datagram and message socket calls: the netlink requests, answered by
// the kernel stand-in (in this process) and the kernel. (The Engine client
// uses stream send/recv, which are not counted here.)
std::atomic<int64_t> netlinkNs{0};

void reset() {
  spawns = 0;
  childNs = 0;
  netlinkNs = 0;
}

template <class Fn, class... Args>
auto timedSocketCall(Fn fn, Args... args) {
  auto t0 = Clock::now();
  auto r = fn(args...);
  netlinkNs += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
  return r;
}

void spawned(pid_t pid, Clock::time_point t0) {
  ++spawns;
  std::lock_guard lock(mu);
  started[pid] = t0;
}

void reaped(pid_t pid) {
  auto now = Clock::now();
  std::lock_guard lock(mu);
  auto it = started.find(pid);
  if (it == started.end()) return;
  childNs += std::chrono::duration_cast<std::chrono::nanoseconds>(now - it->second).count();
  started.erase(it);
}

template <class Fn>
Fn real(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace probe

extern "C" {

int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* fa,
                const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  using Fn = int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                     char* const[], char* const[]);
  static Fn fn = probe::real<Fn>("posix_spawn");
  auto t0 = probe::Clock::now();
  int rc = fn(pid, path, fa, attr, argv, envp);
  if (rc == 0 && pid != nullptr) probe::spawned(*pid, t0);
  return rc;
}

int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* fa,
                 const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  using Fn = int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                     char* const[], char* const[]);
  static Fn fn = probe::real<Fn>("posix_spawnp");
  auto t0 = probe::Clock::now();
  int rc = fn(pid, file, fa, attr, argv, envp);
  if (rc == 0 && pid != nullptr) probe::spawned(*pid, t0);
  return rc;
}

pid_t waitpid(pid_t pid, int* status, int options) {
  using Fn = pid_t (*)(pid_t, int*, int);
  static Fn fn = probe::real<Fn>("waitpid");
  pid_t r = fn(pid, status, options);
  if (r > 0) probe::reaped(r);
  return r;
}

ssize_t sendto(int fd, const void* buf, size_t len, int flags, const struct sockaddr* to, socklen_t tolen) {
  using Fn = ssize_t (*)(int, const void*, size_t, int, const struct sockaddr*, socklen_t);
  static Fn fn = probe::real<Fn>("sendto");
  return probe::timedSocketCall(fn, fd, buf, len, flags, to, tolen);
}

ssize_t sendmsg(int fd, const struct msghdr* msg, int flags) {
  using Fn = ssize_t (*)(int, const struct msghdr*, int);
  static Fn fn = probe::real<Fn>("sendmsg");
  return probe::timedSocketCall(fn, fd, msg, flags);
}

ssize_t recvmsg(int fd, struct msghdr* msg, int flags) {
  using Fn = ssize_t (*)(int, struct msghdr*, int);
  static Fn fn = probe::real<Fn>("recvmsg");
  return probe::timedSocketCall(fn, fd, msg, flags);
}

ssize_t recvfrom(int fd, void* buf, size_t len, int flags, struct sockaddr* from, socklen_t* fromlen) {
  using Fn = ssize_t (*)(int, void*, size_t, int, struct sockaddr*, socklen_t*);
  static Fn fn = probe::real<Fn>("recvfrom");
  return probe::timedSocketCall(fn, fd, buf, len, flags, from, fromlen);
}

}  // extern "C"

namespace {

constexpr int kContainers = 50;
constexpr int kHostContainers = 30;

// Runs argv (no shell) with fork/exec, so the probe above does not count it.
struct Out {
  int status = -1;
  std::string text;
};

Out run(const std::vector<std::string>& argv) {
  int p[2];
  Out o;
  if (pipe2(p, O_CLOEXEC) != 0) return o;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(p[1], 1);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(p[1]);
  char buf[4096];
  for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) o.text.append(buf, static_cast<size_t>(n));
  close(p[0]);
  int st = 0;
  if (::wait4(pid, &st, 0, nullptr) == pid && WIFEXITED(st)) o.status = WEXITSTATUS(st);
  while (!o.text.empty() && o.text.back() == '\n') o.text.pop_back();
  return o;
}

bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string label() { return fmt::format("qos-bench={}", getppid()); }

// The containers and the isolated set-up, made once in the child.
struct World {
  std::string error;
  int64_t wanPid = 0;
  std::string wanId;
  std::vector<std::string> ids;  // application containers
  std::string workDir;
  std::unique_ptr<qos::QosContext> ctx;
  int hostRules = 0, wanRules = 0;
};

bool startContainers(World& w) {
  std::string why;
  std::string image = support::TestImage(&why);
  if (image.empty()) {
    w.error = "test image: " + why;
    return false;
  }
  auto wan = run({"docker", "run", "-d", "--label", label(), "--network", "none", "--name",
                  fmt::format("wanlinker-qosbench{}", getpid()), image, "sleep", "100000"});
  if (wan.status != 0) {
    w.error = "docker run of the WAN-line container failed";
    return false;
  }
  std::string wanId = wan.text;
  w.wanId = wanId;
  w.wanPid = std::atoll(run({"docker", "inspect", "-f", "{{.State.Pid}}", wanId}).text.c_str());
  std::string wanNet = fmt::format("--net=/proc/{}/ns/net", w.wanPid);
  for (auto [a, b] : {std::pair{"wl0", "wl1"}, std::pair{"wl2", "wl3"}}) {
    if (run({"nsenter", wanNet, "ip", "link", "add", a, "type", "veth", "peer", "name", b}).status != 0) {
      w.error = "veth in the WAN-line namespace failed";
      return false;
    }
    run({"nsenter", wanNet, "ip", "link", "set", a, "up"});
    run({"nsenter", wanNet, "ip", "link", "set", b, "up"});
  }
  std::mt19937_64 rng{std::random_device{}()};
  std::vector<std::string> apps(5);
  for (auto& a : apps) a = support::RandomAppId();
  writeFile(w.workDir + "/apps", fmt::format("{}", fmt::join(apps, " ")));
  for (int i = 0; i < kContainers; ++i) {
    std::string name = fmt::format("{}_qosbench{}x{}_{}", 100 + i, getpid(), i, apps[i % apps.size()]);
    std::string net = i < kHostContainers ? "none" : "container:" + wanId;
    auto r = run({"docker", "run", "-d", "--label", label(), "--network", net, "--name", name, image, "sleep",
                  "100000"});
    if (r.status != 0) {
      w.error = "docker run failed: " + name;
      return false;
    }
    w.ids.push_back(r.text);
    std::string classid = fmt::format("/sys/fs/cgroup/net_cls/docker/{}/net_cls.classid", r.text);
    if (!writeFile(classid, std::to_string(0x200001 + i))) {
      w.error = "cannot set the class id of " + name;
      return false;
    }
  }
  return true;
}

bool isolate(World& w) {
  if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) return false;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  // The machine's net_cls hierarchy stays reachable at the mirror; the
  // agent sees a tmpfs with only the containers' groups bound in.
  std::string mirror = w.workDir + "/host_net_cls";
  std::filesystem::create_directories(mirror);
  if (::mount("/sys/fs/cgroup/net_cls", mirror.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
  std::error_code ec;
  std::string conf =
      (std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "conf");
  std::filesystem::create_directories(conf, ec);
  for (const std::string& dir : {std::string("/tmp"), conf, std::string("/sys/fs/cgroup/net_cls")}) {
    if (::mount("qosbench", dir.c_str(), "tmpfs", 0, "mode=0755") != 0) return false;
  }
  for (const auto& id : w.ids) {
    std::string group = "/sys/fs/cgroup/net_cls/docker/" + id;
    std::filesystem::create_directories(group, ec);
    if (::mount((mirror + "/docker/" + id).c_str(), group.c_str(), nullptr, MS_BIND, nullptr) != 0)
      return false;
  }
  run({"ip", "link", "set", "lo", "up"});
  for (auto [a, b] : {std::pair{"wa0", "wa0p"}, std::pair{"wa1", "wa1p"}}) {
    if (run({"ip", "link", "add", a, "type", "veth", "peer", "name", b}).status != 0) return false;
    run({"ip", "link", "set", a, "up"});
    run({"ip", "link", "set", b, "up"});
  }
  struct stat st {};
  if (::stat(fmt::format("/proc/{}/ns/net", w.wanPid).c_str(), &st) != 0) return false;
  std::string dial = fmt::format(
      R"({{"runmode":"host","multidial":[{{"practicnic":"wa0","lineid":1}},{{"practicnic":"wa1","lineid":2}},)"
      R"x({{"practicnic":"wl0","lineid":3,"netns":"NS(net:{0})"}},{{"practicnic":"wl2","lineid":4,"netns":"NS(net:{0})"}}]}})x",
      st.st_ino);
  std::istringstream appText(readFile(w.workDir + "/apps"));
  std::vector<std::string> a(5);
  for (auto& s : a) appText >> s;
  std::string limits =
      R"([{\"lines\":[\"1\",\"2\"],\"ceil\":100,\"rate\":40},{\"lines\":[\"3\",\"4\"],\"ceil\":50,\"rate\":20}])";
  std::string appids =
      fmt::format(R"({{\"high\":[\"{0}\",\"{3}\"],\"mid\":[\"{1}\",\"{4}\"],\"low\":[\"{2}\"],)"
                  R"(\"spec\":[{{\"app\":\"{0}\",\"rate\":10}},{{\"app\":\"{4}\",\"rate\":5}}]}})",
                  a[0], a[1], a[2], a[3], a[4]);
  std::string request = fmt::format(R"({{"limits":"{}","appids":"{}","extra":""}})", limits, appids);
  ::setenv("DOCKER_HOST", "unix:///var/run/docker.sock", 1);
  return writeFile("/tmp/multidialstatus.json", dial) && writeFile(conf + "/qos-config-raw.json", request) &&
         writeFile(w.workDir + "/request", request);
}

int markRules(const std::string& nsFlag, bool v6) {
  std::vector<std::string> argv = {v6 ? "ip6tables" : "iptables", "-w", "-t", "mangle", "-S"};
  if (!nsFlag.empty()) argv.insert(argv.begin(), {"nsenter", nsFlag});
  auto r = run(argv);
  int n = 0;
  for (size_t at = 0; (at = r.text.find("-j MARK", at)) != std::string::npos; ++at) ++n;
  return n;
}

World& world() {
  static World w = [] {
    World w;
    w.workDir = std::getenv("QOS_BENCH_DIR") ? std::getenv("QOS_BENCH_DIR") : "";
    if (w.workDir.empty()) {
      w.error = "no work folder";
      return w;
    }
    if (!startContainers(w)) return w;
    if (!isolate(w)) {
      w.error = fmt::format("isolation failed: {}", std::strerror(errno));
      return w;
    }
    // The fallback writer prints every level: install the file logger, which
    // drops what is below its level before formatting.
    logger::LogInit(false, "fatal", "/tmp/qos-bench.log");
    qdisc::Mode mode = qdisc::checkPtb();
    if (mode != qdisc::Mode::Ptb) {
      w.error = "the stand-in's ptb was not found";
      return w;
    }
    auto got = qos::NewQosContext(mode, task::Context{});
    if (!got) {
      w.error = "new qos context failed: " + got.error().Message();
      return w;
    }
    w.ctx = std::move(*got);
    for (int i = 0; i < 2; ++i) {
      if (auto err = w.ctx->Do(true)) {
        w.error = "first pass failed: " + err.Message();
        return w;
      }
    }
    w.hostRules = markRules("", false) + markRules("", true);
    w.wanRules = markRules(fmt::format("--net=/proc/{}/ns/net", w.wanPid), false) +
                 markRules(fmt::format("--net=/proc/{}/ns/net", w.wanPid), true);
    if (w.hostRules != 2 * kHostContainers || w.wanRules != 2 * (kContainers - kHostContainers))
      w.error = fmt::format("rules in place: host {}, WAN-line namespace {}", w.hostRules, w.wanRules);
    return w;
  }();
  return w;
}

double ms(int64_t ns) { return static_cast<double>(ns) / 1e6; }

size_t collect(char* p, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(p, size * n);
  return size * n;
}

// What the Engine takes to answer a pass's requests (the list, then one
// inspect per listed container), over one connection, in milliseconds per
// round; -1 when the Engine cannot be asked.
double engineBareMs(const World& w, int rounds) {
  CURL* c = curl_easy_init();
  if (c == nullptr) return -1;
  std::string body;
  curl_easy_setopt(c, CURLOPT_UNIX_SOCKET_PATH, "/var/run/docker.sock");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  std::vector<std::string> urls = {"http://localhost/containers/json"};
  for (const auto& id : w.ids) urls.push_back("http://localhost/containers/" + id + "/json");
  urls.push_back("http://localhost/containers/" + w.wanId + "/json");
  bool ok = true;
  auto t0 = probe::Clock::now();
  for (int r = 0; ok && r < rounds; ++r) {
    for (const auto& url : urls) {
      body.clear();
      curl_easy_setopt(c, CURLOPT_URL, url.c_str());
      ok = ok && curl_easy_perform(c) == CURLE_OK;
    }
  }
  double total = std::chrono::duration<double, std::milli>(probe::Clock::now() - t0).count();
  curl_easy_cleanup(c);
  return ok ? total / rounds : -1;
}

void BM_ForcedPassChangingNothing(benchmark::State& state) {
  World& w = world();
  if (!w.error.empty()) {
    state.SkipWithError(w.error.c_str());
    return;
  }
  rusage before{};
  ::getrusage(RUSAGE_CHILDREN, &before);
  probe::reset();
  int64_t wallNs = 0;
  for (auto _ : state) {
    auto t0 = probe::Clock::now();
    if (auto err = w.ctx->Do(true)) {
      state.SkipWithError(err.Message().c_str());
      return;
    }
    wallNs += std::chrono::duration_cast<std::chrono::nanoseconds>(probe::Clock::now() - t0).count();
  }
  rusage after{};
  ::getrusage(RUSAGE_CHILDREN, &after);
  auto tv = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  double n = static_cast<double>(state.iterations());
  double childCpu = (tv(after.ru_utime) + tv(after.ru_stime) - tv(before.ru_utime) - tv(before.ru_stime)) / n;
  state.counters["processes"] = static_cast<double>(probe::spawns) / n;
  double engineMs = engineBareMs(w, 5);
  state.counters["engine_ms"] = engineMs;
  state.counters["programs_ms"] = ms(probe::childNs) / n;
  state.counters["programs_cpu_ms"] = childCpu;
  state.counters["netlink_ms"] = ms(probe::netlinkNs) / n;
  // the agent's own work: neither the Engine, nor the programs, nor the
  // (emulated) kernel answering netlink
  state.counters["own_ms"] = (ms(wallNs) - ms(probe::childNs) - ms(probe::netlinkNs)) / n - engineMs;
  state.counters["rules"] = w.hostRules + w.wanRules;
}
BENCHMARK(BM_ForcedPassChangingNothing)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(20);

// ---- the built daemon -------------------------------------------------------

struct Sample {
  double rssKib = 0;
  double anonKib = 0;  // heap and stacks: what the daemon itself holds
  double fileKib = 0;  // pages of the executable and the shared libraries
  double shmemKib = 0;
  double fds = 0;
  double threads = 0;
};

Sample sample(pid_t pid) {
  Sample s;
  std::istringstream status(readFile(fmt::format("/proc/{}/status", pid)));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) s.rssKib = std::atof(line.c_str() + 6);
    if (line.rfind("RssAnon:", 0) == 0) s.anonKib = std::atof(line.c_str() + 8);
    if (line.rfind("RssFile:", 0) == 0) s.fileKib = std::atof(line.c_str() + 8);
    if (line.rfind("RssShmem:", 0) == 0) s.shmemKib = std::atof(line.c_str() + 9);
    if (line.rfind("Threads:", 0) == 0) s.threads = std::atof(line.c_str() + 8);
  }
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", pid), ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++s.fds;
  return s;
}

bool waitForFile(const std::string& path, pid_t pid, std::chrono::seconds timeout) {
  auto end = probe::Clock::now() + timeout;
  while (probe::Clock::now() < end) {
    if (::access(path.c_str(), F_OK) == 0) return true;
    if (::kill(pid, 0) != 0) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return false;
}

void BM_DaemonOver1000Passes(benchmark::State& state) {
  World& w = world();
  if (!w.error.empty()) {
    state.SkipWithError(w.error.c_str());
    return;
  }
  // The daemon's tree: bin/qos and conf/ beside it, on disk (the work
  // folder) so that its executable is file-backed as on a device.
  const std::string tree = w.workDir + "/tree";
  std::error_code ec;
  std::filesystem::create_directories(tree + "/bin", ec);
  std::filesystem::create_directories(tree + "/conf", ec);
  std::filesystem::copy_file(QOS_BINARY, tree + "/bin/qos", std::filesystem::copy_options::overwrite_existing,
                             ec);
  if (ec || !writeFile(tree + "/conf/qos-config-raw.json", readFile(w.workDir + "/request"))) {
    state.SkipWithError("cannot lay out the daemon's tree");
    return;
  }
  const std::string status = "/tmp/qos-status.json";
  ::unlink(status.c_str());
  const std::string binary = tree + "/bin/qos", log = tree + "/qos.log", pidFile = tree + "/qos.pid";
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execl(binary.c_str(), "qos", "-log", log.c_str(), "-level", "info", "-pid", pidFile.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  Sample at100, at1000;
  std::map<int, double> anonAt;  // the trend in between: a leak grows steadily
  double passMs = 0;
  bool ok = waitForFile(status, pid, std::chrono::seconds(60));
  for (auto _ : state) {
    auto t0 = probe::Clock::now();
    for (int n = 1; ok && n <= 1000; ++n) {
      ::unlink(status.c_str());
      ::kill(pid, SIGHUP);
      ok = waitForFile(status, pid, std::chrono::seconds(60));
      if (n % 300 == 100) anonAt[n] = sample(pid).anonKib;
      if (n == 100) at100 = sample(pid);
      if (n == 1000) at1000 = sample(pid);
    }
    passMs = std::chrono::duration<double, std::milli>(probe::Clock::now() - t0).count() / 1000;
  }
  ::kill(pid, SIGTERM);
  int st = 0;
  ::wait4(pid, &st, 0, nullptr);
  if (!ok) {
    state.SkipWithError("the daemon did not finish a pass");
    return;
  }
  state.counters["rss_kib_100"] = at100.rssKib;
  state.counters["rss_kib_1000"] = at1000.rssKib;
  state.counters["rss_growth_kib"] = at1000.rssKib - at100.rssKib;
  for (const auto& [n, kib] : anonAt) state.counters[fmt::format("anon_kib_{}", n)] = kib;
  state.counters["file_kib_1000"] = at1000.fileKib;
  state.counters["shmem_kib_1000"] = at1000.shmemKib;
  state.counters["fds_100"] = at100.fds;
  state.counters["fds_1000"] = at1000.fds;
  state.counters["threads_100"] = at100.threads;
  state.counters["threads_1000"] = at1000.threads;
  state.counters["pass_ms"] = passMs;
}
BENCHMARK(BM_DaemonOver1000Passes)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// ---- the pass grid ----------------------------------------------------------

constexpr int kGridContainers = 200;
constexpr int kGridLines = 64;

// 200 containers of three applications: the first 10 of A, the next 40 of
// B, the rest of C, so that configuring {}, {A}, {A, B} or {A, B, C}
// classifies 0, 10, 50 or 200 of them; 64 veth lines in the namespace.
struct GridWorld {
  std::string error;
  std::vector<std::string> ids;
  std::string apps[3];
  std::string workDir, conf;
  std::unique_ptr<qos::QosContext> ctx;
};

bool gridIsolate(GridWorld& g) {
  if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) return false;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  std::string mirror = g.workDir + "/host_net_cls";
  std::filesystem::create_directories(mirror);
  if (::mount("/sys/fs/cgroup/net_cls", mirror.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
  std::error_code ec;
  g.conf = (std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "conf");
  std::filesystem::create_directories(g.conf, ec);
  for (const std::string& dir : {std::string("/tmp"), g.conf, std::string("/sys/fs/cgroup/net_cls")}) {
    if (::mount("qosbench", dir.c_str(), "tmpfs", 0, "mode=0755") != 0) return false;
  }
  for (const auto& id : g.ids) {
    std::string group = "/sys/fs/cgroup/net_cls/docker/" + id;
    std::filesystem::create_directories(group, ec);
    if (::mount((mirror + "/docker/" + id).c_str(), group.c_str(), nullptr, MS_BIND, nullptr) != 0)
      return false;
  }
  run({"ip", "link", "set", "lo", "up"});
  std::string links = g.workDir + "/grid.ip";
  std::string dial = R"({"runmode":"host","multidial":[)";
  {
    std::ofstream l(links);
    for (int n = 1; n <= kGridLines; ++n) {
      l << "link add g" << n << " type veth peer name g" << n << "p\nlink set g" << n << " up\nlink set g"
        << n << "p up\n";
      dial += fmt::format(R"({}{{"practicnic":"g{}","lineid":{}}})", n == 1 ? "" : ",", n, n);
    }
  }
  dial += "]}";
  if (run({"ip", "-batch", links}).status != 0) return false;
  ::setenv("DOCKER_HOST", "unix:///var/run/docker.sock", 1);
  return writeFile("/tmp/multidialstatus.json", dial);
}

GridWorld& gridWorld() {
  static GridWorld g = [] {
    GridWorld g;
    g.workDir = std::getenv("QOS_BENCH_DIR") ? std::getenv("QOS_BENCH_DIR") : "";
    if (g.workDir.empty()) {
      g.error = "no work folder";
      return g;
    }
    std::string why;
    std::string image = support::TestImage(&why);
    if (image.empty()) {
      g.error = "test image: " + why;
      return g;
    }
    for (auto& a : g.apps) a = support::RandomAppId();
    for (int i = 0; i < kGridContainers; ++i) {
      const std::string& app = g.apps[i < 10 ? 0 : i < 50 ? 1 : 2];
      std::string name = fmt::format("{}_qosgrid{}x{}_{}", 100 + i, getpid(), i, app);
      auto r = run({"docker", "run", "-d", "--label", label(), "--network", "none", "--name", name, image,
                    "sleep", "100000"});
      if (r.status != 0) {
        g.error = "docker run failed: " + name;
        return g;
      }
      g.ids.push_back(r.text);
      std::string classid = fmt::format("/sys/fs/cgroup/net_cls/docker/{}/net_cls.classid", r.text);
      if (!writeFile(classid, std::to_string(0x200001 + i))) {
        g.error = "cannot set the class id of " + name;
        return g;
      }
    }
    if (!gridIsolate(g)) {
      g.error = fmt::format("isolation failed: {}", std::strerror(errno));
      return g;
    }
    logger::LogInit(false, "fatal", "/tmp/qos-bench.log");
    qdisc::Mode mode = qdisc::checkPtb();
    if (mode != qdisc::Mode::Ptb) {
      g.error = "the stand-in's ptb was not found";
      return g;
    }
    auto got = qos::NewQosContext(mode, task::Context{});
    if (!got) {
      g.error = "new qos context failed: " + got.error().Message();
      return g;
    }
    g.ctx = std::move(*got);
    return g;
  }();
  return g;
}

// The request of a grid point: lines 1 to lines, the applications that
// classify that many containers (none: an application no container has).
std::string gridRequest(const GridWorld& g, int lines, int containers) {
  std::string ids;
  for (int n = 1; n <= lines; ++n) ids += fmt::format(R"({}\"{}\")", n == 1 ? "" : ",", n);
  auto list = [](const std::string& app) { return app.empty() ? std::string() : "\\\"" + app + "\\\""; };
  std::string high = list(containers >= 10 ? g.apps[0] : "0badc0de");
  std::string mid = list(containers >= 50 ? g.apps[1] : "");
  std::string low = list(containers >= 200 ? g.apps[2] : "");
  return fmt::format(R"({{"limits":"[{{\"lines\":[{}],\"ceil\":100,\"rate\":40}}]",)"
                     R"("appids":"{{\"high\":[{}],\"mid\":[{}],\"low\":[{}]}}","extra":""}})",
                     ids, high, mid, low);
}

// Removes the agent's roots (with their classifiers) and rules, so that the
// next pass builds everything.
void gridClear(int lines) {
  std::string batch;
  for (int n = 1; n <= lines; ++n) batch += fmt::format("qdisc del dev g{} root\n", n);
  std::string path = "/tmp/grid-clear.tc";
  writeFile(path, batch);
  run({"tc", "-force", "-batch", path});
  for (const char* ipt : {"iptables", "ip6tables"}) {
    run({ipt, "-w", "-t", "mangle", "-F"});
    run({ipt, "-w", "-t", "mangle", "-X"});
  }
}

struct PassFigures {
  double wallMs = 0, cpuMs = 0, programs = 0, programShare = 0;
};

double cpuNowMs() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  auto tv = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
  };
  return tv(ru.ru_utime) + tv(ru.ru_stime);
}

// The median of 3 passes (by wall time), each prepared by before.
errors::Result<PassFigures> timePasses(qos::QosContext& ctx, const std::function<void()>& before) {
  std::vector<PassFigures> all;
  for (int i = 0; i < 3; ++i) {
    before();
    probe::reset();
    double cpu0 = cpuNowMs();
    auto t0 = probe::Clock::now();
    if (auto err = ctx.Do(true)) return err;
    PassFigures f;
    f.wallMs = std::chrono::duration<double, std::milli>(probe::Clock::now() - t0).count();
    f.cpuMs = cpuNowMs() - cpu0;
    f.programs = static_cast<double>(probe::spawns);
    f.programShare = ms(probe::childNs) / f.wallMs;
    all.push_back(f);
  }
  std::sort(all.begin(), all.end(),
            [](const PassFigures& a, const PassFigures& b) { return a.wallMs < b.wallMs; });
  return all[1];
}

// The floor's own part: one iptables-save per family, started the way the
// agent starts its programs, in milliseconds.
double saveFloorMs() {
  std::vector<double> rounds;
  for (int i = 0; i < 5; ++i) {
    auto t0 = probe::Clock::now();
    run({"iptables-save", "-t", "mangle"});
    run({"ip6tables-save", "-t", "mangle"});
    rounds.push_back(std::chrono::duration<double, std::milli>(probe::Clock::now() - t0).count());
  }
  std::sort(rounds.begin(), rounds.end());
  return rounds[rounds.size() / 2];
}

void BM_PassGrid(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  const int containers = static_cast<int>(state.range(1));
  GridWorld& g = gridWorld();
  if (!g.error.empty()) return state.SkipWithError(g.error.c_str());
  if (!writeFile(g.conf + "/qos-config-raw.json", gridRequest(g, lines, containers)))
    return state.SkipWithError("cannot write the request");
  PassFigures steady, building;
  for (auto _ : state) {
    // settle: lines of an earlier point leave, this point's are built
    for (int i = 0; i < 2; ++i) {
      if (auto err = g.ctx->Do(true)) return state.SkipWithError(err.Message().c_str());
    }
    auto s = timePasses(*g.ctx, [] {});
    if (!s) return state.SkipWithError(s.error().Message().c_str());
    auto b = timePasses(*g.ctx, [&] { gridClear(lines); });
    if (!b) return state.SkipWithError(b.error().Message().c_str());
    steady = *s;
    building = *b;
  }
  World engineOnly;
  engineOnly.ids = g.ids;
  double engine = engineBareMs(engineOnly, 3);
  double floor = engine + saveFloorMs();
  state.counters["steady_ms"] = steady.wallMs;
  state.counters["steady_cpu_ms"] = steady.cpuMs;
  state.counters["steady_programs"] = steady.programs;
  state.counters["steady_program_share"] = steady.programShare;
  state.counters["building_ms"] = building.wallMs;
  state.counters["building_cpu_ms"] = building.cpuMs;
  state.counters["building_programs"] = building.programs;
  state.counters["building_program_share"] = building.programShare;
  state.counters["engine_ms"] = engine;
  state.counters["floor_ms"] = floor;
  state.counters["steady_floor_ratio"] = steady.wallMs / floor;
  state.counters["building_floor_ratio"] = building.wallMs / floor;
}
BENCHMARK(BM_PassGrid)
    ->ArgNames({"lines", "containers"})
    ->ArgsProduct({{1, 4, 16, 64}, {0, 10, 50, 200}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The parent: runs this program again under the stand-in, then removes the
// containers and folders the child made, whatever became of it.
int runChild(int argc, char** argv) {
  char tmpl[] = "/var/tmp/qosbenchXXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  std::string work = tmpl;
  ::setenv("TMPDIR", "/var/tmp", 1);  // the stand-in's state must outlive the child's /tmp
  int status = 1;
  {
    standin::Kernel kernel;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const auto& e : kernel.Env(true)) env.push_back(e);
    env.push_back("QOS_BENCH_DIR=" + work);
    std::vector<char*> envp, args;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      execve("/proc/self/exe", args.data(), envp.data());
      _exit(127);
    }
    int st = 0;
    if (pid > 0 && ::wait4(pid, &st, 0, nullptr) == pid && WIFEXITED(st)) status = WEXITSTATUS(st);
  }
  auto ids = run({"docker", "ps", "-aq", "--filter", "label=" + fmt::format("qos-bench={}", getpid())});
  std::istringstream lines(ids.text);
  for (std::string id; std::getline(lines, id);) {
    if (!id.empty()) run({"docker", "rm", "-f", id});
  }
  std::error_code ec;
  std::filesystem::remove_all(work, ec);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (!standin::Loaded()) return runChild(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
