/*
 * Encodes and decodes choke options by handing one attribute table to the shared helpers.
 */
#include "tc/q_choke.h"

#include "tc/kind.h"

namespace tc {

namespace {
using Row = KindTable<Choke>;
// Type 2 has no row, as Choke has no member for it.
constexpr Attr<Choke> kChokeTable[] = {
    Row::Field<&Choke::Parms>(1),
    Row::Field<&Choke::MaxP>(3),
};
}  // namespace

errors::Result<Bytes> marshalChoke(const Box<Choke>& rec) {
  return marshalKind<Choke>("Choke", kChokeTable, rec);
}

errors::Error unmarshalChoke(ByteView data, Choke& rec) {
  return unmarshalKind<Choke>("unmarshalChoke", kChokeTable, data, rec);
}

}  // namespace tc
