#pragma once
// The iptables command runner: one IPTables value per address family that
// runs the system's iptables/ip6tables program, one process per operation.
// It knows which features the installed version offers ("-C", "--wait") and
// takes the xtables lock itself when the program cannot wait for it.
//
// No operation logs; failures come back as values. A command that ran and
// exited non-zero is an Error (with the command, exit status and standard
// error); a command that could not be started or locked is a plain error.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.h"

namespace iptables::core {

using Protocol = uint8_t;
inline constexpr Protocol ProtocolIPv4 = 0;  // program "iptables"
inline constexpr Protocol ProtocolIPv6 = 1;  // program "ip6tables"

// The system-wide lock shared by every program that changes xtables rules.
inline constexpr std::string_view kXtablesLockFile = "/var/run/xtables.lock";

class IPTables;

// Nothing an iptables command does may hold up a pass for long: "--wait"
// gives up on the xtables lock after kWaitSeconds (where the program takes a
// number; older ones wait without one), and a command still running after
// kCommandTimeLimit is killed with whatever it started and reaped.
inline constexpr int64_t kWaitSeconds = 5;
inline constexpr std::chrono::milliseconds kCommandTimeLimit{30'000};

// Options are applied in order to a fresh IPTables by New.
using Option = std::function<void(IPTables&)>;
Option IPFamily(Protocol proto);
// Seconds passed with "--wait" when the program accepts a number; 0 passes "--wait" alone.
Option Timeout(int64_t seconds);
// The program to run instead of "iptables"/"ip6tables": a name looked up
// through PATH or a path (for example "iptables-legacy").
Option Program(std::string program);
// Another lock file than kXtablesLockFile.
Option LockFile(std::string path);
// Another time limit per command than kCommandTimeLimit.
Option TimeLimit(std::chrono::milliseconds limit);

// How a process ended.
struct ExitInfo {
  bool signaled = false;  // ended by a signal rather than exit()
  int code = 0;           // exit code, or the signal number when signaled
};

// A command that ran and ended with a non-zero status or by a signal.
class Error {
 public:
  Error(ExitInfo exit, std::vector<std::string> cmd, std::string msg,
        std::optional<int> exitStatus = std::nullopt);

  // "running [<cmd>]: exit status <ExitStatus>: <msg>"
  std::string Message() const;
  // The override when set; -1 for a process ended by a signal; else its exit code.
  int ExitStatus() const;

  const ExitInfo& Exit() const { return exit_; }
  // Program path first, then every argument.
  const std::vector<std::string>& Cmd() const { return cmd_; }
  // Everything the command wrote to standard error.
  const std::string& Msg() const { return msg_; }

 private:
  ExitInfo exit_;
  std::vector<std::string> cmd_;
  std::string msg_;
  std::optional<int> exitStatus_;
};

// The outcome of one command: success, an Error (it ran and failed), or a
// plain error (it could not be started, or the lock could not be taken).
class [[nodiscard]] RunStatus {
 public:
  RunStatus() = default;
  RunStatus(Error err);          // NOLINT: implicit by design
  RunStatus(errors::Error err);  // NOLINT: implicit by design

  // true when the command failed in any way
  explicit operator bool() const { return exit_.has_value() || static_cast<bool>(err_); }
  bool Ok() const { return !static_cast<bool>(*this); }
  // The command's failure when it ran and failed, else null.
  const Error* Exit() const { return exit_ ? &*exit_ : nullptr; }
  // The failure as a house error (an Error becomes its Message text).
  errors::Error Err() const;

 private:
  std::optional<Error> exit_;
  errors::Error err_;
};

class IPTables {
 public:
  IPTables() = default;

  errors::Result<bool> Exists(std::string_view table, std::string_view chain,
                              const std::vector<std::string>& rulespec) const;
  errors::Error Insert(std::string_view table, std::string_view chain, int position,
                       const std::vector<std::string>& rulespec) const;
  // Insert unless an identical rule is already anywhere in the chain.
  errors::Error InsertUnique(std::string_view table, std::string_view chain, int position,
                             const std::vector<std::string>& rulespec) const;
  errors::Error Append(std::string_view table, std::string_view chain,
                       const std::vector<std::string>& rulespec) const;
  // Append unless an identical rule is already in the chain.
  errors::Error AppendUnique(std::string_view table, std::string_view chain,
                             const std::vector<std::string>& rulespec) const;
  errors::Result<bool> ChainExists(std::string_view table, std::string_view chain) const;
  errors::Error NewChain(std::string_view table, std::string_view chain) const;
  errors::Error Delete(std::string_view table, std::string_view chain,
                       const std::vector<std::string>& rulespec) const;
  // The "-S" listing of a chain, one rule per entry.
  errors::Result<std::vector<std::string>> ListChain(std::string_view table, std::string_view chain) const;

  // The "<program>-save -t <table>" text of one table, without counters.
  errors::Result<std::string> Save(std::string_view table) const;
  // Feeds input to "<program>-restore --noflush", which applies it whole or
  // not at all.
  RunStatus Restore(const std::string& input) const;

  // Module-internal: one command with the program path in front and the
  // wait arguments behind; standard output goes to out (discarded when null).
  RunStatus run(const std::vector<std::string>& args) const;
  RunStatus runWithOutput(const std::vector<std::string>& args, std::string* out) const;
  errors::Result<std::vector<std::string>> executeList(const std::vector<std::string>& args) const;

  const std::string& Path() const { return path_; }
  Protocol Proto() const { return proto_; }
  bool HasCheck() const { return hasCheck_; }
  bool HasWait() const { return hasWait_; }
  bool WaitSupportSecond() const { return waitSupportSecond_; }
  bool HasRandomFully() const { return hasRandomFully_; }
  int64_t V1() const { return v1_; }
  int64_t V2() const { return v2_; }
  int64_t V3() const { return v3_; }
  const std::string& Mode() const { return mode_; }
  int64_t TimeoutSeconds() const { return timeout_; }
  const std::string& LockPath() const { return lockPath_; }
  std::chrono::milliseconds CommandTimeLimit() const { return timeLimit_; }

 private:
  errors::Result<bool> existsForOldIptables(std::string_view table, std::string_view chain,
                                            const std::vector<std::string>& rulespec) const;

  RunStatus runProgram(const std::string& program, const std::vector<std::string>& args, bool restore,
                       std::string* out, std::string in) const;

  friend errors::Result<IPTables> New(const std::vector<Option>& options);
  friend Option IPFamily(Protocol proto);
  friend Option Timeout(int64_t seconds);
  friend Option Program(std::string program);
  friend Option LockFile(std::string path);
  friend Option TimeLimit(std::chrono::milliseconds limit);

  std::string path_;
  Protocol proto_ = ProtocolIPv4;
  bool hasCheck_ = false;
  bool hasWait_ = false;
  bool waitSupportSecond_ = false;
  bool hasRandomFully_ = false;
  int64_t v1_ = 0;
  int64_t v2_ = 0;
  int64_t v3_ = 0;
  std::string mode_;
  int64_t timeout_ = 0;
  std::string lockPath_{kXtablesLockFile};
  std::chrono::milliseconds timeLimit_ = kCommandTimeLimit;
};

// Finds the program, reads its version and sets the feature flags.
errors::Result<IPTables> New(const std::vector<Option>& options = {});
// New with IPFamily(proto) then Timeout(0).
errors::Result<IPTables> NewWithProtocol(Protocol proto);

// Number of child processes the runners of this process have started.
uint64_t ProcessesStarted();

namespace detail {

struct Version {
  int64_t v1 = 0, v2 = 0, v3 = 0;
  std::string mode;  // the word in parentheses after the version, or "legacy"
};

// The first "vX.Y.Z" of a "--version" text, with the mode word that may follow.
errors::Result<Version> extractIptablesVersion(std::string_view text);

// "[pkts:bytes] rest" becomes "rest -c pkts bytes"; other lines are unchanged.
std::string filterRuleOutput(std::string_view line);

// Resolves a program name through PATH (a name with a "/" is taken as is).
errors::Result<std::string> lookPath(std::string_view name);

}  // namespace detail

}  // namespace iptables::core
