/*
 * Passes a Sample record through one attribute table in both directions, with marshalSample and
 * unmarshalSample supplying the table to the shared helpers.
 */
#include "tc/m_sample.h"

namespace tc {

namespace {
enum : uint16_t {
  TCA_SAMPLE_TM = 1,
  TCA_SAMPLE_PARMS = 2,
  TCA_SAMPLE_RATE = 3,
  TCA_SAMPLE_TRUNC_SIZE = 4,
  TCA_SAMPLE_PSAMPLE_GROUP = 5,
  TCA_SAMPLE_PAD = 6,
};

using Row = KindTable<Sample>;
// The sampling settings are attributes of their own and not part of Parms, so each can be left
// unset; no row here demands that Rate be present.
constexpr Attr<Sample> kSampleTable[] = {
    Row::Field<&Sample::Parms>(TCA_SAMPLE_PARMS),
    Row::Field<&Sample::Rate>(TCA_SAMPLE_RATE),
    Row::Field<&Sample::TruncSize>(TCA_SAMPLE_TRUNC_SIZE),
    Row::Field<&Sample::SampleGroup>(TCA_SAMPLE_PSAMPLE_GROUP),
    Row::ReadOnly<&Sample::Tm>(TCA_SAMPLE_TM),
    Row::Pad(TCA_SAMPLE_PAD),
};
}  // namespace

errors::Result<Bytes> marshalSample(const Box<Sample>& rec) {
  return detail::marshalActKind<Sample>("Sample", kSampleTable, rec);
}

errors::Error unmarshalSample(Block data, Sample& rec) {
  return unmarshalKind<Sample>("unmarshalSample", kSampleTable, data, rec);
}

}  // namespace tc
