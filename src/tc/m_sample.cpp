/*
 * Maps Sample to attribute bytes and back through a shared table.
 */
#include "tc/m_sample.h"

namespace tc {

namespace {
using Row = KindTable<Sample>;
// Tm is marked ReadOnly because the timestamps come from the kernel and are not something a caller
// sets.
constexpr Attr<Sample> kSampleTable[] = {
    Row::Field<&Sample::Parms>(2),       Row::Field<&Sample::Rate>(3),  Row::Field<&Sample::TruncSize>(4),
    Row::Field<&Sample::SampleGroup>(5), Row::ReadOnly<&Sample::Tm>(1), Row::Pad(6),
};
}  // namespace

errors::Result<Bytes> marshalSample(const Box<Sample>& rec) {
  return detail::marshalActKind<Sample>("Sample", kSampleTable, rec);
}

errors::Error unmarshalSample(ByteView data, Sample& rec) {
  return unmarshalKind<Sample>("unmarshalSample", kSampleTable, data, rec);
}

}  // namespace tc
