/*
 * Converts the single drr option, the quantum, to and from its netlink attribute, through the same
 * table scheme as the larger disciplines.
 */
#include "tc/q_drr.h"

#include "tc/kind.h"

namespace tc {

namespace {
enum : uint16_t {
  TCA_DRR_QUANTUM = 1,
};

using Row = KindTable<Drr>;
constexpr Attr<Drr> kDrrTable[] = {
    Row::Field<&Drr::Quantum>(TCA_DRR_QUANTUM),
};
}  // namespace

errors::Result<Bytes> marshalDrr(const Box<Drr>& rec) { return marshalKind<Drr>("Drr", kDrrTable, rec); }

errors::Error unmarshalDrr(Block data, Drr& rec) {
  return unmarshalKind<Drr>("UnmarshalDrr", kDrrTable, data, rec);
}

}  // namespace tc
