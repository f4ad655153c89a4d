#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "util/util.h"

namespace util {

namespace {

bool readTrimmed(const std::string& path, std::string& out) {
  auto r = detail::readFile(path);
  if (!r.has_value()) return false;
  const std::string& s = *r;
  auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
  size_t b = 0;
  while (b < s.size() && isSpace(static_cast<unsigned char>(s[b]))) ++b;
  size_t e = s.size();
  while (e > b && isSpace(static_cast<unsigned char>(s[e - 1]))) --e;
  out = s.substr(b, e - b);
  return true;
}

}  // namespace

namespace detail {

errors::Result<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errors::Errno(fmt::format("open {}", path), errno);
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return errors::Errno(fmt::format("read {}", path), e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string readSn(const std::string& primary, const std::string& fallback) {
  std::string sn;
  if (readTrimmed(primary, sn)) return sn;
  if (readTrimmed(fallback, sn)) return sn;
  return "";
}

}  // namespace detail

std::string ReadSn() { return detail::readSn("/tmp/.efuse_sn", "/etc/kvapp/.efuse_sn"); }

}  // namespace util
