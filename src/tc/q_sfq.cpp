/*
 * Converts the sfq record to and from its fixed layout; a null record gives ErrMissingArgument.
 */
#include "tc/q_sfq.h"

namespace tc {

errors::Result<Bytes> marshalSfq(const Box<Sfq>& rec) {
  if (!rec) return errors::Wrap(errors::ErrMissingArgument, "Sfq");
  return marshalStruct(*rec);
}

errors::Error unmarshalSfq(Block data, Sfq& rec) { return unmarshalStruct(data, rec); }

}  // namespace tc
