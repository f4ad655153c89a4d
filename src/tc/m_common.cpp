/*
 * Helpers that bring IPv4 addresses into four bytes in address order.
 */
#include "tc/m_common.h"

#include <algorithm>

namespace tc::detail {

std::optional<Bytes> ipv4Bytes(const Bytes& addr) {
  if (addr.size() == 4) return addr;
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (addr.size() == 16 && std::equal(addr.begin(), addr.begin() + 12, kMapped)) {
    return Bytes(addr.begin() + 12, addr.end());
  }
  return std::nullopt;
}

errors::Error decodeIPv4(AttrReader& ar, Bytes& addr) {
  uint32_t v = ar.Uint32();  // checks the width
  addr = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
  return {};
}

}  // namespace tc::detail
