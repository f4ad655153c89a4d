/*
 * Codes a u32 match directly as its wire record, since U32Match lists its fields in wire order.
 */
#include "tc/ematch_u32.h"

namespace tc {

errors::Result<Bytes> marshalU32Match(const std::optional<U32Match>& rec) {
  if (!rec) return errors::Wrap(errors::ErrMissingArgument, "marshalU32Match");
  return marshalStruct(*rec);
}

errors::Error unmarshalU32Match(Block data, U32Match& rec) { return unmarshalStruct(data, rec); }

}  // namespace tc
