/*
 * Translates between the Fq record and its attributes. One table pairs types 1 to 18 with members,
 * and both functions hand it to the shared helpers, so encoding and decoding use the same numbers.
 */
#include "tc/q_fq.h"

#include "tc/kind.h"

namespace tc {

namespace {
using Row = KindTable<Fq>;
// Payload width follows the member's type: HorizonDrop is one byte, PrioMap a 20-byte record and
// Weights a run of 32-bit values.
constexpr Attr<Fq> kFqTable[] = {
    Row::Field<&Fq::PLimit>(1),
    Row::Field<&Fq::FlowPLimit>(2),
    Row::Field<&Fq::Quantum>(3),
    Row::Field<&Fq::InitQuantum>(4),
    Row::Field<&Fq::RateEnable>(5),
    Row::Field<&Fq::FlowDefaultRate>(6),
    Row::Field<&Fq::FlowMaxRate>(7),
    Row::Field<&Fq::BucketsLog>(8),
    Row::Field<&Fq::FlowRefillDelay>(9),
    Row::Field<&Fq::OrphanMask>(10),
    Row::Field<&Fq::LowRateThreshold>(11),
    Row::Field<&Fq::CEThreshold>(12),
    Row::Field<&Fq::TimerSlack>(13),
    Row::Field<&Fq::Horizon>(14),
    Row::Field<&Fq::HorizonDrop>(15),
    Row::Field<&Fq::PrioMap>(16),
    Row::Field<&Fq::Weights>(17),
    Row::Field<&Fq::OffloadHorizon>(18),
};
}  // namespace

errors::Result<Bytes> marshalFq(const Box<Fq>& rec) { return marshalKind<Fq>("Fq", kFqTable, rec); }

errors::Error unmarshalFq(ByteView data, Fq& rec) {
  return unmarshalKind<Fq>("unmarshalFq", kFqTable, data, rec);
}

}  // namespace tc
