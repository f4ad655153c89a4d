/*
 * Starts a program in a forked child, captures its output in a temporary directory and follows it
 * by polling. Start records the child in pid_ and clears status_; Running reaps the child without
 * blocking and stores its exit status there. The timed waits loop over Running every 10 ms, so
 * they notice an early end as well as a timeout. Once status_ is set the process id is no longer
 * used for signals, because the system may give it to another process.
 */
#include "support/daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace support {

namespace {

// A file that does not exist yet reads as an empty string, so the waits can poll before the daemon
// has created its log.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

int CountOf(const std::string& text, const std::string& needle) {
  // An empty needle is found at every position without moving forward, so the loop below would
  // never end.
  if (needle.empty()) return 0;
  int n = 0;
  // Matches do not overlap: "aa" occurs twice in "aaaa".
  for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + needle.size()))
    ++n;
  return n;
}

Daemon::Daemon(std::string binary) : binary_(std::move(binary)) {
  char tmpl[] = "/tmp/qosdaemonXXXXXX";
  // mkdtemp writes the final name into tmpl; on failure dir_ stays empty and Start refuses to run.
  if (::mkdtemp(tmpl) != nullptr) dir_ = tmpl;
}

Daemon::~Daemon() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
  }
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

bool Daemon::Start(const std::vector<std::string>& args) {
  // A daemon that ended may be started again (a restart); its output files start anew.
  if (dir_.empty() || (pid_ > 0 && !status_)) return false;
  status_.reset();
  std::vector<std::string> argv;
  // ip replaces itself with the daemon after entering the namespace, so pid_ still names the
  // daemon.
  if (!netns_.empty()) argv = {"ip", "netns", "exec", netns_};
  argv.push_back(binary_);
  argv.insert(argv.end(), args.begin(), args.end());

  std::vector<std::string> envs;
  for (char** e = environ; *e != nullptr; ++e) envs.emplace_back(*e);
  envs.insert(envs.end(), env_.begin(), env_.end());

  std::string out = dir_ + "/stdout", err = dir_ + "/stderr";
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = ::open("/dev/null", O_RDONLY);
    // _exit skips the test runner's exit handlers and buffered output, which the child inherited.
    // Start has already returned true in the parent, so the failure shows up as exit status 127.
    if (o < 0 || e < 0 || in < 0) _exit(127);
    ::dup2(in, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    // the test runner may block signals; the daemon starts with a clean mask
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    std::vector<char*> av, ev;
    for (auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    for (auto& a : envs) ev.push_back(const_cast<char*>(a.c_str()));
    ev.push_back(nullptr);
    ::execvpe(av[0], av.data(), ev.data());
    _exit(127);
  }
  pid_ = pid;
  return true;
}

bool Daemon::Running() {
  if (pid_ <= 0 || status_) return false;
  int st = 0;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    // A process killed by SIGKILL (9) gives 137.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  return true;
}

bool Daemon::Signal(int sig) const { return pid_ > 0 && !status_ && ::kill(pid_, sig) == 0; }

std::string Daemon::Log() const { return slurp(LogPath()); }
std::string Daemon::Stdout() const { return slurp(dir_ + "/stdout"); }
std::string Daemon::Stderr() const { return slurp(dir_ + "/stderr"); }

bool Daemon::waitFor(bool fromLog, const std::string& needle, int count, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (CountOf(fromLog ? Log() : Stdout(), needle) >= count) return true;
    // Output may have arrived between the count above and the exit, so an ended process gets one
    // last count.
    if (!Running()) return CountOf(fromLog ? Log() : Stdout(), needle) >= count;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool Daemon::WaitForLog(const std::string& needle, int count, std::chrono::milliseconds timeout) {
  return waitFor(true, needle, count, timeout);
}

bool Daemon::WaitForStdout(const std::string& needle, int count, std::chrono::milliseconds timeout) {
  return waitFor(false, needle, count, timeout);
}

std::optional<int> Daemon::Wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (Running()) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

std::optional<int> Daemon::Stop(int sig, std::chrono::milliseconds timeout) {
  Signal(sig);
  auto st = Wait(timeout);
  if (!st && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(5));
    // The forced kill is not reported as 137: an empty result tells the caller that sig did not
    // end the process in time.
    return std::nullopt;
  }
  return st;
}

}  // namespace support
