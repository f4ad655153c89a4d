/*
 * Codes a meta match through one attribute table: a fixed header describing both operands, and a
 * value for each side. The values are carried as raw bytes, so nothing here checks their length
 * against the header's Kind.
 */
#include "tc/ematch_meta.h"

#include "tc/kind.h"

namespace tc {

namespace {

enum : uint16_t {
  TCA_EM_META_HDR = 1,
  TCA_EM_META_LVALUE = 2,
  TCA_EM_META_RVALUE = 3,
};

using Row = KindTable<MetaMatch>;
constexpr Attr<MetaMatch> kMetaTable[] = {
    Row::Field<&MetaMatch::Hdr>(TCA_EM_META_HDR),
    Row::Field<&MetaMatch::LValue>(TCA_EM_META_LVALUE),
    Row::Field<&MetaMatch::RValue>(TCA_EM_META_RVALUE),
};

}  // namespace

errors::Result<Bytes> marshalMetaMatch(const std::optional<MetaMatch>& rec) {
  return marshalKind<MetaMatch>("marshalMetaMatch", kMetaTable, rec);
}

errors::Error unmarshalMetaMatch(Block data, MetaMatch& rec) {
  return unmarshalKind<MetaMatch>("unmarshalMetaMatch", kMetaTable, data, rec);
}

}  // namespace tc
