// The iptables context and the agent's chains.

#include <arpa/inet.h>

#include <algorithm>
#include <climits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "iptables/iptables.h"
#include "iptables/netns.h"
#include "logger/logger.h"
#include "ns/ns.h"
#include "util/util.h"

namespace iptables {

namespace {

// Each jump has two spellings: these arguments, joined after "-I OUTPUT 1" when the rule is
// queued, and the listed text that makeChain looks for first. Change both together. If the listed
// text stops matching what the save program prints, the jump counts as missing and is queued again
// on each call.
const std::vector<std::string> kJumpV4 = {"!",  "-d", "127.0.0.1/8", "!",
                                          "-o", "lo", "-j",          std::string(kQosChain)};
// The jumps as the save program prints them (the address as a network).
const std::string kJumpListedV4 = "-A OUTPUT ! -d 127.0.0.0/8 ! -o lo -j QoS";
const std::string kJumpListedV6 = "-A OUTPUT ! -d ::1/128 ! -o lo -j QoS";
const std::vector<std::string> kJumpV6 = {"!",  "-d", "::1/128", "!",
                                          "-o", "lo", "-j",      std::string(kQosChain)};

// The caller's options go last. Since options are applied in order, an extra Timeout or IPFamily
// replaces the default set here.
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

// Both families are required: when either program fails to set up, no context is returned.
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

// Also true for a chain that was only queued in this pass, because declared grows together with
// pending.
bool IptablesContext::table::has(std::string_view chain) const {
  return std::find(declared.begin(), declared.end(), chain) != declared.end();
}

// Compares the whole line as text, so another option order or spacing counts as a missing rule.
bool IptablesContext::table::hasRule(std::string_view line) const {
  for (const auto& [chain, l] : rules) {
    if (l == line) return true;
  }
  return false;
}

std::vector<std::string> IptablesContext::table::linesOf(std::string_view chain) const {
  std::vector<std::string> out;
  for (const auto& [c, l] : rules) {
    if (c == chain) out.push_back(l);
  }
  return out;
}

namespace {

// The mangle table of a save text: its chain declarations and "-A" lines.
void parseSave(const std::string& text, std::vector<std::string>& declared,
               std::vector<std::pair<std::string, std::string>>& rules) {
  // Stays false until a "*mangle" header, and any other table's header turns it off again, so
  // chains of the same name in other tables are not picked up.
  bool mangle = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    // A last line without a newline is still parsed.
    if (lf == std::string::npos) lf = text.size();
    std::string line = text.substr(start, lf - start);
    start = lf + 1;
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '*') {
      mangle = line == "*mangle";
      continue;
    }
    if (!mangle) continue;
    if (line[0] == ':') {
      // For ":OUTPUT ACCEPT [0:0]" the blank is at 7, so six characters from 1 give "OUTPUT".
      declared.push_back(line.substr(1, line.find(' ') - 1));
    } else if (line.rfind("-A ", 0) == 0) {
      // The chain name lies between "-A " and the next blank, or runs to the end of the line. The
      // full line is kept beside it because hasRule compares whole lines.
      size_t end = line.find(' ', 3);
      rules.emplace_back(line.substr(3, end == std::string::npos ? std::string::npos : end - 3), line);
    }
  }
}

}  // namespace

// The families are read independently: a failed one keeps read false with its error, and the other
// is still filled. Each table is reset first, so nothing queued or listed earlier survives.
void IptablesContext::readTables(nsTables& t) const {
  for (bool v6 : {false, true}) {
    table& tb = v6 ? t.v6 : t.v4;
    tb = table{};
    auto text = (v6 ? ipt6_ : ipt_).Save(kMangleTable);
    if (!text) {
      tb.err = text.error();
      continue;
    }
    tb.read = true;
    parseSave(*text, tb.declared, tb.rules);
  }
}

// For pid 0 the result of makeChain is returned, and the tables are stored even when it failed.
// For another pid only a failure to enter the namespace is returned, and then pass_ keeps what it
// had for that pid.
errors::Error IptablesContext::MakeChain(int64_t pid) {
  nsTables t;
  if (pid == 0) {
    errors::Error err = makeChain(0, t);
    pass_[0] = std::move(t);
    return err;
  }
  // What fails inside was logged there; the caller lists the namespace anyway.
  errors::Error entered = detail::inNetnsOfPid(pid, [&] {
    (void)makeChain(pid, t);
    return errors::Error{};
  });
  if (entered) return entered;
  pass_[pid] = std::move(t);
  return {};
}

// Reads the tables and queues in pending what is missing; no rule is changed here. An unreadable
// IPv4 table ends it at once. An unreadable IPv6 table ends it after the IPv4 chain and jump were
// queued, and the bridge chains are then left out.
errors::Error IptablesContext::makeChain(int64_t pid, nsTables& t) {
  readTables(t);
  if (!t.v4.read) {
    logger::Errorf("iptables list mangle chain failed, netns:{}, err:{}", pid, t.v4.err);
    return t.v4.err;
  }
  auto chainAndJump = [&](table& tb, const std::vector<std::string>& jump, const std::string& listed,
                          const std::string& made) {
    // The declaration is queued ahead of the jump, since a rule can only target a chain that
    // exists. Adding it to declared keeps later has() calls from queuing it twice.
    if (!tb.has(kQosChain)) {
      tb.pending.push_back(fmt::format(":{} - [0:0]", kQosChain));
      tb.declared.emplace_back(kQosChain);
      tb.made.push_back(fmt::format(fmt::runtime(made), pid));
    }
    if (!tb.hasRule(listed)) tb.pending.push_back(fmt::format("-I OUTPUT 1 {}", fmt::join(jump, " ")));
  };
  chainAndJump(t.v4, kJumpV4, kJumpListedV4, "new qos chain success, netns:{}");
  if (!t.v6.read) {
    logger::Errorf("iptables list mangle chain6 failed, netns:{}, err:{}", pid, t.v6.err);
    return t.v6.err;
  }
  chainAndJump(t.v6, kJumpV6, kJumpListedV6, "new qos chain6 success, netns:{}");
  if (pid != 0) return {};

  // The bridge chain, once made, keeps its jump.
  for (table* tb : {&t.v4, &t.v6}) {
    if (tb->has(kBrChain) && !tb->hasRule(detail::kBrJumpListed)) tb->pending.push_back(detail::kBrJump);
  }

  // A missing bridge or address comes back without an error, so the prefix and mask are checked
  // too. When nothing usable is found, the values from an earlier call stay.
  natChain hr = makeNatChain(0, kHrChain, kHrBridge, t.v4);
  if (!hr.err && !hr.prefix.empty() && hr.mask > 0) {
    hrPrefix_ = hr.prefix;
    // One hub-relay subnet is a /24 inside the bridge's /16.
    hrMask_ = hr.mask + 8;
  }
  natChain vm = makeNatChain(0, kVmChain, kVmBridge, t.v4);
  if (!vm.err && !vm.prefix.empty() && vm.mask > 0) {
    vmPrefix_ = vm.prefix;
    vmMask_ = vm.mask;
  }
  return {};
}

IptablesContext::natChain IptablesContext::makeNatChain(int64_t pid, std::string_view chain,
                                                        std::string_view bridge, table& t) const {
  auto link = util::InterfaceByName(std::string(bridge));
  if (!link) {
    logger::Debugf("get hubrelay bridge link failed, err:{}", link.error());
    return {};
  }

  // Queued before the address is looked at, so a bridge without a usable address still gets its
  // chain, but no jump.
  if (!t.has(chain)) {
    t.pending.push_back(fmt::format(":{} - [0:0]", chain));
    t.declared.emplace_back(chain);
    t.made.push_back(fmt::format("new qos hr chain success, netns:{}", pid));
  }

  auto addrs = util::Ipv4AddrList(link->Index);
  if (!addrs) {
    logger::Errorf("get bridge address failed, err:{}", addrs.error());
    return {"", 0, addrs.error()};
  }
  if (addrs->empty()) {
    logger::Warnf("the bridge not config ip address");
    return {};
  }
  const util::Ipv4Addr& first = addrs->front();
  std::string prefix = twoOctetPrefix(first.Addr);
  if (first.PrefixLen != 16 || prefix.empty()) {
    logger::Warnf("the bridge ip mask not 16 bits");
    return {"", 0, errors::New("the bridge ip mask not 16 bits")};
  }
  logger::Debugf("get bridge addr, name:{} ip:{}/{}, prefix:{}, mask:{}", bridge, first.Addr, 16, prefix, 16);

  // One text serves both the lookup and the insertion, so the bridge and chain must be written as
  // the save program prints them.
  std::string jump = fmt::format("-i {} -j {}", bridge, chain);
  if (!t.hasRule(fmt::format("-A PREROUTING {}", jump))) t.pending.push_back("-I PREROUTING 1 " + jump);
  return {prefix, 16, {}};
}

namespace detail {

errors::Error inNetnsOfPid(int64_t pid, const std::function<errors::Error()>& fn) {
  // Checked before the cast to int: 4294967296 would otherwise narrow to 0, which stands for the
  // agent's own namespace.
  if (pid < INT_MIN || pid > INT_MAX) {
    logger::Errorf("get netns failed, netns:{}, err:{}", pid, errors::ErrNetnsPidInvalid);
    return errors::ErrNetnsPidInvalid;
  }
  return ns::RunInNetNSPid(static_cast<int>(pid), fn);
}

}  // namespace detail

}  // namespace iptables
