/*
 * Decodes the class options through a table of read-only rows; there is no encoding function to
 * match.
 */
#include "tc/q_qfq.h"

#include "tc/kind.h"

namespace tc {

namespace {
using Row = KindTable<Qfq>;
constexpr Attr<Qfq> kQfqTable[] = {
    Row::ReadOnly<&Qfq::Weight>(1),
    Row::ReadOnly<&Qfq::Lmax>(2),
};
}  // namespace

errors::Error unmarshalQfq(ByteView data, Qfq& rec) {
  return unmarshalKind<Qfq>("UnmarshalQfq", kQfqTable, data, rec);
}

}  // namespace tc
