#include "tc/m_ct.h"

namespace tc {

namespace {
using Row = KindTable<Ct>;

// A NAT address must be IPv4; anything else is refused and a 0 address
// sent in its place so the rest of the list is still checked.
template <auto M>
errors::Error encodeNatAddr(const Ct& r, uint16_t type, std::vector<tcOption>& out) {
  const auto& m = r.*M;
  if (!m) return {};
  std::optional<Bytes> v4 = detail::ipv4Bytes(*m);
  out.push_back(tcOption::ByteSeq(type, v4 ? *v4 : Bytes(4, 0)));
  return v4 ? errors::Error{} : errors::ErrInvalidArgument;
}

template <auto M>
errors::Error decodeNatAddr(AttrReader& ar, Ct& r) {
  Bytes b;
  errors::Error err = detail::decodeIPv4(ar, b);
  r.*M = std::move(b);
  return err;
}

constexpr Attr<Ct> kCtTable[] = {
    Row::Field<&Ct::Parms>(1),
    Row::Field<&Ct::Action>(3),
    Row::Field<&Ct::Zone>(4),
    Row::Field<&Ct::Mark>(5),
    Row::Field<&Ct::MarkMask>(6),
    Row::Field<&Ct::Labels>(7),
    Row::Field<&Ct::LabelsMask>(8),
    Row::Hook(9, &encodeNatAddr<&Ct::NatIPv4Min>, &decodeNatAddr<&Ct::NatIPv4Min>),
    Row::Hook(10, &encodeNatAddr<&Ct::NatIPv4Max>, &decodeNatAddr<&Ct::NatIPv4Max>),
    Row::Field<&Ct::NatIPv6Min>(11),
    Row::Field<&Ct::NatIPv6Max>(12),
    Row::BigEndian<&Ct::NatPortMin>(13),
    Row::BigEndian<&Ct::NatPortMax>(14),
    Row::Field<&Ct::HelperName>(16),
    Row::Field<&Ct::HelperFamily>(17),
    Row::Field<&Ct::HelperProto>(18),
    Row::ReadOnly<&Ct::Tm>(2),
    Row::Pad(15),
};
}  // namespace

errors::Result<Bytes> marshalCt(const Box<Ct>& rec) {
  return detail::marshalActKind<Ct>("Ct", kCtTable, rec);
}

errors::Error unmarshalCt(ByteView data, Ct& rec) {
  return unmarshalKind<Ct>("UnmarshalCt", kCtTable, data, rec);
}

}  // namespace tc
