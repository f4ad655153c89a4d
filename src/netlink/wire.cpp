/*
 * Handles the slow path of record decoding, where a read finds too few bytes, and prints payloads
 * for error texts.
 */
#include "netlink/wire.h"

#include <fmt/format.h>

namespace netlink {

const errors::Error ErrEndOfData = errors::Sentinel("end of data");
const errors::Error ErrUnexpectedEndOfData = errors::Sentinel("unexpected end of data");

std::string formatPayload(ByteView data) {
  std::string out;
  out.reserve(2 + data.size() * 4);
  out += '[';
  for (size_t i = 0; i < data.size(); ++i) {
    if (i != 0) out += ' ';
    fmt::format_to(std::back_inserter(out), "{}", data[i]);
  }
  out += ']';
  return out;
}

bool ByteReader::takeShort(size_t n) {
  if (err_) return false;
  if (remaining() < n) {
    err_ = remaining() == 0 ? ErrEndOfData : ErrUnexpectedEndOfData;
    off_ = data_.size();
    return false;
  }
  off_ += n;
  return true;
}

ByteView ByteReader::bytes(size_t n) {
  size_t start = off_;
  // A short read moves the offset to the end, so only the start saved beforehand still gives
  // access to the leftover bytes.
  if (!take(n)) return data_.subspan(start);
  return data_.subspan(start, n);
}

}  // namespace netlink
