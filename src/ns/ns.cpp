/*
 * Opens network namespaces by path or pid and runs callbacks inside them. A path is checked by
 * filesystem type before it is opened, and the resulting handle owns the descriptor. Do enters the
 * namespace on a separate thread and waits for it, so the caller's thread stays where it is.
 * RunInNetNSPid builds on that and consults a process-wide table of pinned inodes: a pid with a
 * pin is refused when its namespace has another inode.
 */
#include "ns/ns.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "errors/quote.h"
#include "logger/logger.h"

namespace ns {

namespace {

constexpr unsigned long kProcSuperMagic = 0x9FA0;
constexpr unsigned long kNsfsMagic = 0x6E736673;
constexpr std::string_view kStatfsPrefix = "failed to Statfs ";
constexpr std::string_view kFsMagicPrefix = "unknown FS magic on ";

bool startsWith(const std::string& s, std::string_view prefix) {
  return s.size() >= prefix.size() && std::string_view(s).substr(0, prefix.size()) == prefix;
}

class netNS final : public NetNS {
 public:
  netNS(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~netNS() override {
    if (fd_ >= 0) ::close(fd_);
  }
  netNS(const netNS&) = delete;
  netNS& operator=(const netNS&) = delete;

  using NetNS::Do;

  errors::Error Close() override {
    if (auto err = errorIfClosed()) return err;
    int fd = std::exchange(fd_, -1);
    // Linux releases the descriptor even when close reports an error, so the
    // handle never closes the same number twice; it just stays "open".
    if (::close(fd) != 0) {
      return errors::Wrap(errors::Errno("", errno), fmt::format("Failed to close {}", errors::Quote(path_)));
    }
    closed_ = true;
    return {};
  }

  errors::Error Do(const std::function<errors::Error(NetNS& host)>& fn) override;

  // Without a descriptor this is all ones, which a cast to int turns back into -1.
  uintptr_t Fd() const override { return fd_ < 0 ? ~uintptr_t{0} : static_cast<uintptr_t>(fd_); }

  std::string Path() const override { return path_; }

  errors::Error Set() override {
    if (auto err = errorIfClosed()) return err;
    // CLONE_NEWNET makes the kernel refuse a descriptor of another namespace kind. The switch
    // affects the calling thread only.
    if (::setns(fd_, CLONE_NEWNET) != 0) {
      return errors::Wrap(errors::Errno("", errno), fmt::format("Error switching to ns {}", path_));
    }
    return {};
  }

 private:
  errors::Error errorIfClosed() const {
    if (closed_) return errors::Errorf("{} has already been closed", errors::Quote(path_));
    return {};
  }

  int fd_ = -1;
  std::string path_;
  bool closed_ = false;
};

// The host handle is opened on the calling thread before the worker starts, so fn receives the
// caller's namespace and can enter it with Set. The worker writes result and thrown without a
// lock; that holds because the caller reads them only after join.
errors::Error netNS::Do(const std::function<errors::Error(NetNS& host)>& fn) {
  if (auto err = errorIfClosed()) return err;
  auto host = GetCurrentNS();
  if (!host.has_value()) return errors::Errorf("Failed to open current namespace: {}", host.error());

  errors::Error result;
  std::exception_ptr thrown;
  // A fresh thread per call: it starts in the caller's namespace and ends with
  // the call, so a thread that failed to switch back never runs other work.
  // A thread that cannot be started (the unit's TasksMax, RLIMIT_NPROC, no
  // memory) fails this operation only.
  std::thread worker;
  try {
    worker = std::thread([&] {
    auto saved = GetCurrentNS();
    if (!saved.has_value()) {
      result = errors::Errorf("failed to open current netns: {}", saved.error());
      return;
    }
    if (auto err = Set()) {
      result = errors::Errorf("error switching to ns {}: {}", path_, err);
      return;
    }
    try {
      result = fn(**host);
    } catch (...) {
      // An exception leaving a thread function ends the process, so it is carried over and
      // rethrown in the caller.
      thrown = std::current_exception();
    }
    // A failed switch back is not the caller's concern: the thread ends here.
    (void)(*saved)->Set();
    });
  } catch (const std::system_error& e) {
    return errors::Wrap(errors::Errno("", e.code().value()), fmt::format("start thread for ns {}", path_));
  }
  worker.join();
  if (thrown) std::rethrow_exception(thrown);
  return result;
}

}  // namespace

errors::Error IsNSorErr(const std::string& path) {
  struct statfs st {};
  if (::statfs(path.c_str(), &st) != 0) {
    // Both texts are "failed to Statfs %q: %v"; only a missing path is of the
    // NSPathNotExistErr kind (recognised by its ENOENT).
    return errors::Wrap(errors::Errno("", errno), fmt::format("{}{}", kStatfsPrefix, errors::Quote(path)));
  }
  auto magic = static_cast<unsigned long>(st.f_type);
  // Namespace files live on nsfs, on older kernels on procfs, so both pass; the kind of namespace
  // is not examined.
  if (magic == kProcSuperMagic || magic == kNsfsMagic) return {};
  return errors::Errorf("{}{}: {:x}", kFsMagicPrefix, errors::Quote(path), magic);
}

bool IsNSPathNotExistErr(const errors::Error& err) {
  return errors::ErrnoOf(err) == ENOENT && startsWith(err.Message(), kStatfsPrefix);
}

bool IsNSPathNotNSErr(const errors::Error& err) {
  return err && errors::ErrnoOf(err) == 0 && startsWith(err.Message(), kFsMagicPrefix);
}

errors::Result<NetNSPtr> GetNS(const std::string& path) {
  if (auto err = IsNSorErr(path)) return err;
  // The open descriptor keeps the namespace alive even after the process named in the path exits.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errors::Errno(fmt::format("open {}", path), errno);
  return NetNSPtr(std::make_unique<netNS>(fd, path));
}

errors::Result<NetNSPtr> GetNSByPid(int pid) {
  if (pid < 1) return errors::ErrNetnsPidInvalid;
  return GetNS(fmt::format("/proc/{}/ns/net", pid));
}

// The process-level ns/net entry shows the main thread's namespace, which can differ from that of
// a thread that called setns.
errors::Result<NetNSPtr> GetCurrentNS() {
  // Path and open on one thread: the path names the thread that opens it.
  auto tid = static_cast<long>(::syscall(SYS_gettid));
  return GetNS(fmt::format("/proc/{}/task/{}/ns/net", ::getpid(), tid));
}

const errors::Error ErrNetNSChanged = errors::Sentinel("netns of pid changed");

namespace {

std::mutex pinsMu;
std::map<int, uint64_t> pins;

// Returns a copy, so the lock is already released when fn runs and fn may itself pin or unpin.
std::optional<uint64_t> pinOf(int pid) {
  std::lock_guard<std::mutex> l(pinsMu);
  auto it = pins.find(pid);
  if (it == pins.end()) return std::nullopt;
  return it->second;
}

errors::Result<uint64_t> inodeOfFd(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errors::Errno("fstat netns", errno);
  return static_cast<uint64_t>(st.st_ino);
}

// A failed inode lookup is passed on as it came. For pid 42 pinned to 100, an inode of 101 gives
// ErrNetNSChanged wrapped with "pid 42: inode 101, pinned 100".
errors::Error checkInode(int pid, uint64_t want, errors::Result<uint64_t> got) {
  if (!got) return got.error();
  if (*got == want) return {};
  return errors::Wrap(ErrNetNSChanged, fmt::format("pid {}: inode {}, pinned {}", pid, *got, want));
}

}  // namespace

void PinNetNSPid(int pid, uint64_t inode) {
  std::lock_guard<std::mutex> l(pinsMu);
  pins[pid] = inode;
}

void UnpinNetNSPids() {
  std::lock_guard<std::mutex> l(pinsMu);
  pins.clear();
}

errors::Result<uint64_t> NetNSInodeOfPid(int pid) {
  struct stat st {};
  std::string path = fmt::format("/proc/{}/ns/net", pid);
  if (::stat(path.c_str(), &st) != 0) return errors::Errno("stat " + path, errno);
  return static_cast<uint64_t>(st.st_ino);
}

// Pid 0 runs fn directly on the calling thread, with no switch and no pin check.
errors::Error RunInNetNSPid(int pid, const std::function<errors::Error()>& fn, OpenBy by) {
  if (pid == 0) return fn();
  // The two ways differ for a negative pid: GetNSByPid answers ErrNetnsPidInvalid, the path form a
  // statfs error that IsNSPathNotExistErr recognises.
  auto h = by == OpenBy::kPid ? GetNSByPid(pid) : GetNS(fmt::format("/proc/{}/ns/net", pid));
  if (!h.has_value()) {
    logger::Errorf("get netns failed, netns:{}, err:{}", pid, h.error());
    return h.error();
  }
  std::optional<uint64_t> pinned = pinOf(pid);
  errors::Error err;
  // The inode comes from the open handle, not the path, so a pid reused after the open cannot
  // change the answer.
  if (pinned) err = checkInode(pid, *pinned, inodeOfFd(static_cast<int>((*h)->Fd())));
  if (err) {
    logger::Errorf("get netns failed, netns:{}, err:{}", pid, err);
  } else if (pinned) {
    // The second check runs on the worker after the switch and looks at the namespace the thread
    // is really in, so fn starts only if that is the pinned one.
    err = (*h)->Do([&]() -> errors::Error {
      auto self = GetCurrentNS();
      if (!self) return self.error();
      errors::Error changed = checkInode(pid, *pinned, inodeOfFd(static_cast<int>((*self)->Fd())));
      if (changed) return changed;
      return fn();
    });
  } else {
    err = (*h)->Do(fn);
  }
  return err;
}

}  // namespace ns
