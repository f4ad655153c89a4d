#include "tc/ematch_nbyte.h"

namespace tc {

namespace {

// The needle follows a 4-byte header: the offset, then the needle's length
// in the low 12 bits and the layer in the high 4 bits of one 16-bit word.
struct NByteHdr {
  uint16_t Offset = 0;
  uint16_t LenLayer = 0;
  TC_FIELDS(Offset, LenLayer)
};
static_assert(wireSize<NByteHdr>() == 4);

constexpr size_t kMaxNeedle = 0xFFF;
constexpr uint8_t kMaxLayer = 0xF;

}  // namespace

errors::Result<Bytes> marshalNByteMatch(const std::optional<NByteMatch>& rec) {
  if (!rec) return errors::Wrap(errors::ErrMissingArgument, "marshalNByteMatch");
  if (rec->Needle.size() > kMaxNeedle)
    return errors::Wrap(errors::ErrInvalidArgument, "marshalNByteMatch: needle too long");
  if (rec->Layer > kMaxLayer) return errors::Wrap(errors::ErrInvalidArgument, "marshalNByteMatch: layer");
  auto lenLayer = static_cast<uint16_t>(rec->Needle.size() | (rec->Layer << 12));
  Bytes out = writeRecord(NByteHdr{rec->Offset, lenLayer});
  out.insert(out.end(), rec->Needle.begin(), rec->Needle.end());
  return out;
}

// The kernel pads the match to a multiple of 4 bytes; the length tells
// where the needle ends.
errors::Error unmarshalNByteMatch(Block data, NByteMatch& rec) {
  NByteHdr h;
  if (unmarshalStruct(data, h))
    return errors::Wrap(errors::ErrInvalidArgument, "unmarshalNByteMatch: incomplete data");
  size_t len = h.LenLayer & kMaxNeedle;
  ByteView rest = afterRecord<NByteHdr>(data);
  if (rest.size() < len) return errors::Wrap(errors::ErrInvalidArgument, "unmarshalNByteMatch: invalid needle");
  rec.Offset = h.Offset;
  rec.Layer = static_cast<uint8_t>(h.LenLayer >> 12);
  rec.Needle.assign(rest.begin(), rest.begin() + static_cast<ptrdiff_t>(len));
  return {};
}

}  // namespace tc
