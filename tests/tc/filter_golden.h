#pragma once
// Helpers for the golden-byte tables of the classifier, extended-match and
// action codecs. Expected bytes are spelled out with these builders, which
// know nothing of the codec.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "tc/wire.h"

namespace tc::golden {

inline Bytes le16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
inline Bytes be16(uint16_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
inline Bytes le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}
inline Bytes be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}
inline Bytes le64(uint64_t v) {
  Bytes b = le32(static_cast<uint32_t>(v));
  Bytes h = le32(static_cast<uint32_t>(v >> 32));
  b.insert(b.end(), h.begin(), h.end());
  return b;
}
inline Bytes str(const std::string& s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline Bytes zeros(size_t n) { return Bytes(n, 0); }

// One attribute: length, type, payload, padding to 4 bytes.
inline Bytes attr(uint16_t type, const Bytes& payload) {
  Bytes out = cat({le16(static_cast<uint16_t>(4 + payload.size())), le16(type), payload});
  out.resize((out.size() + 3) & ~size_t{3}, 0);
  return out;
}

template <class R>
struct Case {
  std::string name;
  R rec;
  Bytes wire;
};

// Encodes every record to its golden bytes and decodes the bytes back to the
// record.
template <class R, class Enc, class Dec>
void checkBothWays(const std::vector<Case<R>>& cases, Enc enc, Dec dec) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    errors::Result<Bytes> got = enc(c.rec);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, c.wire);
    R back{};
    errors::Error err = dec(ByteView(c.wire), back);
    EXPECT_FALSE(err) << err.Message();
    EXPECT_TRUE(back == c.rec);
  }
}

}  // namespace tc::golden
