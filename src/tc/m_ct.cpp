/*
 * Encodes and decodes the ct action's record through one table. The IPv4 NAT addresses go through
 * hooks that check their form, and the NAT ports through rows that use network order.
 */
#include "tc/m_ct.h"

namespace tc {

namespace {
enum : uint16_t {
  TCA_CT_PARMS = 1,
  TCA_CT_TM = 2,
  TCA_CT_ACTION = 3,
  TCA_CT_ZONE = 4,
  TCA_CT_MARK = 5,
  TCA_CT_MARK_MASK = 6,
  TCA_CT_LABELS = 7,
  TCA_CT_LABELS_MASK = 8,
  TCA_CT_NAT_IPV4_MIN = 9,
  TCA_CT_NAT_IPV4_MAX = 10,
  TCA_CT_NAT_IPV6_MIN = 11,
  TCA_CT_NAT_IPV6_MAX = 12,
  TCA_CT_NAT_PORT_MIN = 13,
  TCA_CT_NAT_PORT_MAX = 14,
  TCA_CT_PAD = 15,
  TCA_CT_HELPER_NAME = 16,
  TCA_CT_HELPER_FAMILY = 17,
  TCA_CT_HELPER_PROTO = 18,
};

using Row = KindTable<Ct>;

// A NAT address must be IPv4; anything else is refused and a 0 address
// sent in its place so the rest of the list is still checked.
template <auto M>
errors::Error encodeNatAddr(const Ct& r, uint16_t type, std::vector<tcOption>& out) {
  const auto& m = r.*M;
  if (!m) return {};
  std::optional<Bytes> v4 = detail::ipv4Bytes(*m);
  out.push_back(tcOption::ByteSeq(type, v4 ? *v4 : Bytes(4, 0)));
  // encodeTable collects this error and goes on with the next row. marshalActKind then returns the
  // joined errors instead of bytes, so the placeholder address does not leave marshalCt.
  return v4 ? errors::Error{} : errors::ErrInvalidArgument;
}

template <auto M>
errors::Error decodeNatAddr(AttrReader& ar, Ct& r) {
  Bytes b;
  errors::Error err = detail::decodeIPv4(ar, b);
  // The member is set even when decodeIPv4 fails; the error is collected and the remaining
  // attributes are still read.
  r.*M = std::move(b);
  return err;
}

constexpr Attr<Ct> kCtTable[] = {
    Row::Field<&Ct::Parms>(TCA_CT_PARMS),
    Row::Field<&Ct::Action>(TCA_CT_ACTION),
    Row::Field<&Ct::Zone>(TCA_CT_ZONE),
    Row::Field<&Ct::Mark>(TCA_CT_MARK),
    Row::Field<&Ct::MarkMask>(TCA_CT_MARK_MASK),
    Row::Field<&Ct::Labels>(TCA_CT_LABELS),
    Row::Field<&Ct::LabelsMask>(TCA_CT_LABELS_MASK),
    Row::Hook(TCA_CT_NAT_IPV4_MIN, &encodeNatAddr<&Ct::NatIPv4Min>, &decodeNatAddr<&Ct::NatIPv4Min>),
    Row::Hook(TCA_CT_NAT_IPV4_MAX, &encodeNatAddr<&Ct::NatIPv4Max>, &decodeNatAddr<&Ct::NatIPv4Max>),
    Row::Field<&Ct::NatIPv6Min>(TCA_CT_NAT_IPV6_MIN),
    Row::Field<&Ct::NatIPv6Max>(TCA_CT_NAT_IPV6_MAX),
    Row::BigEndian<&Ct::NatPortMin>(TCA_CT_NAT_PORT_MIN),
    Row::BigEndian<&Ct::NatPortMax>(TCA_CT_NAT_PORT_MAX),
    Row::Field<&Ct::HelperName>(TCA_CT_HELPER_NAME),
    Row::Field<&Ct::HelperFamily>(TCA_CT_HELPER_FAMILY),
    Row::Field<&Ct::HelperProto>(TCA_CT_HELPER_PROTO),
    Row::ReadOnly<&Ct::Tm>(TCA_CT_TM),
    Row::Pad(TCA_CT_PAD),
};
}  // namespace

// A decoded record usually carries Tm, which has to be reset first, or the call ends with
// ErrArgumentCannotBeAltered.
errors::Result<Bytes> marshalCt(const Box<Ct>& rec) {
  return detail::marshalActKind<Ct>("Ct", kCtTable, rec);
}

errors::Error unmarshalCt(Block data, Ct& rec) {
  return unmarshalKind<Ct>("UnmarshalCt", kCtTable, data, rec);
}

}  // namespace tc
