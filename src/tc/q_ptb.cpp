/*
 * Turns ptb options into attributes and back. Encoding first checks that the parameters are
 * present and that rate and ceiling fit together, then walks the attribute table, whose hooks also
 * compute two rate tables from the parameters. Decoding walks the same table but takes no rate
 * tables back.
 */
#include "tc/q_ptb.h"

#include "logger/logger.h"
#include "tc/kind.h"

namespace tc {

namespace {

// These are wire numbers with gaps at 3 and 5, so the explicit values must stay as they are.
enum : uint16_t {
  TCA_PTB_PARMS = 1,
  TCA_PTB_RTAB = 2,
  TCA_PTB_RATE64 = 4,
  TCA_PTB_BURST = 6,
  TCA_PTB_PBURST = 7,
  TCA_PTB_CTAB = 8,
  TCA_PTB_CEIL64 = 9,
  TCA_PTB_PAD = 10,
};

errors::Error encodeParms(const Ptb& p, uint16_t type, std::vector<tcOption>& out) {
  errors::Result<Bytes> b = marshalStruct(*p.Parms);
  if (!b) {
    logger::Errorf("marshal ptb struct failed, err:{}", b.error());
    return b.error();
  }
  out.push_back(tcOption::ByteSeq(type, std::move(*b)));
  return {};
}

// The tables are built from the 32-bit rate fields only, with the default
// mtu, link layer and MPU.
errors::Error appendTable(uint32_t rate, uint16_t type, std::vector<tcOption>& out) {
  Policy policy;
  policy.Rate.Rate = rate;
  errors::Result<Bytes> table = generateRateTable(policy);
  if (!table) return table.error();
  out.push_back(tcOption::ByteSeq(type, std::move(*table)));
  return {};
}

// Dereferences Parms unchecked; marshalPtb has already refused a Ptb without it.
errors::Error encodeRtab(const Ptb& p, uint16_t type, std::vector<tcOption>& out) {
  return appendTable(p.Parms->Rate.Rate, type, out);
}

// The ceiling goes in as the policy's main rate, the one rate appendTable fills.
errors::Error encodeCtab(const Ptb& p, uint16_t type, std::vector<tcOption>& out) {
  return appendTable(p.Parms->Ceil.Rate, type, out);
}

using Row = KindTable<Ptb>;
// The RTAB and CTAB rows have an encoder and no decoder: Ptb has no member for a table, which
// follows from the rates in Parms.
constexpr Attr<Ptb> kPtbTable[] = {
    Row::Hook(TCA_PTB_PARMS, encodeParms,
              [](AttrReader& ar, Ptb& p) {
                PtbQopt q;
                errors::Error err = unmarshalStruct(ar.Payload(), q);
                p.Parms = q;
                return err;
              }),
    Row::Field<&Ptb::Burst>(TCA_PTB_BURST),
    Row::Field<&Ptb::Rate64>(TCA_PTB_RATE64),
    Row::Hook(TCA_PTB_RTAB, encodeRtab),
    Row::Field<&Ptb::Ceil64>(TCA_PTB_CEIL64),
    Row::Hook(TCA_PTB_CTAB, encodeCtab),
    Row::ReadOnly<&Ptb::Pburst>(TCA_PTB_PBURST),
    Row::Pad(TCA_PTB_PAD),
};

}  // namespace

errors::Result<Bytes> marshalPtb(const Box<Ptb>& ptb) {
  if (!ptb || !ptb->Parms) return errors::Wrap(errors::ErrMissingArgument, "Ptb");
  bool hasRate = ptb->Rate64.has_value() || ptb->Parms->Rate.Rate != 0;
  bool hasCeil = ptb->Ceil64.has_value() || ptb->Parms->Ceil.Rate != 0;
  if (!hasRate || !hasCeil) return errors::Wrap(errors::ErrInvalidArgument, "Ptb");
  // The 64-bit value wins over the 32-bit one. With Rate64 at 5000000000 and only a 32-bit ceiling
  // of 4000000000, the ceiling is below the rate and the call fails; equal values pass.
  uint64_t rate = ptb->Rate64.value_or(ptb->Parms->Rate.Rate);
  uint64_t ceil = ptb->Ceil64.value_or(ptb->Parms->Ceil.Rate);
  if (ceil < rate) return errors::Wrap(errors::ErrInvalidArgument, "Ptb");

  std::vector<tcOption> opts;
  // Six rows can be sent: the parameters, burst, two 64-bit rates and two tables.
  opts.reserve(6);
  if (errors::Error e = encodeTable<Ptb>(kPtbTable, *ptb, opts)) return errors::Wrap(std::move(e), "Ptb");
  return marshalAttributes(opts);
}

errors::Error unmarshalPtb(Block data, Ptb& ptb) {
  return decodeTable<Ptb>(kPtbTable, "unmarshalPtb", data, ptb);
}

}  // namespace tc
