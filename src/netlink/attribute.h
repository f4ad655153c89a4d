#pragma once
// Attribute blocks: the (length, type, payload) lists that follow a
// message's fixed record and nest inside one another. The writer builds a
// block from an Option list; the reader walks one and owns every bounds and
// length check, so no caller ever indexes raw bytes.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "errors/errors.h"
#include "netlink/wire.h"

namespace netlink {

// How a Option's Data is written.
enum valueType : int {
  vtUint8 = 0,
  vtUint16 = 1,
  vtUint32 = 2,
  vtUint64 = 3,
  vtString = 4,  // the bytes and one zero byte
  vtBytes = 5,   // the bytes as they are
  vtFlag = 6,    // empty payload
  vtInt8 = 7,
  vtInt16 = 8,
  vtInt32 = 9,
  vtInt64 = 10,
  vtUint16Be = 11,  // network byte order
  vtUint32Be = 12,
  vtInt16Be = 13,
};

using OptionData = std::variant<std::monostate, uint8_t, uint16_t, uint32_t, uint64_t, int8_t, int16_t,
                                int32_t, int64_t, std::string, Bytes>;

// One entry of an attribute block to be written.
struct Option {
  int Interpretation = vtFlag;
  uint16_t Type = 0;
  OptionData Data;

  static Option Uint8(uint16_t t, uint8_t v) { return {vtUint8, t, v}; }
  static Option Uint16(uint16_t t, uint16_t v) { return {vtUint16, t, v}; }
  static Option Uint32(uint16_t t, uint32_t v) { return {vtUint32, t, v}; }
  static Option Uint64(uint16_t t, uint64_t v) { return {vtUint64, t, v}; }
  static Option Int8(uint16_t t, int8_t v) { return {vtInt8, t, v}; }
  static Option Int16(uint16_t t, int16_t v) { return {vtInt16, t, v}; }
  static Option Int32(uint16_t t, int32_t v) { return {vtInt32, t, v}; }
  static Option Int64(uint16_t t, int64_t v) { return {vtInt64, t, v}; }
  static Option Uint16Be(uint16_t t, uint16_t v) { return {vtUint16Be, t, v}; }
  static Option Uint32Be(uint16_t t, uint32_t v) { return {vtUint32Be, t, v}; }
  static Option Int16Be(uint16_t t, int16_t v) { return {vtInt16Be, t, v}; }
  static Option String(uint16_t t, std::string v) { return {vtString, t, std::move(v)}; }
  static Option ByteSeq(uint16_t t, Bytes v) { return {vtBytes, t, std::move(v)}; }
  static Option Flag(uint16_t t) { return {vtFlag, t, std::monostate{}}; }
};

// The largest payload of one attribute: 65,535 less the 4-byte header.
inline constexpr size_t kMaxAttrPayload = 65531;

// Serialises the list: per entry a 4-byte header (length, type) and the
// payload zero-padded to a multiple of 4. An empty list is an empty block.
errors::Result<Bytes> marshalAttributes(const std::vector<Option>& options);

// Walks an attribute block.
//
//   AttrReader ar(block);
//   while (ar.Next()) {
//     switch (ar.Type()) { case 1: x = ar.Uint32(); break; ... }
//   }
//   err = errors::Join(collected, ar.Err());
//
// Next() stops at the end or at a malformed header (an error). Numbers are
// read only from payloads of exactly their width; any other length reads 0
// and is kept as the reader's error. Only the first error is kept.
class AttrReader {
 public:
  explicit AttrReader(ByteView block) : block_(block) {}

  // The next attribute; false at the end of the block and at a malformed
  // attribute (Err tells). Inline: a dump walks millions of them.
  bool Next() {
    size_t left = block_.size() - off_;
    if (left >= 4) {
      auto len = static_cast<uint16_t>(block_[off_] | (block_[off_ + 1] << 8));
      if (len >= 4 && len <= left) {
        type_ = static_cast<uint16_t>(block_[off_ + 2] | (block_[off_ + 3] << 8));
        payload_ = block_.subspan(off_ + 4, len - 4);
        size_t next = off_ + ((static_cast<size_t>(len) + 3) & ~size_t{3});
        off_ = next > block_.size() ? block_.size() : next;
        return true;
      }
    }
    return endOrMalformed();
  }
  // The type with the nested (0x8000) and byte-order (0x4000) flags masked off.
  uint16_t Type() const { return static_cast<uint16_t>(type_ & 0x3FFF); }
  uint16_t RawType() const { return type_; }
  ByteView Payload() const { return payload_; }

  uint8_t Uint8() { return num<uint8_t>(); }
  uint16_t Uint16() { return num<uint16_t>(); }
  uint32_t Uint32() { return num<uint32_t>(); }
  uint64_t Uint64() { return num<uint64_t>(); }
  int8_t Int8() { return num<int8_t>(); }
  int16_t Int16() { return num<int16_t>(); }
  int32_t Int32() { return num<int32_t>(); }
  int64_t Int64() { return num<int64_t>(); }
  uint16_t Uint16Be();
  uint32_t Uint32Be();
  int16_t Int16Be() { return static_cast<int16_t>(Uint16Be()); }
  // The payload without its trailing zero bytes.
  std::string String() const;
  Bytes Copy() const { return Bytes(payload_.begin(), payload_.end()); }

  // The first error met: a malformed block or a number of the wrong width.
  const errors::Error& Err() const { return err_; }
  // Records an error of the caller's own reading; the first one is kept.
  void Fail(errors::Error e) {
    if (!err_) err_ = std::move(e);
  }

 private:
  bool width(size_t n);
  template <class T>
  T num() {
    T v{};
    if (!width(sizeof(T))) return v;
    ByteReader r(payload_);
    r.get(v);
    return v;
  }

  bool endOrMalformed();

  ByteView block_;
  size_t off_ = 0;
  uint16_t type_ = 0;
  ByteView payload_;
  errors::Error err_;
};

}  // namespace netlink
