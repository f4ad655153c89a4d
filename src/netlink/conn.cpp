#include "netlink/netlink.h"

#include <libmnl/libmnl.h>
#include <linux/netlink.h>
#include <linux/sockios.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

namespace netlink {

namespace {

// The ports noted since the watcher last forgot them. Changes are sent from
// the main thread and from namespace workers while it waits, hence the lock.
struct ownPorts {
  static constexpr size_t kMax = 4096;  // a pass sends far fewer; beyond, a change only costs a pass
  std::mutex mu;
  std::vector<std::pair<uint64_t, uint32_t>> ports;  // namespace inode (0: unknown), port id
  std::atomic<bool> on{false};
  std::atomic<uint64_t> generation{1};
};

ownPorts& own() {
  static ownPorts o;
  return o;
}

// Every rtnetlink family numbers its requests NEW, DEL, GET, SET from a
// multiple of four; the traffic-control families (qdiscs, classes,
// filters) are 36 to 47. Only those changes are noted.
bool isChange(uint16_t type) { return type >= 36 && type <= 47 && (type & 3) != 2; }

// Notes the socket's port, once per generation of the noted set.
void noteOwnPort(int fd, uint64_t& notedIn) {
  ownPorts& o = own();
  if (!o.on.load(std::memory_order_relaxed)) return;
  uint64_t gen = o.generation.load();
  if (notedIn == gen) return;
  sockaddr_nl addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.nl_pid == 0) return;
  std::pair<uint64_t, uint32_t> port{SocketNetNSInode(fd), addr.nl_pid};
  std::lock_guard lock(o.mu);
  notedIn = gen;
  if (std::find(o.ports.begin(), o.ports.end(), port) != o.ports.end() || o.ports.size() >= ownPorts::kMax)
    return;
  o.ports.push_back(port);
}

// Netlink socket over libmnl: numbers requests, gathers every part of a
// reply and reads kernel error replies, extended acknowledgement included.
class MnlConn : public Conn {
 public:
  explicit MnlConn(mnl_socket* s)
      : sock_(s), seq_(static_cast<uint32_t>(std::time(nullptr))), buf_(new char[kBufSize]) {}
  ~MnlConn() override { (void)release(); }
  MnlConn(const MnlConn&) = delete;
  MnlConn& operator=(const MnlConn&) = delete;

  errors::Result<Message> Send(Message m) override {
    if (sock_ == nullptr) return errors::Errno("netlink send", EBADF);
    if ((m.Flags & NLM_F_DUMP) == NLM_F_DUMP && !received_) primeDumpSize();
    size_t len = NLMSG_HDRLEN + m.Data.size();
    if (len > UINT32_MAX) return errors::Errno("netlink send", EMSGSIZE);
    m.Sequence = ++seq_;
    m.PID = 0;
    m.Length = static_cast<uint32_t>(len);
    Bytes out(NLMSG_HDRLEN);
    storeLE(out.data(), m.Length);
    storeLE(out.data() + 4, m.Type);
    storeLE(out.data() + 6, m.Flags);
    storeLE(out.data() + 8, m.Sequence);
    storeLE(out.data() + 12, m.PID);
    out.insert(out.end(), m.Data.begin(), m.Data.end());
    ssize_t sent = 0;
    do {
      sent = mnl_socket_sendto(sock_, out.data(), out.size());
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) return errors::Errno("netlink send", errno);
    lastSeq_ = m.Sequence;
    oneReply_ = (m.Flags & (NLM_F_DUMP | NLM_F_ACK)) == 0;
    if (isChange(m.Type)) noteOwnPort(mnl_socket_get_fd(sock_), notedIn_);
    return m;
  }

  errors::Result<std::vector<Message>> Receive() override {
    std::vector<Message> msgs;
    errors::Error err = receive([&msgs](Message& m) -> errors::Error {
      msgs.push_back(std::move(m));
      return {};
    });
    if (err) return err;
    return msgs;
  }

  // One message buffer serves the whole reply: a dump of ten thousand
  // objects costs no allocation per message.
  errors::Error ReceiveEach(const MessageFn& fn) override {
    return receive([&fn](Message& m) { return fn(m); });
  }

  errors::Error Close() override { return release(); }

  errors::Error SetOption(int option, bool enabled) override {
    if (sock_ == nullptr) return errors::Errno("netlink setsockopt", EBADF);
    int v = enabled ? 1 : 0;
    if (mnl_socket_setsockopt(sock_, option, &v, sizeof v) < 0)
      return errors::Errno("netlink setsockopt", errno);
    return {};
  }

 private:
  // Room for one part of a reply: the kernel fills at most 32 KiB per part
  // unless a single message is larger.
  static constexpr size_t kBufSize = 64 * 1024;

  // The kernel sizes the parts of a dump by the largest receive the socket
  // has made, and builds the first part at the request, before any receive:
  // on a fresh socket that part is one page. Some classifiers' walks (6.1's
  // matchall) count a filter that did not fit as sent and never send it, so
  // a small first part loses filters silently. One acknowledged no-op,
  // received into the full buffer, makes the first part as large as the
  // rest. A failure here only leaves the parts small.
  void primeDumpSize() {
    received_ = true;
    Bytes noop(NLMSG_HDRLEN);
    uint32_t seq = ++seq_;
    storeLE(noop.data(), static_cast<uint32_t>(NLMSG_HDRLEN));
    storeLE(noop.data() + 4, static_cast<uint16_t>(NLMSG_NOOP));
    storeLE(noop.data() + 6, static_cast<uint16_t>(NLM_F_REQUEST | NLM_F_ACK));
    storeLE(noop.data() + 8, seq);
    ssize_t sent = 0;
    do {
      sent = mnl_socket_sendto(sock_, noop.data(), noop.size());
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) return;
    lastSeq_ = seq;
    oneReply_ = false;
    (void)receive([](Message&) -> errors::Error { return {}; });
  }

  errors::Error release() {
    if (sock_ == nullptr) return {};
    if (mnl_socket_close(std::exchange(sock_, nullptr)) < 0) return errors::Errno("netlink close", errno);
    return {};
  }

  // Reads every part of one reply and hands each message to onMessage (which
  // may take it). A kernel error ends the reply at once; an error of
  // onMessage is kept and the rest of the reply still read, so the socket
  // holds nothing of it afterwards.
  //
  // The parts are read here, one after the other. The kernel builds each
  // part of a dump inside the receive call; a second thread reading ahead
  // would overlap that with the decoding, but on the small machines the
  // agent runs on it cost more in wake-ups and scheduling than it won.
  template <class F>
  errors::Error receive(F&& onMessage) {
    if (sock_ == nullptr) return errors::Errno("netlink receive", EBADF);
    errors::Error first;
    Message m;
    errors::Error end;
    for (;;) {
      ssize_t n = 0;
      do {
        n = mnl_socket_recvfrom(sock_, buf_.get(), kBufSize);
      } while (n < 0 && errno == EINTR);
      if (n < 0) return errors::Errno("netlink receive", errno);
      received_ = true;
      if (walk(buf_.get(), static_cast<size_t>(n), m, first, end, onMessage)) return end ? end : first;
    }
  }

  // Hands the messages of one part of the reply to onMessage; true when the
  // part ends the reply, with end set to the kernel's error if it sent one.
  template <class F>
  bool walk(const char* data, size_t len, Message& m, errors::Error& first, errors::Error& end,
            F& onMessage) {
    int left = static_cast<int>(len);
    const auto* h = reinterpret_cast<const nlmsghdr*>(data);
    for (; mnl_nlmsg_ok(h, left); h = mnl_nlmsg_next(h, &left)) {
      if (h->nlmsg_seq != lastSeq_) continue;  // a late reply to an earlier request
      m.Length = h->nlmsg_len;
      m.Type = h->nlmsg_type;
      m.Flags = h->nlmsg_flags;
      m.Sequence = h->nlmsg_seq;
      m.PID = h->nlmsg_pid;
      const auto* p = static_cast<const uint8_t*>(mnl_nlmsg_get_payload(h));
      m.Data.assign(p, p + mnl_nlmsg_get_payload_len(h));
      if (h->nlmsg_type == NLMSG_DONE) {
        end = doneError(m);
        return true;
      }
      if (h->nlmsg_type == NLMSG_ERROR) {
        end = kernelError(m);
        if (!end && !first) first = onMessage(m);  // the acknowledgement
        return true;
      }
      if (!first) first = onMessage(m);
      // a single reply without the dump flag is followed by its
      // acknowledgement, if one was asked for
      if (oneReply_ && (h->nlmsg_flags & NLM_F_MULTI) == 0) return true;
    }
    return false;
  }

  // NLMSG_DONE may carry the dump's final error code.
  static errors::Error doneError(const Message& m) {
    if (m.Data.size() < 4) return {};
    int32_t code = 0;
    std::memcpy(&code, m.Data.data(), 4);
    if (code >= 0) return {};
    return errors::Errno("netlink receive", -code);
  }

  // An error reply: error code, the request's header (capped: no payload),
  // then, when the kernel sends them, the extended acknowledgement TLVs.
  static errors::Error kernelError(const Message& m) {
    if (m.Data.size() < 4) return errors::New("netlink receive: error reply too short");
    int32_t code = 0;
    std::memcpy(&code, m.Data.data(), 4);
    if (code == 0) return {};
    int errnum = code < 0 ? -code : code;
    std::string text;
    if ((m.Flags & NLM_F_ACK_TLVS) != 0 && m.Data.size() >= 4 + NLMSG_HDRLEN) {
      size_t off = 4 + NLMSG_HDRLEN;
      if ((m.Flags & NLM_F_CAPPED) == 0) {
        uint32_t reqLen = 0;
        std::memcpy(&reqLen, m.Data.data() + 4, 4);
        off = 4 + NLMSG_ALIGN(reqLen);
      }
      if (off <= m.Data.size()) {
        AttrReader ar(ByteView(m.Data).subspan(off));
        while (ar.Next()) {
          if (ar.Type() == NLMSGERR_ATTR_MSG) text = ar.String();
        }
      }
    }
    if (text.empty()) return errors::Errno("netlink receive", errnum);
    return errors::Errno(fmt::format("netlink receive: {}", text), errnum);
  }

  mnl_socket* sock_;
  uint32_t seq_;
  uint64_t notedIn_ = 0;  // the generation of the noted ports that holds this socket's
  uint32_t lastSeq_ = 0;
  bool received_ = false;  // a receive into the full buffer was made
  bool oneReply_ = false;  // the last request asked neither a dump nor an acknowledgement
  // Not zeroed: only what the kernel wrote is ever read.
  std::unique_ptr<char[]> buf_;
};

// The socket is not bound here: the kernel gives it a port on the first
// send, which saves two system calls on every connection.
errors::Result<mnl_socket*> dial() {
  mnl_socket* s = mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC);
  if (s == nullptr) return errors::Errno("netlink dial", errno);
  // extended acknowledgements carry the kernel's reason in words; without
  // them (old kernels) the errno alone remains
  int one = 1;
  mnl_socket_setsockopt(s, NETLINK_EXT_ACK, &one, sizeof one);
  return s;
}

// Dials on a short-lived thread switched into the namespace, so the
// caller's thread never changes namespace.
errors::Result<mnl_socket*> dialIn(int netns) {
  errors::Result<mnl_socket*> result = errors::New("netlink dial: not run");
  std::thread worker([&] {
    if (setns(netns, CLONE_NEWNET) != 0) {
      result = errors::Errno("netlink dial: setns", errno);
      return;
    }
    result = dial();
  });
  worker.join();
  return result;
}

}  // namespace

uint64_t SocketNetNSInode(int fd) {
  int nsfd = ::ioctl(fd, SIOCGSKNS);
  if (nsfd < 0) return 0;
  struct stat st {};
  uint64_t inode = ::fstat(nsfd, &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
  ::close(nsfd);
  return inode;
}

std::string formatMessage(const Message& m) {
  std::string out = fmt::format(
      "netlink.Message{{Header:netlink.Header{{Length:{}, Type:{}, Flags:{:#x}, Sequence:{}, PID:{}}}, "
      "Data:[]byte{{",
      m.Length, m.Type, m.Flags, m.Sequence, m.PID);
  for (size_t i = 0; i < m.Data.size(); ++i) {
    if (i != 0) out += ", ";
    fmt::format_to(std::back_inserter(out), "{:#x}", m.Data[i]);
  }
  out += "}}";
  return out;
}



errors::Result<std::shared_ptr<Conn>> Open(int netns) {
  errors::Result<mnl_socket*> s = netns != 0 ? dialIn(netns) : dial();
  if (!s) return s.error();
  return std::shared_ptr<Conn>(std::make_shared<MnlConn>(*s));
}

errors::Error Conn::ReceiveEach(const MessageFn& fn) {
  errors::Result<std::vector<Message>> msgs = Receive();
  if (!msgs) return msgs.error();
  for (const auto& m : *msgs) {
    if (errors::Error e = fn(m)) return e;
  }
  return {};
}

namespace {

errors::Error send(Conn& con, uint16_t type, uint16_t flags, Bytes payload) {
  Message m;
  m.Type = type;
  m.Flags = flags;
  m.Data = std::move(payload);
  errors::Result<Message> sent = con.Send(std::move(m));
  if (!sent) return sent.error();
  return {};
}

}  // namespace

void RememberOwnPorts(bool on) { own().on.store(on); }

bool IsOwnPort(uint64_t netnsInode, uint32_t portId) {
  if (portId == 0) return false;
  ownPorts& o = own();
  std::lock_guard lock(o.mu);
  return std::any_of(o.ports.begin(), o.ports.end(), [&](const auto& p) {
    return p.second == portId && (p.first == netnsInode || p.first == 0 || netnsInode == 0);
  });
}

void ForgetOwnPorts() {
  ownPorts& o = own();
  std::lock_guard lock(o.mu);
  o.ports.clear();
  o.generation.fetch_add(1);
}

errors::Result<std::vector<Message>> Query(Conn& con, uint16_t type, uint16_t flags, Bytes payload) {
  if (errors::Error e = send(con, type, flags, std::move(payload))) return e;
  return con.Receive();
}

errors::Error QueryEach(Conn& con, uint16_t type, uint16_t flags, Bytes payload, const Conn::MessageFn& fn) {
  if (errors::Error e = send(con, type, flags, std::move(payload))) return e;
  return con.ReceiveEach(fn);
}

}  // namespace netlink
