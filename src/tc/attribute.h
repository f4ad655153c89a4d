#pragma once
// The codec's attribute blocks: the (length, type, payload) lists that
// follow the traffic-control header and nest inside TCA_OPTIONS, written and
// read with the netlink attribute writer and reader (netlink/attribute.h),
// and what a dump keeps of the parts no decoder reads.

#include <cstdint>
#include <string>
#include <vector>

#include "errors/errors.h"
#include "netlink/attribute.h"
#include "tc/box.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

using netlink::AttrReader;
using netlink::kMaxAttrPayload;
using netlink::marshalAttributes;
using netlink::OptionData;
using netlink::valueType;
using enum netlink::valueType;
// One entry of an attribute block to be written.
using tcOption = netlink::Option;

// Bytes that the dumps print as one hex text ("0a00ff").
struct HexBytes {
  Bytes Data;
  friend bool operator==(const HexBytes&, const HexBytes&) = default;
};

// A part of a reply that no decoder of the codec reads, kept as the kernel
// sent it: an attribute number a kind's decoder does not handle, or the
// whole options, statistics or match payload of a kind the codec does not
// know (UnknownKind names it).
struct RawAttr {
  std::string Decoder;      // where it was met: "unmarshalRed", "extractTCAOptions"
  std::string UnknownKind;  // empty when the kind is known
  uint16_t Type = 0;        // attribute number, flags masked off
  HexBytes Payload;
  TC_MEMBERS(Decoder, UnknownKind, Type, Payload)
  friend bool operator==(const RawAttr&, const RawAttr&) = default;
};
using RawAttrs = Box<std::vector<RawAttr>>;

// While a RawScope is open on this thread, the parts no decoder reads are
// kept in its list and the decoding goes on; without one (a kind's decoder
// called on its own, the strict reading) they are refused. A dump opens one
// per object; the decoders below it keep their plain signatures.
class RawScope {
 public:
  explicit RawScope(RawAttrs& sink);
  ~RawScope();
  RawScope(const RawScope&) = delete;
  RawScope& operator=(const RawScope&) = delete;

 private:
  RawAttrs* previous_;
};

// Keeps (decoder, unknownKind, type, payload) and returns success inside a
// RawScope; returns strict (made only then) outside one.
template <class MakeStrict>
errors::Error keepRaw(std::string_view decoder, std::string_view unknownKind, uint16_t type, ByteView payload,
                      MakeStrict&& strict);
bool keepingRaw();
void addRaw(std::string_view decoder, std::string_view unknownKind, uint16_t type, ByteView payload);

template <class MakeStrict>
errors::Error keepRaw(std::string_view decoder, std::string_view unknownKind, uint16_t type, ByteView payload,
                      MakeStrict&& strict) {
  if (!keepingRaw()) return strict();
  addRaw(decoder, unknownKind, type, payload);
  return {};
}

// An attribute number a decoder does not handle: kept raw inside a
// RawScope (success: the caller reads on), else the error
// "<decoderName>()\t<type>\n\t<payload>".
errors::Error unknownAttribute(std::string_view decoderName, uint16_t type, ByteView payload);

}  // namespace tc
