/*
 * Converts etf options to and from netlink attributes; all settings travel together in one
 * fixed-size structure, so the table has a single row.
 */
#include "tc/q_etf.h"

#include "tc/kind.h"

namespace tc {

namespace {

enum : uint16_t {
  TCA_ETF_PARMS = 1,
};

using Row = KindTable<Etf>;
constexpr Attr<Etf> kEtfTable[] = {
    Row::Field<&Etf::Parms>(TCA_ETF_PARMS),
};

}  // namespace

errors::Result<Bytes> marshalEtf(const Box<Etf>& rec) { return marshalKind<Etf>("Etf", kEtfTable, rec); }

errors::Error unmarshalEtf(Block data, Etf& rec) {
  return unmarshalKind<Etf>("unmarshalEtf", kEtfTable, data, rec);
}

}  // namespace tc
