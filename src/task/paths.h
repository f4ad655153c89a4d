#pragma once
// Where discovery finds the process table and the net_cls hierarchy, and the
// small file helpers both listers use. The agent always uses the default
// paths; tests point them at folders of their own.

#include <string>

#include "errors/errors.h"

namespace task::detail {

struct Paths {
  std::string Proc = "/proc";
  std::string NetCls = "/sys/fs/cgroup/net_cls";
};

// The whole content of a file; errors read "open <path>: <reason>".
errors::Result<std::string> readFile(const std::string& path);

// Opens path for writing (created with mode 0644 when missing, truncated)
// and writes data in one call, as cgroup files want it.
errors::Error writeFile(const std::string& path, const std::string& data);

// White space trimmed at both ends.
std::string trimSpace(std::string_view s);

}  // namespace task::detail
