/*
 * Encodes the fixed record, refusing a null box before dereferencing it.
 */
#include "tc/q_plug.h"

namespace tc {

errors::Result<Bytes> marshalPlug(const Box<Plug>& rec) {
  if (!rec) return errors::Wrap(errors::ErrMissingArgument, "Plug");
  return marshalStruct(*rec);
}

}  // namespace tc
