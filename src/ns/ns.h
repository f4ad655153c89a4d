#pragma once
// Network namespaces. A namespace is named by the PID of a process inside it
// ("/proc/<pid>/ns/net"); PID 0 is the agent's own namespace, where callers do
// the work directly on the calling thread.
//
// Namespace work is a call, not a state: `Do` runs the function on a fresh
// operating-system thread that is switched into the namespace while the caller
// waits. The caller's thread never changes namespace.
//
//   auto h = ns::GetNSByPid(pid);
//   if (!h.has_value()) return h.error();
//   errors::Error err = (*h)->Do([&] { return doWork(); });
//
// or, for PID-addressed work (PID 0 runs directly):
//
//   errors::Error err = ns::RunInNetNSPid(pid, [&] { return doWork(); });

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "errors/errors.h"

namespace ns {

// An open network namespace. The handle owns its descriptor: a handle that is
// destroyed without Close closes it too. A handle has no lock; it is used by
// one thread, one operation at a time.
class NetNS {
 public:
  virtual ~NetNS() = default;

  // Closes the descriptor now, for a caller that uses close's error (the
  // destructor closes it otherwise). A second Close fails with "%q has already been closed".
  virtual errors::Error Close() = 0;

  // Runs fn on a fresh thread switched into this namespace and waits for it.
  // fn receives the handle of the namespace that was current in the caller.
  // The result is fn's error, or the error that kept fn from running.
  virtual errors::Error Do(const std::function<errors::Error(NetNS& host)>& fn) = 0;
  // Same, for functions that do not need the caller's namespace handle.
  errors::Error Do(const std::function<errors::Error()>& fn) {
    return Do([&fn](NetNS&) { return fn(); });
  }

  // The descriptor; all bits set when the handle has no open file.
  virtual uintptr_t Fd() const = 0;

  // The path the handle was opened from.
  virtual std::string Path() const = 0;

  // Switches the calling thread into the namespace. Only the worker of Do
  // should call it: the agent's own threads never leave the host namespace.
  virtual errors::Error Set() = 0;
};

using NetNSPtr = std::unique_ptr<NetNS>;

// Opens the namespace file at path (checked with IsNSorErr first).
errors::Result<NetNSPtr> GetNS(const std::string& path);

// Opens the namespace of process pid; a pid below 1 gives
// errors::ErrNetnsPidInvalid without touching the file system.
errors::Result<NetNSPtr> GetNSByPid(int pid);

// Opens the namespace of the calling thread.
errors::Result<NetNSPtr> GetCurrentNS();

// Success when path is a namespace file (proc or nsfs). Otherwise an error of
// kind NSPathNotExistErr ("failed to Statfs %q: %v", the path does not
// exist), NSPathNotNSErr ("unknown FS magic on %q: %x") or a plain statfs
// error with the same text as the first.
errors::Error IsNSorErr(const std::string& path);

// Error kinds of IsNSorErr (and so of GetNS / GetNSByPid).
bool IsNSPathNotExistErr(const errors::Error& err);
bool IsNSPathNotNSErr(const errors::Error& err);

// How RunInNetNSPid opens the namespace of a PID other than 0.
enum class OpenBy {
  kPid,   // GetNSByPid: a negative PID is ErrNetnsPidInvalid
  kPath,  // GetNS("/proc/<pid>/ns/net"): a negative PID fails on the path
};

// Pins: a PID names a namespace only as long as its process lives, and a
// PID freed by one process may be taken by a process of another namespace.
// A pinned PID is entered by RunInNetNSPid only while it still names the
// namespace with the pinned inode: the opened handle is checked before the
// switch, and the worker's namespace after it. Otherwise fn does not run and
// the result is ErrNetNSChanged. The pins are the main thread's: the
// reconciliation pass sets them from what it discovered.
void PinNetNSPid(int pid, uint64_t inode);
void UnpinNetNSPids();
// The inode of the network namespace of pid ("/proc/<pid>/ns/net").
errors::Result<uint64_t> NetNSInodeOfPid(int pid);
extern const errors::Error ErrNetNSChanged;  // "netns of pid changed"

// The one way into the namespace of a PID. Runs fn there and returns fn's
// error: for PID 0 (the agent's own namespace) directly on the calling
// thread, otherwise with Do on a handle that is closed afterwards. When the
// namespace cannot be opened, logs "get netns failed, netns:<pid>, err:<error>"
// and returns the open error without running fn.
errors::Error RunInNetNSPid(int pid, const std::function<errors::Error()>& fn, OpenBy by = OpenBy::kPid);

// The same for a function that returns a Result: fn's result, or the error
// that kept fn from running.
template <class F, class R = std::invoke_result_t<F&>>
requires(!std::is_convertible_v<R, errors::Error>) R
    RunInNetNSPid(int pid, F&& fn, OpenBy by = OpenBy::kPid) {
  std::optional<R> out;
  errors::Error err = RunInNetNSPid(
      pid,
      [&]() -> errors::Error {
        out.emplace(fn());
        return {};
      },
      by);
  if (!out) return err;
  return std::move(*out);
}

}  // namespace ns
