#include "tc/q_htb.h"

#include "tc/kind.h"

namespace tc {

namespace {
// No rate tables are generated: the kernel computes its own from Parms.
using Row = KindTable<Htb>;
constexpr Attr<Htb> kHtbTable[] = {
    Row::Field<&Htb::Parms>(1),      Row::Field<&Htb::Init>(2),
    Row::ReadOnly<&Htb::Ctab>(3),    Row::ReadOnly<&Htb::Rtab>(4),
    Row::Field<&Htb::DirectQlen>(5), Row::Field<&Htb::Rate64>(6),
    Row::Field<&Htb::Ceil64>(7),     Row::Pad(8),
    Row::Field<&Htb::Offload>(9),
};
}  // namespace

errors::Result<Bytes> marshalHtb(const Box<Htb>& rec) { return marshalKind<Htb>("Htb", kHtbTable, rec); }

errors::Error unmarshalHtb(ByteView data, Htb& rec) {
  return unmarshalKind<Htb>("unmarshalHtb", kHtbTable, data, rec);
}

}  // namespace tc
