#include <arpa/inet.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <nlohmann/json.hpp>

#include "logger/logger.h"
#include "util/rtnl.h"
#include "util/util.h"

namespace util {

namespace {

constexpr const char* kMultidialStatusFile = kMultidialStatusPath;
// The dialler's status is a few KiB.
constexpr size_t kMaxMultidialStatus = 64 * 1024;
constexpr uint32_t kMainTable = RT_TABLE_MAIN;

// The serial number, read during start-up and kept for the life of the
// process. Files refused then are logged at the first discovery: before
// main, a log line would land in a one-shot command's output.
struct SnCache {
  std::string sn;
  std::vector<errors::Error> refused;
};
SnCache& cachedSn() {
  static SnCache c = [] {
    SnCache s;
    s.sn = detail::readDeviceSn(&s.refused);
    return s;
  }();
  return c;
}
[[maybe_unused]] const bool snReadAtStart = (cachedSn(), true);

void logRefusedSn(std::vector<errors::Error>& refused) {
  for (const auto& err : refused) logger::Warnf("refuse serial number file, err:{}", err);
  refused.clear();
}

// ---- status file ----

using ojson = nlohmann::ordered_json;

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// A JSON string into out (null leaves it alone, as the dialler's format allows).
errors::Error decodeString(const ojson& v, const char* key, std::string& out) {
  if (v.is_null()) return {};
  if (!v.is_string())
    return errors::Errorf("cannot unmarshal {} into field {} of type string", v.type_name(), key);
  out = v.get<std::string>();
  return {};
}

errors::Error decodeInt64(const ojson& v, const char* key, int64_t& out) {
  if (v.is_null()) return {};
  if (v.is_number_integer()) {
    // The parser keeps non-negative integers as unsigned, so a value above INT64_MAX, such as
    // 9223372036854775808, is refused before the conversion could turn it negative. 1.0 is a float
    // and fails below.
    if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
      return errors::Errorf("cannot unmarshal number {} into field {} of type int64", v.dump(), key);
    }
    out = v.get<int64_t>();
    return {};
  }
  return errors::Errorf("cannot unmarshal {} {} into field {} of type int64",
                        v.is_number() ? "number" : v.type_name(), v.dump(), key);
}

struct multidialEntry {
  std::string Practicnic;
  int64_t Lineid = 0;
  std::string Netns;
};

struct multidialStatus {
  std::string Runmode;
  std::vector<multidialEntry> Multidial;
  std::string Rootnetns;
};

errors::Error decodeEntry(const ojson& v, multidialEntry& e) {
  // A null entry keeps its defaults and an unknown key is ignored; the first field of a wrong type
  // ends decoding.
  if (v.is_null()) return {};
  if (!v.is_object())
    return errors::Errorf("cannot unmarshal {} into field multidial of type object", v.type_name());
  // Keys match whatever their letter case; a later key wins.
  for (const auto& [key, val] : v.items()) {
    std::string k = lower(key);
    errors::Error err;
    if (k == "practicnic") {
      err = decodeString(val, "practicnic", e.Practicnic);
    } else if (k == "lineid") {
      err = decodeInt64(val, "lineid", e.Lineid);
    } else if (k == "netns") {
      err = decodeString(val, "netns", e.Netns);
    }
    if (err) return err;
  }
  return {};
}

errors::Result<multidialStatus> decodeStatus(const std::string& data) {
  ojson doc;
  try {
    doc = ojson::parse(data);
  } catch (const std::exception& e) {
    return errors::New(e.what());
  }
  multidialStatus st;
  // A bare null document gives an empty status, which leads getWanLines to the route table.
  if (doc.is_null()) return st;
  if (!doc.is_object()) return errors::Errorf("cannot unmarshal {} into multidialStatus", doc.type_name());
  // ordered_json walks keys in document order, so after Runmode and then runmode the second value
  // stays.
  for (const auto& [key, val] : doc.items()) {
    std::string k = lower(key);
    errors::Error err;
    if (k == "runmode") {
      err = decodeString(val, "runmode", st.Runmode);
    } else if (k == "rootnetns") {
      err = decodeString(val, "rootnetns", st.Rootnetns);
    } else if (k == "multidial") {
      if (val.is_null()) {
        st.Multidial.clear();
      } else if (!val.is_array()) {
        err = errors::Errorf("cannot unmarshal {} into field multidial of type array", val.type_name());
      } else {
        // The list is replaced, not extended, so a later multidial key leaves nothing of an
        // earlier one.
        st.Multidial.assign(val.size(), multidialEntry{});
        for (size_t i = 0; i < val.size() && !err; ++i) err = decodeEntry(val[i], st.Multidial[i]);
      }
    }
    if (err) return err;
  }
  return st;
}

// ---- route table ----

struct nextHop {
  int LinkIndex = 0;
  std::string Gw;
};

struct route {
  int Family = 0;
  int LinkIndex = 0;
  std::string Dst;  // address/prefix; absent destination = all-zero address
  std::string Src;
  std::string Gw;
  uint32_t Table = 0;
  int Protocol = 0;
  int Scope = 0;
  int Type = 0;
  uint32_t Flags = 0;
  uint32_t Priority = 0;
  std::vector<nextHop> MultiPath;
};

std::string formatRoute(const route& r) {
  std::string hops;
  for (const auto& h : r.MultiPath) {
    if (!hops.empty()) hops += ' ';
    hops += fmt::format("{{LinkIndex:{} Gw:{}}}", h.LinkIndex, h.Gw.empty() ? "<nil>" : h.Gw);
  }
  return fmt::format(
      "{{Family:{} LinkIndex:{} Dst:{} Src:{} Gw:{} Table:{} Protocol:{} Scope:{} Type:{} Flags:{} "
      "Priority:{} MultiPath:[{}]}}",
      r.Family, r.LinkIndex, r.Dst, r.Src.empty() ? "<nil>" : r.Src, r.Gw.empty() ? "<nil>" : r.Gw, r.Table,
      r.Protocol, r.Scope, r.Type, r.Flags, r.Priority, hops);
}

// The text of an address attribute of family; empty when it does not fit.
std::string addrText(int family, netlink::ByteView data) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (family == AF_INET && data.size() == 4 && inet_ntop(AF_INET, data.data(), buf, sizeof buf)) return buf;
  if (family == AF_INET6 && data.size() == 16 && inet_ntop(AF_INET6, data.data(), buf, sizeof buf)) return buf;
  return "";
}

std::string zeroAddr(int family) {
  if (family == AF_INET) return "0.0.0.0";
  if (family == AF_INET6) return "::";
  return "";
}

// Each next hop: its record (whose length covers its attributes too), then
// its attributes.
void decodeMultipath(netlink::ByteView hops, int family, route& r) {
  using netlink::RtNextHop;
  constexpr size_t kHopSize = netlink::wireSize<RtNextHop>();
  while (hops.size() >= kHopSize) {
    RtNextHop hop;
    (void)netlink::unmarshalStruct(hops, hop);
    if (hop.Len < kHopSize || hop.Len > hops.size()) break;
    nextHop h;
    h.LinkIndex = hop.IfIndex;
    netlink::AttrReader ar(hops.subspan(kHopSize, hop.Len - kHopSize));
    while (ar.Next()) {
      if (ar.Type() == RTA_GATEWAY) h.Gw = addrText(family, ar.Payload());
    }
    r.MultiPath.push_back(std::move(h));
    size_t step = (static_cast<size_t>(hop.Len) + 3) & ~size_t{3};
    if (step >= hops.size()) break;
    hops = hops.subspan(step);
  }
}

// One route message; false when it is malformed or not of the main table.
bool decodeRoute(const netlink::Message& m, route& r) {
  if (m.Type != RTM_NEWROUTE) return false;
  netlink::RtMsg rtm;
  if (netlink::unmarshalStruct(m.Data, rtm)) return false;
  r = route{};
  r.Family = rtm.Family;
  r.Table = rtm.Table;
  r.Protocol = rtm.Protocol;
  r.Scope = rtm.Scope;
  r.Type = rtm.Type;
  r.Flags = rtm.Flags;
  std::string dst;
  netlink::AttrReader ar(netlink::afterRecord<netlink::RtMsg>(m.Data));
  while (ar.Next()) {
    uint32_t v = 0;
    switch (ar.Type()) {
      case RTA_DST:
        dst = addrText(r.Family, ar.Payload());
        break;
      case RTA_PREFSRC:
        r.Src = addrText(r.Family, ar.Payload());
        break;
      case RTA_GATEWAY:
        r.Gw = addrText(r.Family, ar.Payload());
        break;
      case RTA_OIF:
        if (detail::leastUint32(ar.Payload(), v)) r.LinkIndex = static_cast<int>(v);
        break;
      case RTA_PRIORITY:
        if (detail::leastUint32(ar.Payload(), v)) r.Priority = v;
        break;
      case RTA_TABLE:
        if (detail::leastUint32(ar.Payload(), v)) r.Table = v;
        break;
      case RTA_MULTIPATH:
        decodeMultipath(ar.Payload(), r.Family, r);
        break;
      default:
        break;
    }
  }
  if (dst.empty()) dst = zeroAddr(r.Family);
  r.Dst = fmt::format("{}/{}", dst, rtm.DstLen);
  return true;
}

errors::Result<std::vector<route>> listMainRoutes() {
  std::vector<route> out;
  // all families
  auto err = detail::rtnlTalk("route list", RTM_GETROUTE, netlink::kNlmFRequest | netlink::kNlmFDump,
                              netlink::writeRecord(netlink::RtMsg{}),
                              [&](const netlink::Message& m) -> errors::Error {
                                route r;
                                if (!decodeRoute(m, r)) return {};
                                if (r.Table != kMainTable || (r.Flags & RTM_F_CLONED) != 0) return {};
                                out.push_back(std::move(r));
                                return {};
                              });
  if (err) return err;
  return out;
}

}  // namespace

std::string LineInfo::String() const {
  return fmt::format("line:{},id:{},inode:{}", Line, LineId, NetNSInode);
}

namespace detail {

int64_t parseNetNSInode(const std::string& text) {
  if (text.size() < 3 || text.compare(0, 3, "NS(") != 0 || text.back() != ')') return 0;
  size_t colon = text.find(':');
  if (colon == std::string::npos || colon >= text.size() - 1) return 0;
  std::string_view num(text.data() + colon + 1, text.size() - 1 - (colon + 1));
  return ParseDecimal<int64_t>(num, true).value_or(0);
}

errors::Result<std::vector<LineInfo>> getWanNamesFromMultidialStatusFile(const std::string& path) {
  // Which interfaces get a WAN root follows from this file: it counts only
  // when root wrote it and nobody else can change it.
  auto data = ReadRootFile(path, kMaxMultidialStatus);
  if (!data.has_value()) {
    logger::Errorf("read multidialstatus failed, err:{}", data.error());
    return data.error();
  }
  auto st = decodeStatus(*data);
  if (!st.has_value()) {
    logger::Errorf("unmarshal multidialstatus failed, err:{}", st.error());
    return st.error();
  }
  std::vector<LineInfo> lines;
  if (st->Multidial.empty()) return lines;
  if (st->Runmode != "container" && st->Runmode != "host") return ErrNotSupportVrRunMode;
  // The names come from a file in /tmp; one that no interface can have is
  // refused by every lookup by name.
  for (const auto& e : st->Multidial) {
    lines.push_back(LineInfo{e.Practicnic, e.Lineid, parseNetNSInode(e.Netns)});
  }
  return lines;
}

errors::Result<std::vector<LineInfo>> getWanNamesFromSystemRouteTable() {
  auto routes = listMainRoutes();
  if (!routes.has_value()) {
    logger::Errorf("get system route table failed, err:{}", routes.error());
    return routes.error();
  }
  // Output interface -> whether its (last) default route has a gateway.
  std::map<int, bool> defaults;
  for (size_t i = 0; i < routes->size(); ++i) {
    const route& r = (*routes)[i];
    logger::Debugf("route[{}] {}", i, formatRoute(r));
    if (r.Family != AF_INET || r.Dst != "0.0.0.0/0") continue;
    if (r.MultiPath.empty()) {
      // A later default route on the same interface overwrites an earlier one, so gateway then no
      // gateway ends as false.
      defaults[r.LinkIndex] = !r.Gw.empty();
      continue;
    }
    // A multipath default route leaves its lines in its next hops.
    for (const auto& h : r.MultiPath) defaults[h.LinkIndex] = !h.Gw.empty() || !r.Gw.empty();
  }
  std::vector<LineInfo> lines;
  for (const auto& [index, hasGateway] : defaults) {
    auto ifc = InterfaceByIndex(index);
    // An interface may vanish between the route dump and this lookup, and a route without an
    // output interface has index 0, which InterfaceByIndex refuses; both are skipped and the other
    // lines kept.
    if (!ifc.has_value()) continue;
    if (ifc->Has(FlagLoopback)) continue;
    // A point-to-point link such as ppp0 needs no gateway; an Ethernet link is kept only when its
    // default route has one.
    if (!ifc->Has(FlagPointToPoint) && !hasGateway) continue;
    lines.push_back(LineInfo{ifc->Name, -1, 0});
  }
  return lines;
}

errors::Result<std::vector<LineInfo>> getWanLines(std::string& sn, const std::function<std::string()>& readSn,
                                                  const std::string& statusFile) {
  // Writes through the reference, so a number found now is kept for later calls; while it stays
  // empty each call reads again.
  if (sn.empty()) sn = readSn();
  if (sn.size() >= 2 && sn.compare(0, 2, "RM") == 0) {
    logger::Debugf("lun or rm device, get wan names from system rout table");
    return getWanNamesFromSystemRouteTable();
  }
  auto lines = getWanNamesFromMultidialStatusFile(statusFile);
  if (!lines.has_value()) return lines.error();
  if (!lines->empty()) return lines;
  logger::Debugf("non-converge device, get wan names from system rout table");
  return getWanNamesFromSystemRouteTable();
}

}  // namespace detail

errors::Result<std::vector<LineInfo>> GetWanLines() {
  SnCache& c = cachedSn();
  logRefusedSn(c.refused);
  return detail::getWanLines(c.sn, [&c] {
    std::string sn = detail::readDeviceSn(&c.refused);
    logRefusedSn(c.refused);
    return sn;
  }, kMultidialStatusFile);
}

}  // namespace util
