/*
 * Maps an Hhf record to netlink attributes and back; both directions give the same table to the
 * shared kind codec.
 */
#include "tc/q_hhf.h"

#include "tc/kind.h"

namespace tc {

namespace {
// The kernel's attribute types; the values are part of its interface and must not change.
enum : uint16_t {
  TCA_HHF_BACKLOG_LIMIT = 1,
  TCA_HHF_QUANTUM = 2,
  TCA_HHF_HH_FLOWS_LIMIT = 3,
  TCA_HHF_RESET_TIMEOUT = 4,
  TCA_HHF_ADMIT_BYTES = 5,
  TCA_HHF_EVICT_TIMEOUT = 6,
  TCA_HHF_NON_HH_WEIGHT = 7,
};

using Row = KindTable<Hhf>;
// Each row binds a 32-bit member, so each payload is four bytes.
constexpr Attr<Hhf> kHhfTable[] = {
    Row::Field<&Hhf::BacklogLimit>(TCA_HHF_BACKLOG_LIMIT),
    Row::Field<&Hhf::Quantum>(TCA_HHF_QUANTUM),
    Row::Field<&Hhf::HHFlowsLimit>(TCA_HHF_HH_FLOWS_LIMIT),
    Row::Field<&Hhf::ResetTimeout>(TCA_HHF_RESET_TIMEOUT),
    Row::Field<&Hhf::AdmitBytes>(TCA_HHF_ADMIT_BYTES),
    Row::Field<&Hhf::EVICTTimeout>(TCA_HHF_EVICT_TIMEOUT),
    Row::Field<&Hhf::NonHHWeight>(TCA_HHF_NON_HH_WEIGHT),
};
}  // namespace

errors::Result<Bytes> marshalHhf(const Box<Hhf>& rec) { return marshalKind<Hhf>("Hhf", kHhfTable, rec); }

errors::Error unmarshalHhf(Block data, Hhf& rec) {
  return unmarshalKind<Hhf>("unmarshalHhf", kHhfTable, data, rec);
}

}  // namespace tc
