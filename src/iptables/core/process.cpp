/*
 * Runs one child process to its end and sorts the outcome three ways: an empty status for exit
 * code 0, an Error holding the exit code or signal number plus the standard error text, or the
 * error of RunChild itself when there is no exit status to judge.
 */
#include "iptables/core/process.h"

#include <sys/wait.h>

#include <atomic>

#include "util/util.h"

namespace iptables::core {

namespace {

std::atomic<uint64_t> processesStarted{0};

}  // namespace

uint64_t ProcessesStarted() { return processesStarted.load(std::memory_order_relaxed); }

namespace detail {

RunStatus runProcess(const std::vector<std::string>& argv, std::string* out, std::chrono::milliseconds limit,
                     std::string in) {
  util::ChildOptions opts;
  opts.limit = limit;
  opts.input = std::move(in);
  if (!argv.empty() && !util::StopRequested()) processesStarted.fetch_add(1, std::memory_order_relaxed);
  auto r = util::RunChild(argv, opts);
  if (!r) return r.error();
  // Handed over before the status is judged, so a caller also gets the output of a command that
  // failed.
  if (out != nullptr) *out = std::move(r->Out);
  int st = r->Status;
  if (WIFEXITED(st) && WEXITSTATUS(st) == 0) return {};
  ExitInfo exit;
  if (WIFSIGNALED(st)) {
    exit.signaled = true;
    exit.code = WTERMSIG(st);
  } else {
    exit.code = WEXITSTATUS(st);
  }
  return Error(exit, argv, std::move(r->Err));
}

}  // namespace detail

}  // namespace iptables::core
