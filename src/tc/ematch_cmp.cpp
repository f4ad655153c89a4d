/*
 * Packs a cmp match into the kernel's 12-byte record and unpacks it again, with CmpWire as the
 * step between the two layouts.
 */
#include "tc/ematch_cmp.h"

namespace tc {

namespace {

// The kernel's record: the four 4-bit fields share the last 16-bit word.
struct CmpWire {
  uint32_t Val = 0;
  uint32_t Mask = 0;
  uint16_t Off = 0;
  uint16_t Bits = 0;  // Align 0-3, Flags 4-7, Layer 8-11, Opnd 12-15
  TC_FIELDS(Val, Mask, Off, Bits)
};
static_assert(wireSize<CmpWire>() == 12);

}  // namespace

// Each small field is masked to 4 bits so that it cannot spill into its neighbour. Align 1, Flags
// 2, Layer 1 and Opnd 2 give Bits 0x2121.
errors::Result<Bytes> marshalCmpMatch(const std::optional<CmpMatch>& rec) {
  if (!rec) return errors::ErrMissingArgument;
  CmpWire c{rec->Val, rec->Mask, rec->Off,
            static_cast<uint16_t>((rec->Align & 0xF) | (rec->Flags & 0xF) << 4 | (rec->Layer & 0xF) << 8 |
                                  (rec->Opnd & 0xF) << 12)};
  return marshalStruct(c);
}

errors::Error unmarshalCmpMatch(Block data, CmpMatch& rec) {
  CmpWire c;
  if (errors::Error e = unmarshalStruct(data, c)) return e;
  rec.Val = c.Val;
  rec.Mask = c.Mask;
  rec.Off = c.Off;
  rec.Align = c.Bits & 0xF;
  rec.Flags = (c.Bits >> 4) & 0xF;
  rec.Layer = (c.Bits >> 8) & 0xF;
  rec.Opnd = (c.Bits >> 12) & 0xF;
  return {};
}

}  // namespace tc
