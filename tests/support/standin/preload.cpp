// The kernel stand-in's entry points: libc's socket calls, interposed with
// LD_PRELOAD. Messages on rtnetlink sockets that concern the emulated kinds
// are answered here; the answers are delivered by sending them to the
// socket's own port, so that poll, epoll and blocking receives behave as
// with the kernel. Receives rewrite the sender of those answers to the
// kernel's port 0. Everything else passes to the real kernel untouched.
//
// Not interposed: write(), sendmmsg() and recvmmsg() on netlink sockets.

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

#include "emulator.h"
#include "requests.h"
#include "state.h"
#include "wire.h"

#ifndef SO_NETNS_COOKIE
#define SO_NETNS_COOKIE 71
#endif

namespace standin {
namespace {

using SocketFn = int (*)(int, int, int);
using CloseFn = int (*)(int);
using SendtoFn = ssize_t (*)(int, const void*, size_t, int, const struct sockaddr*, socklen_t);
using SendFn = ssize_t (*)(int, const void*, size_t, int);
using SendmsgFn = ssize_t (*)(int, const struct msghdr*, int);
using RecvmsgFn = ssize_t (*)(int, struct msghdr*, int);
using RecvfromFn = ssize_t (*)(int, void*, size_t, int, struct sockaddr*, socklen_t*);

template <typename Fn>
Fn next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

struct Libc {
  SocketFn socket = next<SocketFn>("socket");
  CloseFn close = next<CloseFn>("close");
  SendtoFn sendto = next<SendtoFn>("sendto");
  SendFn send = next<SendFn>("send");
  SendmsgFn sendmsg = next<SendmsgFn>("sendmsg");
  RecvmsgFn recvmsg = next<RecvmsgFn>("recvmsg");
  RecvfromFn recvfrom = next<RecvfromFn>("recvfrom");
};

Libc& libc() {
  static Libc fns;
  return fns;
}

bool envSet(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
}

// Whether ptb is emulated (QOS_STANDIN_NO_PTB unset).
bool ptbEnabled() {
  static const bool on = !envSet("QOS_STANDIN_NO_PTB");
  return on;
}

// Without ptb, QOS_STANDIN_CLASSIFIERS=1 still emulates fw and cgroup on the
// real kernel's roots.
bool classifiersOnly() {
  static const bool on = !ptbEnabled() && envSet("QOS_STANDIN_CLASSIFIERS");
  return on;
}

// Without ptb, QOS_STANDIN_NO_CLASSIFIERS=1 makes the kernel one without fw
// and cgroup, whatever it has.
bool classifiersRefused() {
  static const bool on = !ptbEnabled() && !classifiersOnly() && envSet("QOS_STANDIN_NO_CLASSIFIERS");
  return on;
}

bool enabled() { return ptbEnabled() || classifiersOnly() || classifiersRefused(); }

// With a state directory every traffic-control request is noted there, and
// may be refused, also when nothing is emulated (QOS_STANDIN_NO_PTB=1).
bool recording() {
  static const bool on = [] {
    const char* dir = std::getenv("QOS_STANDIN_DIR");
    return dir != nullptr && *dir != '\0';
  }();
  return on;
}

// What is known of each descriptor: whether it is an rtnetlink socket and
// which port the stand-in answered to on it.
enum class Kind : uint8_t { Unknown, Other, Route };

struct Tracked {
  Kind kind = Kind::Unknown;
  uint32_t portid = 0;  // set once the stand-in has answered on the socket
};

std::mutex& tableMutex() {
  static std::mutex m;
  return m;
}

std::unordered_map<int, Tracked>& table() {
  static std::unordered_map<int, Tracked> t;
  return t;
}

// Serialises the stand-in's work within the process; flock does it across processes.
std::mutex& workMutex() {
  static std::mutex m;
  return m;
}

Kind kindOf(int fd) {
  {
    std::lock_guard lock(tableMutex());
    auto it = table().find(fd);
    if (it != table().end() && it->second.kind != Kind::Unknown) return it->second.kind;
  }
  int domain = 0, protocol = 0;
  socklen_t len = sizeof domain;
  Kind k = Kind::Other;
  if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) == 0 && domain == AF_NETLINK) {
    len = sizeof protocol;
    if (getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &len) == 0 && protocol == NETLINK_ROUTE)
      k = Kind::Route;
  }
  std::lock_guard lock(tableMutex());
  table()[fd].kind = k;
  return k;
}

void remember(int fd, Kind k) {
  std::lock_guard lock(tableMutex());
  table()[fd] = Tracked{k, 0};
}

void rememberPort(int fd, uint32_t portid) {
  std::lock_guard lock(tableMutex());
  table()[fd].portid = portid;
}

uint32_t answeredPort(int fd) {
  std::lock_guard lock(tableMutex());
  auto it = table().find(fd);
  return it == table().end() ? 0 : it->second.portid;
}

void forget(int fd) {
  std::lock_guard lock(tableMutex());
  table().erase(fd);
}

bool socketFlag(int fd, int option) {
  int v = 0;
  socklen_t len = sizeof v;
  return getsockopt(fd, SOL_NETLINK, option, &v, &len) == 0 && v != 0;
}

std::optional<uint64_t> cookieOf(int fd) {
  uint64_t cookie = 0;
  socklen_t len = sizeof cookie;
  if (getsockopt(fd, SOL_SOCKET, SO_NETNS_COOKIE, &cookie, &len) != 0) return std::nullopt;
  return cookie;
}

std::optional<uint32_t> portOf(int fd) {
  sockaddr_nl addr{};
  socklen_t len = sizeof addr;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return std::nullopt;
  if (addr.nl_pid == 0) {
    // Not bound yet: bind as the kernel would on the first send.
    sockaddr_nl any{};
    any.nl_family = AF_NETLINK;
    if (bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return std::nullopt;
    len = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return std::nullopt;
  }
  return addr.nl_pid;
}

// Datagrams no larger than the kernel's usual dump skb, so that readers with
// page-sized buffers get whole messages.
constexpr size_t kDatagramLimit = 3584;

std::vector<Bytes> pack(const std::vector<Bytes>& messages) {
  std::vector<Bytes> out;
  Bytes cur;
  for (const auto& m : messages) {
    Bytes padded = m;
    padded.resize(Align4(padded.size()), 0);
    if (!cur.empty() && cur.size() + padded.size() > kDatagramLimit) {
      out.push_back(std::move(cur));
      cur.clear();
    }
    cur.insert(cur.end(), padded.begin(), padded.end());
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// A private rtnetlink socket in the namespace of the application's socket.
class KernelLink : public RealKernel {
 public:
  KernelLink(int appFd, uint64_t cookie) : appFd_(appFd), cookie_(cookie) {}
  ~KernelLink() override {
    if (fd_ >= 0) libc().close(fd_);
  }

  std::optional<std::vector<NlMessage>> Talk(const NlMessage& request) override {
    if (!open()) return std::nullopt;
    NlMessage m = request;
    uint32_t seq = ++seq_;
    m.hdr.seq = seq;
    m.hdr.pid = 0;
    bool dump = (m.hdr.flags & kFlagDump) != 0;
    if (!dump) m.hdr.flags |= kFlagAck;
    Bytes raw = m.Raw();
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (libc().sendto(fd_, raw.data(), raw.size(), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) <
        0)
      return std::nullopt;
    return ReadReplies(fd_, seq, [](int fd, void* buf, size_t len) {
      return long(libc().recvfrom(fd, buf, len, MSG_DONTWAIT, nullptr, nullptr));
    });
  }

  std::optional<std::string> LinkName(int ifindex) override {
    if (ifindex <= 0) return std::nullopt;
    if (auto it = names_.find(ifindex); it != names_.end()) return it->second;
    NlMessage m;
    m.hdr.type = kRtmGetLink;
    m.hdr.flags = kFlagRequest;
    Bytes& p = m.payload;
    p.resize(16, 0);  // ifinfomsg: family, pad, type, index, flags, change
    std::memcpy(p.data() + 4, &ifindex, sizeof ifindex);
    PutLe<uint16_t>(p, 8);
    PutLe<uint16_t>(p, 29);       // IFLA_EXT_MASK
    PutLe<uint32_t>(p, 1u << 3);  // RTEXT_FILTER_SKIP_STATS
    std::optional<std::string> name;
    if (auto replies = Talk(m)) {
      for (const auto& r : *replies) {
        if (r.hdr.type != kRtmNewLink || r.payload.size() < 16) continue;
        auto attrs = ParseAttrs(r.payload, 16);
        if (!attrs) continue;
        if (const Attr* a = FindAttr(*attrs, 3)) name = a->String();  // IFLA_IFNAME
      }
    }
    names_[ifindex] = name;
    return name;
  }

 private:
  bool open() {
    if (fd_ >= 0) return true;
    int fd = libc().socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return false;
    if (cookieOf(fd) != cookie_) {
      // The application's socket lives in another namespace than this
      // thread: make the socket there.
      libc().close(fd);
      fd = -1;
      int target = ioctl(appFd_, SIOCGSKNS);
      int self = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
      if (target >= 0 && self >= 0 && setns(target, CLONE_NEWNET) == 0) {
        fd = libc().socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        if (setns(self, CLONE_NEWNET) != 0) std::abort();  // the thread must not stay elsewhere
      }
      if (target >= 0) libc().close(target);
      if (self >= 0) libc().close(self);
      if (fd < 0) return false;
    }
    for (int option : {NETLINK_CAP_ACK, NETLINK_EXT_ACK, NETLINK_GET_STRICT_CHK}) {
      int on = socketFlag(appFd_, option) ? 1 : 0;
      setsockopt(fd, SOL_NETLINK, option, &on, sizeof on);
    }
    sockaddr_nl any{};
    any.nl_family = AF_NETLINK;
    if (bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
      libc().close(fd);
      return false;
    }
    fd_ = fd;
    return true;
  }

  int appFd_;
  uint64_t cookie_;
  int fd_ = -1;
  uint32_t seq_ = 0x5374616e;  // arbitrary; the socket is the stand-in's own
  std::map<int, std::optional<std::string>> names_;
};

// The kernel hands a long dump out piece by piece as the reader drains the
// socket; the stand-in delivers its answer at once, so the socket must be
// able to hold all of it.
void makeRoom(int fd, const std::vector<Bytes>& datagrams) {
  size_t need = 64 * 1024;
  for (const auto& d : datagrams) need += d.size() + 1024;  // with the kernel's per-buffer overhead
  need *= 2;
  int cur = 0;
  socklen_t len = sizeof cur;
  if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &cur, &len) == 0 && static_cast<size_t>(cur) >= need) return;
  int want = static_cast<int>(std::min<size_t>(need, 1u << 30));
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &want, sizeof want) != 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &want, sizeof want);
}

bool toKernel(const sockaddr* addr, socklen_t len) {
  if (addr == nullptr) return true;
  if (len < sizeof(sockaddr_nl) || addr->sa_family != AF_NETLINK) return false;
  const auto* nl = reinterpret_cast<const sockaddr_nl*>(addr);
  return nl->nl_pid == 0 && nl->nl_groups == 0;
}

// Handles a datagram sent to the kernel on an rtnetlink socket. Returns
// nullopt when it is to go to the kernel as it is.
std::optional<ssize_t> intercept(int fd, const uint8_t* data, size_t len, int flags, const sockaddr* addr,
                                 socklen_t addrLen) {
  bool emulate = enabled();
  if (!(emulate || recording()) || !toKernel(addr, addrLen) || kindOf(fd) != Kind::Route) return std::nullopt;
  auto messages = SplitMessages(data, len);
  if (!messages) return std::nullopt;
  bool any = false;
  for (const auto& m : *messages) any = any || IsTrafficControl(m.hdr.type);
  if (!any) return std::nullopt;

  std::lock_guard work(workMutex());
  auto cookie = cookieOf(fd);
  if (!cookie) return std::nullopt;
  StateFile file(StateDir(), *cookie);
  if (emulate && !file.Ok()) return std::nullopt;
  KernelLink kernel(fd, *cookie);
  std::optional<uint32_t> portid;
  SocketOptions options{0, socketFlag(fd, NETLINK_CAP_ACK), socketFlag(fd, NETLINK_EXT_ACK),
                        classifiersOnly(), classifiersRefused()};

  sockaddr_nl kernelAddr{};
  kernelAddr.nl_family = AF_NETLINK;
  Bytes pending;  // messages for the real kernel, sent in order before each answer
  auto flush = [&]() -> bool {
    if (pending.empty()) return true;
    ssize_t n = libc().sendto(fd, pending.data(), pending.size(), flags,
                              reinterpret_cast<sockaddr*>(&kernelAddr), sizeof kernelAddr);
    pending.clear();
    return n >= 0;
  };
  bool handledAny = false;
  for (const auto& m : *messages) {
    Outcome o;
    if (IsTrafficControl(m.hdr.type)) {
      if (!portid) {
        portid = portOf(fd);
        if (!portid) return std::nullopt;
        options.portid = *portid;
      }
      std::optional<int> refused;
      if (recording()) {
        if (auto record = RecordOf(m)) refused = NoteRequest(StateDir(), *record);
      }
      if (refused) {
        o.handled = true;
        o.replies.push_back(ErrorReply(m, *refused, *portid, options.capAck, options.extAck, "refused by the stand-in"));
      } else if (emulate) {
        Emulator emulator(file.State(), kernel, options, [] { return Classifiers(StateDir()); });
        o = emulator.Handle(m);
        if (emulator.Changed()) file.Save();
      }
    }
    if (!o.handled) {
      Bytes raw = m.Raw();
      raw.resize(Align4(raw.size()), 0);
      pending.insert(pending.end(), raw.begin(), raw.end());
      continue;
    }
    handledAny = true;
    if (!flush()) return -1;
    rememberPort(fd, *portid);
    sockaddr_nl self{};
    self.nl_family = AF_NETLINK;
    self.nl_pid = *portid;
    auto datagrams = pack(o.replies);
    makeRoom(fd, datagrams);
    for (const auto& d : datagrams) {
      if (libc().sendto(fd, d.data(), d.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&self),
                        sizeof self) < 0)
        return -1;
    }
  }
  if (!handledAny) return std::nullopt;
  if (!flush()) return -1;
  return static_cast<ssize_t>(len);
}

// Answers of the stand-in arrive from the socket's own port; show them as
// the kernel's.
void rewriteSender(int fd, void* addr, socklen_t len) {
  if (addr == nullptr || len < sizeof(sockaddr_nl)) return;
  auto* nl = static_cast<sockaddr_nl*>(addr);
  if (nl->nl_family != AF_NETLINK || nl->nl_pid == 0) return;
  uint32_t port = answeredPort(fd);
  if (port != 0 && nl->nl_pid == port) nl->nl_pid = 0;
}

}  // namespace
}  // namespace standin

using standin::libc;

extern "C" {

__attribute__((visibility("default"))) int socket(int domain, int type, int protocol) {
  int fd = libc().socket(domain, type, protocol);
  if (fd >= 0)
    standin::remember(
        fd, domain == AF_NETLINK && protocol == NETLINK_ROUTE ? standin::Kind::Route : standin::Kind::Other);
  return fd;
}

__attribute__((visibility("default"))) int close(int fd) {
  standin::forget(fd);
  return libc().close(fd);
}

__attribute__((visibility("default"))) ssize_t sendto(int fd, const void* buf, size_t len, int flags,
                                                      const struct sockaddr* addr, socklen_t addrLen) {
  if (auto r = standin::intercept(fd, static_cast<const uint8_t*>(buf), len, flags, addr, addrLen)) return *r;
  return libc().sendto(fd, buf, len, flags, addr, addrLen);
}

__attribute__((visibility("default"))) ssize_t send(int fd, const void* buf, size_t len, int flags) {
  if (auto r = standin::intercept(fd, static_cast<const uint8_t*>(buf), len, flags, nullptr, 0)) return *r;
  return libc().send(fd, buf, len, flags);
}

__attribute__((visibility("default"))) ssize_t sendmsg(int fd, const struct msghdr* msg, int flags) {
  if (msg != nullptr && (standin::enabled() || standin::recording()) && standin::kindOf(fd) == standin::Kind::Route) {
    standin::Bytes data;
    for (size_t i = 0; i < msg->msg_iovlen; ++i) {
      const auto* p = static_cast<const uint8_t*>(msg->msg_iov[i].iov_base);
      data.insert(data.end(), p, p + msg->msg_iov[i].iov_len);
    }
    if (auto r = standin::intercept(fd, data.data(), data.size(), flags,
                                    static_cast<const sockaddr*>(msg->msg_name), msg->msg_namelen))
      return *r;
  }
  return libc().sendmsg(fd, msg, flags);
}

__attribute__((visibility("default"))) ssize_t recvmsg(int fd, struct msghdr* msg, int flags) {
  ssize_t n = libc().recvmsg(fd, msg, flags);
  if (n >= 0 && msg != nullptr) standin::rewriteSender(fd, msg->msg_name, msg->msg_namelen);
  return n;
}

__attribute__((visibility("default"))) ssize_t recvfrom(int fd, void* buf, size_t len, int flags,
                                                        struct sockaddr* addr, socklen_t* addrLen) {
  ssize_t n = libc().recvfrom(fd, buf, len, flags, addr, addrLen);
  if (n >= 0 && addrLen != nullptr) standin::rewriteSender(fd, addr, *addrLen);
  return n;
}

// Lets a process find out whether it runs under the stand-in.
__attribute__((visibility("default"))) int qos_standin_active() { return standin::ptbEnabled() ? 1 : 2; }

}  // extern "C"
