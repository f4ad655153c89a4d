#include "tc/q_tbf.h"

#include "tc/kind.h"

namespace tc {

namespace {

enum : uint16_t {
  kTbfParms = 1,
  kTbfRtab = 2,
  kTbfPtab = 3,
  kTbfRate64 = 4,
  kTbfPrate64 = 5,
  kTbfBurst = 6,
  kTbfPburst = 7,
  kTbfPad = 8,
};

// The tables ignore the caller's link layer and MPU: link layer 0, MPU 0,
// mtu 2047.
errors::Error encodeRtab(const Tbf& t, uint16_t type, std::vector<tcOption>& out) {
  if (t.Parms->Rate.Rate == 0) return {};
  Policy p;
  p.Rate.Rate = t.Parms->Rate.Rate;
  errors::Result<Bytes> table = generateRateTable(p);
  if (!table) return table.error();
  out.push_back(tcOption::ByteSeq(type, std::move(*table)));
  return {};
}

errors::Error encodePtab(const Tbf& t, uint16_t type, std::vector<tcOption>& out) {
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
    Row::Hook(kTbfRtab, encodeRtab),      Row::Hook(kTbfPtab, encodePtab),
    Row::Field<&Tbf::Parms>(kTbfParms),   Row::Field<&Tbf::Rate64>(kTbfRate64),
    Row::Field<&Tbf::Prate64>(kTbfPrate64), Row::Field<&Tbf::Burst>(kTbfBurst),
    Row::Field<&Tbf::Pburst>(kTbfPburst), Row::Pad(kTbfPad),
};

}  // namespace

errors::Result<Bytes> marshalTbf(const Box<Tbf>& tbf) {
  if (!tbf || !tbf->Parms) return errors::Wrap(errors::ErrMissingArgument, "Tbf");
  return marshalKind<Tbf>("Tbf", kTbfTable, tbf);
}

errors::Error unmarshalTbf(ByteView data, Tbf& tbf) {
  return decodeTable<Tbf>(kTbfTable, "unmarshalTbf", data, tbf);
}

}  // namespace tc
