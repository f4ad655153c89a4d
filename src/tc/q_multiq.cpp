/*
 * Converts the single fixed record to and from bytes; encoding an empty box gives
 * ErrMissingArgument.
 */
#include "tc/q_multiq.h"

namespace tc {

errors::Result<Bytes> marshalMultiq(const Box<Multiq>& rec) {
  if (!rec) return errors::Wrap(errors::ErrMissingArgument, "Multiq");
  return marshalStruct(*rec);
}

errors::Error unmarshalMultiq(Block data, Multiq& rec) { return unmarshalStruct(data, rec); }

}  // namespace tc
