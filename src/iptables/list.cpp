// Reading the agent's rules back from the kernel.

#include "iptables/iptables.h"
#include "iptables/netns.h"
#include "logger/logger.h"

namespace iptables {

namespace {

struct listings {
  std::vector<std::string> v4, v6, hr, vm, br4, br6;
};

}  // namespace

errors::Result<std::vector<IptablesRulePtr>> IptablesContext::List(int64_t pid) const {
  logger::Debugf("list iptables rule, netns:{}", pid);
  // The tables MakeChain read in this pass, else read now (and kept for Update).
  auto found = pass_.find(pid);
  if (found == pass_.end()) {
    nsTables t;
    errors::Error entered = detail::inNetnsOfPid(pid, [&] {
      readTables(t);
      return errors::Error{};
    });
    if (entered) return entered;
    found = pass_.emplace(pid, std::move(t)).first;
  }
  const nsTables& t = found->second;

  // A chain is listed when it exists or this pass makes it.
  auto chainOf = [](const table& tb, std::string_view chain) -> errors::Result<std::vector<std::string>> {
    if (!tb.read) return tb.err;
    if (!tb.has(chain)) return errors::New(fmt::format("chain {} not found in table mangle", chain));
    return tb.linesOf(chain);
  };
  listings got;
  // The QoS chains of both families; the first failure stops the reading.
  auto readQosChains = [&]() -> errors::Error {
    auto v4 = chainOf(t.v4, kQosChain);
    if (!v4) {
      logger::Errorf("iptables list mangle chain failed, err:{}", v4.error());
      return v4.error();
    }
    got.v4 = std::move(*v4);
    auto v6 = chainOf(t.v6, kQosChain);
    if (!v6) {
      logger::Errorf("ip6tables list mangle chain failed, err:{}", v6.error());
      return v6.error();
    }
    got.v6 = std::move(*v6);
    return {};
  };
  if (pid != 0) {
    // Inside another namespace whatever could be read is used.
    (void)readQosChains();
  } else {
    if (auto err = readQosChains()) return err;
    // Without a usable bridge address the bridge chains are not read, so
    // their rules are never deleted meanwhile.
    if (!hrPrefix_.empty()) {
      auto hr = chainOf(t.v4, kHrChain);
      if (!hr) {
        logger::Errorf("iptables list mangle hr chain failed, err:{}", hr.error());
        return hr.error();
      }
      got.hr = std::move(*hr);
    }
    if (!vmPrefix_.empty()) {
      auto vm = chainOf(t.v4, kVmChain);
      if (!vm) {
        logger::Errorf("iptables list mangle vm chain failed, err:{}", vm.error());
        return vm.error();
      }
      got.vm = std::move(*vm);
    }
    // The bridge chain is made with its first rule; until then there is nothing to read.
    for (bool v6 : {false, true}) {
      const table& tb = v6 ? t.v6 : t.v4;
      if (!tb.has(kBrChain)) continue;
      (v6 ? got.br6 : got.br4) = tb.linesOf(kBrChain);
    }
  }

  std::vector<IptablesRulePtr> rules;
  auto keep = [&](std::optional<IptablesRule> r) {
    if (r) rules.push_back(std::make_shared<IptablesRule>(std::move(*r)));
  };
  for (const auto& line : detail::joinQuotedLines(got.v4)) keep(detail::parseQosRule(line, pid, false));
  for (const auto& line : detail::joinQuotedLines(got.v6)) keep(detail::parseQosRule(line, pid, true));
  for (const auto& line : detail::joinQuotedLines(got.hr)) keep(detail::parseBridgeRule(line, pid, false));
  for (const auto& line : detail::joinQuotedLines(got.vm)) keep(detail::parseBridgeRule(line, pid, true));
  for (const auto& line : detail::joinQuotedLines(got.br4)) keep(detail::parseBrRule(line, pid, false));
  for (const auto& line : detail::joinQuotedLines(got.br6)) keep(detail::parseBrRule(line, pid, true));
  return rules;
}

}  // namespace iptables
