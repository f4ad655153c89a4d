/*
 * Decodes a class's service curves from attributes and encodes the discipline's own options, which
 * are a bare fixed record without attribute headers.
 */
#include "tc/q_hfsc.h"

#include "tc/kind.h"

namespace tc {

namespace {
enum : uint16_t {
  TCA_HFSC_RSC = 1,
  TCA_HFSC_FSC = 2,
  TCA_HFSC_USC = 3,
};

using Row = KindTable<Hfsc>;
// ReadOnly rows: the curves are taken from the kernel's answers.
constexpr Attr<Hfsc> kHfscTable[] = {
    Row::ReadOnly<&Hfsc::Rsc>(TCA_HFSC_RSC),
    Row::ReadOnly<&Hfsc::Fsc>(TCA_HFSC_FSC),
    Row::ReadOnly<&Hfsc::Usc>(TCA_HFSC_USC),
};
}  // namespace

errors::Error unmarshalHfsc(Block data, Hfsc& rec) {
  return unmarshalKind<Hfsc>("unmarshalHfsc", kHfscTable, data, rec);
}

errors::Result<Bytes> marshalHfscQOpt(const Box<HfscQOpt>& rec) {
  if (!rec) return errors::Wrap(errors::ErrMissingArgument, "HfscQOpt");
  return marshalStruct(*rec);
}

}  // namespace tc
