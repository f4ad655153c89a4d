/*
 * Converts the prio record to and from its fixed layout; a null record gives ErrMissingArgument.
 */
#include "tc/q_prio.h"

namespace tc {

errors::Result<Bytes> marshalPrio(const Box<Prio>& rec) {
  if (!rec) return errors::Wrap(errors::ErrMissingArgument, "Prio");
  return marshalStruct(*rec);
}

errors::Error unmarshalPrio(Block data, Prio& rec) { return unmarshalStruct(data, rec); }

}  // namespace tc
