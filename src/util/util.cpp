#include "util/util.h"

#include <arpa/inet.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <linux/veth.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "logger/logger.h"
#include "ns/ns.h"
#include "util/rtnl.h"

namespace util {

namespace {

using netlink::IfInfoMsg;
using netlink::Option;

// Nests carry the nested flag, as the link requests always have.
constexpr uint16_t kNested = 0x8000;

// Reads one link message into an Interface; false for a malformed one.
bool decodeLink(const netlink::Message& m, Interface& out) {
  if (m.Type != RTM_NEWLINK) return false;
  IfInfoMsg ifi;
  if (netlink::unmarshalStruct(m.Data, ifi)) return false;
  out = Interface{};
  out.Index = ifi.Index;
  out.Flags =
      ifi.Flags & (FlagUp | FlagBroadcast | FlagLoopback | FlagPointToPoint | FlagRunning | FlagMulticast);
  netlink::AttrReader ar(netlink::afterRecord<IfInfoMsg>(m.Data));
  while (ar.Next()) {
    switch (ar.Type()) {
      case IFLA_IFNAME:
        (void)detail::nulString(ar.Payload(), out.Name);
        break;
      case IFLA_MTU: {
        uint32_t mtu = 0;
        if (detail::leastUint32(ar.Payload(), mtu)) out.MTU = static_cast<int>(mtu);
        break;
      }
      case IFLA_ADDRESS:
        out.HardwareAddr = ar.Copy();
        break;
      default:
        break;
    }
  }
  return true;
}

// A link record followed by its attributes.
errors::Result<netlink::Bytes> linkPayload(const IfInfoMsg& ifi, const std::vector<Option>& attrs) {
  netlink::Bytes out = netlink::writeRecord(ifi);
  auto block = netlink::marshalAttributes(attrs);
  if (!block) return block.error();
  out.insert(out.end(), block->begin(), block->end());
  return out;
}

// RTM_GETLINK for one link (by index, or by name when index is 0).
errors::Result<Interface> getLink(int index, const std::string& name) {
  IfInfoMsg ifi;
  ifi.Index = index;
  std::vector<Option> attrs;
  if (index == 0) attrs.push_back(Option::String(IFLA_IFNAME, name));
  attrs.push_back(Option::Uint32(IFLA_EXT_MASK, RTEXT_FILTER_SKIP_STATS));
  auto payload = linkPayload(ifi, attrs);
  if (!payload) return payload.error();

  Interface found;
  bool got = false;
  std::string what = index == 0 ? fmt::format("interface {}", name) : fmt::format("interface {}", index);
  auto err = detail::rtnlTalk(what, RTM_GETLINK, netlink::kNlmFRequest, std::move(*payload),
                              [&](const netlink::Message& m) -> errors::Error {
                                if (decodeLink(m, found)) got = true;
                                return {};
                              });
  if (err) return err;
  if (!got) return errors::Errno(what, ENODEV);
  return found;
}

errors::Error linkRequest(uint16_t type, uint16_t flags, const std::vector<Option>& attrs,
                          const std::string& op) {
  auto payload = linkPayload(IfInfoMsg{}, attrs);
  if (!payload) return errors::Wrap(payload.error(), op);
  return detail::rtnlTalk(op, type, static_cast<uint16_t>(netlink::kNlmFRequest | netlink::kNlmFAck | flags),
                          std::move(*payload), [](const netlink::Message&) -> errors::Error { return {}; });
}

std::optional<std::string> ipv4Text(netlink::ByteView payload) {
  if (payload.size() != 4) return std::nullopt;
  char buf[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, payload.data(), buf, sizeof buf) == nullptr) return std::nullopt;
  return std::string(buf);
}

}  // namespace

const errors::Error ErrNotSupportVrRunMode = errors::Sentinel("not support vr run mode");

errors::Result<std::vector<Interface>> Interfaces() {
  auto payload = linkPayload(IfInfoMsg{}, {Option::Uint32(IFLA_EXT_MASK, RTEXT_FILTER_SKIP_STATS)});
  if (!payload) return payload.error();
  std::vector<Interface> out;
  auto err = detail::rtnlTalk("interface list", RTM_GETLINK, netlink::kNlmFRequest | netlink::kNlmFDump,
                              std::move(*payload), [&](const netlink::Message& m) -> errors::Error {
                                Interface i;
                                if (decodeLink(m, i)) out.push_back(std::move(i));
                                return {};
                              });
  if (err) return err;
  return out;
}

errors::Result<Interface> InterfaceByIndex(int index) {
  // Index 0 must stop here, since getLink takes it to mean a lookup by name.
  if (index < 1) return errors::ErrInterfaceIndexInvalid;
  return getLink(index, "");
}

errors::Result<Interface> InterfaceByName(const std::string& name) {
  // Checked first because c_str() ends at a NUL: a0\0zz would otherwise find a0.
  if (auto err = CheckInterfaceName(name)) return err;
  return getLink(0, name);
}

errors::Result<std::vector<Ipv4Addr>> Ipv4AddrList(int ifIndex) {
  if (ifIndex < 1) return errors::ErrInterfaceIndexInvalid;
  auto con = netlink::Open();
  if (!con) return errors::Errno("netlink socket", errors::ErrnoOf(con.error()));
  netlink::IfAddrMsg req;
  req.Family = AF_INET;
  std::vector<Ipv4Addr> addrs;
  auto err = netlink::QueryEach(
      **con, RTM_GETADDR, netlink::kNlmFRequest | netlink::kNlmFDump, netlink::writeRecord(req),
      [&](const netlink::Message& m) -> errors::Error {
        netlink::IfAddrMsg ifa;
        if (m.Type != RTM_NEWADDR || netlink::unmarshalStruct(m.Data, ifa)) return {};
        if (ifa.Family != AF_INET || ifa.Index != static_cast<uint32_t>(ifIndex)) return {};
        std::optional<std::string> local, address;
        netlink::AttrReader ar(netlink::afterRecord<netlink::IfAddrMsg>(m.Data));
        while (ar.Next()) {
          if (ar.Type() == IFA_LOCAL) local = ipv4Text(ar.Payload());
          if (ar.Type() == IFA_ADDRESS) address = ipv4Text(ar.Payload());
        }
        // IFA_ADDRESS is the peer on point-to-point links; the own address is IFA_LOCAL.
        std::optional<std::string> own = local ? local : address;
        if (own) addrs.push_back(Ipv4Addr{*own, ifa.PrefixLen});
        return {};
      });
  if (err) return err;
  return addrs;
}

errors::Error AddVeth(const std::string& name, const std::string& peer, uint32_t txqlen) {
  // The peer is a link record followed by its own attributes.
  std::vector<Option> peerAttrs = {Option::String(IFLA_IFNAME, peer)};
  if (txqlen != 0) peerAttrs.push_back(Option::Uint32(IFLA_TXQLEN, txqlen));
  auto peerInfo = linkPayload(IfInfoMsg{}, peerAttrs);
  if (!peerInfo) return peerInfo.error();
  auto data = netlink::marshalAttributes({Option::ByteSeq(kNested | VETH_INFO_PEER, std::move(*peerInfo))});
  if (!data) return data.error();
  auto linkinfo = netlink::marshalAttributes(
      {Option::String(IFLA_INFO_KIND, "veth"), Option::ByteSeq(kNested | IFLA_INFO_DATA, std::move(*data))});
  if (!linkinfo) return linkinfo.error();

  std::vector<Option> attrs = {Option::String(IFLA_IFNAME, name)};
  if (txqlen != 0) attrs.push_back(Option::Uint32(IFLA_TXQLEN, txqlen));
  attrs.push_back(Option::ByteSeq(kNested | IFLA_LINKINFO, std::move(*linkinfo)));
  return linkRequest(RTM_NEWLINK, netlink::kNlmFCreate | netlink::kNlmFExcl, attrs,
                     fmt::format("add veth {}", name));
}

errors::Error DeleteLink(const std::string& name) {
  return linkRequest(RTM_DELLINK, 0, {Option::String(IFLA_IFNAME, name)}, fmt::format("delete link {}", name));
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
  // An index below 1 is logged here too when pid is not 0.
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
  // The thresholds apply before rounding: 999999 prints 1000.00KB/s, while 1500000 prints
  // 1.50MB/s.
  if (rate < 1000000) return fmt::format("{:.2f}KB/s", r / 1000);
  if (rate >= 1000000000) return fmt::format("{:.2f}GB/s", r / 1000000000);
  return fmt::format("{:.2f}MB/s", r / 1000000);
}

}  // namespace util
