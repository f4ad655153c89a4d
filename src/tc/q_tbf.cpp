/*
 * Turns tbf options into attributes and back through one table. When sending, two hooks compute
 * rate tables from the rates in the parameters; when reading, those tables are not stored, as Tbf
 * has no member for them.
 */
#include "tc/q_tbf.h"

#include "tc/kind.h"

namespace tc {

namespace {

enum : uint16_t {
  TCA_TBF_PARMS = 1,
  TCA_TBF_RTAB = 2,
  TCA_TBF_PTAB = 3,
  TCA_TBF_RATE64 = 4,
  TCA_TBF_PRATE64 = 5,
  TCA_TBF_BURST = 6,
  TCA_TBF_PBURST = 7,
  TCA_TBF_PAD = 8,
};

// The tables ignore the caller's link layer and MPU: link layer 0, MPU 0,
// mtu 2047.
errors::Error encodeRtab(const Tbf& t, uint16_t type, std::vector<tcOption>& out) {
  // A zero rate is no error: the table is left out. Generated for rate 0, its 256 entries would
  // all hold the largest 32-bit value.
  if (t.Parms->Rate.Rate == 0) return {};
  Policy p;
  p.Rate.Rate = t.Parms->Rate.Rate;
  errors::Result<Bytes> table = generateRateTable(p);
  if (!table) return table.error();
  out.push_back(tcOption::ByteSeq(type, std::move(*table)));
  return {};
}

errors::Error encodePtab(const Tbf& t, uint16_t type, std::vector<tcOption>& out) {
  // No peak rate means no peak table, so a plain token bucket sends none.
  if (t.Parms->PeakRate.Rate == 0) return {};
  Policy p;
  p.PeakRate.Rate = t.Parms->PeakRate.Rate;
  errors::Result<Bytes> table = generateRateTable(p);
  if (!table) return table.error();
  out.push_back(tcOption::ByteSeq(type, std::move(*table)));
  return {};
}

using Row = KindTable<Tbf>;
constexpr Attr<Tbf> kTbfTable[] = {
    Row::Hook(TCA_TBF_RTAB, encodeRtab),        Row::Hook(TCA_TBF_PTAB, encodePtab),
    Row::Field<&Tbf::Parms>(TCA_TBF_PARMS),     Row::Field<&Tbf::Rate64>(TCA_TBF_RATE64),
    Row::Field<&Tbf::Prate64>(TCA_TBF_PRATE64), Row::Field<&Tbf::Burst>(TCA_TBF_BURST),
    Row::Field<&Tbf::Pburst>(TCA_TBF_PBURST),   Row::Pad(TCA_TBF_PAD),
};

}  // namespace

errors::Result<Bytes> marshalTbf(const Box<Tbf>& tbf) {
  // Parms must be checked before the table is walked, because encodeRtab and encodePtab
  // dereference it unchecked.
  if (!tbf || !tbf->Parms) return errors::Wrap(errors::ErrMissingArgument, "Tbf");
  return marshalKind<Tbf>("Tbf", kTbfTable, tbf);
}

errors::Error unmarshalTbf(Block data, Tbf& tbf) {
  return decodeTable<Tbf>(kTbfTable, "unmarshalTbf", data, tbf);
}

}  // namespace tc
