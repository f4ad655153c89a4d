#include <fmt/format.h>

#include "logger/logger.h"
#include "util/util.h"

namespace util {

const errors::Error ErrInterfaceNameInvalid = errors::Sentinel("invalid interface name");

errors::Error CheckInterfaceName(const std::string& name) {
  // The kernel's names are at most 15 bytes and never hold a NUL (which
  // would cut the name short on the way to the kernel), a slash, a colon
  // (alias syntax) or white space.
  bool ok = !name.empty() && name.size() <= kMaxInterfaceName;
  for (size_t i = 0; ok && i < name.size(); ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    ok = c != '\0' && c != '/' && c != ':' && c != ' ' && !(c >= '\t' && c <= '\r');
  }
  if (ok) return {};
  return errors::Wrap(ErrInterfaceNameInvalid, fmt::format("interface \"{}\"", logger::Escape(name)));
}

}  // namespace util
