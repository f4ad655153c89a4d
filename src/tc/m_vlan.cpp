/*
 * Converts vlan action options to and from netlink attributes by way of a single table. Most rows
 * map a member directly, but the priority has a pair of hooks because its size differs between the
 * two directions. The record hides that difference by holding the priority as 32 bits in both
 * cases.
 */
#include "tc/m_vlan.h"

namespace tc {

namespace {
enum : uint16_t {
  TCA_VLAN_TM = 1,
  TCA_VLAN_PARMS = 2,
  TCA_VLAN_PUSH_VLAN_ID = 3,
  TCA_VLAN_PUSH_VLAN_PROTOCOL = 4,
  TCA_VLAN_PAD = 5,
  TCA_VLAN_PUSH_VLAN_PRIORITY = 6,
  TCA_VLAN_PUSH_ETH_DST = 7,
  TCA_VLAN_PUSH_ETH_SRC = 8,
};

using Row = KindTable<VLan>;

// Writes nothing when no priority is set; a priority of 0 is a set value and is sent.
errors::Error encodePriority(const VLan& r, uint16_t type, std::vector<tcOption>& out) {
  if (r.PushPriority) out.push_back(tcOption::Uint32(type, *r.PushPriority));
  return {};
}

// The kernel reports the priority as one byte; the codec sends four, whose
// first byte is the value the kernel reads.
errors::Error decodePriority(AttrReader& ar, VLan& r) {
  // A one-byte payload of 5 becomes the 32-bit value 5, and any other length is read through
  // Uint32.
  r.PushPriority = ar.Payload().size() == 1 ? uint32_t{ar.Uint8()} : ar.Uint32();
  return {};
}

constexpr Attr<VLan> kVLanTable[] = {
    Row::Field<&VLan::Parms>(TCA_VLAN_PARMS),
    Row::Field<&VLan::PushID>(TCA_VLAN_PUSH_VLAN_ID),
    Row::Field<&VLan::PushProtocol>(TCA_VLAN_PUSH_VLAN_PROTOCOL),
    Row::Hook(TCA_VLAN_PUSH_VLAN_PRIORITY, &encodePriority, &decodePriority),
    Row::Field<&VLan::PushEthDst>(TCA_VLAN_PUSH_ETH_DST),
    Row::Field<&VLan::PushEthSrc>(TCA_VLAN_PUSH_ETH_SRC),
    Row::ReadOnly<&VLan::Tm>(TCA_VLAN_TM),
    Row::Pad(TCA_VLAN_PAD),
};
}  // namespace

errors::Result<Bytes> marshalVlan(const Box<VLan>& rec) {
  return detail::marshalActKind<VLan>("VLan", kVLanTable, rec);
}

errors::Error unmarshalVLan(Block data, VLan& rec) {
  return unmarshalKind<VLan>("unmarshalVLan", kVLanTable, data, rec);
}

}  // namespace tc
