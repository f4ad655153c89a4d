// Container discovery against the real Docker Engine with 50 running
// application containers: GetTasks beside a bare in-process client doing the
// same list and 50 inspects over one kept-open connection.
//
// Needs a running Engine on the default socket and cgroup v1 net_cls at
// /sys/fs/cgroup/net_cls. Makes its own image with `docker import` and
// removes its containers at exit.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fmt/format.h>
#include <random>
#include <string>
#include <vector>

#include "logger/logger.h"
#include "task/docker_client.h"
#include "task/task.h"

namespace {

// Compares two ways of finding containers, and separately times the decoding of a single inspect
// answer. The Engine benchmarks first ask fleet() for the shared containers and skip themselves
// when it holds an error text. They then set up their client side, silence standard output through
// a Quiet object and enter the timed loop, so neither container start-up nor output set-up is
// measured. The decode benchmark works on a JSON text built in memory and never touches the fleet,
// so running it alone starts no containers.
constexpr int kContainers = 50;
constexpr const char* kImage = "qos-bench-busybox:1";

// The status is the exit code, and stays -1 when the pipe could not be made or the child did not
// exit normally, so comparing it with 0 covers those cases too.
struct Out {
  int status = -1;
  std::string text;
};

// Runs a command found through PATH without a shell, so arguments need no quoting. It returns the
// command's standard output and discards its standard error.
Out run(const std::vector<std::string>& argv) {
  int p[2];
  Out o;
  // Both pipe ends close on exec, but the copy that dup2 makes on descriptor 1 does not inherit
  // that flag, so the command keeps only its standard output.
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
    // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent, and 127 is the shell's code for a command not found.
    _exit(127);
  }
  // The parent must drop its own write end, or the read loop below would never see end of file.
  close(p[1]);
  char buf[4096];
  // The output is drained before waitpid, because a child that fills the pipe blocks until someone
  // reads and would never exit.
  for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) o.text.append(buf, static_cast<size_t>(n));
  close(p[0]);
  int st = 0;
  if (waitpid(pid, &st, 0) == pid && WIFEXITED(st)) o.status = WEXITSTATUS(st);
  while (!o.text.empty() && o.text.back() == '\n') o.text.pop_back();
  return o;
}

// Returns n random hex digits. 16 divides the generator's 64-bit range evenly, so the remainder
// favours no digit.
std::string hex(size_t n, std::mt19937_64& rng) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back("0123456789abcdef"[rng() % 16]);
  return s;
}

// The containers of this run; removed when the program ends.
class Fleet {
 public:
  // Failures are recorded in error_ instead of thrown, so the object still counts as constructed
  // and its destructor removes whatever containers had been started.
  Fleet() {
    // The image is built only when the inspect fails, so later runs reuse the one already
    // imported.
    if (run({"docker", "image", "inspect", kImage}).status != 0 && !makeImage()) {
      error_ = "cannot make the image";
      return;
    }
    std::mt19937_64 rng{std::random_device{}()};
    for (int i = 0; i < kContainers; ++i) {
      // The first container of process 4321 is named 1_bench4321x0_ followed by 32 hex digits. The
      // index separates containers within a run, and the random part keeps names from clashing
      // with those of another run.
      std::string name = fmt::format("{}_bench{}x{}_{}", 1 + i, getpid(), i, hex(32, rng));
      auto r = run({"docker", "run", "-d", "--network", "none", "--name", name, kImage, "sleep", "100000"});
      if (r.status != 0) {
        error_ = "docker run failed";
        return;
      }
      // Stored before the class id is written, so a failure in the steps below still leaves the
      // container on the removal list. The text is the id that docker run -d prints, already
      // stripped of its newline, which the cgroup path needs.
      ids_.push_back(r.text);
      std::string cls = fmt::format("/sys/fs/cgroup/net_cls/docker/{}/net_cls.classid", r.text);
      int fd = open(cls.c_str(), O_WRONLY);
      if (fd < 0) {
        error_ = "no net_cls group for the containers";
        return;
      }
      // Gives each container its own class id, written in decimal: i = 0 gives 65537 (0x10001,
      // class 1:1) and i = 49 gives 65586 (0x10032, class 1:32 in hex).
      std::string v = std::to_string(0x10000 + i + 1);
      bool ok = write(fd, v.data(), v.size()) == static_cast<ssize_t>(v.size());
      close(fd);
      if (!ok) {
        error_ = "cannot write a class id";
        return;
      }
    }
  }
  ~Fleet() {
    for (const auto& id : ids_) run({"docker", "rm", "-f", id});
  }
  const std::string& Error() const { return error_; }

 private:
  // Builds a root file system holding just busybox and a sleep link, then imports it as a tar
  // archive. With no libraries in the image, the host's /bin/busybox has to be statically linked.
  static bool makeImage() {
    char tmpl[] = "/tmp/qos-bench-rootfs-XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    std::string root = tmpl;
    // The chain stops at the first failing step. The sleep link works because busybox picks its
    // applet from the name it is called by.
    bool ok = run({"mkdir", "-p", root + "/bin"}).status == 0 &&
              run({"cp", "/bin/busybox", root + "/bin/busybox"}).status == 0 &&
              symlink("busybox", (root + "/bin/sleep").c_str()) == 0 &&
              run({"tar", "-C", root, "-cf", root + ".tar", "."}).status == 0 &&
              run({"docker", "import", root + ".tar", kImage}).status == 0;
    // Runs after success and failure alike, since the imported image no longer needs the directory
    // or the archive.
    run({"rm", "-rf", root, root + ".tar"});
    return ok;
  }

  std::vector<std::string> ids_;
  // Empty means that all containers are up and have their class ids.
  std::string error_;
};

Fleet& fleet() {
  // Built on the first call and destroyed at program exit. Later calls, including the repeated
  // runs the benchmark library makes to settle its iteration count, get the same containers or the
  // same error.
  static Fleet f;
  return f;
}

// Debug lines off the measured path: the daemon logs at info level to a file.
class Quiet {
 public:
  Quiet() {
    logger::logLevel = logger::kInfo;
    // Text already buffered must go out before descriptor 1 is redirected, or it would end up in
    // /dev/null.
    fflush(stdout);
    saved_ = dup(1);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    close(devnull);
  }
  ~Quiet() {
    // Flushing before the restore sends text buffered during the quiet period to /dev/null and not
    // to the real output. The log level is left at info.
    fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }

 private:
  // A duplicate of the original standard output, kept open so that the destructor can put it back.
  int saved_ = -1;
};

// One bare discovery: a new client, one list, one inspect per container.
bool bareDiscovery(const task::detail::DockerConfig& cfg) {
  auto cli = task::detail::DockerClient::New(cfg, task::Context{});
  if (!cli) return false;
  auto list = (*cli)->ContainerListRunning(std::chrono::seconds(60));
  if (list.Err) return false;
  for (const auto& c : list.Containers) {
    auto info = (*cli)->ContainerInspect(c.ID, std::chrono::seconds(15));
    // Keeps the compiler from discarding the decoded answer as unused.
    benchmark::DoNotOptimize(info);
  }
  return true;
}

void BM_BareClientListAndInspect(benchmark::State& state) {
  if (!fleet().Error().empty()) return state.SkipWithError(fleet().Error().c_str());
  auto cfg = task::detail::dockerConfigFromEnv();
  if (!cfg) return state.SkipWithError("no Docker client configuration");
  Quiet quiet;
  for (auto _ : state) {
    if (!bareDiscovery(*cfg)) return state.SkipWithError("bare discovery failed");
  }
}
BENCHMARK(BM_BareClientListAndInspect)->Unit(benchmark::kMillisecond);

void BM_GetTasks(benchmark::State& state) {
  if (!fleet().Error().empty()) return state.SkipWithError(fleet().Error().c_str());
  // Created outside the loop, so one context serves all iterations, whereas the bare side makes a
  // new client each time.
  auto tc = task::NewTaskContext(task::Context{});
  Quiet quiet;
  size_t found = 0;
  for (auto _ : state) {
    auto r = tc.GetTasks(true);
    if (!r) return state.SkipWithError("GetTasks failed");
    found = r->Tasks.size();
  }
  // The count from the last iteration, shown so that a reader can compare it with the containers
  // started.
  state.counters["tasks"] = static_cast<double>(found);
}
BENCHMARK(BM_GetTasks)->Unit(benchmark::kMillisecond);

// Both in one run, alternating, so that both see the same machine: the
// counter "ratio" is GetTasks time over bare client time (target: <= 1.3).
void BM_GetTasksOverBareClient(benchmark::State& state) {
  if (!fleet().Error().empty()) return state.SkipWithError(fleet().Error().c_str());
  auto cfg = task::detail::dockerConfigFromEnv();
  if (!cfg) return state.SkipWithError("no Docker client configuration");
  auto tc = task::NewTaskContext(task::Context{});
  Quiet quiet;
  using Clock = std::chrono::steady_clock;
  Clock::duration bare{}, tasks{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (!bareDiscovery(*cfg)) return state.SkipWithError("bare discovery failed");
    auto t1 = Clock::now();
    auto r = tc.GetTasks(true);
    auto t2 = Clock::now();
    if (!r) return state.SkipWithError("GetTasks failed");
    // Added only once both halves have succeeded, so the two sums cover the same iterations.
    bare += t1 - t0;
    tasks += t2 - t1;
  }
  state.counters["bare_ms"] = std::chrono::duration<double, std::milli>(bare).count() / state.iterations();
  state.counters["gettasks_ms"] =
      std::chrono::duration<double, std::milli>(tasks).count() / state.iterations();
  // A ratio of total times, in which the iteration count cancels out: 120 ms against 100 ms gives
  // 1.2.
  state.counters["ratio"] =
      std::chrono::duration<double>(tasks).count() / std::chrono::duration<double>(bare).count();
}
// At least three seconds of measuring averages the ratio over more alternating pairs.
BENCHMARK(BM_GetTasksOverBareClient)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

namespace {

// An inspect answer the size and shape the Engine sends for a running
// container (about 6 KB: 40 variables, 16 mounts): the agent reads five members of it.
std::string inspectAnswer() {
  std::string env;
  // The comma goes before every entry but the first, giving "VAR_0=value-0","VAR_1=value-1" with
  // no trailing comma, which JSON would reject.
  for (int i = 0; i < 40; ++i) env += fmt::format("{}\"VAR_{}=value-{}\"", i ? "," : "", i, i);
  std::string mounts;
  for (int i = 0; i < 16; ++i) {
    mounts += fmt::format(
        R"({}{{"Type":"bind","Source":"/var/lib/app/data{}","Destination":"/data{}","Mode":"","RW":true,)"
        R"("Propagation":"rprivate"}})",
        i ? "," : "", i, i);
  }
  // Doubled braces are literal ones for fmt, and each single {} takes the next argument, so the
  // argument order must follow the text: container id, image, lower directory, mounts, variables,
  // sandbox, network, endpoint. The mounts and variables go in as arguments and are not parsed
  // again, so their own braces need no doubling.
  return fmt::format(
      R"({{"Id":"{}","Created":"2026-12-15T10:00:00.000000000Z","Path":"/bin/sh","Args":["-c","sleep 3600"],)"
      R"("State":{{"Status":"running","Running":true,"Paused":false,"Restarting":false,"OOMKilled":false,)"
      R"("Dead":false,"Pid":43210,"ExitCode":0,"Error":"","StartedAt":"2026-12-15T10:00:01.0Z",)"
      R"("FinishedAt":"0001-01-01T00:00:00Z"}},"Image":"sha256:{}","ResolvConfPath":"/var/lib/docker/containers/x/resolv.conf",)"
      R"("HostnamePath":"/var/lib/docker/containers/x/hostname","HostsPath":"/var/lib/docker/containers/x/hosts",)"
      R"("LogPath":"/var/lib/docker/containers/x/x-json.log","Name":"/app-container-7","RestartCount":0,)"
      R"("Driver":"overlay2","Platform":"linux","MountLabel":"","ProcessLabel":"","AppArmorProfile":"",)"
      R"("HostConfig":{{"Binds":["/var/lib/app:/data"],"NetworkMode":"bridge","PortBindings":{{}},)"
      R"("RestartPolicy":{{"Name":"always","MaximumRetryCount":0}},"CapAdd":null,"CapDrop":null,"Dns":[],)"
      R"("CgroupParent":"","Memory":0,"NanoCpus":0,"CpuShares":0,"BlkioWeight":0,"Ulimits":null,)"
      R"("MaskedPaths":["/proc/asound","/proc/acpi","/proc/kcore","/proc/keys","/proc/latency_stats"],)"
      R"("ReadonlyPaths":["/proc/bus","/proc/fs","/proc/irq","/proc/sys","/proc/sysrq-trigger"]}},)"
      R"("GraphDriver":{{"Data":{{"LowerDir":"/var/lib/docker/overlay2/{}-init/diff","MergedDir":"/m",)"
      R"("UpperDir":"/u","WorkDir":"/w"}},"Name":"overlay2"}},"Mounts":[{}],)"
      R"("Config":{{"Hostname":"c7","Domainname":"","User":"","AttachStdin":false,"Tty":false,)"
      R"("Env":[{}],"Cmd":["sleep","3600"],"Image":"app:1","Volumes":null,"WorkingDir":"",)"
      R"("Entrypoint":null,"Labels":{{"com.example.app":"video","com.example.version":"1.2.3"}}}},)"
      R"("NetworkSettings":{{"Bridge":"","SandboxID":"{}","Ports":{{}},"SandboxKey":"/var/run/docker/netns/abc",)"
      R"("Gateway":"172.17.0.1","IPAddress":"172.17.0.7","IPPrefixLen":16,"MacAddress":"02:42:ac:11:00:07",)"
      R"("Networks":{{"bridge":{{"IPAMConfig":null,"Links":null,"Aliases":null,"NetworkID":"{}",)"
      R"("EndpointID":"{}","Gateway":"172.17.0.1","IPAddress":"172.17.0.7","IPPrefixLen":16,)"
      R"("IPv6Gateway":"","GlobalIPv6Address":"","GlobalIPv6PrefixLen":0,"MacAddress":"02:42:ac:11:00:07"}}}}}}}})",
      std::string(64, 'a'), std::string(64, 'b'), std::string(64, 'c'), mounts, env, std::string(64, 'd'),
      std::string(64, 'e'), std::string(64, 'f'));
}

// Decoding one answer, no Engine needed.
void BM_DecodeInspectAnswer(benchmark::State& state) {
  // Built once before the loop, so only the decoding is timed.
  std::string body = inspectAnswer();
  for (auto _ : state) {
    auto info = task::detail::decodeContainerInfo(body);
    if (!info) return state.SkipWithError(info.error().Message().c_str());
    benchmark::DoNotOptimize(info);
  }
  // Reports the size of the decoded text, which puts the time per decode in proportion.
  state.counters["bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_DecodeInspectAnswer)->Unit(benchmark::kMicrosecond);

}  // namespace
