// The applied-lines file: the lines whose roots the daemon set up, kept
// beside its PID file so that a daemon started after a crash (or kill -9)
// can still remove what its predecessor set up and the request no longer
// asks for. The PID file's directory (/var/run, a tmpfs) is emptied at boot
// together with the kernel's queueing disciplines, so the file never
// outlives the roots it describes.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include "logger/logger.h"
#include "qos/qos.h"
#include "util/util.h"

namespace qos::detail {

namespace {

// A few hundred lines at most.
constexpr size_t kMaxAppliedLinesFile = 64 * 1024;

std::string dirOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Only a directory that no one else can write: what it holds decides which
// roots are removed.
errors::Error checkStateDir(const std::string& path) {
  std::string dir = dirOf(path);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return errors::Errno("stat " + dir, errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return errors::Errorf("{}: writable by others", dir);
  }
  return {};
}

std::string appliedLinesText(const std::vector<config::LineInfo>& lines) {
  std::string out;
  for (const auto& l : lines) out += fmt::format("{} {}\n", l.NetNSInode, l.Line);
  return out;
}

}  // namespace

std::vector<config::LineInfo> parseAppliedLines(std::string_view text) {
  std::vector<config::LineInfo> out;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view row = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    auto blank = row.find(' ');
    if (blank == std::string_view::npos) continue;
    std::optional<int64_t> inode = util::ParseDecimal<int64_t>(row.substr(0, blank));
    if (!inode) continue;
    config::LineInfo l;
    l.Line = std::string(row.substr(blank + 1));
    l.NetNSInode = *inode;
    if (util::CheckInterfaceName(l.Line)) continue;
    out.push_back(std::move(l));
  }
  return out;
}

errors::Result<std::vector<config::LineInfo>> readAppliedLines(const std::string& path) {
  if (auto err = checkStateDir(path)) return err;
  auto text = util::ReadFileBounded(path, kMaxAppliedLinesFile);
  if (!text) return text.error();
  return parseAppliedLines(*text);
}

errors::Error writeAppliedLines(const std::string& path, const std::vector<config::LineInfo>& lines) {
  if (auto err = checkStateDir(path)) return err;
  // Written beside the file and renamed over it: a crash leaves the old
  // list or the new one, never half of one.
  std::string tmp = path + ".XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return errors::Errno("create " + tmp, errno);
  std::string text = appliedLinesText(lines);
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  int e = errno;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    if (ok) e = errno;
    ::unlink(tmp.c_str());
    return errors::Errno("write " + path, e);
  }
  return {};
}

void removeAppliedLines(const std::string& path) { (void)::unlink(path.c_str()); }

}  // namespace qos::detail

namespace qos {

std::string AppliedLinesPathFor(const std::string& pidPath) {
  auto slash = pidPath.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : pidPath.substr(0, slash);
  return dir + "/qos-applied-lines";
}

}  // namespace qos
