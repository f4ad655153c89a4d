#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "logger/logger.h"
#include "qdisc/qdisc.h"
#include "util/util.h"

namespace qdisc {

namespace {

// tc deletes a root in milliseconds; one that hangs must not hold up the pass.
constexpr std::chrono::milliseconds kTcTimeLimit{10'000};

struct runResult {
  errors::Error err;
  std::string out;  // standard output and standard error together
};

// Runs argv (searched on PATH, no shell) in the calling thread's namespace
// and waits for it, at most kTcTimeLimit.
runResult run(const std::vector<std::string>& argv) {
  runResult r;
  util::ChildOptions opts;
  opts.limit = kTcTimeLimit;
  opts.searchPath = true;
  opts.mergeStderr = true;
  opts.maxOutput = 64 * 1024;
  auto got = util::RunChild(argv, opts);
  if (!got) {
    r.err = got.error();
    return r;
  }
  r.out = std::move(got->Out);
  int status = got->Status;
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    r.err = errors::Errorf("exit status {}", WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    r.err = errors::Errorf("signal: {}", strsignal(WTERMSIG(status)));
  }
  return r;
}

}  // namespace

errors::Error clearnQdiscByTc(int pid, const std::string& line) {
  (void)pid;
  // The kernel checks the handle against the root it finds: a root that is
  // not the agent's stays.
  runResult r = run({"tc", "qdisc", "del", "dev", line, "root", "handle",
                     fmt::format("{:x}:", kRootHandle >> 16)});
  if (r.err) logger::Errorf("run tc qdisc del failed, line:{}, err:{}, out:{}", line, r.err, r.out);
  return r.err;
}

}  // namespace qdisc
