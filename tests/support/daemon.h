#pragma once
// Runs the built qos executable as a daemon inside a test: a private
// directory for its log, PID file and captured output, waits for log lines,
// signals, and always stops and reaps the process.
//
//   support::Daemon d(QOS_BINARY);
//   ASSERT_TRUE(d.Start({"-log", d.LogPath(), "-pid", d.PidPath()}));
//   ASSERT_TRUE(d.WaitForLog("qos pid "));
//   d.Signal(SIGHUP);
//   EXPECT_EQ(d.Stop(), 0);

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace support {

class Daemon {
 public:
  explicit Daemon(std::string binary);
  // Kills the process if it still runs, reaps it and removes the directory.
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // Extra environment ("NAME=value") for the next Start.
  void SetEnv(std::vector<std::string> env) { env_ = std::move(env); }
  // Runs the daemon inside the named network namespace ("ip netns exec").
  void SetNetns(std::string name) { netns_ = std::move(name); }

  // Starts binary with args; standard output and error go to files in Dir().
  // Once the process has ended (Stop, Wait) it may be started again.
  bool Start(const std::vector<std::string>& args);

  const std::string& Dir() const { return dir_; }
  std::string LogPath() const { return dir_ + "/log/qos.log"; }
  std::string PidPath() const { return dir_ + "/qos.pid"; }
  pid_t Pid() const { return pid_; }
  bool Running();

  bool Signal(int sig) const;

  std::string Log() const;     // the file at LogPath()
  std::string Stdout() const;  // captured standard output
  std::string Stderr() const;  // captured standard error

  // Waits until the log file (or standard output) holds needle at least
  // count times. False on timeout or when the process ended first.
  bool WaitForLog(const std::string& needle, int count = 1,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool WaitForStdout(const std::string& needle, int count = 1,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Waits for the process to end; its exit status, 128+signal when killed,
  // or nullopt on timeout.
  std::optional<int> Wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Sends sig and waits; SIGKILL after the timeout.
  std::optional<int> Stop(int sig = 15, std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  bool waitFor(bool fromLog, const std::string& needle, int count, std::chrono::milliseconds timeout);

  std::string binary_;
  std::string dir_;
  std::vector<std::string> env_;
  std::string netns_;
  pid_t pid_ = 0;
  std::optional<int> status_;
};

// Occurrences of needle in text.
int CountOf(const std::string& text, const std::string& needle);

}  // namespace support
