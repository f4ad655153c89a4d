#include "tc/attribute.h"

#include <fmt/format.h>

#include <utility>

namespace tc {

namespace {

// The list of the RawScope open on this thread, if any. A Tc is used by one
// thread at a time, and its decoding never leaves that thread.
thread_local RawAttrs* tRawSink = nullptr;

}  // namespace

RawScope::RawScope(RawAttrs& sink) : previous_(std::exchange(tRawSink, &sink)) {}
RawScope::~RawScope() { tRawSink = previous_; }

bool keepingRaw() { return tRawSink != nullptr; }

void addRaw(std::string_view decoder, std::string_view unknownKind, uint16_t type, ByteView payload) {
  if (tRawSink == nullptr) return;
  if (!*tRawSink) tRawSink->emplace();
  (*tRawSink)->push_back(RawAttr{std::string(decoder), std::string(unknownKind), type,
                                 HexBytes{Bytes(payload.begin(), payload.end())}});
}

errors::Error unknownAttribute(std::string_view decoderName, uint16_t type, ByteView payload) {
  return keepRaw(decoderName, "", type, payload, [&] {
    return errors::Errorf("{}()\t{}\n\t{}", decoderName, type, formatPayload(payload));
  });
}

}  // namespace tc
