#include "support/support.h"

#include <sys/file.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <mutex>
#include <regex>
#include <thread>

namespace support {

namespace {

std::string readAll(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace

// argv must hold at least the program name, which is looked up in PATH.
CommandResult Run(const std::vector<std::string>& argv, const std::string& input) {
  CommandResult r;
  int inPipe[2], outPipe[2], errPipe[2];
  // With O_CLOEXEC the child keeps just the copies on 0, 1 and 2, as dup2 clears the flag on them.
  // A stray write end in another child would hold back end of file.
  if (pipe2(inPipe, O_CLOEXEC) != 0) return r;
  if (pipe2(outPipe, O_CLOEXEC) != 0) return r;
  if (pipe2(errPipe, O_CLOEXEC) != 0) return r;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp fails. _exit skips the exit handlers and buffered output inherited
    // from the parent.
    _exit(127);
  }
  // Without these closes the parent would itself hold the write ends open and readAll would never
  // see end of file.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  // Input is written on its own thread because a full pipe blocks the writer, while the child may
  // be waiting for its output to be read. The close gives the child end of file, also for empty
  // input.
  std::thread writer([&] {
    if (!input.empty()) {
      ssize_t ignored = write(inPipe[1], input.data(), input.size());
      (void)ignored;
    }
    close(inPipe[1]);
  });
  std::string err;
  // Both outputs are drained at once; a child stuck on a full stderr pipe would never finish its
  // stdout.
  std::thread errReader([&] { err = readAll(errPipe[0]); });
  r.out = readAll(outPipe[0]);
  errReader.join();
  writer.join();
  close(outPipe[0]);
  close(errPipe[0]);
  r.err = std::move(err);
  int status = 0;
  // The pid check matters after a failed fork, as waitpid(-1) would reap some other child. A child
  // killed by a signal leaves r.status at its initial value.
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  return r;
}

// Process 1234 with prefix "q" gets "q1234x0", then "q1234x1". sweepDeadNamespaces parses this
// form, so a prefix ending in a digit would be read as part of the pid.
std::string UniqueName(const std::string& prefix) {
  static std::atomic<int> counter{0};
  return fmt::format("{}{}x{}", prefix, getpid(), counter++);
}

namespace {

// The namespaces of test programs that died before they could delete them
// (a sanitizer's abort, SIGKILL at a timeout): named "q<letters><pid>x<n>"
// by UniqueName, with a pid that no longer runs. Deleted before a program
// makes its first namespace, so one crashed run does not pile up behind the
// next ones.
void sweepDeadNamespaces() {
  // Nine digits at most keep the number within pid_t.
  static const std::regex kTestName("q[a-z]*([0-9]{1,9})x[0-9]+");
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/var/run/netns", ec)) {
    std::string name = entry.path().filename().string();
    std::smatch m;
    if (!std::regex_match(name, m, kTestName)) continue;
    pid_t pid = static_cast<pid_t>(std::stol(m[1].str()));
    // Signal 0 only tests for existence. ESRCH alone proves the process gone; EPERM means it runs
    // under another user.
    if (pid <= 0 || kill(pid, 0) == 0 || errno != ESRCH) continue;
    Run({"ip", "netns", "del", name});
  }
}

}  // namespace

TestNetns::TestNetns(const std::string& prefix) : name_(UniqueName(prefix)) {
  static std::once_flag swept;
  std::call_once(swept, sweepDeadNamespaces);
  Run({"ip", "netns", "add", name_});
  Exec({"ip", "link", "set", "lo", "up"});
}

TestNetns::~TestNetns() {
  // The sleeping process from Pid() would keep the namespace alive. The test also keeps kill()
  // from 0 and -1, which address whole groups of processes.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Run({"ip", "netns", "del", name_});
}

std::string TestNetns::Path() const { return "/var/run/netns/" + name_; }

CommandResult TestNetns::Exec(const std::vector<std::string>& argv) const {
  std::vector<std::string> full = {"ip", "netns", "exec", name_};
  full.insert(full.end(), argv.begin(), argv.end());
  return Run(full);
}

bool TestNetns::AddVeth(const std::string& a, const std::string& b) const {
  if (Exec({"ip", "link", "add", a, "type", "veth", "peer", "name", b}).status != 0) return false;
  return Exec({"ip", "link", "set", a, "up"}).status == 0 && Exec({"ip", "link", "set", b, "up"}).status == 0;
}

// Returns 0, which is no valid index, when the interface is missing. The read runs inside the
// namespace because "ip netns exec" mounts a /sys that shows its interfaces.
int TestNetns::IfIndex(const std::string& name) const {
  auto r = Exec({"cat", "/sys/class/net/" + name + "/ifindex"});
  if (r.status != 0) return 0;
  return std::atoi(r.out.c_str());
}

// Starts the process on the first call and returns the same pid afterwards; the destructor ends
// it.
int TestNetns::Pid() {
  if (pid_ > 0) return pid_;
  pid_t pid = fork();
  if (pid == 0) {
    execlp("ip", "ip", "netns", "exec", name_.c_str(), "sleep", "100000", static_cast<char*>(nullptr));
    _exit(127);
  }
  pid_ = pid;
  // "ip netns exec" switches namespace then execs sleep in the same process;
  // wait until the switch has happened.
  std::string want = "/var/run/netns/" + name_;
  for (int i = 0; i < 200; ++i) {
    char self[256] = {}, other[256] = {};
    // Both paths lead to a namespace object, and equal inode numbers mean the same one. Until the
    // switch, /proc still shows the namespace of the test program.
    auto a = Run({"stat", "-L", "-c", "%i", fmt::format("/proc/{}/ns/net", pid_)});
    auto b = Run({"stat", "-L", "-c", "%i", want});
    (void)self;
    (void)other;
    if (a.status == 0 && a.out == b.out) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pid_;
}

bool KernelHasQdisc(const std::string& kind) {
  TestNetns ns("qk");
  if (!ns.AddVeth("k0", "k1")) return false;
  return ns.Exec({"tc", "qdisc", "add", "dev", "k0", "root", "handle", "1:", kind}).status == 0;
}

namespace {

std::mutex turnMutex;
int turnCount = 0;
int turnFd = -1;

}  // namespace

TablePathsTurn::TablePathsTurn() {
  std::lock_guard<std::mutex> l(turnMutex);
  if (turnCount++ > 0) return;
  turnFd = ::open("/run/qos-test-table-paths.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (turnFd >= 0) ::flock(turnFd, LOCK_EX);
}

TablePathsTurn::~TablePathsTurn() {
  std::lock_guard<std::mutex> l(turnMutex);
  if (--turnCount > 0) return;
  if (turnFd >= 0) ::close(turnFd);
  turnFd = -1;
}

}  // namespace support
