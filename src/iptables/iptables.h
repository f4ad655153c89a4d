#pragma once
// The agent's mangle chains and MARK rules.
//
// Chains: "QoS" (IPv4 and IPv6, every prepared namespace, jumped to from
// OUTPUT for traffic that leaves the loopback), and on the host "QoS_HR" and
// "QoS_VM" (IPv4, jumped to from PREROUTING for traffic of the hub-relay
// bridge "br-virt" and the VM bridge "br-vmbr0"). Chains and jumps are made
// once and never removed.
//
// Rules: one MARK rule per classified container, with the comment
// "<uid>-<appid>". They are read back from the "-S" listing, and only the
// rules no task confirms are deleted; the chains are never flushed.
//
// A pass costs one "-save" per family per namespace (MakeChain, or List when
// nothing was read yet) and at most one "-restore --noflush" per family per
// namespace (Update), which carries the missing chains, jumps, deletions and
// additions together and is applied whole or not at all.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.h"
#include "iptables/core/core.h"

namespace iptables {

inline constexpr std::string_view kMangleTable = "mangle";
inline constexpr std::string_view kQosChain = "QoS";
inline constexpr std::string_view kHrChain = "QoS_HR";
inline constexpr std::string_view kVmChain = "QoS_VM";
// -compat htb: containers on Docker bridge networks, by source address
// (IPv4 and IPv6, host only). Made with its first rule, jumped to from
// PREROUTING; each rule names its bridge ("-i").
inline constexpr std::string_view kBrChain = "QoS_BR";
// The comment of a path rule for a listed host program (no user, no
// application): UId 0 and an empty AppId.
inline constexpr std::string_view kProcessComment = "qos-process";
inline constexpr std::string_view kHrBridge = "br-virt";
inline constexpr std::string_view kVmBridge = "br-vmbr0";

enum RuleState : int {
  RuleStateDelete = 0,  // listed; deleted by Update unless confirmed
  RuleStateKeep = 1,    // listed and confirmed by a task
  RuleStateAdd = 2,     // built for a task; added by Update
};

struct IptablesRule {
  bool IsV6 = false;
  int64_t NetNSPid = 0;  // 0: the host namespace
  uint32_t FwValue = 0;
  uint32_t FwMask = 0;
  uint32_t NetClsId = 0;  // cgroup rules only
  uint32_t UId = 0;
  std::string AppId;
  RuleState State = RuleStateDelete;
  std::string SrcAddr;  // hub-relay and VM rules only
  int64_t HrId = -1;    // hub-relay rules only
  bool IsVm = false;
  // A cgroup rule that matches a cgroup v2 group ("-m cgroup --path")
  // instead of a class id (NetClsId 0).
  std::string CgroupPath;
  // A rule of the bridge chain: the bridge its packets arrive on, with the
  // source in SrcAddr ("172.17.0.2/32").
  std::string Bridge;
  // The listing line split at blanks (listed rules only): what a deletion sends.
  std::vector<std::string> raw;

  // "isv6:false, netns:0, fw:0x100/ff00, netcls:65537, uid:1000, appid:abcdef12, state:0, src:, hr:-1,
  // isvm:false"
  std::string String() const;
};

using IptablesRulePtr = std::shared_ptr<IptablesRule>;

class IptablesContext {
 public:
  IptablesContext(core::IPTables ipt, core::IPTables ipt6);

  // Reads the tables of the namespace of pid (0: the host, which also gets
  // the bridge chains) and notes the chains and jumps missing there; the
  // next Update makes them. For another namespace only a failure to open it
  // is returned; what fails inside is logged.
  errors::Error MakeChain(int64_t pid);

  // The agent's rules in the namespace of pid, every one in RuleStateDelete.
  // Malformed lines are logged and left out.
  errors::Result<std::vector<IptablesRulePtr>> List(int64_t pid) const;

  // Deletes the rules in RuleStateDelete and adds those in RuleStateAdd, and
  // makes what MakeChain found missing: one restore per family per
  // namespace, against the tables as this pass read them. A rule that cannot
  // be written is logged and left out; a restore that fails is logged and
  // changes nothing. Ends the pass: the next one reads the tables again.
  errors::Error Update(const std::vector<IptablesRulePtr>& rules) const;

  const core::IPTables& Ipt() const { return ipt_; }
  const core::IPTables& Ipt6() const { return ipt6_; }
  // The first two octets of the bridge addresses ("10.55") and the subnet
  // lengths the rules use; empty and 0 until a bridge has a usable address.
  const std::string& HrPrefix() const { return hrPrefix_; }
  int64_t HrMask() const { return hrMask_; }
  const std::string& VmPrefix() const { return vmPrefix_; }
  int64_t VmMask() const { return vmMask_; }

 private:
  // One family's mangle table as this pass read it, and what it is to get.
  struct table {
    bool read = false;
    errors::Error err;                                             // why it could not be read
    std::vector<std::string> declared;                             // chains, built-in ones too
    std::vector<std::pair<std::string, std::string>> rules;        // chain, "-A" line
    std::vector<std::string> pending;                              // chain declarations, then jumps
    std::vector<std::string> made;                                 // logged once the restore succeeds
    bool has(std::string_view chain) const;
    bool hasRule(std::string_view line) const;
    std::vector<std::string> linesOf(std::string_view chain) const;
  };
  struct nsTables {
    table v4, v6;
  };

  struct natChain {
    std::string prefix;
    int64_t mask = 0;
    errors::Error err;
  };

  errors::Error makeChain(int64_t pid, nsTables& t);
  natChain makeNatChain(int64_t pid, std::string_view chain, std::string_view bridge, table& t) const;
  // Reads both families in the calling thread's namespace; a failure is noted in the table.
  void readTables(nsTables& t) const;
  void applyNs(int64_t pid, nsTables& t, const std::vector<const IptablesRule*>& rules) const;

  // Where a rule lives: false when it goes nowhere (no error); an error when it cannot be written.
  struct placed {
    bool v6 = false;
    std::string chain;
    std::vector<std::string> args;  // after "-A <chain>" / "-D <chain>"
  };
  errors::Result<std::optional<placed>> deleteRule(const IptablesRule& rule) const;
  errors::Result<std::optional<placed>> addRule(const IptablesRule& rule) const;
  errors::Result<std::optional<placed>> addHrRule(const IptablesRule& rule) const;
  errors::Result<std::optional<placed>> addVmRule(const IptablesRule& rule) const;
  errors::Result<std::optional<placed>> addBrRule(const IptablesRule& rule) const;

  // What this pass read, by namespace PID, until Update ends the pass.
  mutable std::map<int64_t, nsTables> pass_;

  core::IPTables ipt_;
  core::IPTables ipt6_;
  std::string hrPrefix_;
  int64_t hrMask_ = 0;
  std::string vmPrefix_;
  int64_t vmMask_ = 0;
};

// Builds the IPv4 and IPv6 runners. The option lists are applied after the
// family and a zero timeout (for example core::Program("iptables-legacy")).
errors::Result<IptablesContext> NewIptablesContext(const std::vector<core::Option>& v4 = {},
                                                   const std::vector<core::Option>& v6 = {});

namespace detail {

// A number of a listing: "0x" hexadecimal, "0b" binary, "0o" or a leading
// "0" octal, else decimal; at most 32 bits.
std::optional<uint32_t> parseUint32(std::string_view text);

// The lines of a listing with the pieces of a rule whose quoted comment holds
// a line feed joined again.
std::vector<std::string> joinQuotedLines(const std::vector<std::string>& lines);

// One line of the "QoS" listing as a cgroup rule (by class id or by cgroup
// v2 path); nullopt (after a warning
// for a malformed rule line) when it is none. A comment iptables printed in
// quotes is read as one field, unquoted.
std::optional<IptablesRule> parseQosRule(const std::string& line, int64_t pid, bool isV6);
// One line of the "QoS_BR" listing.
std::optional<IptablesRule> parseBrRule(const std::string& line, int64_t pid, bool isV6);
// One line of the "QoS_HR" (isVm false) or "QoS_VM" listing.
std::optional<IptablesRule> parseBridgeRule(const std::string& line, int64_t pid, bool isVm);

// An argument as a line of iptables-restore input carries it: bare, or in
// double quotes with '"' and '\\' escaped; nullopt for what no line can
// carry (control characters, an empty argument).
std::optional<std::string> restoreArg(const std::string& arg);
// An argument as iptables-save prints it (quoted unless it is only letters,
// digits, '-' and '_').
std::string savedArg(const std::string& arg);


}  // namespace detail

}  // namespace iptables
