/*
 * Stores attributes that no decoder reads as records owning a copy of their bytes, or turns them
 * into an error when the caller supplies no list.
 */
#include "tc/attribute.h"

#include <fmt/format.h>

namespace tc {

void addRaw(RawAttrs& sink, std::string_view decoder, std::string_view unknownKind, uint16_t type,
            ByteView payload) {
  // The list is allocated with its first record, so an empty Box means that nothing was kept.
  if (!sink) sink.emplace();
  sink->push_back(
      RawAttr{std::string(decoder), std::string(unknownKind), type, HexBytes{Bytes(payload.begin(), payload.end())}});
}

errors::Error unknownAttribute(RawAttrs* sink, std::string_view decoderName, uint16_t type, ByteView payload) {
  return keepRaw(sink, decoderName, "", type, payload, [&] {
    return errors::Errorf("{}()\t{}\n\t{}", decoderName, type, formatPayload(payload));
  });
}

}  // namespace tc
