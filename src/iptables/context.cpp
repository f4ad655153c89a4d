// The iptables context and the agent's chains.

#include <arpa/inet.h>

#include <climits>

#include "iptables/iptables.h"
#include "iptables/netns.h"
#include "logger/logger.h"
#include "ns/ns.h"
#include "util/util.h"

namespace iptables {

namespace {

const std::vector<std::string> kJumpV4 = {"!",  "-d", "127.0.0.1/8", "!",
                                          "-o", "lo", "-j",          std::string(kQosChain)};
const std::vector<std::string> kJumpV6 = {"!",  "-d", "::1/128", "!",
                                          "-o", "lo", "-j",      std::string(kQosChain)};

std::vector<core::Option> withFamily(core::Protocol proto, const std::vector<core::Option>& extra) {
  std::vector<core::Option> options = {core::IPFamily(proto), core::Timeout(core::kWaitSeconds)};
  options.insert(options.end(), extra.begin(), extra.end());
  return options;
}

// "%d.%d" of the first two octets of a dotted IPv4 address.
std::string twoOctetPrefix(const std::string& addr) {
  in_addr a{};
  if (inet_pton(AF_INET, addr.c_str(), &a) != 1) return {};
  const auto* b = reinterpret_cast<const uint8_t*>(&a.s_addr);
  return fmt::format("{}.{}", b[0], b[1]);
}

}  // namespace

IptablesContext::IptablesContext(core::IPTables ipt, core::IPTables ipt6)
    : ipt_(std::move(ipt)), ipt6_(std::move(ipt6)) {}

errors::Result<IptablesContext> NewIptablesContext(const std::vector<core::Option>& v4,
                                                   const std::vector<core::Option>& v6) {
  auto ipt = core::New(withFamily(core::ProtocolIPv4, v4));
  if (!ipt) {
    logger::Errorf("new iptables failed, err:{}", ipt.error());
    return ipt.error();
  }
  auto ipt6 = core::New(withFamily(core::ProtocolIPv6, v6));
  if (!ipt6) {
    logger::Errorf("new ip6tables failed, err:{}", ipt6.error());
    return ipt6.error();
  }
  return IptablesContext(std::move(*ipt), std::move(*ipt6));
}

errors::Error IptablesContext::MakeChain(int64_t pid) {
  if (pid == 0) return makeChain(0);
  // What fails inside was logged there; the caller lists the namespace anyway.
  return detail::inNetnsOfPid(pid, [&] {
    (void)makeChain(pid);
    return errors::Error{};
  });
}

errors::Error IptablesContext::makeChain(int64_t pid) {
  auto exists = ipt_.ChainExists(kMangleTable, kQosChain);
  if (!exists) {
    logger::Errorf("iptables list mangle chain failed, netns:{}, err:{}", pid, exists.error());
    return exists.error();
  }
  if (!*exists) {
    if (auto err = ipt_.NewChain(kMangleTable, kQosChain)) {
      logger::Errorf("new qos chain failed, netns:{}, err:{}", pid, err);
      return err;
    }
    logger::Infof("new qos chain success, netns:{}", pid);
  }

  exists = ipt6_.ChainExists(kMangleTable, kQosChain);
  if (!exists) {
    logger::Errorf("iptables list mangle chain6 failed, netns:{}, err:{}", pid, exists.error());
    return exists.error();
  }
  if (!*exists) {
    if (auto err = ipt6_.NewChain(kMangleTable, kQosChain)) {
      logger::Errorf("new qos chain6 failed, netns:{}, err:{}", pid, err);
      return err;
    }
    logger::Infof("new qos chain6 success, netns:{}", pid);
  }

  if (auto err = ipt_.InsertUnique(kMangleTable, "OUTPUT", 1, kJumpV4)) {
    logger::Errorf("insert qos chain failed, netns:{}, err:{}", pid, err);
    return err;
  }
  if (auto err = ipt6_.InsertUnique(kMangleTable, "OUTPUT", 1, kJumpV6)) {
    logger::Errorf("insert qos chain6 failed, netns:{}, err:{}", pid, err);
    return err;
  }
  if (pid != 0) return {};

  natChain hr = makeNatChain(0, kHrChain, kHrBridge);
  if (!hr.err && !hr.prefix.empty() && hr.mask > 0) {
    hrPrefix_ = hr.prefix;
    // One hub-relay subnet is a /24 inside the bridge's /16.
    hrMask_ = hr.mask + 8;
  }
  natChain vm = makeNatChain(0, kVmChain, kVmBridge);
  if (!vm.err && !vm.prefix.empty() && vm.mask > 0) {
    vmPrefix_ = vm.prefix;
    vmMask_ = vm.mask;
  }
  return {};
}

IptablesContext::natChain IptablesContext::makeNatChain(int64_t pid, std::string_view chain,
                                                        std::string_view bridge) const {
  auto link = util::InterfaceByName(std::string(bridge));
  if (!link) {
    logger::Debugf("get hubrelay bridge link failed, err:{}", link.error());
    return {};
  }

  auto exists = ipt_.ChainExists(kMangleTable, chain);
  if (!exists) {
    logger::Errorf("iptables list mangle chain failed, netns:{}, err:{}", pid, exists.error());
    return {"", 0, exists.error()};
  }
  if (!*exists) {
    if (auto err = ipt_.NewChain(kMangleTable, chain)) {
      logger::Errorf("new qos hr chain failed, netns:{}, err:{}", pid, err);
      return {"", 0, err};
    }
    logger::Infof("new qos hr chain success, netns:{}", pid);
  }

  auto addrs = detail::ipv4AddrList(link->Index);
  if (!addrs) {
    logger::Errorf("get bridge address failed, err:{}", addrs.error());
    return {"", 0, addrs.error()};
  }
  if (addrs->empty()) {
    logger::Warnf("the bridge not config ip address");
    return {};
  }
  const detail::Ipv4Addr& first = addrs->front();
  std::string prefix = twoOctetPrefix(first.Addr);
  if (first.PrefixLen != 16 || prefix.empty()) {
    logger::Warnf("the bridge ip mask not 16 bits");
    return {"", 0, errors::New("the bridge ip mask not 16 bits")};
  }
  logger::Debugf("get bridge addr, name:{} ip:{}/{}, prefix:{}, mask:{}", bridge, first.Addr, 16, prefix, 16);

  if (auto err = ipt_.InsertUnique(kMangleTable, "PREROUTING", 1,
                                   {"-i", std::string(bridge), "-j", std::string(chain)})) {
    logger::Errorf("insert qos nat chain failed, netns:{}, err:{}", pid, err);
    return {prefix, 16, err};
  }
  return {prefix, 16, {}};
}

namespace detail {

errors::Error inNetnsOfPid(int64_t pid, const std::function<errors::Error()>& fn) {
  if (pid < INT_MIN || pid > INT_MAX) {
    logger::Errorf("get netns failed, netns:{}, err:{}", pid, errors::ErrNetnsPidInvalid);
    return errors::ErrNetnsPidInvalid;
  }
  return ns::RunInNetNSPid(static_cast<int>(pid), fn);
}

}  // namespace detail

}  // namespace iptables
