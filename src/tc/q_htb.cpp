/*
 * Maps an Htb record, for the discipline or a class, to netlink attributes and back through one
 * table.
 */
#include "tc/q_htb.h"

#include "tc/kind.h"

namespace tc {

namespace {
enum : uint16_t {
  TCA_HTB_PARMS = 1,
  TCA_HTB_INIT = 2,
  TCA_HTB_CTAB = 3,
  TCA_HTB_RTAB = 4,
  TCA_HTB_DIRECT_QLEN = 5,
  // Carries rates too large for the 32-bit field in Parms: 40 Gbit/s is 5,000,000,000 bytes per
  // second, above 4,294,967,295.
  TCA_HTB_RATE64 = 6,
  TCA_HTB_CEIL64 = 7,
  // Filler the kernel uses to align 64-bit values; no member holds it.
  TCA_HTB_PAD = 8,
  TCA_HTB_OFFLOAD = 9,
};

// No rate tables are generated: the kernel computes its own from Parms.
using Row = KindTable<Htb>;
constexpr Attr<Htb> kHtbTable[] = {
    Row::Field<&Htb::Parms>(TCA_HTB_PARMS),
    Row::Field<&Htb::Init>(TCA_HTB_INIT),
    Row::ReadOnly<&Htb::Ctab>(TCA_HTB_CTAB),
    Row::ReadOnly<&Htb::Rtab>(TCA_HTB_RTAB),
    Row::Field<&Htb::DirectQlen>(TCA_HTB_DIRECT_QLEN),
    Row::Field<&Htb::Rate64>(TCA_HTB_RATE64),
    Row::Field<&Htb::Ceil64>(TCA_HTB_CEIL64),
    Row::Pad(TCA_HTB_PAD),
    Row::Field<&Htb::Offload>(TCA_HTB_OFFLOAD),
};
}  // namespace

errors::Result<Bytes> marshalHtb(const Box<Htb>& rec) { return marshalKind<Htb>("Htb", kHtbTable, rec); }

errors::Error unmarshalHtb(Block data, Htb& rec) {
  return unmarshalKind<Htb>("unmarshalHtb", kHtbTable, data, rec);
}

}  // namespace tc
