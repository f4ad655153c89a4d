#include "tc/m_vlan.h"

namespace tc {

namespace {
using Row = KindTable<VLan>;

errors::Error encodePriority(const VLan& r, uint16_t type, std::vector<tcOption>& out) {
  if (r.PushPriority) out.push_back(tcOption::Uint32(type, *r.PushPriority));
  return {};
}

// The kernel reports the priority as one byte; the codec sends four, whose
// first byte is the value the kernel reads.
errors::Error decodePriority(AttrReader& ar, VLan& r) {
  r.PushPriority = ar.Payload().size() == 1 ? uint32_t{ar.Uint8()} : ar.Uint32();
  return {};
}

constexpr Attr<VLan> kVLanTable[] = {
    Row::Field<&VLan::Parms>(2),        Row::Field<&VLan::PushID>(3),
    Row::Field<&VLan::PushProtocol>(4), Row::Hook(6, &encodePriority, &decodePriority),
    Row::Field<&VLan::PushEthDst>(7),   Row::Field<&VLan::PushEthSrc>(8),
    Row::ReadOnly<&VLan::Tm>(1),        Row::Pad(5),
};
}  // namespace

errors::Result<Bytes> marshalVlan(const Box<VLan>& rec) {
  return detail::marshalActKind<VLan>("VLan", kVLanTable, rec);
}

errors::Error unmarshalVLan(ByteView data, VLan& rec) {
  return unmarshalKind<VLan>("unmarshalVLan", kVLanTable, data, rec);
}

}  // namespace tc
