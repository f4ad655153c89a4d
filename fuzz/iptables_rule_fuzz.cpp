// Fuzzes the parser of the agent's "-S" rule listings: any line must either
// be left out or give a rule that lists back as itself.

#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "iptables/core/core.h"
#include "iptables/iptables.h"

namespace {

// Aborting makes the fuzzer record the input as a crash, so a broken invariant is reported like a
// memory error.
void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

std::string mark(const iptables::IptablesRule& r) {
  return fmt::format("0x{:x}/0x{:x}", r.FwValue, r.FwMask);
}

// Holds for both rule kinds. A blank in the application id would split the comment into two words
// when the rule is written out again.
void checkRule(const iptables::IptablesRule& r) {
  check(r.FwValue != 0 && r.FwMask != 0 && r.UId != 0, "zero mark or user id accepted");
  check(r.AppId.find(' ') == std::string::npos, "blank in application id");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The parser logs every line it sees; keep the fuzzer's output readable.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string line(reinterpret_cast<const char*>(data), size);

  (void)iptables::detail::parseUint32(line);
  (void)iptables::core::detail::filterRuleOutput(line);
  (void)iptables::core::detail::extractIptablesVersion(line);

  if (auto r = iptables::detail::parseQosRule(line, 0, false)) {
    checkRule(*r);
    // 14 is the number of blank-separated words in the rule rebuilt below, from -A to the mark.
    check(r->raw.size() == 14 && r->NetClsId != 0 && r->HrId == -1, "cgroup rule fields");
    std::string again =
        fmt::format("-A QoS -m cgroup --cgroup {} -m comment --comment {}-{} -j MARK --set-xmark {}",
                    r->NetClsId, r->UId, r->AppId, mark(*r));
    auto back = iptables::detail::parseQosRule(again, 0, false);
    // Compares the two parsed rules, not the text, so the input line need not be spelled exactly
    // like the rebuilt one.
    check(back.has_value() && back->String() == r->String(), "cgroup rule does not list back as itself");
  }
  // The same line is tried as both bridge kinds; the flag selects chain QoS_VM or QoS_HR.
  for (bool isVm : {false, true}) {
    if (auto r = iptables::detail::parseBridgeRule(line, 0, isVm)) {
      checkRule(*r);
      check(r->raw.size() == 12 && r->IsVm == isVm, "bridge rule fields");
      // Only the hub-relay kind carries an id, from 0 to 255; a VM rule must leave it at -1.
      check(isVm ? r->HrId == -1 : (r->HrId >= 0 && r->HrId <= 255), "hub-relay id out of range");
      std::string again = fmt::format("-A {} -s {} -m comment --comment {}-{} -j MARK --set-xmark {}",
                                      isVm ? "QoS_VM" : "QoS_HR", r->SrcAddr, r->UId, r->AppId, mark(*r));
      // The rebuilt line has 12 words and must be parsed with the same isVm, since its chain name
      // depends on it.
      auto back = iptables::detail::parseBridgeRule(again, 0, isVm);
      check(back.has_value() && back->String() == r->String(), "bridge rule does not list back as itself");
    }
  }
  return 0;
}
