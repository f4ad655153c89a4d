/*
 * Converts choke options to and from netlink attributes, reusing red's parameter structure.
 */
#include "tc/q_choke.h"

#include "tc/kind.h"

namespace tc {

namespace {
// Number 2 has no row here, and MaxP must keep 3 to match the kernel's numbering.
enum : uint16_t {
  TCA_CHOKE_PARMS = 1,
  TCA_CHOKE_MAX_P = 3,
};

using Row = KindTable<Choke>;
constexpr Attr<Choke> kChokeTable[] = {
    Row::Field<&Choke::Parms>(TCA_CHOKE_PARMS),
    Row::Field<&Choke::MaxP>(TCA_CHOKE_MAX_P),
};
}  // namespace

errors::Result<Bytes> marshalChoke(const Box<Choke>& rec) {
  return marshalKind<Choke>("Choke", kChokeTable, rec);
}

errors::Error unmarshalChoke(Block data, Choke& rec) {
  return unmarshalKind<Choke>("unmarshalChoke", kChokeTable, data, rec);
}

}  // namespace tc
