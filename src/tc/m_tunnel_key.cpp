/*
 * Converts tunnel_key options to and from netlink attributes, including the nested tunnel options.
 * The tables build on each other: the Geneve, VXLAN and ERSPAN tables each have a marshal and
 * unmarshal pair, the options table takes those pairs as template arguments, and the action table
 * takes the pair of the options table. Definitions must therefore stay in this order, innermost
 * first. Addresses go through hooks, because one member is served by two attribute numbers and the
 * address family decides which one is written.
 */
#include "tc/m_tunnel_key.h"

namespace tc {

namespace {

enum : uint16_t {
  TCA_TUNNEL_KEY_TM = 1,
  TCA_TUNNEL_KEY_PARMS = 2,
  TCA_TUNNEL_KEY_ENC_IPV4_SRC = 3,
  TCA_TUNNEL_KEY_ENC_IPV4_DST = 4,
  TCA_TUNNEL_KEY_ENC_IPV6_SRC = 5,
  TCA_TUNNEL_KEY_ENC_IPV6_DST = 6,
  TCA_TUNNEL_KEY_ENC_KEY_ID = 7,
  TCA_TUNNEL_KEY_PAD = 8,
  TCA_TUNNEL_KEY_ENC_DST_PORT = 9,
  TCA_TUNNEL_KEY_NO_CSUM = 10,
  TCA_TUNNEL_KEY_ENC_OPTS = 11,
  TCA_TUNNEL_KEY_ENC_TOS = 12,
  TCA_TUNNEL_KEY_ENC_TTL = 13,
  TCA_TUNNEL_KEY_NO_FRAG = 14,
};

// Numbers restart at 1 on each nesting level, so a value has meaning only within its own table: 1
// is Geneve here, but the option class one level further down.
enum : uint16_t {
  TCA_TUNNEL_KEY_ENC_OPTS_GENEVE = 1,
  TCA_TUNNEL_KEY_ENC_OPTS_VXLAN = 2,
  TCA_TUNNEL_KEY_ENC_OPTS_ERSPAN = 3,
};

enum : uint16_t {
  TCA_TUNNEL_KEY_ENC_OPT_GENEVE_CLASS = 1,
  TCA_TUNNEL_KEY_ENC_OPT_GENEVE_TYPE = 2,
  TCA_TUNNEL_KEY_ENC_OPT_GENEVE_DATA = 3,
};

enum : uint16_t {
  TCA_TUNNEL_KEY_ENC_OPT_VXLAN_GBP = 1,
};

enum : uint16_t {
  TCA_TUNNEL_KEY_ENC_OPT_ERSPAN_VER = 1,
  TCA_TUNNEL_KEY_ENC_OPT_ERSPAN_INDEX = 2,
  TCA_TUNNEL_KEY_ENC_OPT_ERSPAN_DIR = 3,
  TCA_TUNNEL_KEY_ENC_OPT_ERSPAN_HWID = 4,
};

using GeneveRow = KindTable<TunnelKeyGeneveOpt>;
// Class goes out in network order while the record holds it in host order: 0x0102 is sent as the
// bytes 01 02. Type is a single byte and has no order.
constexpr Attr<TunnelKeyGeneveOpt> kGeneveTable[] = {
    GeneveRow::BigEndian<&TunnelKeyGeneveOpt::Class>(TCA_TUNNEL_KEY_ENC_OPT_GENEVE_CLASS),
    GeneveRow::Field<&TunnelKeyGeneveOpt::Type>(TCA_TUNNEL_KEY_ENC_OPT_GENEVE_TYPE),
    GeneveRow::Field<&TunnelKeyGeneveOpt::Data>(TCA_TUNNEL_KEY_ENC_OPT_GENEVE_DATA),
};
errors::Result<Bytes> marshalGeneve(const TunnelKeyGeneveOpt& o) {
  return marshalTable<TunnelKeyGeneveOpt>(kGeneveTable, o);
}
// Nested records use decodeTable, which takes the table before the label; unmarshalKind, used for
// the whole action, takes them the other way round.
errors::Error unmarshalGeneve(Block data, TunnelKeyGeneveOpt& o) {
  return decodeTable<TunnelKeyGeneveOpt>(kGeneveTable, "unmarshalTunnelKeyGeneveOpt", data, o);
}

using VxlanRow = KindTable<TunnelKeyVxlanOpt>;
constexpr Attr<TunnelKeyVxlanOpt> kVxlanTable[] = {
    VxlanRow::Field<&TunnelKeyVxlanOpt::Gbp>(TCA_TUNNEL_KEY_ENC_OPT_VXLAN_GBP),
};
errors::Result<Bytes> marshalVxlan(const TunnelKeyVxlanOpt& o) {
  return marshalTable<TunnelKeyVxlanOpt>(kVxlanTable, o);
}
errors::Error unmarshalVxlan(Block data, TunnelKeyVxlanOpt& o) {
  return decodeTable<TunnelKeyVxlanOpt>(kVxlanTable, "unmarshalTunnelKeyVxlanOpt", data, o);
}

using ErspanRow = KindTable<TunnelKeyErspanOpt>;
// Index is the only value here that needs a byte order, since the other three are single bytes.
// The table does not tie Index to version 1 or Dir and HwID to version 2, so the caller has to set
// members that fit Ver.
constexpr Attr<TunnelKeyErspanOpt> kErspanTable[] = {
    ErspanRow::Field<&TunnelKeyErspanOpt::Ver>(TCA_TUNNEL_KEY_ENC_OPT_ERSPAN_VER),
    ErspanRow::BigEndian<&TunnelKeyErspanOpt::Index>(TCA_TUNNEL_KEY_ENC_OPT_ERSPAN_INDEX),
    ErspanRow::Field<&TunnelKeyErspanOpt::Dir>(TCA_TUNNEL_KEY_ENC_OPT_ERSPAN_DIR),
    ErspanRow::Field<&TunnelKeyErspanOpt::HwID>(TCA_TUNNEL_KEY_ENC_OPT_ERSPAN_HWID),
};
errors::Result<Bytes> marshalErspan(const TunnelKeyErspanOpt& o) {
  return marshalTable<TunnelKeyErspanOpt>(kErspanTable, o);
}
errors::Error unmarshalErspan(Block data, TunnelKeyErspanOpt& o) {
  return decodeTable<TunnelKeyErspanOpt>(kErspanTable, "unmarshalTunnelKeyErspanOpt", data, o);
}

using OptsRow = KindTable<TunnelKeyEncOpts>;
// Geneve options are one attribute each, all of the same number
constexpr Attr<TunnelKeyEncOpts> kEncOptsTable[] = {
    OptsRow::Repeated<&TunnelKeyEncOpts::Geneve, &marshalGeneve, &unmarshalGeneve>(
        TCA_TUNNEL_KEY_ENC_OPTS_GENEVE),
    OptsRow::Nested<&TunnelKeyEncOpts::Vxlan, &marshalVxlan, &unmarshalVxlan>(TCA_TUNNEL_KEY_ENC_OPTS_VXLAN),
    OptsRow::Nested<&TunnelKeyEncOpts::Erspan, &marshalErspan, &unmarshalErspan>(
        TCA_TUNNEL_KEY_ENC_OPTS_ERSPAN),
};
errors::Result<Bytes> marshalEncOpts(const TunnelKeyEncOpts& o) {
  return marshalTable<TunnelKeyEncOpts>(kEncOptsTable, o);
}
// Decodes all option types into one record, and nothing in this function rejects a mix of Geneve,
// VXLAN and ERSPAN.
errors::Error unmarshalEncOpts(Block data, TunnelKeyEncOpts& o) {
  return decodeTable<TunnelKeyEncOpts>(kEncOptsTable, "unmarshalTunnelKeyEncOpts", data, o);
}

using Row = KindTable<TunnelKey>;

// An IPv4 address (also in its mapped form) goes under the IPv4 number with
// its four bytes, an IPv6 address under the IPv6 number with its sixteen.
template <auto M, uint16_t V4, uint16_t V6>
errors::Error encodeAddr(const TunnelKey& r, uint16_t, std::vector<tcOption>& out) {
  const auto& m = r.*M;
  // An unset address is not an error: no attribute is added and encoding goes on.
  if (!m) return {};
  if (std::optional<Bytes> v4 = detail::ipv4Bytes(*m)) {
    out.push_back(tcOption::ByteSeq(V4, *v4));
    return {};
  }
  // Whatever is not IPv4 must be a full IPv6 address; a 6-byte value, for instance, fails here and
  // adds nothing to out.
  if (m->size() != 16) return errors::ErrInvalidArgument;
  out.push_back(tcOption::ByteSeq(V6, *m));
  return {};
}

// Reads an address from an IPv4 number. The member is assigned before the error is returned, so
// after a failure it is set all the same and callers must go by the error, not by whether the
// member has a value.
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
  // Both lengths pass, and the bytes are kept as they came. A mapped address read here stays
  // sixteen bytes long, but encodeAddr would send it back under the IPv4 number.
  if (p.size() != 4 && p.size() != 16) {
    // As in decodeV4, the member ends up set even on failure, here to an empty byte string.
    r.*M = Bytes{};
    return errors::ErrInvalidArgument;
  }
  r.*M = ar.Copy();
  return {};
}

// The IPv6 rows have no encoder because the hook on the matching IPv4 row already writes either
// family; an encoder there would send the address twice. When decoding, both rows of a pair fill
// the same member, so if both attributes are present the one read later wins. Key id and port are
// converted to network order: port 4789 is sent as 12 b5.
constexpr Attr<TunnelKey> kTunnelKeyTable[] = {
    Row::Field<&TunnelKey::Parms>(TCA_TUNNEL_KEY_PARMS),
    Row::Hook(TCA_TUNNEL_KEY_ENC_IPV4_SRC,
              &encodeAddr<&TunnelKey::KeyEncSrc, TCA_TUNNEL_KEY_ENC_IPV4_SRC, TCA_TUNNEL_KEY_ENC_IPV6_SRC>,
              &decodeV4<&TunnelKey::KeyEncSrc>),
    Row::Hook(TCA_TUNNEL_KEY_ENC_IPV4_DST,
              &encodeAddr<&TunnelKey::KeyEncDst, TCA_TUNNEL_KEY_ENC_IPV4_DST, TCA_TUNNEL_KEY_ENC_IPV6_DST>,
              &decodeV4<&TunnelKey::KeyEncDst>),
    Row::Hook(TCA_TUNNEL_KEY_ENC_IPV6_SRC, nullptr, &decodeAny<&TunnelKey::KeyEncSrc>),
    Row::Hook(TCA_TUNNEL_KEY_ENC_IPV6_DST, nullptr, &decodeAny<&TunnelKey::KeyEncDst>),
    Row::BigEndian<&TunnelKey::KeyEncKeyID>(TCA_TUNNEL_KEY_ENC_KEY_ID),
    Row::BigEndian<&TunnelKey::KeyEncDstPort>(TCA_TUNNEL_KEY_ENC_DST_PORT),
    Row::Field<&TunnelKey::KeyNoCSUM>(TCA_TUNNEL_KEY_NO_CSUM),
    Row::Nested<&TunnelKey::KeyEncOpts, &marshalEncOpts, &unmarshalEncOpts>(TCA_TUNNEL_KEY_ENC_OPTS),
    Row::Field<&TunnelKey::KeyEncTOS>(TCA_TUNNEL_KEY_ENC_TOS),
    Row::Field<&TunnelKey::KeyEncTTL>(TCA_TUNNEL_KEY_ENC_TTL),
    Row::Field<&TunnelKey::KeyNoFrag>(TCA_TUNNEL_KEY_NO_FRAG),
    Row::ReadOnly<&TunnelKey::Tm>(TCA_TUNNEL_KEY_TM),
    Row::Pad(TCA_TUNNEL_KEY_PAD),
};
}  // namespace

errors::Result<Bytes> marshalTunnelKey(const Box<TunnelKey>& rec) {
  return detail::marshalActKind<TunnelKey>("TunnelKey", kTunnelKeyTable, rec);
}

errors::Error unmarshalTunnelKey(Block data, TunnelKey& rec) {
  return unmarshalKind<TunnelKey>("unmarshalTunnelKey", kTunnelKeyTable, data, rec);
}

}  // namespace tc
