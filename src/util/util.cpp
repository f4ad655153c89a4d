#include "util/util.h"

#include <libmnl/libmnl.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <linux/veth.h>
#include <net/if.h>

#include <cerrno>
#include <cstring>

#include "logger/logger.h"
#include "ns/ns.h"
#include "util/rtnl.h"

namespace util {

namespace {

using detail::ifInfoMsg;

// Reads one link message into an Interface; false for a malformed one.
bool decodeLink(const nlmsghdr* nlh, Interface& out) {
  if (nlh->nlmsg_type != RTM_NEWLINK) return false;
  ifInfoMsg ifi;
  if (!ifInfoMsg::decode(static_cast<const uint8_t*>(mnl_nlmsg_get_payload(nlh)),
                         mnl_nlmsg_get_payload_len(nlh), ifi)) {
    return false;
  }
  out = Interface{};
  out.Index = ifi.Index;
  out.Flags =
      ifi.Flags & (FlagUp | FlagBroadcast | FlagLoopback | FlagPointToPoint | FlagRunning | FlagMulticast);
  if (mnl_nlmsg_get_payload_len(nlh) < MNL_ALIGN(ifInfoMsg::kSize)) return true;
  auto* tail = static_cast<const char*>(mnl_nlmsg_get_payload_tail(nlh));
  for (auto* attr =
           static_cast<const nlattr*>(mnl_nlmsg_get_payload_offset(nlh, MNL_ALIGN(ifInfoMsg::kSize)));
       mnl_attr_ok(attr, static_cast<int>(tail - reinterpret_cast<const char*>(attr)));
       attr = mnl_attr_next(attr)) {
    switch (mnl_attr_get_type(attr)) {
      case IFLA_IFNAME:
        if (mnl_attr_validate(attr, MNL_TYPE_NUL_STRING) >= 0) out.Name = mnl_attr_get_str(attr);
        break;
      case IFLA_MTU:
        if (mnl_attr_validate(attr, MNL_TYPE_U32) >= 0) {
          out.MTU = static_cast<int>(mnl_attr_get_u32(attr));
        }
        break;
      case IFLA_ADDRESS: {
        auto* p = static_cast<const uint8_t*>(mnl_attr_get_payload(attr));
        out.HardwareAddr.assign(p, p + mnl_attr_get_payload_len(attr));
        break;
      }
      default:
        break;
    }
  }
  return true;
}

// RTM_GETLINK for one link (by index, or by name when index is 0).
errors::Result<Interface> getLink(int index, const std::string& name) {
  std::vector<uint8_t> buf(MNL_SOCKET_BUFFER_SIZE);
  nlmsghdr* nlh = mnl_nlmsg_put_header(buf.data());
  nlh->nlmsg_type = RTM_GETLINK;
  nlh->nlmsg_flags = NLM_F_REQUEST;
  ifInfoMsg ifi;
  ifi.Index = index;
  ifi.encode(static_cast<uint8_t*>(mnl_nlmsg_put_extra_header(nlh, ifInfoMsg::kSize)));
  if (index == 0) mnl_attr_put_strz(nlh, IFLA_IFNAME, name.c_str());
  mnl_attr_put_u32(nlh, IFLA_EXT_MASK, RTEXT_FILTER_SKIP_STATS);

  Interface found;
  bool got = false;
  std::string what = index == 0 ? fmt::format("interface {}", name) : fmt::format("interface {}", index);
  auto err = detail::rtnlTalk(nlh, what, [&](const nlmsghdr* m) -> errors::Error {
    if (decodeLink(m, found)) got = true;
    return {};
  });
  if (err) return err;
  if (!got) return errors::Errno(what, ENODEV);
  return found;
}

errors::Error linkRequest(nlmsghdr* nlh, const std::string& op) {
  return detail::rtnlTalk(nlh, op, [](const nlmsghdr*) -> errors::Error { return {}; });
}

}  // namespace

const errors::Error ErrNotSupportVrRunMode = errors::Sentinel("not support vr run mode");

errors::Result<std::vector<Interface>> Interfaces() {
  std::vector<uint8_t> buf(MNL_SOCKET_BUFFER_SIZE);
  nlmsghdr* nlh = mnl_nlmsg_put_header(buf.data());
  nlh->nlmsg_type = RTM_GETLINK;
  nlh->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  ifInfoMsg ifi;
  ifi.encode(static_cast<uint8_t*>(mnl_nlmsg_put_extra_header(nlh, ifInfoMsg::kSize)));
  mnl_attr_put_u32(nlh, IFLA_EXT_MASK, RTEXT_FILTER_SKIP_STATS);

  std::vector<Interface> out;
  auto err = detail::rtnlTalk(nlh, "interface list", [&](const nlmsghdr* m) -> errors::Error {
    Interface i;
    if (decodeLink(m, i)) out.push_back(std::move(i));
    return {};
  });
  if (err) return err;
  return out;
}

errors::Result<Interface> InterfaceByIndex(int index) {
  if (index < 1) return errors::ErrInterfaceIndexInvalid;
  return getLink(index, "");
}

errors::Result<Interface> InterfaceByName(const std::string& name) {
  if (auto err = CheckInterfaceName(name)) return err;
  return getLink(0, name);
}

errors::Error AddVeth(const std::string& name, const std::string& peer, uint32_t txqlen) {
  std::vector<uint8_t> buf(MNL_SOCKET_BUFFER_SIZE);
  nlmsghdr* nlh = mnl_nlmsg_put_header(buf.data());
  nlh->nlmsg_type = RTM_NEWLINK;
  nlh->nlmsg_flags = NLM_F_REQUEST | NLM_F_CREATE | NLM_F_EXCL | NLM_F_ACK;
  ifInfoMsg ifi;
  ifi.encode(static_cast<uint8_t*>(mnl_nlmsg_put_extra_header(nlh, ifInfoMsg::kSize)));
  mnl_attr_put_strz(nlh, IFLA_IFNAME, name.c_str());
  if (txqlen != 0) mnl_attr_put_u32(nlh, IFLA_TXQLEN, txqlen);
  nlattr* linkinfo = mnl_attr_nest_start(nlh, IFLA_LINKINFO);
  mnl_attr_put_strz(nlh, IFLA_INFO_KIND, "veth");
  nlattr* data = mnl_attr_nest_start(nlh, IFLA_INFO_DATA);
  nlattr* peerInfo = mnl_attr_nest_start(nlh, VETH_INFO_PEER);
  // The peer is a link record followed by its own attributes.
  auto* rec = static_cast<uint8_t*>(mnl_nlmsg_get_payload_tail(nlh));
  ifInfoMsg{}.encode(rec);
  nlh->nlmsg_len += MNL_ALIGN(ifInfoMsg::kSize);
  mnl_attr_put_strz(nlh, IFLA_IFNAME, peer.c_str());
  if (txqlen != 0) mnl_attr_put_u32(nlh, IFLA_TXQLEN, txqlen);
  mnl_attr_nest_end(nlh, peerInfo);
  mnl_attr_nest_end(nlh, data);
  mnl_attr_nest_end(nlh, linkinfo);
  return linkRequest(nlh, fmt::format("add veth {}", name));
}

errors::Error DeleteLink(const std::string& name) {
  std::vector<uint8_t> buf(MNL_SOCKET_BUFFER_SIZE);
  nlmsghdr* nlh = mnl_nlmsg_put_header(buf.data());
  nlh->nlmsg_type = RTM_DELLINK;
  nlh->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
  ifInfoMsg ifi;
  ifi.encode(static_cast<uint8_t*>(mnl_nlmsg_put_extra_header(nlh, ifInfoMsg::kSize)));
  mnl_attr_put_strz(nlh, IFLA_IFNAME, name.c_str());
  return linkRequest(nlh, fmt::format("delete link {}", name));
}

errors::Result<int> ResolveIndex(const std::string& line, int ifindex) {
  if (ifindex >= 1) {
    // An index found earlier may have been freed and taken by another
    // interface since: it is used only while it still has the line's name.
    if (line.empty()) return ifindex;
    auto byIndex = InterfaceByIndex(ifindex);
    if (byIndex.has_value() && byIndex->Name == line) return ifindex;
  }
  auto ifc = InterfaceByName(line);
  if (!ifc.has_value()) return errors::ErrInterfaceIndexInvalid;
  return ifc->Index;
}

errors::Result<std::vector<Interface>> InterfaceInNetPid(int pid) {
  return ns::RunInNetNSPid(pid, [&] { return interfaceInNetPid(pid); });
}

errors::Result<Interface> InterfaceByIndexInNetPid(int pid, int index) {
  return ns::RunInNetNSPid(pid, [&] { return interfaceByIndexInNetPid(pid, index); });
}

// A failed lookup in another namespace is logged in the same words as a
// failed open.
errors::Result<std::vector<Interface>> interfaceInNetPid(int pid) {
  auto r = Interfaces();
  if (!r.has_value() && pid != 0) logger::Errorf("get netns failed, netns:{}, err:{}", pid, r.error());
  return r;
}

errors::Result<Interface> interfaceByIndexInNetPid(int pid, int index) {
  auto r = InterfaceByIndex(index);
  if (!r.has_value() && pid != 0) logger::Errorf("get netns failed, netns:{}, err:{}", pid, r.error());
  return r;
}

// Opened by path, so a negative pid fails on the path rather than as an
// invalid pid.
errors::Result<Interface> InterfaceByNameInNetPid(int pid, const std::string& name) {
  return ns::RunInNetNSPid(
      pid,
      [&] {
        auto r = InterfaceByName(name);
        if (!r.has_value() && pid != 0) {
          logger::Errorf("get interface in netns failed, name:{}, netns:{}, err:{}", name, pid, r.error());
        }
        return r;
      },
      ns::OpenBy::kPath);
}

std::string ByteToString(uint64_t rate) {
  auto r = static_cast<double>(rate);
  if (rate < 1000000) return fmt::format("{:.2f}KB/s", r / 1000);
  if (rate >= 1000000000) return fmt::format("{:.2f}GB/s", r / 1000000000);
  return fmt::format("{:.2f}MB/s", r / 1000000);
}

}  // namespace util
