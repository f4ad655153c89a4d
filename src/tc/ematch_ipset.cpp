/*
 * Translates an ipset match between a list of directions and the kernel's count plus bit mask.
 */
#include "tc/ematch_ipset.h"

namespace tc {

namespace {

struct IPSetWire {
  uint16_t Index = 0;
  uint8_t Dim = 0;
  uint8_t Flags = 0;  // bit i: dimension i (from 1) is a source
  TC_FIELDS(Index, Dim, Flags)
};
static_assert(wireSize<IPSetWire>() == 4);

constexpr size_t kMaxDims = 3;

}  // namespace

errors::Result<Bytes> marshalIPSetMatch(const std::optional<IPSetMatch>& rec) {
  if (!rec) return errors::ErrMissingArgument;
  if (rec->Dir.empty() || rec->Dir.size() > kMaxDims) return errors::ErrInvalidArgument;
  IPSetWire w{rec->IPSetID, static_cast<uint8_t>(rec->Dir.size()), 0};
  // Index i maps to bit i + 1, leaving bit 0 clear. Src, Dst, Src sets bits 1 and 3, so Flags is
  // 10 and Dim is 3.
  for (size_t i = 0; i < rec->Dir.size(); ++i) {
    if (rec->Dir[i] == IPSetDir::Src) w.Flags |= static_cast<uint8_t>(1U << (i + 1));
  }
  return marshalStruct(w);
}

errors::Error unmarshalIPSetMatch(Block data, IPSetMatch& rec) {
  IPSetWire w;
  if (errors::Error e = unmarshalStruct(data, w)) return e;
  rec.IPSetID = w.Index;
  rec.Dir.clear();
  // Flags has 8 bits, so the loop stops at bit 7 even if Dim is larger.
  for (unsigned i = 1; i <= w.Dim && i < 8; ++i) {
    rec.Dir.push_back((w.Flags & (1U << i)) != 0 ? IPSetDir::Src : IPSetDir::Dst);
  }
  return {};
}

}  // namespace tc
