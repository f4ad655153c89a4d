/*
 * Carries a command's failure as a value: a RunStatus is empty on success, or holds an Error from
 * a process that ran or a plain error, and Err() reduces both to one errors::Error.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "iptables/core/core.h"

namespace iptables::core {

Error::Error(ExitInfo exit, std::vector<std::string> cmd, std::string msg, std::optional<int> exitStatus)
    : exit_(exit), cmd_(std::move(cmd)), msg_(std::move(msg)), exitStatus_(exitStatus) {}

std::string Error::Message() const {
  return fmt::format("running [{}]: exit status {}: {}", fmt::join(cmd_, " "), ExitStatus(), msg_);
}

int Error::ExitStatus() const {
  if (exitStatus_) return *exitStatus_;
  if (exit_.signaled) return -1;
  return exit_.code;
}

RunStatus::RunStatus(Error err) : exit_(std::move(err)) {}

RunStatus::RunStatus(errors::Error err) : err_(std::move(err)) {}

errors::Error RunStatus::Err() const {
  // Only the text survives here, so a caller that needs the exit status must read it through
  // Exit().
  if (exit_) return errors::New(exit_->Message());
  return err_;
}

}  // namespace iptables::core
