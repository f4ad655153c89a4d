// IPv4 addresses of one link over rtnetlink (RTM_GETADDR dump).

#include <arpa/inet.h>
#include <libmnl/libmnl.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "iptables/iptables.h"

namespace iptables::detail {

namespace {

// The record that leads RTM_*ADDR messages.
struct ifAddrMsg {
  // The fields follow the kernel's struct ifaddrmsg: four single bytes, then a 32-bit index, 8
  // bytes in all.
  uint8_t Family = 0;
  uint8_t PrefixLen = 0;
  uint8_t Flags = 0;
  uint8_t Scope = 0;
  uint32_t Index = 0;
  static constexpr size_t kSize = 8;

  void encode(uint8_t* out) const {
    out[0] = Family;
    out[1] = PrefixLen;
    out[2] = Flags;
    out[3] = Scope;
    // The index travels in host byte order, and memcpy spares the buffer from having to be
    // aligned.
    std::memcpy(out + 4, &Index, 4);
  }
  static bool decode(const uint8_t* in, size_t len, ifAddrMsg& out) {
    // Checked before any byte is read, so a truncated message is refused and out stays untouched.
    if (len < kSize) return false;
    out.Family = in[0];
    out.PrefixLen = in[1];
    out.Flags = in[2];
    out.Scope = in[3];
    std::memcpy(&out.Index, in + 4, 4);
    return true;
  }
};

struct socketCloser {
  void operator()(mnl_socket* s) const { mnl_socket_close(s); }
};

// Handed to onAddr as its data pointer; addrs grows across all the datagrams of one dump.
struct dumpState {
  uint32_t index = 0;
  std::vector<Ipv4Addr> addrs;
};

std::optional<std::string> ipv4Text(const nlattr* attr) {
  // inet_ntop reads four bytes for AF_INET whatever the attribute holds, so other lengths are
  // turned away first.
  if (mnl_attr_get_payload_len(attr) != 4) return std::nullopt;
  char buf[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, mnl_attr_get_payload(attr), buf, sizeof buf) == nullptr) return std::nullopt;
  return std::string(buf);
}

// Messages that do not fit are skipped with MNL_CB_OK, since an error or stop code would end the
// dump before later addresses were seen.
int onAddr(const nlmsghdr* msg, void* data) {
  auto* st = static_cast<dumpState*>(data);
  if (msg->nlmsg_type != RTM_NEWADDR) return MNL_CB_OK;
  ifAddrMsg ifa;
  if (!ifAddrMsg::decode(static_cast<const uint8_t*>(mnl_nlmsg_get_payload(msg)),
                         mnl_nlmsg_get_payload_len(msg), ifa)) {
    return MNL_CB_OK;
  }
  // The request names a family but no link, so the addresses of other links arrive as well and are
  // dropped here.
  if (ifa.Family != AF_INET || ifa.Index != st->index) return MNL_CB_OK;
  struct found {
    std::optional<std::string> local, address;
  } f;
  // Attributes start after the 8-byte record. The callback is a plain C function pointer, so the
  // lambda captures nothing and reaches f through data.
  mnl_attr_parse(
      msg, ifAddrMsg::kSize,
      [](const nlattr* attr, void* data) -> int {
        auto* f = static_cast<found*>(data);
        switch (mnl_attr_get_type(attr)) {
          case IFA_LOCAL:
            f->local = ipv4Text(attr);
            break;
          case IFA_ADDRESS:
            f->address = ipv4Text(attr);
            break;
          default:
            break;
        }
        return MNL_CB_OK;
      },
      &f);
  auto& [local, address] = f;
  // IFA_ADDRESS is the peer on point-to-point links; the own address is IFA_LOCAL.
  std::optional<std::string> own = local ? local : address;
  if (own) st->addrs.push_back(Ipv4Addr{*own, ifa.PrefixLen});
  return MNL_CB_OK;
}

}  // namespace

errors::Result<std::vector<Ipv4Addr>> ipv4AddrList(int ifIndex) {
  if (ifIndex < 1) return errors::ErrInterfaceIndexInvalid;
  std::unique_ptr<mnl_socket, socketCloser> nl(mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC));
  if (!nl) return errors::Errno("netlink socket", errno);
  if (mnl_socket_bind(nl.get(), 0, MNL_SOCKET_AUTOPID) < 0) return errors::Errno("netlink bind", errno);

  // Large enough for any dump message the kernel builds.
  std::vector<char> buf(32768);
  // req points into buf, which the receive loop overwrites, so it must not be used after the send.
  nlmsghdr* req = mnl_nlmsg_put_header(buf.data());
  req->nlmsg_type = RTM_GETADDR;
  req->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  uint32_t seq = static_cast<uint32_t>(time(nullptr));
  req->nlmsg_seq = seq;
  ifAddrMsg ifa;
  ifa.Family = AF_INET;
  ifa.encode(static_cast<uint8_t*>(mnl_nlmsg_put_extra_header(req, ifAddrMsg::kSize)));
  if (mnl_socket_sendto(nl.get(), req, req->nlmsg_len) < 0) return errors::Errno("netlink send", errno);

  dumpState st;
  st.index = static_cast<uint32_t>(ifIndex);
  uint32_t portid = mnl_socket_get_portid(nl.get());
  for (;;) {
    ssize_t n = mnl_socket_recvfrom(nl.get(), buf.data(), buf.size());
    if (n < 0) {
      // A signal only interrupted the wait; the dump is still pending, so receive again.
      if (errno == EINTR) continue;
      return errors::Errno("netlink receive", errno);
    }
    // One datagram may carry many messages, and a dump may span many datagrams. The loop ends when
    // the closing NLMSG_DONE yields MNL_CB_STOP; replies with another sequence number or port are
    // rejected.
    int rc = mnl_cb_run(buf.data(), static_cast<size_t>(n), seq, portid, onAddr, &st);
    if (rc == MNL_CB_STOP) break;
    if (rc < 0) return errors::Errno("netlink address dump", errno);
  }
  return st.addrs;
}

}  // namespace iptables::detail
