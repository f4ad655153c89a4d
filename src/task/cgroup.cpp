/*
 * Turns mount and cgroup texts from /proc into the few facts that traffic matching needs. The
 * parsers take plain text and touch no files, while probeCgroupWorld and groupIno ask the running
 * host. A group path goes through parseCgroupV2Path, which applies isSafeCgroupPath, before
 * isContainerGroup and groupIno are of use on it.
 */
#include "task/cgroup.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "util/util.h"

namespace task::detail {

namespace {

// Empty pieces are kept, so "a//b" gives "a", "" and "b"; isSafeCgroupPath relies on this to
// notice doubled slashes. The pieces are views into the caller's text.
std::vector<std::string_view> splitAt(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    size_t at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

bool safePathByte(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("_-.:@+=,~").find(static_cast<char>(c)) != std::string_view::npos;
}

constexpr size_t kMaxMountInfo = 1024 * 1024;

}  // namespace

CgroupWorld parseMountInfo(std::string_view mountinfo) {
  CgroupWorld w;
  for (std::string_view line : splitAt(mountinfo, '\n')) {
    // "<id> <parent> <maj:min> <root> <mount point> <options> [optional...] - <fstype> <source> <super options>"
    std::vector<std::string_view> f = splitAt(line, ' ');
    auto dash = std::find(f.begin(), f.end(), "-");
    if (f.size() < 5 || dash == f.end() || dash + 3 > f.end()) continue;
    std::string_view fstype = *(dash + 1);
    if (fstype == "cgroup2") {
      // The first cgroup2 mount sets the root; later ones do not replace it.
      if (!w.V2) w.V2Root = std::string(f[4]);
      w.V2 = true;
    } else if (fstype == "cgroup") {
      w.V1 = true;
      for (std::string_view opt : splitAt(*(dash + 3), ','))
        if (opt == "net_cls") w.NetCls = true;
    }
  }
  return w;
}

CgroupWorld probeCgroupWorld(const Paths& paths) {
  CgroupWorld w;
  if (auto text = util::ReadFileBounded(paths.Proc + "/self/mountinfo", kMaxMountInfo)) w = parseMountInfo(*text);
  struct stat st {};
  // The process lister decides on the same check.
  w.NetCls = stat(paths.NetCls.c_str(), &st) == 0;
  return w;
}

std::optional<uint64_t> groupIno(const std::string& v2Root, const std::string& path) {
  struct stat st {};
  // With an empty root, path would be looked up from the host's own "/".
  if (v2Root.empty() || stat((v2Root + path).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_ino);
}

bool isSafeCgroupPath(std::string_view path) {
  if (path.empty() || path.size() > kMaxCgroupPath || path[0] != '/') return false;
  if (path == "/") return true;
  std::vector<std::string_view> parts = splitAt(path.substr(1), '/');
  for (std::string_view p : parts) {
    // A trailing slash fails here as well: "/a/" splits into "a" and "".
    if (p.empty() || p == "." || p == "..") return false;
    if (!std::all_of(p.begin(), p.end(), [](char c) { return safePathByte(static_cast<unsigned char>(c)); }))
      return false;
  }
  return true;
}

errors::Result<std::optional<std::string>> parseCgroupV2Path(std::string_view content) {
  for (std::string_view line : splitAt(content, '\n')) {
    if (line.substr(0, 3) != "0::") continue;
    std::string_view path = line.substr(3);
    if (!isSafeCgroupPath(path)) return errors::New("cgroup v2 path is not a plain path");
    return std::optional<std::string>(std::string(path));
  }
  return std::optional<std::string>();
}

bool isContainerGroup(std::string_view path, std::string_view containerId) {
  // The last component of "/" is empty and would equal an empty id.
  if (containerId.empty()) return false;
  size_t slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return last == containerId || last == "docker-" + std::string(containerId) + ".scope";
}

}  // namespace task::detail
