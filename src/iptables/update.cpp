// Applying the reconciliation's decisions: deleting and adding MARK rules,
// with the chains and jumps a pass found missing, in one restore per family
// per namespace.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>

#include "errors/quote.h"

#include "iptables/iptables.h"
#include "iptables/netns.h"
#include "logger/logger.h"

namespace iptables {

namespace {

std::string commentOf(const IptablesRule& r) {
  if (r.UId == 0 && r.AppId.empty() && !r.CgroupPath.empty()) return std::string(kProcessComment);
  return fmt::format("{}-{}", r.UId, r.AppId);
}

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

// "<verb> <chain> <args>" as a restore line; an error when an argument cannot be carried.
errors::Result<std::string> restoreLine(std::string_view verb, std::string_view chain,
                                        const std::vector<std::string>& args) {
  std::string line = fmt::format("{} {}", verb, chain);
  for (const auto& a : args) {
    auto q = detail::restoreArg(a);
    if (!q) return errors::New(fmt::format("argument {} cannot be written to iptables-restore", errors::Quote(a)));
    line += ' ';
    line += *q;
  }
  return line;
}

// How the save program lists an added rule: "--set-mark" prints as "--set-xmark".
std::string listedLine(std::string_view chain, const std::vector<std::string>& args) {
  std::string line = fmt::format("-A {}", chain);
  for (size_t i = 0; i < args.size(); ++i) {
    line += ' ';
    // iptables prints a comment in quotes when it needs them, a cgroup path always.
    bool comment = i > 0 && (args[i - 1] == "--comment" || args[i - 1] == "--path");
    line += args[i] == "--set-mark" ? std::string("--set-xmark") : comment ? detail::savedArg(args[i]) : args[i];
  }
  return line;
}

}  // namespace

namespace detail {

std::optional<std::string> restoreArg(const std::string& arg) {
  if (arg.empty()) return std::nullopt;
  bool plain = true;
  for (unsigned char c : arg) {
    if (c < 0x20 || c == 0x7f) return std::nullopt;
    if (c == ' ' || c == '"' || c == '\'' || c == '\\' || c == '#') plain = false;
  }
  if (plain) return arg;
  std::string q = "\"";
  for (char c : arg) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  q += '"';
  return q;
}

std::string savedArg(const std::string& arg) {
  auto bare = [](unsigned char c) { return std::isalnum(c) != 0 || c == '-' || c == '_'; };
  if (!arg.empty() && std::all_of(arg.begin(), arg.end(), bare)) return arg;
  std::string q = "\"";
  for (char c : arg) {
    if (c == '"' || c == '\\' || c == '\'') q += '\\';
    q += c;
  }
  q += '"';
  return q;
}

}  // namespace detail

errors::Error IptablesContext::Update(const std::vector<IptablesRulePtr>& rules) const {
  // By namespace, in list order; the namespaces read in this pass get their
  // missing chains and jumps even without a rule to change.
  std::map<int64_t, std::vector<const IptablesRule*>> byNs;
  for (const auto& [pid, t] : pass_) byNs[pid];
  for (const auto& rule : rules) {
    if (rule && rule->State != RuleStateKeep) byNs[rule->NetNSPid].push_back(rule.get());
  }
  for (const auto& entry : byNs) {
    // named, not bound: clang 14 cannot capture a structured binding
    const int64_t pid = entry.first;
    const auto& nsRules = entry.second;
    auto found = pass_.find(pid);
    nsTables fresh;
    nsTables& t = found != pass_.end() ? found->second : fresh;
    bool read = found != pass_.end();
    errors::Error entered = detail::inNetnsOfPid(pid, [&] {
      if (!read) readTables(t);
      applyNs(pid, t, nsRules);
      return errors::Error{};
    });
    if (!entered) continue;
    for (const IptablesRule* r : nsRules) {
      if (r->State == RuleStateDelete) logger::Errorf("delete iptables rule failed, err:{}", entered);
      if (r->State == RuleStateAdd) logger::Errorf("add iptables rule failed, err:{}", entered);
    }
  }
  pass_.clear();
  return {};
}

void IptablesContext::applyNs(int64_t pid, nsTables& t, const std::vector<const IptablesRule*>& rules) const {
  struct batch {
    std::vector<std::string> lines;
    // The chain's rules as they stand after the lines so far, to add a rule only once.
    std::vector<std::string> present;
    bool madeBr = false;
  };
  batch b4, b6;
  b4.lines = t.v4.pending;
  b6.lines = t.v6.pending;
  for (const auto& [chain, line] : t.v4.rules) b4.present.push_back(line);
  for (const auto& [chain, line] : t.v6.rules) b6.present.push_back(line);

  for (const IptablesRule* rule : rules) {
    bool del = rule->State == RuleStateDelete;
    auto failed = [&](const errors::Error& err) {
      if (del) {
        logger::Errorf("delete iptables rule failed, err:{}", err);
      } else {
        logger::Errorf("add iptables rule failed, err:{}", err);
      }
    };
    auto where = del ? deleteRule(*rule) : addRule(*rule);
    if (!where) {
      failed(where.error());
      continue;
    }
    if (!*where) continue;
    const placed& p = **where;
    const table& tb = p.v6 ? t.v6 : t.v4;
    batch& b = p.v6 ? b6 : b4;
    if (!tb.read) {
      failed(tb.err);
      continue;
    }
    if (!tb.has(p.chain) && !(p.chain == kBrChain && !del)) {
      failed(errors::New(fmt::format("chain {} not found in table mangle", p.chain)));
      continue;
    }
    // A listed rule is deleted by the line the save program printed (its
    // comment quoted again as printed), which is restore input as it stands.
    std::string listed = listedLine(p.chain, p.args);
    // A control byte (a comment made with a line feed) would break the whole
    // input; such a rule is refused alone.
    auto control = [](unsigned char c) { return c < 0x20 || c == 0x7f; };
    auto line = !del ? restoreLine("-A", p.chain, p.args)
                : std::any_of(listed.begin(), listed.end(), control)
                    ? errors::Result<std::string>(errors::New(
                          fmt::format("rule {} cannot be written to iptables-restore", errors::Quote(listed))))
                    : errors::Result<std::string>("-D" + listed.substr(2));
    if (!line) {
      failed(line.error());
      continue;
    }
    auto at = std::find(b.present.begin(), b.present.end(), listed);
    if (del) {
      // A rule gone since the listing would fail the whole restore.
      if (at == b.present.end()) {
        failed(errors::New(fmt::format("rule not in chain {}", p.chain)));
        continue;
      }
      b.present.erase(at);
    } else {
      // Added only when an identical rule is not in the chain yet.
      if (at != b.present.end()) continue;
      b.present.push_back(listed);
    }
    // The bridge chain comes with its first rule.
    if (!tb.has(p.chain) && !b.madeBr) {
      b.lines.insert(b.lines.begin(), fmt::format(":{} - [0:0]", kBrChain));
      b.lines.push_back(detail::kBrJump);
      b.madeBr = true;
    }
    b.lines.push_back(std::move(*line));
  }

  for (bool v6 : {false, true}) {
    const batch& b = v6 ? b6 : b4;
    if (b.lines.empty()) continue;
    std::string input = fmt::format("*{}\n{}\nCOMMIT\n", kMangleTable, fmt::join(b.lines, "\n"));
    logger::Debugf("restore iptables rules, isv6:{}, netns:{}, lines:{}", v6, pid, b.lines.size());
    if (core::RunStatus st = (v6 ? ipt6_ : ipt_).Restore(input)) {
      // Nothing of the input was applied; the next pass reads the kernel again.
      logger::Errorf("restore iptables rules failed, isv6:{}, netns:{}, err:{}", v6, pid, st.Err());
      continue;
    }
    for (const auto& m : (v6 ? t.v6 : t.v4).made) logger::Infof("{}", m);
  }
}

errors::Result<std::optional<IptablesContext::placed>> IptablesContext::deleteRule(const IptablesRule& rule) const {
  logger::Infof(
      "delete iptables rule, isv6:{}, netns:{}, uid:{}, appid:{}, cgroup:{}, hrId:{}, mark:0x{:x}/0x{:x}",
      rule.IsV6, rule.NetNSPid, rule.UId, rule.AppId, rule.NetClsId, rule.HrId, rule.FwValue, rule.FwMask);
  // Only listed rules carry what iptables printed; anything else has nothing to delete by.
  if (rule.raw.size() < 2) return errors::New("rule was not listed");
  // Deleted in the form iptables printed it ("--set-xmark"), which it matches
  // against the installed rule.
  placed p;
  p.v6 = rule.IsV6;
  p.args.assign(rule.raw.begin() + 2, rule.raw.end());
  p.chain = kQosChain;
  if (rule.NetNSPid == 0) {
    if (!rule.Bridge.empty()) {
      p.chain = kBrChain;
    } else if (rule.HrId != -1) {
      p.chain = kHrChain;
    } else if (rule.IsVm) {
      p.chain = kVmChain;
    }
  }
  return std::optional<placed>(std::move(p));
}

errors::Result<std::optional<IptablesContext::placed>> IptablesContext::addRule(const IptablesRule& rule) const {
  if (!rule.Bridge.empty()) return addBrRule(rule);
  if (rule.HrId != -1) return addHrRule(rule);
  if (rule.IsVm) return addVmRule(rule);
  bool byPath = !rule.CgroupPath.empty();
  std::vector<std::string> args = {"-m",
                                   "cgroup",
                                   byPath ? "--path" : "--cgroup",
                                   byPath ? rule.CgroupPath : std::to_string(rule.NetClsId),
                                   "-m",
                                   "comment",
                                   "--comment",
                                   commentOf(rule),
                                   "-j",
                                   "MARK",
                                   "--set-mark",
                                   markOf(rule)};
  if (byPath) {
    logger::Infof("add iptables rule, isv6:{}, netns:{}, uid:{}, appid:{}, path:{}, mark:0x{:x}/0x{:x}", rule.IsV6,
                  rule.NetNSPid, rule.UId, rule.AppId, rule.CgroupPath, rule.FwValue, rule.FwMask);
  } else {
    logger::Infof("add iptables rule, isv6:{}, netns:{}, uid:{}, appid:{}, cgroup:{}, mark:0x{:x}/0x{:x}",
                  rule.IsV6, rule.NetNSPid, rule.UId, rule.AppId, rule.NetClsId, rule.FwValue, rule.FwMask);
  }
  return std::optional<placed>(placed{rule.IsV6, std::string(kQosChain), std::move(args)});
}

// Hub-relay traffic arrives on the host bridge as IPv4, so the rule goes to
// the IPv4 chain whatever family the task asked for.
errors::Result<std::optional<IptablesContext::placed>> IptablesContext::addHrRule(const IptablesRule& rule) const {
  if (rule.NetNSPid != 0) return std::optional<placed>();
  if (hrPrefix_.empty() || hrMask_ == 0) {
    logger::Warnf("the hubrelay bridge ip is invalid");
    return std::optional<placed>();
  }
  auto args = bridgeRuleArgs(rule, fmt::format("{}.{}.0/{}", hrPrefix_, rule.HrId, hrMask_));
  logger::Infof("add iptables rule, netns:{}, uid:{}, appid:{}, hrId:{}, mark:0x{:x}/0x{:x}", rule.NetNSPid,
                rule.UId, rule.AppId, rule.HrId, rule.FwValue, rule.FwMask);
  // One bad source would fail the whole restore: it is refused alone.
  if (rule.HrId < 0 || rule.HrId > 255) return errors::New(fmt::format("hub-relay id {} out of range", rule.HrId));
  return std::optional<placed>(placed{false, std::string(kHrChain), std::move(args)});
}

errors::Result<std::optional<IptablesContext::placed>> IptablesContext::addVmRule(const IptablesRule& rule) const {
  if (rule.NetNSPid != 0) return std::optional<placed>();
  if (vmPrefix_.empty() || vmMask_ == 0) {
    logger::Warnf("the vm bridge ip is invalid");
    return std::optional<placed>();
  }
  auto args = bridgeRuleArgs(rule, fmt::format("{}.0.0/{}", vmPrefix_, vmMask_));
  logger::Infof("add iptables rule, netns:{}, uid:{}, appid:{}, mark:0x{:x}/0x{:x}", rule.NetNSPid, rule.UId,
                rule.AppId, rule.FwValue, rule.FwMask);
  return std::optional<placed>(placed{false, std::string(kVmChain), std::move(args)});
}

// The Docker bridges are the host's: a rule for another namespace goes nowhere.
errors::Result<std::optional<IptablesContext::placed>> IptablesContext::addBrRule(const IptablesRule& rule) const {
  if (rule.NetNSPid != 0) return std::optional<placed>();
  std::vector<std::string> args = {"-s", rule.SrcAddr, "-i",   rule.Bridge,  "-m",      "comment",
                                   "--comment", commentOf(rule), "-j", "MARK", "--set-mark", markOf(rule)};
  logger::Infof("add iptables rule, isv6:{}, netns:{}, uid:{}, appid:{}, bridge:{}, src:{}, mark:0x{:x}/0x{:x}",
                rule.IsV6, rule.NetNSPid, rule.UId, rule.AppId, rule.Bridge, rule.SrcAddr, rule.FwValue,
                rule.FwMask);
  // Outside input from the Engine: one bad argument would fail the whole
  // restore or change what the rule means, so it is refused alone.
  auto plain = [](const std::string& a, std::string_view extra) {
    return !a.empty() && a[0] != '-' && a[0] != '!' && std::all_of(a.begin(), a.end(), [&](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) != 0 || extra.find(c) != std::string_view::npos;
    });
  };
  if (!plain(rule.SrcAddr, rule.IsV6 ? ":/" : "./") || !plain(rule.Bridge, "-_."))
    return errors::New(fmt::format("bridge rule {} {} cannot be written", errors::Quote(rule.Bridge),
                                   errors::Quote(rule.SrcAddr)));
  return std::optional<placed>(placed{rule.IsV6, std::string(kBrChain), std::move(args)});
}

}  // namespace iptables
