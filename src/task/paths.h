#pragma once
// Where discovery finds the process table and the net_cls hierarchy, and the
// small file helpers both listers use. The agent always uses the default
// paths; tests point them at folders of their own.

#include <string>

#include "errors/errors.h"
#include "util/util.h"

namespace task::detail {

struct Paths {
  std::string Proc = "/proc";
  std::string NetCls = "/sys/fs/cgroup/net_cls";
  // Prefix of the process table's paths as the agent finds their files
  // (empty: the paths as they are).
  std::string Root;
};

// The files read here belong to other processes (/proc/<pid>/cgroup) or to
// cgroups that others may create; they are read with util::ReadFileBounded
// and these bounds.
inline constexpr size_t kMaxProcCgroupFile = 64 * 1024;
inline constexpr size_t kMaxClassIdFile = 64;

// Opens path for writing (created with mode 0644 when missing, truncated;
// never through a final symbolic link, never blocking on a FIFO) and writes
// data in one call, as cgroup files want it.
errors::Error writeFile(const std::string& path, const std::string& data);

// util::TrimSpace, as a string of its own.
inline std::string trimSpace(std::string_view s) { return std::string(util::TrimSpace(s)); }

}  // namespace task::detail
