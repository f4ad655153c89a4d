#pragma once
// Scenarios of the chains and rules against the real iptables programs of
// one back-end, inside throwaway network namespaces.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "iptables/iptables.h"
#include "support/in_netns.h"
#include "support/support.h"

namespace iptables::testing {

struct Backend {
  const char* name;
  const char* v4;
  const char* v6;
};

inline const Backend kBackends[] = {
    {"nft", "iptables-nft", "ip6tables-nft"},
    {"legacy", "iptables-legacy", "ip6tables-legacy"},
};

inline std::string backendName(const ::testing::TestParamInfo<Backend>& info) { return info.param.name; }

// Runs fn with the logger's fallback writer captured; returns what it wrote.
inline std::string captureLog(const std::function<void()>& fn) {
  ::testing::internal::CaptureStdout();
  fn();
  return ::testing::internal::GetCapturedStdout();
}

class IptablesNetns : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    auto ctx = NewIptablesContext({core::Program(GetParam().v4)}, {core::Program(GetParam().v6)});
    ASSERT_TRUE(ctx.has_value()) << ctx.error().Message();
    ctx_.emplace(std::move(*ctx));
  }

  IptablesContext& ctx() { return *ctx_; }

  // Runs fn on a thread inside the test namespace, where PID 0 means that namespace.
  void inNetns(const std::function<void()>& fn) {
    ASSERT_TRUE(support::RunInNetns(netns_.Path(), fn)) << "cannot enter " << netns_.Path();
  }

  // Runs a command of this back-end in ns; fails the test when it fails.
  void ipt(const support::TestNetns& ns, bool v6, std::vector<std::string> args) {
    args.insert(args.begin(), v6 ? GetParam().v6 : GetParam().v4);
    auto r = ns.Exec(args);
    ASSERT_EQ(r.status, 0) << ::testing::PrintToString(args) << ": " << r.err;
  }

  // The "-S" lines of a chain of the mangle table in ns (empty when it is missing).
  std::vector<std::string> listing(const support::TestNetns& ns, bool v6, const std::string& chain) {
    auto r = ns.Exec({v6 ? GetParam().v6 : GetParam().v4, "-t", "mangle", "-S", chain});
    std::vector<std::string> lines;
    if (r.status != 0) return lines;
    size_t start = 0;
    for (size_t lf; (lf = r.out.find('\n', start)) != std::string::npos; start = lf + 1) {
      lines.push_back(r.out.substr(start, lf - start));
    }
    return lines;
  }

  bool chainExists(const support::TestNetns& ns, bool v6, const std::string& chain) {
    return ns.Exec({v6 ? GetParam().v6 : GetParam().v4, "-t", "mangle", "-S", chain, "1"}).status == 0;
  }

  void addBridge(const support::TestNetns& ns, const std::string& name, const std::string& cidr) {
    ASSERT_EQ(ns.Exec({"ip", "link", "add", name, "type", "bridge"}).status, 0) << name;
    if (!cidr.empty()) {
      ASSERT_EQ(ns.Exec({"ip", "addr", "add", cidr, "dev", name}).status, 0) << cidr;
    }
  }

  support::TestNetns netns_{"qipt"};
  std::optional<IptablesContext> ctx_;
};

// A rule's text without its state, to compare listed rules with added ones.
inline std::string ruleKey(const IptablesRule& r) {
  IptablesRule copy = r;
  copy.State = RuleStateDelete;
  return copy.String();
}

inline std::vector<std::string> ruleKeys(const std::vector<IptablesRulePtr>& rules) {
  std::vector<std::string> keys;
  for (const auto& r : rules) keys.push_back(ruleKey(*r));
  return keys;
}

inline IptablesRulePtr cgroupRule(bool v6, int64_t pid, uint32_t classId, uint32_t uid,
                                  const std::string& appId, uint32_t mark) {
  auto r = std::make_shared<IptablesRule>();
  r->IsV6 = v6;
  r->NetNSPid = pid;
  r->NetClsId = classId;
  r->UId = uid;
  r->AppId = appId;
  r->FwValue = mark;
  r->FwMask = 0xff00;
  r->State = RuleStateAdd;
  return r;
}

inline IptablesRulePtr hrRule(bool v6, int64_t pid, int64_t hrId, uint32_t uid, const std::string& appId,
                              uint32_t mark) {
  auto r = cgroupRule(v6, pid, 0, uid, appId, mark);
  r->HrId = hrId;
  return r;
}

inline IptablesRulePtr vmRule(uint32_t uid, const std::string& appId, uint32_t mark) {
  auto r = cgroupRule(false, 0, 0, uid, appId, mark);
  r->IsVm = true;
  return r;
}

}  // namespace iptables::testing
