/*
 * Encodes and decodes pie options through one table that pairs each attribute number with a member
 * of Pie. Both directions hand that same table to the shared codec, so sending and reading use the
 * same numbers.
 */
#include "tc/q_pie.h"

#include "tc/kind.h"

namespace tc {

namespace {
enum : uint16_t {
  TCA_PIE_TARGET = 1,
  TCA_PIE_LIMIT = 2,
  TCA_PIE_TUPDATE = 3,
  TCA_PIE_ALPHA = 4,
  TCA_PIE_BETA = 5,
  TCA_PIE_ECN = 6,
  TCA_PIE_BYTEMODE = 7,
  TCA_PIE_DQ_RATE_ESTIMATOR = 8,
};

using Row = KindTable<Pie>;
// A new option needs a member in Pie, a number in the enum and a row here.
constexpr Attr<Pie> kPieTable[] = {
    Row::Field<&Pie::Target>(TCA_PIE_TARGET),
    Row::Field<&Pie::Limit>(TCA_PIE_LIMIT),
    Row::Field<&Pie::TUpdate>(TCA_PIE_TUPDATE),
    Row::Field<&Pie::Alpha>(TCA_PIE_ALPHA),
    Row::Field<&Pie::Beta>(TCA_PIE_BETA),
    Row::Field<&Pie::ECN>(TCA_PIE_ECN),
    Row::Field<&Pie::Bytemode>(TCA_PIE_BYTEMODE),
    Row::Field<&Pie::DqRateEstimator>(TCA_PIE_DQ_RATE_ESTIMATOR),
};
}  // namespace

errors::Result<Bytes> marshalPie(const Box<Pie>& rec) { return marshalKind<Pie>("Pie", kPieTable, rec); }

errors::Error unmarshalPie(Block data, Pie& rec) {
  return unmarshalKind<Pie>("extractPieOptions", kPieTable, data, rec);
}

}  // namespace tc
