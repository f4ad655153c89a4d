#include "tc/ematch_text.h"

#include <algorithm>
#include <array>

namespace tc {

namespace {

// The pattern follows this 24-byte header; the two layers share one byte,
// the first in the low 4 bits.
struct TextHdr {
  std::array<uint8_t, 16> Algo{};
  uint16_t FromOffset = 0;
  uint16_t ToOffset = 0;
  uint16_t PatternLen = 0;
  uint8_t Layers = 0;
  uint8_t Pad = 0;
  TC_FIELDS(Algo, FromOffset, ToOffset, PatternLen, Layers, Pad)
};
static_assert(wireSize<TextHdr>() == 24);

}  // namespace

errors::Result<Bytes> marshalTextMatch(const std::optional<TextMatch>& rec) {
  if (!rec) return errors::Wrap(errors::ErrMissingArgument, "marshalTextMatch");
  TextHdr h;
  if (rec->Algo.size() >= h.Algo.size() || rec->Pattern.size() > 0xFFFF || rec->FromLayer > 0xF ||
      rec->ToLayer > 0xF) {
    return errors::Wrap(errors::ErrInvalidArgument, "marshalTextMatch");
  }
  std::copy(rec->Algo.begin(), rec->Algo.end(), h.Algo.begin());
  h.FromOffset = rec->FromOffset;
  h.ToOffset = rec->ToOffset;
  h.PatternLen = static_cast<uint16_t>(rec->Pattern.size());
  h.Layers = static_cast<uint8_t>(rec->FromLayer | (rec->ToLayer << 4));
  Bytes out = writeRecord(h);
  out.insert(out.end(), rec->Pattern.begin(), rec->Pattern.end());
  return out;
}

// The kernel pads the match to a multiple of 4 bytes; the length tells
// where the pattern ends.
errors::Error unmarshalTextMatch(Block data, TextMatch& rec) {
  TextHdr h;
  if (errors::Error err = unmarshalStruct(data, h)) return err;
  ByteView rest = afterRecord<TextHdr>(data);
  if (rest.size() < h.PatternLen)
    return errors::Wrap(errors::ErrInvalidArgument, "unmarshalTextMatch: pattern cut short");
  auto end = std::find(h.Algo.begin(), h.Algo.end(), uint8_t{0});
  rec.Algo.assign(h.Algo.begin(), end);
  rec.FromOffset = h.FromOffset;
  rec.ToOffset = h.ToOffset;
  rec.FromLayer = h.Layers & 0xF;
  rec.ToLayer = static_cast<uint8_t>(h.Layers >> 4);
  rec.Pattern.assign(rest.begin(), rest.begin() + h.PatternLen);
  return {};
}

}  // namespace tc
