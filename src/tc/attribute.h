#pragma once
// The codec's attribute blocks: the (length, type, payload) lists that
// follow the traffic-control header and nest inside TCA_OPTIONS, written and
// read with the netlink attribute writer and reader (netlink/attribute.h),
// and what a dump keeps of the parts no decoder reads.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "errors/errors.h"
#include "netlink/attribute.h"
#include "tc/box.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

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

// An attribute block being decoded and the list that keeps the parts no
// decoder reads. A dump passes its object's list down; a block without one
// (a kind's decoder called on its own, the strict reading) refuses them.
// It reads like the byte view it holds, and its sub-views keep the list.
struct Block {
  ByteView Data;
  RawAttrs* Sink = nullptr;

  Block() = default;
  template <class T>
    requires std::convertible_to<const T&, ByteView>
  Block(const T& data, RawAttrs* sink = nullptr) : Data(data), Sink(sink) {}  // NOLINT: a view reads as a block

  operator ByteView() const { return Data; }  // NOLINT
  size_t size() const { return Data.size(); }
  bool empty() const { return Data.empty(); }
  const uint8_t* data() const { return Data.data(); }
  auto begin() const { return Data.begin(); }
  auto end() const { return Data.end(); }
  uint8_t operator[](size_t i) const { return Data[i]; }
  Block subspan(size_t off, size_t n = std::dynamic_extent) const { return {Data.subspan(off, n), Sink}; }
  Block first(size_t n) const { return {Data.first(n), Sink}; }
};

// The attribute reader over a Block: the payloads it hands out keep the
// block's list, so nested decoders keep what they do not read there too.
class AttrReader : public netlink::AttrReader {
 public:
  explicit AttrReader(Block block) : netlink::AttrReader(block.Data), sink_(block.Sink) {}
  Block Payload() const { return {netlink::AttrReader::Payload(), sink_}; }
  RawAttrs* Sink() const { return sink_; }

 private:
  RawAttrs* sink_;
};

// Keeps (decoder, unknownKind, type, payload) in sink and returns success
// when there is one; returns strict (made only then) without one.
template <class MakeStrict>
errors::Error keepRaw(RawAttrs* sink, std::string_view decoder, std::string_view unknownKind, uint16_t type,
                      ByteView payload, MakeStrict&& strict);
void addRaw(RawAttrs& sink, std::string_view decoder, std::string_view unknownKind, uint16_t type,
            ByteView payload);

template <class MakeStrict>
errors::Error keepRaw(RawAttrs* sink, std::string_view decoder, std::string_view unknownKind, uint16_t type,
                      ByteView payload, MakeStrict&& strict) {
  if (sink == nullptr) return strict();
  addRaw(*sink, decoder, unknownKind, type, payload);
  return {};
}

// An attribute number a decoder does not handle: kept in sink when there is
// one (success: the caller reads on), else the error
// "<decoderName>()\t<type>\n\t<payload>".
errors::Error unknownAttribute(RawAttrs* sink, std::string_view decoderName, uint16_t type, ByteView payload);

}  // namespace tc
