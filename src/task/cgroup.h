#pragma once
// The cgroup world the agent runs in, and a process's cgroup v2 group, as
// -compat htb matches containers and host programs on hosts where nothing
// hands out net_cls class ids. Internal to the task module.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "errors/errors.h"
#include "task/paths.h"

namespace task::detail {

// What the host mounts: cgroup v1 hierarchies, a cgroup v2 one (a hybrid
// host has both), and whether the v1 net_cls controller is there.
struct CgroupWorld {
  bool V1 = false;
  bool V2 = false;
  bool NetCls = false;
  std::string V2Root;  // where the v2 hierarchy is mounted ("" when it is not)
};

// The world of a /proc/self/mountinfo text.
CgroupWorld parseMountInfo(std::string_view mountinfo);
// The world of this host (read from paths.Proc), with the net_cls check of
// the process lister.
CgroupWorld probeCgroupWorld(const Paths& paths);

// Whether text can stand as a cgroup path in an iptables argument: absolute,
// at most kMaxCgroupPath bytes, no empty, "." or ".." component, and only
// letters, digits and "_-.:@+=,~" between the slashes. Anything else (a
// blank, a quote, a backslash, a control byte, a " (deleted)" suffix) would
// change what the argument means or name a group that is gone.
inline constexpr size_t kMaxCgroupPath = 1024;
bool isSafeCgroupPath(std::string_view path);

// The group of the unified hierarchy ("0::<path>") in a /proc/<pid>/cgroup
// text: nullopt when there is no such line, an error when the path is not
// safe (isSafeCgroupPath).
errors::Result<std::optional<std::string>> parseCgroupV2Path(std::string_view content);

// Whether the v2 group path is a container's own: its last component names
// the container's full id (cgroupfs "/docker/<id>", systemd
// "/system.slice/docker-<id>.scope").
bool isContainerGroup(std::string_view path, std::string_view containerId);

// The inode of the group's directory in the v2 hierarchy mounted at v2Root,
// nullopt when it is not a directory there. The kernel resolves a rule's
// path when the rule is written, so a group missing there would fail the
// whole batch, and a group made again under the path is another inode.
std::optional<uint64_t> groupIno(const std::string& v2Root, const std::string& path);

}  // namespace task::detail
