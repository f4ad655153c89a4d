/*
 * Encodes and decodes the nbyte match as a fixed 8-byte header followed by the raw needle bytes;
 * the header's length field tells the decoder where the needle ends.
 */
#include "tc/ematch_nbyte.h"

namespace tc {

namespace {

// The needle follows a header padded to 8 bytes.
struct NByteHdr {
  uint16_t Offset = 0;
  uint16_t Len = 0;
  uint8_t Layer = 0;
  std::array<uint8_t, 3> Pad{};
  TC_FIELDS(Offset, Len, Layer, Pad)
};
static_assert(wireSize<NByteHdr>() == 8);

}  // namespace

errors::Result<Bytes> marshalNByteMatch(const std::optional<NByteMatch>& rec) {
  if (!rec) return errors::Wrap(errors::ErrMissingArgument, "marshalNByteMatch");
  // Len is 16 bits wide, so a 65536-byte needle would be cast to 0 below; 65535 is the longest
  // accepted.
  if (rec->Needle.size() > 0xFFFF)
    return errors::Wrap(errors::ErrInvalidArgument, "marshalNByteMatch: needle too long");
  Bytes out = writeRecord(NByteHdr{rec->Offset, static_cast<uint16_t>(rec->Needle.size()), rec->Layer, {}});
  out.insert(out.end(), rec->Needle.begin(), rec->Needle.end());
  return out;
}

errors::Error unmarshalNByteMatch(ByteView data, NByteMatch& rec) {
  NByteHdr h;
  if (unmarshalStruct(data, h))
    return errors::Wrap(errors::ErrInvalidArgument, "unmarshalNByteMatch: incomplete data");
  ByteView rest = data.subspan(wireSize<NByteHdr>());
  // Bytes beyond Len are ignored: with 12 bytes of data and Len 3, the needle is bytes 8 to 10 and
  // byte 11 is dropped.
  if (rest.size() < h.Len)
    return errors::Wrap(errors::ErrInvalidArgument, "unmarshalNByteMatch: invalid needle");
  rec.Offset = h.Offset;
  rec.Layer = h.Layer;
  rec.Needle.assign(rest.begin(), rest.begin() + h.Len);
  return {};
}

}  // namespace tc
