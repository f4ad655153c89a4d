/*
 * Maps an Fq record to netlink attributes and back through one table. Encoding and decoding hand
 * that table to the shared kind codec, so neither function holds logic for a single option. Adding
 * an option takes a number, a member and a row.
 */
#include "tc/q_fq.h"

#include "tc/kind.h"

namespace tc {

namespace {
// These values travel on the wire as the kernel's attribute types, so they cannot be renumbered or
// reused.
enum : uint16_t {
  TCA_FQ_PLIMIT = 1,
  TCA_FQ_FLOW_PLIMIT = 2,
  TCA_FQ_QUANTUM = 3,
  TCA_FQ_INITIAL_QUANTUM = 4,
  TCA_FQ_RATE_ENABLE = 5,
  TCA_FQ_FLOW_DEFAULT_RATE = 6,
  TCA_FQ_FLOW_MAX_RATE = 7,
  TCA_FQ_BUCKETS_LOG = 8,
  TCA_FQ_FLOW_REFILL_DELAY = 9,
  TCA_FQ_ORPHAN_MASK = 10,
  TCA_FQ_LOW_RATE_THRESHOLD = 11,
  TCA_FQ_CE_THRESHOLD = 12,
  TCA_FQ_TIMER_SLACK = 13,
  TCA_FQ_HORIZON = 14,
  TCA_FQ_HORIZON_DROP = 15,
  TCA_FQ_PRIOMAP = 16,
  TCA_FQ_WEIGHTS = 17,
  TCA_FQ_OFFLOAD_HORIZON = 18,
};

using Row = KindTable<Fq>;
// The member's type decides the payload: HorizonDrop is one byte, PrioMap a fixed 20-byte record.
// Weights goes through Field, not through Nested with marshalList as the ets quanta do, so its
// values share one attribute.
constexpr Attr<Fq> kFqTable[] = {
    Row::Field<&Fq::PLimit>(TCA_FQ_PLIMIT),
    Row::Field<&Fq::FlowPLimit>(TCA_FQ_FLOW_PLIMIT),
    Row::Field<&Fq::Quantum>(TCA_FQ_QUANTUM),
    Row::Field<&Fq::InitQuantum>(TCA_FQ_INITIAL_QUANTUM),
    Row::Field<&Fq::RateEnable>(TCA_FQ_RATE_ENABLE),
    Row::Field<&Fq::FlowDefaultRate>(TCA_FQ_FLOW_DEFAULT_RATE),
    Row::Field<&Fq::FlowMaxRate>(TCA_FQ_FLOW_MAX_RATE),
    Row::Field<&Fq::BucketsLog>(TCA_FQ_BUCKETS_LOG),
    Row::Field<&Fq::FlowRefillDelay>(TCA_FQ_FLOW_REFILL_DELAY),
    Row::Field<&Fq::OrphanMask>(TCA_FQ_ORPHAN_MASK),
    Row::Field<&Fq::LowRateThreshold>(TCA_FQ_LOW_RATE_THRESHOLD),
    Row::Field<&Fq::CEThreshold>(TCA_FQ_CE_THRESHOLD),
    Row::Field<&Fq::TimerSlack>(TCA_FQ_TIMER_SLACK),
    Row::Field<&Fq::Horizon>(TCA_FQ_HORIZON),
    Row::Field<&Fq::HorizonDrop>(TCA_FQ_HORIZON_DROP),
    Row::Field<&Fq::PrioMap>(TCA_FQ_PRIOMAP),
    Row::Field<&Fq::Weights>(TCA_FQ_WEIGHTS),
    Row::Field<&Fq::OffloadHorizon>(TCA_FQ_OFFLOAD_HORIZON),
};
}  // namespace

errors::Result<Bytes> marshalFq(const Box<Fq>& rec) { return marshalKind<Fq>("Fq", kFqTable, rec); }

errors::Error unmarshalFq(Block data, Fq& rec) {
  return unmarshalKind<Fq>("unmarshalFq", kFqTable, data, rec);
}

}  // namespace tc
