/*
 * Maps an Ipt record to attributes and back through a single table shared by marshalIpt and
 * unmarshalIpt.
 */
#include "tc/m_ipt.h"

namespace tc {

namespace {

enum : uint16_t {
  TCA_IPT_TABLE = 1,
  TCA_IPT_HOOK = 2,
  TCA_IPT_INDEX = 3,
  TCA_IPT_CNT = 4,
  TCA_IPT_TM = 5,
  TCA_IPT_TARG = 6,
  TCA_IPT_PAD = 7,
};

using Row = KindTable<Ipt>;
// Targ is carried as raw bytes: nothing here looks inside the target record or compares it with
// the Table and Hook beside it.
constexpr Attr<Ipt> kIptTable[] = {
    Row::Field<&Ipt::Table>(TCA_IPT_TABLE), Row::Field<&Ipt::Hook>(TCA_IPT_HOOK),
    Row::Field<&Ipt::Index>(TCA_IPT_INDEX), Row::Field<&Ipt::Cnt>(TCA_IPT_CNT),
    Row::Field<&Ipt::Targ>(TCA_IPT_TARG),   Row::ReadOnly<&Ipt::Tm>(TCA_IPT_TM),
    Row::Pad(TCA_IPT_PAD),
};
}  // namespace

errors::Result<Bytes> marshalIpt(const Box<Ipt>& rec) {
  return detail::marshalActKind<Ipt>("Ipt", kIptTable, rec);
}

errors::Error unmarshalIpt(Block data, Ipt& rec) {
  return unmarshalKind<Ipt>("UnmarshalIpt", kIptTable, data, rec);
}

}  // namespace tc
