#pragma once
// The "text" extended match: a text search (an algorithm such as "kmp" or
// "bm") for a pattern between two offsets.

#include <cstdint>
#include <optional>
#include <string>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

struct TextMatch {
  std::string Algo;  // at most 15 characters
  uint16_t FromOffset = 0;
  uint16_t ToOffset = 0;
  uint8_t FromLayer = 0;  // 4 bits
  uint8_t ToLayer = 0;    // 4 bits
  Bytes Pattern;
  TC_MEMBERS(Algo, FromOffset, ToOffset, FromLayer, ToLayer, Pattern)
  friend bool operator==(const TextMatch&, const TextMatch&) = default;
};

errors::Result<Bytes> marshalTextMatch(const std::optional<TextMatch>& rec);
errors::Error unmarshalTextMatch(Block data, TextMatch& rec);

}  // namespace tc
