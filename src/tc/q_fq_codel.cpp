/*
 * Maps an FqCodel record to netlink attributes and back. The table is the only place that ties a
 * number to a member, and both functions pass it to the shared kind codec, so the two directions
 * cannot disagree about a number.
 */
#include "tc/q_fq_codel.h"

#include "tc/kind.h"

namespace tc {

namespace {
// The kernel's attribute types, fixed by its interface; new ones may only be added.
enum : uint16_t {
  TCA_FQ_CODEL_TARGET = 1,
  TCA_FQ_CODEL_LIMIT = 2,
  TCA_FQ_CODEL_INTERVAL = 3,
  TCA_FQ_CODEL_ECN = 4,
  TCA_FQ_CODEL_FLOWS = 5,
  TCA_FQ_CODEL_QUANTUM = 6,
  TCA_FQ_CODEL_CE_THRESHOLD = 7,
  TCA_FQ_CODEL_DROP_BATCH_SIZE = 8,
  TCA_FQ_CODEL_MEMORY_LIMIT = 9,
  TCA_FQ_CODEL_CE_THRESHOLD_SELECTOR = 10,
  TCA_FQ_CODEL_CE_THRESHOLD_MASK = 11,
};

using Row = KindTable<FqCodel>;
// The last two rows bind one-byte members, the others four-byte ones. Changing a member's type in
// the record also changes the payload size sent here.
constexpr Attr<FqCodel> kFqCodelTable[] = {
    Row::Field<&FqCodel::Target>(TCA_FQ_CODEL_TARGET),
    Row::Field<&FqCodel::Limit>(TCA_FQ_CODEL_LIMIT),
    Row::Field<&FqCodel::Interval>(TCA_FQ_CODEL_INTERVAL),
    Row::Field<&FqCodel::ECN>(TCA_FQ_CODEL_ECN),
    Row::Field<&FqCodel::Flows>(TCA_FQ_CODEL_FLOWS),
    Row::Field<&FqCodel::Quantum>(TCA_FQ_CODEL_QUANTUM),
    Row::Field<&FqCodel::CEThreshold>(TCA_FQ_CODEL_CE_THRESHOLD),
    Row::Field<&FqCodel::DropBatchSize>(TCA_FQ_CODEL_DROP_BATCH_SIZE),
    Row::Field<&FqCodel::MemoryLimit>(TCA_FQ_CODEL_MEMORY_LIMIT),
    Row::Field<&FqCodel::CeThresholdSelector>(TCA_FQ_CODEL_CE_THRESHOLD_SELECTOR),
    Row::Field<&FqCodel::CeThresholdMask>(TCA_FQ_CODEL_CE_THRESHOLD_MASK),
};
}  // namespace

errors::Result<Bytes> marshalFqCodel(const Box<FqCodel>& rec) {
  return marshalKind<FqCodel>("FqCodel", kFqCodelTable, rec);
}

errors::Error unmarshalFqCodel(Block data, FqCodel& rec) {
  return unmarshalKind<FqCodel>("unmarshalFqCodel", kFqCodelTable, data, rec);
}

}  // namespace tc
