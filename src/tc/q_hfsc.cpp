/*
 * Decodes hfsc class curves and encodes the discipline's own options, two separate records with
 * one direction each.
 */
#include "tc/q_hfsc.h"

#include "tc/kind.h"

namespace tc {

namespace {
using Row = KindTable<Hfsc>;
// The rows are ReadOnly because this table serves decoding alone.
constexpr Attr<Hfsc> kHfscTable[] = {
    Row::ReadOnly<&Hfsc::Rsc>(1),
    Row::ReadOnly<&Hfsc::Fsc>(2),
    Row::ReadOnly<&Hfsc::Usc>(3),
};
}  // namespace

errors::Error unmarshalHfsc(ByteView data, Hfsc& rec) {
  return unmarshalKind<Hfsc>("unmarshalHfsc", kHfscTable, data, rec);
}

errors::Result<Bytes> marshalHfscQOpt(const Box<HfscQOpt>& rec) {
  if (!rec) return errors::Wrap(errors::ErrMissingArgument, "HfscQOpt");
  return marshalStruct(*rec);
}

}  // namespace tc
