#pragma once
// Fixed wire records of netlink messages: written and read field by field,
// little-endian, packed, in declaration order. A record lists its fields
// once with NL_FIELDS(...); marshalStruct/unmarshalStruct then serve both
// directions.
//
//   struct RateSpec {
//     uint8_t CellLog = 0;
//     ...
//     NL_FIELDS(CellLog, Linklayer, Overhead, CellAlign, Mpu, Rate)
//   };
//
// Fields may be integers, enums, std::array of fields, or other records.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "errors/errors.h"

namespace netlink {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// A record ran out of bytes: none at all, or some but not enough.
extern const errors::Error ErrEndOfData;            // "end of data"
extern const errors::Error ErrUnexpectedEndOfData;  // "unexpected end of data"

// "[1 0 0 0]": a payload as error texts show it.
std::string formatPayload(ByteView data);

#define NL_FIELDS(...)                                                 \
  /* "A, B, C": the field names, for dumps */                          \
  static constexpr const char* tcFieldNames() { return #__VA_ARGS__; } \
  template <class V>                                                   \
  void visitFields(V& v) {                                             \
    v(__VA_ARGS__);                                                    \
  }                                                                    \
  template <class V>                                                   \
  constexpr void visitFields(V& v) const {                             \
    v(__VA_ARGS__);                                                    \
  }

namespace detail {

template <class T>
struct isStdArray : std::false_type {};
template <class T, size_t N>
struct isStdArray<std::array<T, N>> : std::true_type {};

struct SizeCounter;

}  // namespace detail

template <class T>
concept WireRecord = requires(const T& t, detail::SizeCounter& v) {
  t.visitFields(v);
};

namespace detail {

struct SizeCounter {
  size_t n = 0;
  template <class T>
  constexpr void add(const T& v) {
    if constexpr (std::is_enum_v<T> || std::is_integral_v<T>) {
      n += sizeof(T);
    } else if constexpr (isStdArray<T>::value) {
      for (const auto& e : v) add(e);
    } else {
      static_assert(WireRecord<T>, "not a wire field");
      v.visitFields(*this);
    }
  }
  template <class... A>
  constexpr void operator()(const A&... a) {
    (add(a), ...);
  }
};

}  // namespace detail

// The wire size of a record: the sum of its field widths.
template <WireRecord T>
constexpr size_t wireSize() {
  detail::SizeCounter c;
  const T t{};
  t.visitFields(c);
  return c.n;
}

// Stores v little-endian at p, which has room for it: for fixed-size
// pieces written in place, where a growing vector would cost too much.
template <class T>
inline void storeLE(uint8_t* p, T v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, sizeof v);
  } else {
    for (size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

// Reads an unsigned little-endian value at p: one load on a little-endian
// host.
template <class U>
inline U loadLE(const uint8_t* p) {
  U u = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&u, p, sizeof u);
  } else {
    for (size_t i = 0; i < sizeof(U); ++i) u |= static_cast<U>(static_cast<U>(p[i]) << (8 * i));
  }
  return u;
}

// Appends little-endian values to a byte vector.
class ByteWriter {
 public:
  explicit ByteWriter(Bytes& out) : out_(out) {}

  template <class T>
  void put(const T& v) {
    if constexpr (std::is_enum_v<T>) {
      put(static_cast<std::underlying_type_t<T>>(v));
    } else if constexpr (std::is_integral_v<T>) {
      using U = std::make_unsigned_t<T>;
      U u = static_cast<U>(v);
      for (size_t i = 0; i < sizeof(T); ++i) out_.push_back(static_cast<uint8_t>(u >> (8 * i)));
    } else if constexpr (detail::isStdArray<T>::value) {
      for (const auto& e : v) put(e);
    } else {
      static_assert(WireRecord<T>, "not a wire field");
      v.visitFields(*this);
    }
  }
  template <class... A>
  void operator()(const A&... a) {
    (put(a), ...);
  }
  void bytes(ByteView b) { out_.insert(out_.end(), b.begin(), b.end()); }
  void zeros(size_t n) { out_.insert(out_.end(), n, 0); }

 private:
  Bytes& out_;
};

// Reads little-endian values from a bounded view. The first short read is
// kept as the reader's error and every later read yields zero.
class ByteReader {
 public:
  explicit ByteReader(ByteView data) : data_(data) {}

  template <class T>
  void get(T& v) {
    if constexpr (std::is_enum_v<T>) {
      std::underlying_type_t<T> u{};
      get(u);
      v = static_cast<T>(u);
    } else if constexpr (std::is_integral_v<T>) {
      using U = std::make_unsigned_t<T>;
      U u = 0;
      if (take(sizeof(T))) u = loadLE<U>(data_.data() + off_ - sizeof(T));
      v = static_cast<T>(u);
    } else if constexpr (detail::isStdArray<T>::value) {
      for (auto& e : v) get(e);
    } else {
      static_assert(WireRecord<T>, "not a wire field");
      v.visitFields(*this);
    }
  }
  template <class... A>
  void operator()(A&... a) {
    (get(a), ...);
  }
  // The next n bytes (fewer if the data ends, which is an error).
  ByteView bytes(size_t n);
  void skip(size_t n) { (void)bytes(n); }
  ByteView rest() const { return data_.subspan(off_); }
  size_t remaining() const { return data_.size() - off_; }
  const errors::Error& err() const { return err_; }

 private:
  // Inline: every field of every decoded record passes here.
  bool take(size_t n) {
    if (!err_ && data_.size() - off_ >= n) {
      off_ += n;
      return true;
    }
    return takeShort(n);
  }
  bool takeShort(size_t n);
  ByteView data_;
  size_t off_ = 0;
  errors::Error err_;
};

template <WireRecord T>
Bytes writeRecord(const T& rec) {
  Bytes out;
  out.reserve(wireSize<T>());
  ByteWriter w(out);
  w.put(rec);
  return out;
}

// Writes the record. Writing a record of fixed fields cannot fail; the error
// is there for callers that treat every writer alike.
template <WireRecord T>
errors::Result<Bytes> marshalStruct(const T& rec) {
  return writeRecord(rec);
}

// Writes the record and pads it with zero bytes to a multiple of 4.
template <WireRecord T>
errors::Result<Bytes> marshalAndAlignStruct(const T& rec) {
  Bytes out = writeRecord(rec);
  out.resize((out.size() + 3) & ~size_t{3}, 0);
  return out;
}

// Reads exactly the record's wire size from the start of data; extra bytes
// are ignored. Too few bytes leave the record untouched and are an error.
template <WireRecord T>
errors::Error unmarshalStruct(ByteView data, T& rec) {
  constexpr size_t n = wireSize<T>();
  if (data.size() < n) return data.empty() ? ErrEndOfData : ErrUnexpectedEndOfData;
  ByteReader r(data.first(n));
  r.get(rec);
  return r.err();
}

template <WireRecord T>
errors::Error unmarshalNetlinkAttribute(ByteView data, T& rec) {
  return unmarshalStruct(data, rec);
}

// The bytes after a leading record of type T (optionally rounded up to a
// multiple of 4), or an empty view when the data is shorter than that.
template <WireRecord T>
ByteView afterRecord(ByteView data, bool align4 = false) {
  size_t n = wireSize<T>();
  if (align4) n = (n + 3) & ~size_t{3};
  return data.size() <= n ? ByteView{} : data.subspan(n);
}

}  // namespace netlink
