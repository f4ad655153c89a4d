/*
 * Writes Option lists as attribute blocks and holds the parts of AttrReader that are not inline.
 * For each entry marshalAttributes reserves a 4-byte header, lets encodePayload append the payload
 * behind it, and fills in the length and type once the size is known. On the reading side, Next()
 * takes well-formed attributes itself and leaves the end of the block and bad headers to
 * endOrMalformed. The readers of numbers check the width first, and a failure stays in the reader
 * until the caller asks Err() after the walk.
 */
#include "netlink/attribute.h"

#include <fmt/format.h>

#include <utility>

namespace netlink {

namespace {

template <class T>
bool holds(const OptionData& d) {
  // The match is exact, with no widening: a uint16_t under vtUint32 is a mismatch. Each std::get
  // below relies on this check, as it would throw otherwise.
  return std::holds_alternative<T>(d);
}

template <class T>
void putBe(Bytes& out, T v) {
  using U = std::make_unsigned_t<T>;
  // Unsigned, so that a negative value is shifted as its bit pattern: int16_t -2 becomes 0xFFFE
  // and is written FF FE.
  U u = static_cast<U>(v);
  for (size_t i = sizeof(T); i-- > 0;) out.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

// The payload of one entry. An entry whose data does not match its
// interpretation is an error of its own.
errors::Error encodePayload(const Option& o, Bytes& out) {
  ByteWriter w(out);
  auto mismatch = [&] {
    return errors::Errorf("attribute {}: data does not match interpretation {}", o.Type, o.Interpretation);
  };
  switch (o.Interpretation) {
    case vtUint8:
      if (!holds<uint8_t>(o.Data)) return mismatch();
      w.put(std::get<uint8_t>(o.Data));
      return {};
    case vtUint16:
      if (!holds<uint16_t>(o.Data)) return mismatch();
      w.put(std::get<uint16_t>(o.Data));
      return {};
    case vtUint32:
      if (!holds<uint32_t>(o.Data)) return mismatch();
      w.put(std::get<uint32_t>(o.Data));
      return {};
    case vtUint64:
      if (!holds<uint64_t>(o.Data)) return mismatch();
      w.put(std::get<uint64_t>(o.Data));
      return {};
    case vtInt8:
      if (!holds<int8_t>(o.Data)) return mismatch();
      w.put(std::get<int8_t>(o.Data));
      return {};
    case vtInt16:
      if (!holds<int16_t>(o.Data)) return mismatch();
      w.put(std::get<int16_t>(o.Data));
      return {};
    case vtInt32:
      if (!holds<int32_t>(o.Data)) return mismatch();
      w.put(std::get<int32_t>(o.Data));
      return {};
    case vtInt64:
      if (!holds<int64_t>(o.Data)) return mismatch();
      w.put(std::get<int64_t>(o.Data));
      return {};
    case vtUint16Be:
      if (!holds<uint16_t>(o.Data)) return mismatch();
      putBe(out, std::get<uint16_t>(o.Data));
      return {};
    case vtUint32Be:
      if (!holds<uint32_t>(o.Data)) return mismatch();
      putBe(out, std::get<uint32_t>(o.Data));
      return {};
    case vtInt16Be:
      if (!holds<int16_t>(o.Data)) return mismatch();
      putBe(out, std::get<int16_t>(o.Data));
      return {};
    case vtString: {
      if (!holds<std::string>(o.Data)) return mismatch();
      const auto& s = std::get<std::string>(o.Data);
      out.insert(out.end(), s.begin(), s.end());
      // The zero byte counts in the attribute's length: "eth0" has a payload of 5, a length of 9
      // and takes 12 bytes with padding.
      out.push_back(0);
      return {};
    }
    case vtBytes: {
      if (!holds<Bytes>(o.Data)) return mismatch();
      const auto& b = std::get<Bytes>(o.Data);
      out.insert(out.end(), b.begin(), b.end());
      return {};
    }
    case vtFlag:
      return {};
    default:
      return errors::Errorf("unknown interpretation ({})", o.Interpretation);
  }
}

}  // namespace

errors::Result<Bytes> marshalAttributes(const std::vector<Option>& options) {
  Bytes out;
  errors::Error last;
  for (const auto& o : options) {
    // An oversized entry ends the whole call, while a mismatch only skips its entry. A string of
    // exactly 65531 bytes passes here, but its zero byte makes the length 65536, which the check
    // after encoding refuses.
    if (o.Interpretation == vtString && holds<std::string>(o.Data) &&
        std::get<std::string>(o.Data).size() > kMaxAttrPayload) {
      return errors::New("string is too large to fit in a netlink attribute");
    }
    if (o.Interpretation == vtBytes && holds<Bytes>(o.Data) &&
        std::get<Bytes>(o.Data).size() > kMaxAttrPayload) {
      return errors::New("byte slice is too large to fit in a netlink attribute");
    }
    // An index and not a pointer, since appending the payload may move the buffer.
    size_t start = out.size();
    out.resize(start + 4);
    if (errors::Error e = encodePayload(o, out)) {
      // later entries are still visited; the last such error is returned
      out.resize(start);
      last = std::move(e);
      continue;
    }
    size_t len = out.size() - start;
    if (len > 0xFFFF) return errors::New("byte slice is too large to fit in a netlink attribute");
    out[start] = static_cast<uint8_t>(len);
    out[start + 1] = static_cast<uint8_t>(len >> 8);
    out[start + 2] = static_cast<uint8_t>(o.Type);
    out[start + 3] = static_cast<uint8_t>(o.Type >> 8);
    // The padding is not part of the length written above. Rounding the whole block keeps every
    // entry's start a multiple of 4.
    out.resize((out.size() + 3) & ~size_t{3}, 0);
  }
  // One skipped entry fails the call, so a partial block is never returned.
  if (last) return last;
  return out;
}

bool AttrReader::endOrMalformed() {
  // Cleared so that a read after the loop does not see the last attribute again.
  payload_ = {};
  type_ = 0;
  size_t left = block_.size() - off_;
  if (left == 0) return false;
  if (left < 4) {
    Fail(errors::Errorf("malformed attribute block: {} trailing bytes at offset {}", left, off_));
  } else {
    uint16_t len = static_cast<uint16_t>(block_[off_] | (block_[off_ + 1] << 8));
    Fail(errors::Errorf("malformed attribute block: attribute at offset {} claims {} bytes, {} left", off_,
                        len, left));
  }
  // Moves to the end, so that a further Next() returns false without parsing the bad header again.
  off_ = block_.size();
  return false;
}

bool AttrReader::width(size_t n) {
  if (payload_.size() == n) return true;
  Fail(errors::Errorf("attribute {}: payload of {} bytes where {} are expected", Type(), payload_.size(), n));
  return false;
}

uint16_t AttrReader::Uint16Be() {
  if (!width(2)) return 0;
  return static_cast<uint16_t>((payload_[0] << 8) | payload_[1]);
}

uint32_t AttrReader::Uint32Be() {
  if (!width(4)) return 0;
  // Widened before shifting: a first byte of 0x80 or more would not fit a signed int after a shift
  // by 24.
  return (uint32_t{payload_[0]} << 24) | (uint32_t{payload_[1]} << 16) | (uint32_t{payload_[2]} << 8) |
         uint32_t{payload_[3]};
}

std::string AttrReader::String() const {
  // Only trailing zeros go; one between other bytes stays. An empty or all-zero payload gives an
  // empty string and no error.
  size_t n = payload_.size();
  while (n > 0 && payload_[n - 1] == 0) --n;
  return std::string(payload_.begin(), payload_.begin() + static_cast<std::ptrdiff_t>(n));
}

}  // namespace netlink
