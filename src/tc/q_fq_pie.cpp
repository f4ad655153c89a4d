/*
 * Maps an FqPie record to netlink attributes and back. Both functions pass one shared table to the
 * generic kind codec, which reaches the members through the pointers in its rows.
 */
#include "tc/q_fq_pie.h"

#include "tc/kind.h"

namespace tc {

namespace {

// The kernel's attribute types, which must keep these values.
enum : uint16_t {
  TCA_FQ_PIE_LIMIT = 1,
  TCA_FQ_PIE_FLOWS = 2,
  TCA_FQ_PIE_TARGET = 3,
  TCA_FQ_PIE_TUPDATE = 4,
  TCA_FQ_PIE_ALPHA = 5,
  TCA_FQ_PIE_BETA = 6,
  TCA_FQ_PIE_QUANTUM = 7,
  TCA_FQ_PIE_MEMORY_LIMIT = 8,
  TCA_FQ_PIE_ECN_PROB = 9,
  TCA_FQ_PIE_ECN = 10,
  TCA_FQ_PIE_BYPASS = 11,
  TCA_FQ_PIE_DQ_RATE_ESTIMATOR = 12,
};

using Row = KindTable<FqPie>;
// Every row is a plain 32-bit value, the on/off switches included, so Ecn and Bypass take four
// payload bytes and not one.
constexpr Attr<FqPie> kFqPieTable[] = {
    Row::Field<&FqPie::Limit>(TCA_FQ_PIE_LIMIT),
    Row::Field<&FqPie::Flows>(TCA_FQ_PIE_FLOWS),
    Row::Field<&FqPie::Target>(TCA_FQ_PIE_TARGET),
    Row::Field<&FqPie::Tupdate>(TCA_FQ_PIE_TUPDATE),
    Row::Field<&FqPie::Alpha>(TCA_FQ_PIE_ALPHA),
    Row::Field<&FqPie::Beta>(TCA_FQ_PIE_BETA),
    Row::Field<&FqPie::Quantum>(TCA_FQ_PIE_QUANTUM),
    Row::Field<&FqPie::MemoryLimit>(TCA_FQ_PIE_MEMORY_LIMIT),
    Row::Field<&FqPie::EcnProb>(TCA_FQ_PIE_ECN_PROB),
    Row::Field<&FqPie::Ecn>(TCA_FQ_PIE_ECN),
    Row::Field<&FqPie::Bypass>(TCA_FQ_PIE_BYPASS),
    Row::Field<&FqPie::DqRateEstimator>(TCA_FQ_PIE_DQ_RATE_ESTIMATOR),
};

}  // namespace

errors::Result<Bytes> marshalFqPie(const Box<FqPie>& rec) {
  return marshalKind<FqPie>("FqPie", kFqPieTable, rec);
}

errors::Error unmarshalFqPie(Block data, FqPie& rec) {
  return unmarshalKind<FqPie>("unmarshalFqPie", kFqPieTable, data, rec);
}

}  // namespace tc
