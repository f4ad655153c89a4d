/*
 * Converts the one-field skbprio record to and from its fixed layout; a null record gives
 * ErrMissingArgument.
 */
#include "tc/q_skbprio.h"

namespace tc {

errors::Result<Bytes> marshalSkbprio(const Box<Skbprio>& rec) {
  if (!rec) return errors::Wrap(errors::ErrMissingArgument, "Skbprio");
  return marshalStruct(*rec);
}

errors::Error unmarshalSkbprio(Block data, Skbprio& rec) { return unmarshalStruct(data, rec); }

}  // namespace tc
