/*
 * Encodes and decodes red options by handing one attribute table to the shared codec in both
 * directions.
 */
#include "tc/q_red.h"

#include "tc/kind.h"

namespace tc {

namespace {

enum : uint16_t {
  TCA_RED_PARMS = 1,
  TCA_RED_STAB = 2,
  TCA_RED_MAX_P = 3,
  TCA_RED_FLAGS = 4,
  TCA_RED_EARLY_DROP_BLOCK = 5,
  TCA_RED_MARK_BLOCK = 6,
};

using Row = KindTable<Red>;
// Stab is a plain field rather than a hook because the caller supplies its bytes; nothing here
// computes them from Parms.
constexpr Attr<Red> kRedTable[] = {
    Row::Field<&Red::Parms>(TCA_RED_PARMS),
    Row::Field<&Red::Stab>(TCA_RED_STAB),
    Row::Field<&Red::MaxP>(TCA_RED_MAX_P),
    Row::Field<&Red::Flags>(TCA_RED_FLAGS),
    Row::Field<&Red::EarlyDropBlock>(TCA_RED_EARLY_DROP_BLOCK),
    Row::Field<&Red::MarkBlock>(TCA_RED_MARK_BLOCK),
};
}  // namespace

errors::Result<Bytes> marshalRed(const Box<Red>& rec) { return marshalKind<Red>("Red", kRedTable, rec); }

errors::Error unmarshalRed(Block data, Red& rec) {
  return unmarshalKind<Red>("unmarshalRed", kRedTable, data, rec);
}

}  // namespace tc
