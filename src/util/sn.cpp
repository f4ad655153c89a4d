#include <vector>

#include "util/util.h"

namespace util {

namespace {

// A serial number is a few dozen characters.
constexpr size_t kMaxSnFile = 256;

// The serial number decides where the WAN lines come from: a file in /tmp
// counts only when root wrote it and nobody else can change it.
bool readTrimmed(const std::string& path, std::string& out, std::vector<errors::Error>* refused) {
  auto r = ReadRootFile(path, kMaxSnFile);
  if (!r.has_value()) {
    if (refused && !errors::IsNotExist(r.error())) refused->push_back(r.error());
    return false;
  }
  out = std::string(TrimSpace(*r));
  return true;
}

}  // namespace

namespace detail {

std::string readSn(const std::string& primary, const std::string& fallback, std::vector<errors::Error>* refused) {
  std::string sn;
  if (readTrimmed(primary, sn, refused)) return sn;
  if (readTrimmed(fallback, sn, refused)) return sn;
  return "";
}

std::string readDeviceSn(std::vector<errors::Error>* refused) {
  return readSn("/tmp/.efuse_sn", "/etc/kvapp/.efuse_sn", refused);
}

}  // namespace detail

std::string ReadSn() { return detail::readDeviceSn(nullptr); }

}  // namespace util
