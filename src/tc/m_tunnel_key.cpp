#include "tc/m_tunnel_key.h"

namespace tc {

namespace {
using Row = KindTable<TunnelKey>;

// An IPv4 address (also in its mapped form) goes under the IPv4 number with
// its four bytes, an IPv6 address under the IPv6 number with its sixteen.
template <auto M, uint16_t V4, uint16_t V6>
errors::Error encodeAddr(const TunnelKey& r, uint16_t, std::vector<tcOption>& out) {
  const auto& m = r.*M;
  if (!m) return {};
  if (std::optional<Bytes> v4 = detail::ipv4Bytes(*m)) {
    out.push_back(tcOption::ByteSeq(V4, *v4));
    return {};
  }
  if (m->size() != 16) return errors::ErrInvalidArgument;
  out.push_back(tcOption::ByteSeq(V6, *m));
  return {};
}

template <auto M>
errors::Error decodeV4(AttrReader& ar, TunnelKey& r) {
  Bytes b;
  errors::Error err = detail::decodeIPv4(ar, b);
  r.*M = std::move(b);
  return err;
}

// The IPv6 numbers must hold an address of either family.
template <auto M>
errors::Error decodeAny(AttrReader& ar, TunnelKey& r) {
  ByteView p = ar.Payload();
  if (p.size() != 4 && p.size() != 16) {
    r.*M = Bytes{};
    return errors::ErrInvalidArgument;
  }
  r.*M = ar.Copy();
  return {};
}

constexpr Attr<TunnelKey> kTunnelKeyTable[] = {
    Row::Field<&TunnelKey::Parms>(2),
    Row::Hook(3, &encodeAddr<&TunnelKey::KeyEncSrc, 3, 5>, &decodeV4<&TunnelKey::KeyEncSrc>),
    Row::Hook(4, &encodeAddr<&TunnelKey::KeyEncDst, 4, 6>, &decodeV4<&TunnelKey::KeyEncDst>),
    Row::Hook(5, nullptr, &decodeAny<&TunnelKey::KeyEncSrc>),
    Row::Hook(6, nullptr, &decodeAny<&TunnelKey::KeyEncDst>),
    Row::BigEndian<&TunnelKey::KeyEncKeyID>(7),
    Row::BigEndian<&TunnelKey::KeyEncDstPort>(9),
    Row::Field<&TunnelKey::KeyNoCSUM>(10),
    Row::Field<&TunnelKey::KeyEncTOS>(12),
    Row::Field<&TunnelKey::KeyEncTTL>(13),
    Row::Field<&TunnelKey::KeyNoFrag>(14),
    Row::ReadOnly<&TunnelKey::Tm>(1),
    Row::Pad(8),
};
}  // namespace

errors::Result<Bytes> marshalTunnelKey(const Box<TunnelKey>& rec) {
  return detail::marshalActKind<TunnelKey>("TunnelKey", kTunnelKeyTable, rec);
}

errors::Error unmarshalTunnelKey(ByteView data, TunnelKey& rec) {
  return unmarshalKind<TunnelKey>("unmarshalTunnelKey", kTunnelKeyTable, data, rec);
}

}  // namespace tc
