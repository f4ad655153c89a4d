// The operations of a runner and the command step they share.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <memory>
#include <tuple>

#include "iptables/core/core.h"
#include "iptables/core/lock.h"
#include "iptables/core/process.h"

namespace iptables::core {

namespace {

std::vector<std::string> concat(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// "-C" and "-S <chain> 1" report "not there" as exit status 1.
errors::Result<bool> presentUnlessStatusOne(const RunStatus& st) {
  // Only exit status 1 means absent. Any other status, a signal, or a command that could not start
  // is an error, so a failed check is not taken for a missing rule.
  if (st.Ok()) return true;
  if (st.Exit() != nullptr && st.Exit()->ExitStatus() == 1) return false;
  return st.Err();
}

bool isDigits(std::string_view s) {
  // An empty count is refused, so "[:5] x" passes through filterRuleOutput unchanged.
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

namespace detail {

// Example: in "[12:3400] -A QoS -j ACCEPT" the colon is at 3 and the bracket at 8, so the counts
// are "12" and "3400", the rest starts at 10, and the result is "-A QoS -j ACCEPT -c 12 3400".
std::string filterRuleOutput(std::string_view line) {
  if (line.empty() || line.front() != '[') return std::string(line);
  size_t colon = line.find(':', 1);
  if (colon == std::string_view::npos) return std::string(line);
  size_t close = line.find(']', colon + 1);
  // The length test comes first, so a line ending in "]" is not read past its end.
  if (close == std::string_view::npos || close + 1 >= line.size() || line[close + 1] != ' ') {
    return std::string(line);
  }
  std::string_view packets = line.substr(1, colon - 1);
  std::string_view bytes = line.substr(colon + 1, close - colon - 1);
  if (!isDigits(packets) || !isDigits(bytes)) return std::string(line);
  return fmt::format("{} -c {} {}", line.substr(close + 2), packets, bytes);
}

}  // namespace detail

RunStatus IPTables::run(const std::vector<std::string>& args) const { return runWithOutput(args, nullptr); }

RunStatus IPTables::runWithOutput(const std::vector<std::string>& args, std::string* out) const {
  return runProgram(path_, args, false, out, {});
}

// iptables-restore learnt "--wait" in 1.6.2, later than iptables; it takes
// the seconds only joined by "=", as a blank-separated number would be read
// as the name of the input file.
RunStatus IPTables::runProgram(const std::string& program, const std::vector<std::string>& args, bool restore,
                               std::string* out, std::string in) const {
  std::vector<std::string> argv;
  // Room for the program and at most two wait arguments.
  argv.reserve(args.size() + 3);
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());

  bool wait = hasWait_;
  // Versions compare part by part: 1.8.0 passes, while 1.6.1 does not and takes the file lock
  // below instead.
  if (restore) wait = hasWait_ && std::tie(v1_, v2_, v3_) >= std::make_tuple(int64_t{1}, int64_t{6}, int64_t{2});
  // Starts as a no-op so that the release after the command needs no case of its own when the
  // program does the waiting.
  std::unique_ptr<detail::Unlocker> unlocker = std::make_unique<detail::nopUnlocker>();
  if (wait) {
    // A timeout of 0, or a program that takes no number, leaves a bare "--wait".
    bool seconds = timeout_ != 0 && waitSupportSecond_;
    if (restore) {
      argv.push_back(seconds ? "--wait=" + std::to_string(timeout_) : std::string("--wait"));
    } else {
      argv.emplace_back("--wait");
      if (seconds) argv.push_back(std::to_string(timeout_));
    }
  } else {
    auto lock = detail::newXtablesFileLock(lockPath_);
    // Without the lock file the command is not started. The failure becomes a plain error, so
    // Exit() is null for the caller.
    if (!lock) return lock.error();
    auto held = detail::fileLock::tryLock(std::move(*lock));
    if (!held) return held.error();
    unlocker = std::move(*held);
  }

  // unlocker stays alive across this call, so a lock taken above is held until the process has
  // ended.
  RunStatus st = detail::runProcess(argv, out, timeLimit_, std::move(in));
  // Releasing a read-only lock file cannot lose anything; its close error is moot.
  (void)unlocker->Unlock();
  return st;
}

// The save program reads the tables in one go and takes no lock.
errors::Result<std::string> IPTables::Save(std::string_view table) const {
  std::string out;
  // The suffix is added to the resolved path, so a program chosen with Program brings its own save
  // and restore variants. A true RunStatus means failure.
  if (RunStatus st = detail::runProcess({path_ + "-save", "-t", std::string(table)}, &out, timeLimit_)) {
    return st.Err();
  }
  return out;
}

RunStatus IPTables::Restore(const std::string& input) const {
  // "--noflush" keeps the existing rules that the input does not mention; without it the restore
  // would first empty the tables it names.
  return runProgram(path_ + "-restore", {"--noflush"}, true, nullptr, input);
}

errors::Result<std::vector<std::string>> IPTables::executeList(const std::vector<std::string>& args) const {
  std::string out;
  // On failure the partial output is dropped and only the error is returned.
  if (RunStatus st = runWithOutput(args, &out)) return st.Err();
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    size_t lf = out.find('\n', start);
    if (lf == std::string::npos) break;
    lines.push_back(detail::filterRuleOutput(std::string_view(out).substr(start, lf - start)));
    start = lf + 1;
  }
  // Keeps a last line that has no newline: "a\nb" gives two entries, and so does "a\nb\n".
  if (start < out.size()) lines.push_back(detail::filterRuleOutput(std::string_view(out).substr(start)));
  return lines;
}

errors::Result<bool> IPTables::Exists(std::string_view table, std::string_view chain,
                                      const std::vector<std::string>& rulespec) const {
  if (!hasCheck_) return existsForOldIptables(table, chain, rulespec);
  return presentUnlessStatusOne(run(concat({"-t", std::string(table), "-C", std::string(chain)}, rulespec)));
}

// Without "-C" the whole table is listed and searched for the rule's text.
// iptables prints some targets differently from how they are given (MARK
// --set-mark lists as --set-xmark), and such rules are never found this way.
errors::Result<bool> IPTables::existsForOldIptables(std::string_view table, std::string_view chain,
                                                    const std::vector<std::string>& rulespec) const {
  // Builds the text as "-S" prints it, for example "-A OUTPUT -o lo -j QoS". An empty rulespec
  // leaves just "-A OUTPUT", which any rule of that chain matches.
  std::string rule = fmt::format("-A {}", chain);
  if (!rulespec.empty()) rule += fmt::format(" {}", fmt::join(rulespec, " "));
  std::string out;
  if (RunStatus st = runWithOutput({"-t", std::string(table), "-S"}, &out)) return st.Err();
  return out.find(rule) != std::string::npos;
}

errors::Error IPTables::Insert(std::string_view table, std::string_view chain, int position,
                               const std::vector<std::string>& rulespec) const {
  // Positions count from 1, which is the head of the chain.
  return run(concat({"-t", std::string(table), "-I", std::string(chain), std::to_string(position)}, rulespec))
      .Err();
}

errors::Error IPTables::InsertUnique(std::string_view table, std::string_view chain, int position,
                                     const std::vector<std::string>& rulespec) const {
  // A failed check returns its error and inserts nothing. A rule found elsewhere in the chain is
  // left where it is, not moved to position.
  auto exists = Exists(table, chain, rulespec);
  if (!exists) return exists.error();
  if (*exists) return {};
  return Insert(table, chain, position, rulespec);
}

errors::Error IPTables::Append(std::string_view table, std::string_view chain,
                               const std::vector<std::string>& rulespec) const {
  return run(concat({"-t", std::string(table), "-A", std::string(chain)}, rulespec)).Err();
}

errors::Error IPTables::AppendUnique(std::string_view table, std::string_view chain,
                                     const std::vector<std::string>& rulespec) const {
  auto exists = Exists(table, chain, rulespec);
  if (!exists) return exists.error();
  if (*exists) return {};
  return Append(table, chain, rulespec);
}

errors::Result<bool> IPTables::ChainExists(std::string_view table, std::string_view chain) const {
  // Only the exit status matters here; the listing is discarded.
  return presentUnlessStatusOne(run({"-t", std::string(table), "-S", std::string(chain), "1"}));
}

errors::Error IPTables::NewChain(std::string_view table, std::string_view chain) const {
  // A chain that already exists makes the program fail, so this returns an error then.
  return run({"-t", std::string(table), "-N", std::string(chain)}).Err();
}

errors::Error IPTables::Delete(std::string_view table, std::string_view chain,
                               const std::vector<std::string>& rulespec) const {
  // Removes one matching rule per call; when none matches, the program's failure is returned.
  return run(concat({"-t", std::string(table), "-D", std::string(chain)}, rulespec)).Err();
}

errors::Result<std::vector<std::string>> IPTables::ListChain(std::string_view table,
                                                             std::string_view chain) const {
  return executeList({"-t", std::string(table), "-S", std::string(chain)});
}

}  // namespace iptables::core
