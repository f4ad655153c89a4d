#pragma once
// Interfaces in the network namespace of any PID, the device's WAN lines and
// the serial number, and byte-rate formatting for logs and reports; the
// small owners and readers the modules above share (descriptors, libraries
// loaded at first use, child processes, trimmed text, decimal numbers).

#include <charconv>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "errors/errors.h"

namespace util {

// Interface flags, as the kernel reports them (IFF_*).
enum InterfaceFlag : uint32_t {
  FlagUp = 1u << 0,
  FlagBroadcast = 1u << 1,
  FlagLoopback = 1u << 3,
  FlagPointToPoint = 1u << 4,
  FlagRunning = 1u << 6,
  FlagMulticast = 1u << 12,
};

// One network interface as the kernel lists it.
struct Interface {
  int Index = 0;
  int MTU = 0;
  std::string Name;
  std::vector<uint8_t> HardwareAddr;
  uint32_t Flags = 0;  // InterfaceFlag bits

  bool Has(InterfaceFlag f) const { return (Flags & f) != 0; }
};

// A name the kernel could hold: 1 to 15 bytes, no NUL, '/', ':' or white
// space. Any other name is no interface: CheckInterfaceName returns
// ErrInterfaceNameInvalid naming it escaped (interface "a0\x00zz": invalid
// interface name), and the lookups by name below refuse it the same way.
inline constexpr size_t kMaxInterfaceName = 15;
extern const errors::Error ErrInterfaceNameInvalid;  // "invalid interface name"
errors::Error CheckInterfaceName(const std::string& name);

// Lookups in the calling thread's namespace. A missing interface is an error
// carrying ENODEV ("no such network interface"); an index below 1 is
// errors::ErrInterfaceIndexInvalid.
errors::Result<std::vector<Interface>> Interfaces();
errors::Result<Interface> InterfaceByIndex(int index);
errors::Result<Interface> InterfaceByName(const std::string& name);

// The IPv4 addresses of a link (by index) in the calling thread's namespace,
// in the kernel's order: address text and prefix length. An index below 1 is
// errors::ErrInterfaceIndexInvalid.
struct Ipv4Addr {
  std::string Addr;
  int PrefixLen = 0;
};
errors::Result<std::vector<Ipv4Addr>> Ipv4AddrList(int ifIndex);

// The interface index of a line in the calling thread's namespace: ifindex
// itself when it is 1 or more and still names the interface line (or line
// is empty), otherwise that of the interface named line
// (errors::ErrInterfaceIndexInvalid when there is none).
errors::Result<int> ResolveIndex(const std::string& line, int ifindex);

// Creates the veth pair name<->peer in the calling thread's namespace
// (failing with EEXIST when either name is taken), with the transmit queue
// length txqlen on both ends when it is not 0; and deletes a link by name.
errors::Error AddVeth(const std::string& name, const std::string& peer, uint32_t txqlen = 0);
errors::Error DeleteLink(const std::string& name);

// The same in the namespace of pid (0: the agent's own namespace, no logging).
// Failures in other namespaces are logged here.
errors::Result<std::vector<Interface>> InterfaceInNetPid(int pid);
errors::Result<Interface> InterfaceByIndexInNetPid(int pid, int index);
errors::Result<Interface> InterfaceByNameInNetPid(int pid, const std::string& name);
// The first two run by a caller that is already in the namespace of pid,
// with the same log lines.
errors::Result<std::vector<Interface>> interfaceInNetPid(int pid);
errors::Result<Interface> interfaceByIndexInNetPid(int pid, int index);

// A WAN line found by discovery (the configuration has its own LineInfo).
struct LineInfo {
  std::string Line;        // interface name
  int64_t LineId = 0;      // -1 for a line found in the route table
  int64_t NetNSInode = 0;  // 0 when unknown
  std::string String() const;
  bool operator==(const LineInfo&) const = default;
};

// "not support vr run mode": the dialler's status file has a run mode other
// than "container" or "host".
extern const errors::Error ErrNotSupportVrRunMode;

// The device's WAN lines: from the dialler's status file
// "/tmp/multidialstatus.json" (only when root owns it and nobody else can
// write it: ReadRootFile), or from the default routes of the main
// routing table (serial numbers beginning "RM", or no line in the status
// file). The order of lines from the route table is unspecified.
errors::Result<std::vector<LineInfo>> GetWanLines();

// The serial number ("/tmp/.efuse_sn", else "/etc/kvapp/.efuse_sn"),
// trimmed; empty when neither can be read. Only a regular file owned by
// root and not writable by group or others counts (ReadRootFile).
std::string ReadSn();

// A file read from a place others can write (/tmp, /proc of other
// processes, cgroup files) is read with ReadFileBounded: opened without
// blocking (a FIFO or device never hangs the agent) and without following a
// final symbolic link, accepted only as a regular file, and read up to
// maxBytes. Errors name the path ("open <path>: no such file or directory");
// a file of another type matches ErrNotRegularFile, one longer than maxBytes
// ErrFileTooLarge (checked before reading, where the size is known).
extern const errors::Error ErrNotRegularFile;  // "not a regular file"
extern const errors::Error ErrFileTooLarge;    // "file too large"
// Links::Follow is for the agent's own files, which an operator may place
// through a link (the request file).
enum class Links { Refuse, Follow };
errors::Result<std::string> ReadFileBounded(const std::string& path, size_t maxBytes,
                                            Links links = Links::Refuse);
// A file that decides what the agent does, read from a place others can
// write (/tmp): as ReadFileBounded, and it must also be owned by root and
// not writable by group or others, else ErrUntrustedFile says which.
extern const errors::Error ErrUntrustedFile;  // "untrusted file"
errors::Result<std::string> ReadRootFile(const std::string& path, size_t maxBytes);

// Owns one file descriptor and closes it when dropped. Close is for a caller
// that uses close's error.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { (void)reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) (void)reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  // Closes the held descriptor (if any) and holds fd instead; returns
  // close's result (0 when none was held). Linux releases the number even
  // when close fails, so it is never closed twice.
  int reset(int fd = -1);

 private:
  int fd_ = -1;
};

// A shared library loaded at first use. Open takes a bare soname, so that
// ld.so searches its usual trusted places only; Need resolves the library's
// functions one by one, and Finish keeps the library loaded for the life of
// the process or, when a function was missing, closes it and says so.
// Errors: "load <soname> failed: <reason>".
class Library {
 public:
  static errors::Result<Library> Open(const char* soname);
  // Resolves name into fn; once one is missing the rest are skipped.
  template <typename Fn>
  void Need(const char* name, Fn& fn) {
    if (missing_) return;
    fn = reinterpret_cast<Fn>(symbol(name));
    missing_ = fn == nullptr;
  }
  errors::Error Finish();

 private:
  Library(void* handle, const char* soname) : handle_(handle), soname_(soname) {}
  void* symbol(const char* name) const;

  void* handle_;
  const char* soname_;
  bool missing_ = false;
};

// The table load makes, made once per process (load is a lambda of its own
// per caller): later calls return the same table, or the same error.
template <typename Api, typename Load>
errors::Result<const Api*> LoadOnce(Load load) {
  static Api api;
  static const errors::Error failed = [&]() -> errors::Error {
    errors::Result<Api> a = load();
    if (!a) return a.error();
    api = *a;
    return {};
  }();
  if (failed) return failed;
  return &api;
}

// s without the white space (" \t\n\v\f\r") at either end.
std::string_view TrimSpace(std::string_view s);

// A decimal integer, the whole text: digits, after a '-' where T is signed
// and, with plus, after a '+' (never both). Nothing else, no blanks; none
// when the text is anything else or its value does not fit in T.
template <typename T>
std::optional<T> ParseDecimal(std::string_view s, bool plus = false) {
  if (plus && !s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return std::nullopt;
  }
  T v{};
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  if (s.empty() || ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// The service manager's readiness protocol: state ("READY=1", "STOPPING=1",
// ...) as one datagram to the socket $NOTIFY_SOCKET names, a path or, with a
// leading '@', an abstract name. Without the variable it does nothing and
// succeeds, so a daemon started by hand, by the demo or by a test is as before.
errors::Error Notify(const std::string& state);
// "RELOADING=1" with the CLOCK_MONOTONIC time it is sent at (MONOTONIC_USEC),
// which a manager that signalled the reload compares with its own.
std::string NotifyReloading();

// Stopping. The SIGTERM and SIGINT handler calls RequestStop (one atomic
// store: async-signal-safe). Everything that waits on the world outside (a
// child process, an Engine call) looks at StopRequested while it waits and
// gives up at once with ErrStopRequested; nothing new is started after it.
void RequestStop();
bool StopRequested();
extern const errors::Error ErrStopRequested;  // "stop requested"

// Child processes (iptables, tc): started from an argument vector, never
// through a shell, with standard input from /dev/null, in a process group of
// their own. A child still running at its time limit, or when a stop is
// requested, is killed with its group and reaped: the error then matches
// ErrTimeLimit or ErrStopRequested.
extern const errors::Error ErrTimeLimit;  // "time limit exceeded"
struct ChildOptions {
  std::chrono::milliseconds limit{10'000};
  bool searchPath = false;   // argv[0] is looked up through PATH
  bool mergeStderr = false;  // standard error goes to Out as well
  size_t maxOutput = std::numeric_limits<size_t>::max();  // per stream; the rest is read and dropped
  std::string input;  // standard input (from /dev/null when empty)
};
struct ChildResult {
  int Status = 0;   // the wait status (WIFEXITED, WEXITSTATUS, ...)
  std::string Out;  // standard output
  std::string Err;  // standard error (empty with mergeStderr)
};
// The child's wait status and output, or the error that kept it from
// running or ending.
errors::Result<ChildResult> RunChild(const std::vector<std::string>& argv, const ChildOptions& opts);

// ---- Notifications: what changed in a namespace or a folder ----

// The dialler's status file, whose folder is watched for it.
inline constexpr const char* kMultidialStatusPath = "/tmp/multidialstatus.json";

// One rtnetlink notification, or word that some were lost.
struct RtnlEvent {
  enum Kind { Link, Qdisc, Class, Filter, Route, Lost };
  Kind What = Lost;
  bool Deleted = false;   // an RTM_DEL* message
  int IfIndex = 0;        // links, traffic control
  std::string IfName;     // links (IFLA_IFNAME), when the message has it
  uint32_t Handle = 0;    // traffic control
  uint32_t Parent = 0;    // traffic control
  uint8_t DstLen = 0;     // routes: the destination's prefix length
  uint8_t Table = 0;      // routes
  uint32_t PortId = 0;    // nlmsg_pid: the port of the socket whose request caused it; 0: the kernel
  uint64_t NetNSInode = 0;  // the namespace of the socket that read it (0: unknown)
};

// A socket subscribed to the link, traffic-control and IPv4 route groups of
// the namespace it was opened in; it stays bound to that namespace. Never
// blocks: Drain reads what is pending.
class RtnlMonitor {
 public:
  // In the calling thread's namespace.
  static errors::Result<std::unique_ptr<RtnlMonitor>> Open();
  // In the namespace of pid (0: the calling thread's), through ns::RunInNetNSPid.
  static errors::Result<std::unique_ptr<RtnlMonitor>> OpenInNetPid(int pid);
  ~RtnlMonitor();
  RtnlMonitor(const RtnlMonitor&) = delete;
  RtnlMonitor& operator=(const RtnlMonitor&) = delete;

  int Fd() const { return fd_; }
  // The inode of the namespace the socket lives in; 0 when the kernel cannot say.
  uint64_t NetNSInode() const { return inode_; }
  // Hands every pending notification to fn; a receive buffer that overflowed
  // (notifications lost) gives one event of kind Lost. Malformed messages
  // are skipped.
  errors::Error Drain(const std::function<void(const RtnlEvent&)>& fn);

 private:
  explicit RtnlMonitor(int fd) : fd_(fd) {}
  int fd_ = -1;
  uint64_t inode_ = 0;
};

// inotify on folders: what was written, renamed into place, renamed away or
// removed there. Never blocks.
class DirWatch {
 public:
  static errors::Result<std::unique_ptr<DirWatch>> Open();
  ~DirWatch();
  DirWatch(const DirWatch&) = delete;
  DirWatch& operator=(const DirWatch&) = delete;

  int Fd() const { return fd_; }
  // Watches dir (once; a second Add of the same folder does nothing).
  errors::Error Add(const std::string& dir);
  bool Watches(const std::string& dir) const;
  // Hands every pending change to fn as (folder, name); a lost queue gives
  // ("", ""), a folder that went away (dir, "") and is no longer watched.
  errors::Error Drain(const std::function<void(const std::string& dir, const std::string& name)>& fn);

 private:
  explicit DirWatch(int fd) : fd_(fd) {}
  int fd_ = -1;
  std::vector<std::pair<int, std::string>> dirs_;  // watch descriptor, folder
};

// "%.2fKB/s", "%.2fMB/s" or "%.2fGB/s" of a rate in bytes per second.
std::string ByteToString(uint64_t rate);

namespace detail {

// The fixed paths, parameterised for tests. A file that exists but is
// refused (not root's, writable by others, not a regular file) is noted in
// refused and the next one is tried.
std::string readSn(const std::string& primary, const std::string& fallback,
                   std::vector<errors::Error>* refused = nullptr);
// readSn of the device's own files.
std::string readDeviceSn(std::vector<errors::Error>* refused);

// GetWanLines with its inputs spelled out: the cached serial number (re-read
// with readSn when empty) and the dialler's status file.
errors::Result<std::vector<LineInfo>> getWanLines(std::string& cachedSn,
                                                  const std::function<std::string()>& readSn,
                                                  const std::string& statusFile);

errors::Result<std::vector<LineInfo>> getWanNamesFromMultidialStatusFile(const std::string& path);
errors::Result<std::vector<LineInfo>> getWanNamesFromSystemRouteTable();

// The inode of a "NS(x:inode)" text; 0 for anything else.
int64_t parseNetNSInode(const std::string& text);

}  // namespace detail

}  // namespace util
