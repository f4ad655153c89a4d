#include <fmt/format.h>

#include <map>

#include "logger/logger.h"
#include "qos/qos.h"

namespace qos {

namespace {

using AppPriorities = std::map<std::string, uint8_t>;

// The class index of every configured application id. An id listed in
// several classes ends with its lowest class.
AppPriorities appPriorities(const std::optional<config::QosConfig>& config) {
  AppPriorities out;
  // Without a configuration the map stays empty, so assignMark refuses each marked task.
  if (!config) return out;
  for (const auto* specs : {&config->AppIds.High, &config->AppIds.Mid, &config->AppIds.Low}) {
    for (const auto& s : *specs) out[s.App] = s.Index;
  }
  return out;
}

// Tasks that are marked by a MARK rule: containers with a class id, and
// the HR and VM containers.
bool isMarkedTask(const task::Task& t) {
  switch (t.Type) {
    case task::TaskTypeContainer:
    case task::TaskTypeDockerInDocker:
      return t.NetClsId != 0 || !t.CgroupPath.empty() || !t.Bridges.empty();
    case task::TaskTypeContainerHR:
    case task::TaskTypeContainerVM:
      return true;
    case task::TaskTypeProcess:
      // a listed host program matched by its cgroup v2 group (no net_cls)
      return !t.CgroupPath.empty() && t.Priority != 0;
    default:
      return false;
  }
}

// Gives the task the mark and class of its application; false when the
// application is not configured.
bool assignMark(task::Task& t, const AppPriorities& priorities) {
  if (t.Type == task::TaskTypeProcess) {
    t.FwValue = filter::AgentFwMark(t.Priority);
    t.FwMask = filter::kAgentFwMask;
    return true;
  }
  auto it = priorities.find(t.AppId);
  if (it == priorities.end()) {
    logger::Debugf("appid not in config, ignore it, appid:{}", t.AppId);
    return false;
  }
  logger::Debugf("appid map to priority, appid:{}, priority:{}", t.AppId, it->second);
  t.FwValue = filter::AgentFwMark(it->second);
  t.FwMask = filter::kAgentFwMask;
  t.Priority = it->second;
  return true;
}

// The kernel resolves a rule's cgroup path to the group once, when the rule
// is written: a container restarted under the same path is a new group that
// the old rule never matches, though it lists the same. So a path rule is
// the task's only while its group is the one it was written for; one the
// agent did not write (before a restart of its own) is written again.
bool sameGroup(const iptables::IptablesRule& r, const task::Task& t, const detail::PathRuleGroups& written) {
  if (t.CgroupPath.empty()) return true;
  auto it = written.find({r.IsV6, r.NetNSPid, r.CgroupPath});
  return it != written.end() && it->second == t.CgroupIno;
}

bool claims(const iptables::IptablesRule& r, const task::Task& t, bool v6,
            const detail::PathRuleGroups& written) {
  // A bridged container's rules are claimed by source address, one by one.
  if (!r.Bridge.empty()) return false;
  if (r.IsV6 != v6 || r.NetNSPid != t.NetNSPid || r.UId != static_cast<uint32_t>(t.UId)) return false;
  if (t.AppId.rfind(r.AppId, 0) != 0) return false;
  if (r.FwValue != t.FwValue || r.FwMask != t.FwMask) return false;
  switch (t.Type) {
    case task::TaskTypeContainer:
    case task::TaskTypeDockerInDocker:
      return r.NetClsId == t.NetClsId && r.CgroupPath == t.CgroupPath && sameGroup(r, t, written);
    case task::TaskTypeContainerHR:
      return r.HrId == t.HrId;
    case task::TaskTypeProcess:
      return r.NetClsId == 0 && r.CgroupPath == t.CgroupPath && r.AppId.empty();
    default:
      return true;
  }
}

iptables::IptablesRulePtr newRule(const task::Task& t, bool v6) {
  auto r = std::make_shared<iptables::IptablesRule>();
  r->IsV6 = v6;
  r->NetNSPid = t.NetNSPid;
  r->NetClsId = t.NetClsId;
  r->CgroupPath = t.CgroupPath;
  r->UId = static_cast<uint32_t>(t.UId);
  r->FwValue = t.FwValue;
  r->FwMask = t.FwMask;
  r->HrId = t.HrId;
  r->AppId = t.AppId.substr(0, 8);
  r->IsVm = t.Type == task::TaskTypeContainerVM;
  r->State = iptables::RuleStateAdd;
  return r;
}

// The same for one address of a bridged container.
void claimBridgeRule(const task::Task& t, const task::BridgeSource& b, std::vector<iptables::IptablesRulePtr>& current,
                     std::vector<iptables::IptablesRulePtr>& added) {
  for (auto& r : current) {
    if (r->Bridge != b.Bridge || r->SrcAddr != b.Addr || r->IsV6 != b.V6 || r->NetNSPid != t.NetNSPid ||
        r->UId != static_cast<uint32_t>(t.UId) || t.AppId.rfind(r->AppId, 0) != 0 || r->FwValue != t.FwValue ||
        r->FwMask != t.FwMask)
      continue;
    r->State = iptables::RuleStateKeep;
    return;
  }
  auto r = newRule(t, b.V6);
  r->Bridge = b.Bridge;
  r->SrcAddr = b.Addr;
  added.push_back(std::move(r));
}

// Deletes the fw classifiers no task claimed on the agent's own root (the
// listing names whatever root the line has); cgroup classifiers stay.
void deleteUnclaimedFilters(const std::vector<lineFilter>& lines) {
  for (const auto& lf : lines) {
    for (size_t i = 0; i < lf.filters.size(); ++i) {
      const filter::Filter& f = lf.filters[i];
      if (lf.valid[i] || f.Parent != filter::kRootHandle) continue;
      if (!f.Fw || !f.Fw->Mask || !f.Fw->ClassID || f.Handle == 0) continue;
      logger::Infof(
          "delete invalid filter, line:{}, netns:{}, handle:0x{:x}/0x{:x}, priority:{}, classid:{:x}:{:x}",
          lf.line, lf.netNSPid, f.Handle, *f.Fw->Mask, f.Info >> 16, *f.Fw->ClassID >> 16,
          *f.Fw->ClassID & 0xFFFF);
      (void)filter::DeleteFilter(static_cast<int>(lf.netNSPid), lf.line, f);
    }
  }
}

}  // namespace

namespace detail {

void claimRule(const task::Task& t, bool v6, std::vector<iptables::IptablesRulePtr>& current,
               std::vector<iptables::IptablesRulePtr>& added, const PathRuleGroups& written,
               PathRuleGroups& next) {
  if (!t.CgroupPath.empty()) next[{v6, t.NetNSPid, t.CgroupPath}] = t.CgroupIno;
  for (auto& r : current) {
    if (claims(*r, t, v6, written)) {
      r->State = iptables::RuleStateKeep;
      return;
    }
  }
  added.push_back(newRule(t, v6));
}

}  // namespace detail

errors::Result<std::vector<iptables::IptablesRulePtr>> QosContext::getIptablesRules(
    const std::vector<int64_t>& pids) {
  std::vector<iptables::IptablesRulePtr> rules;
  if (!pids.empty()) {
    // The agent's own namespace first: its containers' rules (and the bridge
    // chains) live there too, and a rule that is not listed is never deleted.
    std::vector<int64_t> all{0};
    all.insert(all.end(), pids.begin(), pids.end());
    for (int64_t pid : all) {
      // With several namespaces, one that fails is passed over and the others still count, whereas
      // the branch for the agent's own namespace alone returns the error.
      if (iptCtx.MakeChain(pid)) continue;
      auto listed = iptCtx.List(pid);
      if (!listed) continue;
      rules.insert(rules.end(), listed->begin(), listed->end());
    }
  } else {
    if (auto err = iptCtx.MakeChain(0)) return err;
    auto listed = iptCtx.List(0);
    if (!listed) return listed.error();
    rules = std::move(*listed);
  }
  for (size_t i = 0; i < rules.size(); ++i) logger::Debugf("rule[{}] {}", i, rules[i]->String());
  return rules;
}

std::vector<lineFilter> QosContext::getLineFilters() const {
  std::vector<lineFilter> out;
  if (!config) return out;
  for (const auto& l : config->Lines) {
    lineFilter lf;
    lf.netNSPid = l.NetNSPid;
    lf.line = l.Line;
    // A line without a ceiling is skipped by ensureFilters. Its flags thus stay false, and the fw
    // classifiers still found on it are swept.
    lf.classless = l.Ceil == 0;
    auto got = filter::GetFilters(static_cast<int>(l.NetNSPid), l.Line, 0);
    if (!got) {
      // The line is kept with an empty list: its classifiers count as absent and are added again,
      // and none of them can be deleted in this pass.
      logger::Errorf("get line filter failed, line:{}, netns:{}, err:{}", l.Line, l.NetNSPid, got.error());
    } else {
      lf.filters = std::move(*got);
    }
    lf.valid.assign(lf.filters.size(), false);
    logger::Debugf("get line filter, netns:{}, line:{}, cnt:{}, classless:{}", lf.netNSPid, lf.line,
                   lf.filters.size(), lf.classless);
    out.push_back(std::move(lf));
  }
  return out;
}

void QosContext::ensureFilters(std::vector<lineFilter>& lines, const task::Task& t) const {
  for (auto& lf : lines) {
    if (lf.classless || lf.netNSPid != t.NetNSPid) continue;
    int pid = static_cast<int>(lf.netNSPid);
    if (task::IsContainerTask(t.Type) || !t.CgroupPath.empty()) {
      bool found = false;
      for (size_t i = 0; i < lf.filters.size(); ++i) {
        if (!filter::IsAgentFw(lf.filters[i], t.FwValue, t.FwMask, t.Priority)) continue;
        uint32_t classId = *lf.filters[i].Fw->ClassID;
        logger::Debugf(
            "qos fw filter exist, line:{}, netns:{}, task:{}, id:{}, uid:{}, appid:{}, fw:0x{:x}/0x{:x}, "
            "priority:{}, classid:{:x}:{:x}",
            lf.line, t.NetNSPid, t.TaskName, t.TaskId, t.UId, t.AppId, t.FwValue, t.FwMask, t.Priority,
            classId >> 16, classId & 0xFFFF);
        lf.valid[i] = true;
        found = true;
        break;
      }
      // A mark many tasks share is sent once; a failure is tried again by
      // the next pass, not by the next task.
      if (found || !lf.sentFw.emplace(t.FwValue, t.FwMask, t.Priority).second) continue;
      logger::Infof("add qos fw filter, line:{}, netns:{}, fw 0x{:x}/0x{:x}, priority:{}", lf.line,
                    t.NetNSPid, t.FwValue, t.FwMask, t.Priority);
      if (auto err = filter::ReplaceFwFilter(pid, lf.line, 0, t.FwValue, t.FwMask, t.Priority)) {
        logger::Errorf("add qos fw filter failed, line:{}, netns:{}, fw:0x{:x}/0x{:x}, priority:{}, err:{}",
                       lf.line, t.NetNSPid, t.FwValue, t.FwMask, t.Priority, err);
        continue;
      }
      // A classifier listed under the same handle and preference (one the
      // codec could not read whole) was changed in place: it is the one just
      // written, not one to delete.
      for (size_t i = 0; i < lf.filters.size(); ++i) {
        const filter::Filter& f = lf.filters[i];
        if (f.Kind == "fw" && f.Parent == filter::kRootHandle && f.Handle == t.FwValue &&
            (f.Info >> 16) == t.Priority)
          lf.valid[i] = true;
      }
      continue;
    }
    bool exists = false;
    for (const auto& f : lf.filters) {
      if (filter::IsAgentCgroup(f)) {
        logger::Debugf("qos cgroup filter exist, line:{}, netns:{}", lf.line, lf.netNSPid);
        exists = true;
      }
    }
    if (exists || lf.sentCgroup) continue;
    lf.sentCgroup = true;
    logger::Infof("add qos cgroup filter, line:{}, netns:{}", lf.line, lf.netNSPid);
    if (auto err = filter::AddCgroupFilter(pid, lf.line, 0)) {
      logger::Errorf("add qos cgroup filter failed, line:{}, netns:{}, err:{}", lf.line, lf.netNSPid, err);
    }
  }
}

errors::Error QosContext::updateQosFilters(task::TaskList& tasks, const std::vector<int64_t>& pids, bool whole) {
  logger::Debugf("update qos filters");
  auto current = getIptablesRules(pids);
  if (!current) {
    logger::Errorf("get iptables rules failed, err:{}", current.error());
    return current.error();
  }
  std::vector<lineFilter> lines = getLineFilters();
  AppPriorities priorities = appPriorities(config);

  std::vector<iptables::IptablesRulePtr> added;
  // A view that is not whole deletes nothing: the rules it does not name
  // stay, and so do their groups.
  detail::PathRuleGroups next = whole ? detail::PathRuleGroups{} : pathRuleGroups;
  for (const auto& tp : tasks) {
    task::Task& t = *tp;
    if (isMarkedTask(t)) {
      if (!assignMark(t, priorities)) continue;
      if (!t.Bridges.empty()) {
        for (const auto& b : t.Bridges) claimBridgeRule(t, b, *current, added);
      } else {
        for (bool v6 : {false, true}) detail::claimRule(t, v6, *current, added, pathRuleGroups, next);
      }
      ensureFilters(lines, t);
    } else if (t.Type == task::TaskTypeProcess && t.Priority != 0) {
      ensureFilters(lines, t);
    }
  }

  // The deletions first, then the additions: one batch per family per namespace.
  std::vector<iptables::IptablesRulePtr> changes;
  if (whole) {
    changes = *current;
  } else {
    // A task the Engine did not answer for still has its rule.
    logger::Warnf("task view not whole, delete no rule or filter, rules:{}", current->size());
  }
  changes.insert(changes.end(), added.begin(), added.end());
  (void)iptCtx.Update(changes);
  pathRuleGroups = std::move(next);
  if (whole) deleteUnclaimedFilters(lines);
  return {};
}

}  // namespace qos
