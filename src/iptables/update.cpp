// Applying the reconciliation's decisions: deleting and adding MARK rules.

#include <fmt/format.h>

#include "iptables/iptables.h"
#include "iptables/netns.h"
#include "logger/logger.h"

namespace iptables {

namespace {

// The inverse of the comment parsing in rule.cpp: uid 12 and app id "web" give "12-web". The uid
// has to come first, as the parser splits at the first dash.
std::string commentOf(const IptablesRule& r) { return fmt::format("{}-{}", r.UId, r.AppId); }

// Value 16 and mask 255 give "0x10/0xff". Both need the 0x prefix, because parseUint32 reads
// digits without it as decimal or octal.
std::string markOf(const IptablesRule& r) { return fmt::format("0x{:x}/0x{:x}", r.FwValue, r.FwMask); }

// Arguments after "-s <source>" shared by the hub-relay and VM rules.
std::vector<std::string> bridgeRuleArgs(const IptablesRule& r, std::string source) {
  // These ten arguments plus "-A <chain>" make the twelve fields parseBridgeRule expects, so a
  // change of layout here must be matched there.
  return {"-s",   std::move(source), "-m",     "comment", "--comment", commentOf(r), "-j",
          "MARK", "--set-mark",      markOf(r)};
}

}  // namespace

// Works through the rules in the order given. A failed rule is logged and the next one is still
// tried, and null entries are skipped.
errors::Error IptablesContext::Update(const std::vector<IptablesRulePtr>& rules) const {
  for (const auto& rule : rules) {
    if (!rule) continue;
    switch (rule->State) {
      case RuleStateDelete:
        if (auto err = deleteRule(*rule)) logger::Errorf("delete iptables rule failed, err:{}", err);
        break;
      case RuleStateAdd:
        if (auto err = addRule(*rule)) logger::Errorf("add iptables rule failed, err:{}", err);
        break;
      case RuleStateKeep:
        break;
    }
  }
  // Failures of single rules do not reach the caller; they show up only in the log.
  return {};
}

// Drops the first two printed fields and passes on the rest: from "-A QoS -m cgroup ..." the
// arguments start at "-m".
errors::Error IptablesContext::deleteRule(const IptablesRule& rule) const {
  logger::Infof(
      "delete iptables rule, isv6:{}, netns:{}, uid:{}, appid:{}, cgroup:{}, hrId:{}, mark:0x{:x}/0x{:x}",
      rule.IsV6, rule.NetNSPid, rule.UId, rule.AppId, rule.NetClsId, rule.HrId, rule.FwValue, rule.FwMask);
  // Only listed rules carry what iptables printed; anything else has nothing to delete by.
  if (rule.raw.size() < 2) return errors::New("rule was not listed");
  const core::IPTables& ipt = rule.IsV6 ? ipt6_ : ipt_;
  // Deleted in the form iptables printed it ("--set-xmark"), which it matches
  // against the installed rule.
  std::vector<std::string> ruleArgs(rule.raw.begin() + 2, rule.raw.end());
  // Follows what List reads: in another namespace only the QoS chain, on the host also the two
  // bridge chains. HrId is tested before IsVm, in the same order as in addRule, so a rule is
  // deleted from the chain it was added to.
  std::string_view chain = kQosChain;
  if (rule.NetNSPid == 0) {
    if (rule.HrId != -1) {
      chain = kHrChain;
    } else if (rule.IsVm) {
      chain = kVmChain;
    }
  }
  return detail::inNetnsOfPid(rule.NetNSPid, [&] { return ipt.Delete(kMangleTable, chain, ruleArgs); });
}

errors::Error IptablesContext::addRule(const IptablesRule& rule) const {
  if (rule.HrId != -1) return addHrRule(rule);
  if (rule.IsVm) return addVmRule(rule);
  // With "-A <chain>" in front these make the fourteen fields parseQosRule counts.
  std::vector<std::string> args = {"-m", "cgroup",  "--cgroup",   std::to_string(rule.NetClsId),
                                   "-m", "comment", "--comment",  commentOf(rule),
                                   "-j", "MARK",    "--set-mark", markOf(rule)};
  logger::Infof("add iptables rule, isv6:{}, netns:{}, uid:{}, appid:{}, cgroup:{}, mark:0x{:x}/0x{:x}",
                rule.IsV6, rule.NetNSPid, rule.UId, rule.AppId, rule.NetClsId, rule.FwValue, rule.FwMask);
  const core::IPTables& ipt = rule.IsV6 ? ipt6_ : ipt_;
  return detail::inNetnsOfPid(rule.NetNSPid, [&] { return ipt.AppendUnique(kMangleTable, kQosChain, args); });
}

// Hub-relay traffic arrives on the host bridge as IPv4, so the rule goes to
// the IPv4 chain whatever family the task asked for.
errors::Error IptablesContext::addHrRule(const IptablesRule& rule) const {
  if (rule.NetNSPid != 0) return {};
  // A missing bridge address is a warning and not an error, so Update moves on to the next rule.
  if (hrPrefix_.empty() || hrMask_ == 0) {
    logger::Warnf("the hubrelay bridge ip is invalid");
    return {};
  }
  auto args = bridgeRuleArgs(rule, fmt::format("{}.{}.0/{}", hrPrefix_, rule.HrId, hrMask_));
  logger::Infof("add iptables rule, netns:{}, uid:{}, appid:{}, hrId:{}, mark:0x{:x}/0x{:x}", rule.NetNSPid,
                rule.UId, rule.AppId, rule.HrId, rule.FwValue, rule.FwMask);
  return ipt_.AppendUnique(kMangleTable, kHrChain, args);
}

errors::Error IptablesContext::addVmRule(const IptablesRule& rule) const {
  if (rule.NetNSPid != 0) return {};
  if (vmPrefix_.empty() || vmMask_ == 0) {
    logger::Warnf("the vm bridge ip is invalid");
    return {};
  }
  auto args = bridgeRuleArgs(rule, fmt::format("{}.0.0/{}", vmPrefix_, vmMask_));
  logger::Infof("add iptables rule, netns:{}, uid:{}, appid:{}, mark:0x{:x}/0x{:x}", rule.NetNSPid, rule.UId,
                rule.AppId, rule.FwValue, rule.FwMask);
  return ipt_.AppendUnique(kMangleTable, kVmChain, args);
}

}  // namespace iptables
