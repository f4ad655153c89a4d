// Which listed MARK rule a task claims. A cgroup path rule names its group
// by path, but the kernel resolved the path to a group when the rule was
// written: a container restarted under the same path is a new group, and
// only a rule written again matches it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qos/qos.h"

namespace {

using iptables::IptablesRulePtr;

constexpr const char* kPath = "/system.slice/docker-0123.scope";

task::Task hostTask(const std::string& path, uint64_t ino, uint32_t classId) {
  task::Task t;
  t.Type = task::TaskTypeContainer;
  t.UId = 1003;
  t.AppId = "dd080fb5411d33e8dad0243bfd7b1fcc";
  t.FwValue = 0x100;
  t.FwMask = 0xFF00;
  t.NetClsId = classId;
  t.CgroupPath = path;
  t.CgroupIno = ino;
  return t;
}

// The rule a pass lists for that task (state Delete until claimed).
IptablesRulePtr listed(const task::Task& t, bool v6) {
  auto r = std::make_shared<iptables::IptablesRule>();
  r->IsV6 = v6;
  r->UId = static_cast<uint32_t>(t.UId);
  r->AppId = t.AppId.substr(0, 8);
  r->FwValue = t.FwValue;
  r->FwMask = t.FwMask;
  r->NetClsId = t.NetClsId;
  r->CgroupPath = t.CgroupPath;
  r->HrId = -1;
  r->State = iptables::RuleStateDelete;
  return r;
}

TEST(PathRules, KeptOnlyWhileTheirGroupIsTheTasks) {
  struct Case {
    const char* name;
    task::Task task;
    qos::detail::PathRuleGroups written;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"the group it was written for", hostTask(kPath, 41, 0), {{{false, 0, kPath}, 41}}, true},
      {"the container restarted: a new group under the same path",
       hostTask(kPath, 57, 0),
       {{{false, 0, kPath}, 41}},
       false},
      {"a rule the agent did not write (before its own restart)", hostTask(kPath, 41, 0), {}, false},
      {"written for the other family only", hostTask(kPath, 41, 0), {{{true, 0, kPath}, 41}}, false},
      {"a class id rule: the id is the group's, not a resolved path", hostTask("", 0, 0x100001), {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<IptablesRulePtr> current{listed(c.task, false)};
    std::vector<IptablesRulePtr> added;
    qos::detail::PathRuleGroups next;
    qos::detail::claimRule(c.task, false, current, added, c.written, next);
    if (c.kept) {
      EXPECT_EQ(current[0]->State, iptables::RuleStateKeep);
      EXPECT_TRUE(added.empty());
    } else {
      // the listed rule goes, the same rule comes again, for the task's group
      EXPECT_EQ(current[0]->State, iptables::RuleStateDelete);
      ASSERT_EQ(added.size(), 1u);
      EXPECT_EQ(added[0]->State, iptables::RuleStateAdd);
      EXPECT_EQ(added[0]->CgroupPath, c.task.CgroupPath);
    }
    if (c.task.CgroupPath.empty()) {
      EXPECT_TRUE(next.empty());
    } else {
      qos::detail::PathRuleGroups want{{{false, 0, c.task.CgroupPath}, c.task.CgroupIno}};
      EXPECT_EQ(next, want);
    }
  }
}

}  // namespace
