/*
 * Reads a short text file, trims white space at both ends, and tries a second path only when the
 * first can't be read.
 */
#include <cctype>

#include "util/util.h"

namespace util {

namespace {

// A serial number is a few dozen characters.
constexpr size_t kMaxSnFile = 256;

bool readTrimmed(const std::string& path, std::string& out) {
  auto r = ReadFileBounded(path, kMaxSnFile);
  if (!r.has_value()) return false;
  const std::string& s = *r;
  auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
  size_t b = 0;
  while (b < s.size() && isSpace(static_cast<unsigned char>(s[b]))) ++b;
  size_t e = s.size();
  while (e > b && isSpace(static_cast<unsigned char>(s[e - 1]))) --e;
  // " AB12\n" gives b = 1 and e = 5, so out is "AB12"; a file over 256 bytes counts as unreadable.
  out = s.substr(b, e - b);
  return true;
}

}  // namespace

namespace detail {

std::string readSn(const std::string& primary, const std::string& fallback) {
  std::string sn;
  if (readTrimmed(primary, sn)) return sn;
  if (readTrimmed(fallback, sn)) return sn;
  return "";
}

}  // namespace detail

std::string ReadSn() { return detail::readSn("/tmp/.efuse_sn", "/etc/kvapp/.efuse_sn"); }

}  // namespace util
