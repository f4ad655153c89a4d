/*
 * Converts the single fixed record to and from bytes; encoding an empty box gives
 * ErrMissingArgument.
 */
#include "tc/q_fifo.h"

namespace tc {

errors::Result<Bytes> marshalFifo(const Box<FifoOpt>& rec) {
  if (!rec) return errors::Wrap(errors::ErrMissingArgument, "FifoOpt");
  return marshalStruct(*rec);
}

errors::Error unmarshalFifo(Block data, FifoOpt& rec) { return unmarshalStruct(data, rec); }

}  // namespace tc
