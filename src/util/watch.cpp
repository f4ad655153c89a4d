// What changed: rtnetlink groups of a namespace, inotify on folders.
#include <libmnl/libmnl.h>
#include <linux/rtnetlink.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "netlink/netlink.h"
#include "ns/ns.h"
#include "util/rtnl.h"
#include "util/util.h"

namespace util {

namespace {

// Group bits of the legacy bind mask (the kernel's RTMGRP_* values).
constexpr uint32_t kGroupLink = 0x1;
constexpr uint32_t kGroupTc = 0x8;
constexpr uint32_t kGroupIPv4Route = 0x40;

constexpr uint16_t kIflaIfname = 3;

// Returns false for a message type not listed here and for a payload that cannot be unmarshalled
// into its fixed record. PortId, and sometimes nothing else, is already set by then, so a caller
// must drop the event on false.
bool decodeEvent(const nlmsghdr* nlh, RtnlEvent& ev) {
  netlink::ByteView payload(static_cast<const uint8_t*>(mnl_nlmsg_get_payload(nlh)), mnl_nlmsg_get_payload_len(nlh));
  ev.PortId = nlh->nlmsg_pid;
  switch (nlh->nlmsg_type) {
    case RTM_NEWLINK:
    case RTM_DELLINK: {
      netlink::IfInfoMsg m;
      if (netlink::unmarshalStruct(payload, m)) return false;
      ev.What = RtnlEvent::Link;
      ev.Deleted = nlh->nlmsg_type == RTM_DELLINK;
      ev.IfIndex = m.Index;
      // The attributes begin after the fixed record. A link message without a name attribute is
      // still a valid event; IfName then keeps its default.
      netlink::AttrReader ar(netlink::afterRecord<netlink::IfInfoMsg>(payload));
      while (ar.Next()) {
        if (ar.Type() == kIflaIfname) (void)detail::nulString(ar.Payload(), ev.IfName);
      }
      return true;
    }
    case RTM_NEWQDISC:
    case RTM_DELQDISC:
    case RTM_NEWTCLASS:
    case RTM_DELTCLASS:
    case RTM_NEWTFILTER:
    case RTM_DELTFILTER: {
      netlink::TcMsg m;
      if (netlink::unmarshalStruct(payload, m)) return false;
      uint16_t t = nlh->nlmsg_type;
      // New and delete types of one kind share a What value, and Deleted tells them apart:
      // RTM_DELTCLASS gives Class with Deleted true, RTM_NEWTFILTER gives Filter with Deleted
      // false.
      ev.What = (t == RTM_NEWQDISC || t == RTM_DELQDISC)    ? RtnlEvent::Qdisc
                : (t == RTM_NEWTCLASS || t == RTM_DELTCLASS) ? RtnlEvent::Class
                                                              : RtnlEvent::Filter;
      ev.Deleted = t == RTM_DELQDISC || t == RTM_DELTCLASS || t == RTM_DELTFILTER;
      ev.IfIndex = static_cast<int>(m.IfIndex);
      ev.Handle = m.Handle;
      ev.Parent = m.Parent;
      return true;
    }
    case RTM_NEWROUTE:
    case RTM_DELROUTE: {
      netlink::RtMsg m;
      if (netlink::unmarshalStruct(payload, m)) return false;
      ev.What = RtnlEvent::Route;
      ev.Deleted = nlh->nlmsg_type == RTM_DELROUTE;
      ev.DstLen = m.DstLen;
      ev.Table = m.Table;
      return true;
    }
    default:
      return false;
  }
}

// Carries Drain's callback and the namespace inode through the single void pointer of mnl_cb_run.
// It borrows fn, so it must not outlive the Drain call.
struct drainState {
  const std::function<void(const RtnlEvent&)>* fn;
  uint64_t inode;
};

// Returns MNL_CB_OK even for a message that was not decoded: one datagram can hold several, and
// stopping here would drop the rest of the buffer.
int onNotification(const nlmsghdr* nlh, void* data) {
  auto* st = static_cast<drainState*>(data);
  RtnlEvent ev;
  ev.NetNSInode = st->inode;
  if (decodeEvent(nlh, ev)) (*st->fn)(ev);
  return MNL_CB_OK;
}

}  // namespace

errors::Result<std::unique_ptr<RtnlMonitor>> RtnlMonitor::Open() {
  // Drain relies on SOCK_NONBLOCK: its loop ends when recv reports EAGAIN instead of sleeping.
  int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd < 0) return errors::Errno("netlink socket", errno);
  // From here the monitor owns fd, so the early return on a failed bind closes it through the
  // destructor.
  std::unique_ptr<RtnlMonitor> m(new RtnlMonitor(fd));
  // Room for a storm: what does not fit is reported as lost, never waited for.
  int size = 1 << 20;
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  sockaddr_nl addr{};
  addr.nl_family = AF_NETLINK;
  // The mask is 0x1 | 0x8 | 0x40 = 0x49. nl_pid stays 0, which lets the kernel choose a free port
  // for the socket.
  addr.nl_groups = kGroupLink | kGroupTc | kGroupIPv4Route;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return errors::Errno("netlink bind", errno);
  m->inode_ = netlink::SocketNetNSInode(fd);
  return m;
}

// A netlink socket stays tied to the network namespace it was created in, so only Open has to run
// inside the target; Drain can be called from anywhere later. The callback can return just an
// error, so the monitor leaves through out.
errors::Result<std::unique_ptr<RtnlMonitor>> RtnlMonitor::OpenInNetPid(int pid) {
  std::unique_ptr<RtnlMonitor> out;
  errors::Error err = ns::RunInNetNSPid(pid, [&]() -> errors::Error {
    auto m = Open();
    if (!m) return m.error();
    out = std::move(*m);
    return {};
  });
  if (err) return err;
  return out;
}

RtnlMonitor::~RtnlMonitor() {
  if (fd_ >= 0) ::close(fd_);
}

// Empties the socket and calls fn synchronously for each decoded event. An empty queue is the
// normal end and gives no error.
errors::Error RtnlMonitor::Drain(const std::function<void(const RtnlEvent&)>& fn) {
  std::vector<uint8_t> buf(65536);
  drainState st{&fn, inode_};
  for (;;) {
    ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
      if (errno == ENOBUFS) {
        // The kernel dropped notifications because the receive buffer was full. A default event,
        // without even the inode, tells the caller that its picture may be stale; reading goes on
        // because later messages can still be queued.
        fn(RtnlEvent{});
        continue;
      }
      return errors::Errno("netlink recv", errno);
    }
    if (n == 0) return {};
    // Notifications carry no sequence number of ours to check; their port
    // is that of the socket whose request caused them.
    (void)mnl_cb_run(buf.data(), static_cast<size_t>(n), 0, 0, onNotification, &st);
  }
}

errors::Result<std::unique_ptr<DirWatch>> DirWatch::Open() {
  int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return errors::Errno("inotify", errno);
  return std::unique_ptr<DirWatch>(new DirWatch(fd));
}

DirWatch::~DirWatch() {
  if (fd_ >= 0) ::close(fd_);
}

// Compares the path text only, so "/a" and "/a/" count as two folders.
bool DirWatch::Watches(const std::string& dir) const {
  return std::any_of(dirs_.begin(), dirs_.end(), [&](const auto& d) { return d.second == dir; });
}

errors::Error DirWatch::Add(const std::string& dir) {
  if (Watches(dir)) return {};
  // IN_ONLYDIR: a folder replaced by a link or a file is not followed into.
  int wd = ::inotify_add_watch(fd_, dir.c_str(),
                               IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CREATE |
                                   IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW);
  if (wd < 0) return errors::Errno("inotify watch " + dir, errno);
  dirs_.emplace_back(wd, dir);
  return {};
}

// Calls fn with the folder and the entry's name. An empty name means the folder itself went away
// and is no longer watched; both empty means events were lost.
errors::Error DirWatch::Drain(const std::function<void(const std::string& dir, const std::string& name)>& fn) {
  // One read returns whole events only and fails if the next does not fit. The largest is a
  // 16-byte header plus a 256-byte name, 272 bytes, so 4096 always holds several.
  alignas(inotify_event) char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
      return errors::Errno("inotify read", errno);
    }
    if (n == 0) return {};
    size_t off = 0;
    while (off + sizeof(inotify_event) <= static_cast<size_t>(n)) {
      inotify_event ev;
      std::memcpy(&ev, buf + off, sizeof ev);
      size_t next = off + sizeof(inotify_event) + ev.len;
      if (next > static_cast<size_t>(n)) break;
      // len includes the padding NULs after the name: "a.conf" with len 16 gives six characters,
      // while the next event starts 32 bytes on. With len 0 the name is empty.
      std::string name(buf + off + sizeof(inotify_event), strnlen(buf + off + sizeof(inotify_event), ev.len));
      // Must advance before the continue statements below, or they would read the same event again
      // forever.
      off = next;
      // An overflow event has wd -1 and belongs to no folder, so it is handled before the lookup,
      // which would discard it.
      if (ev.mask & IN_Q_OVERFLOW) {
        fn("", "");
        continue;
      }
      int wd = ev.wd;
      auto it = std::find_if(dirs_.begin(), dirs_.end(), [wd](const auto& d) { return d.first == wd; });
      // Events can still be queued for a watch already dropped, such as the IN_IGNORED that
      // follows a removal.
      if (it == dirs_.end()) continue;
      // A copy, because the erase below invalidates the entry and fn may itself change dirs_ by
      // calling Add.
      std::string dir = it->second;
      if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
        (void)::inotify_rm_watch(fd_, ev.wd);
        // Erased before fn runs, so that the callback can Add the same path again; with the entry
        // still present, Add would return early without a watch.
        dirs_.erase(it);
        fn(dir, "");
        continue;
      }
      fn(dir, name);
    }
  }
}

}  // namespace util
