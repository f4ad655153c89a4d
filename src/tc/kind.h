#pragma once
// The table-driven kind scheme. A kind file holds its record and one table,
// in the kind's encoder order, of (attribute number, member, how it is
// written); the same table drives the encoder and the decoder:
//
//   struct Foo {                                  // every member optional
//     std::optional<FooQopt> Parms;               // a fixed record (TC_FIELDS)
//     std::optional<uint32_t> Limit;              // a number of its width
//     std::optional<bool> Ecn;                    // a flag: empty attribute
//   };
//   enum : uint16_t {                             // the kernel's names
//     TCA_FOO_PARMS = 1,
//     TCA_FOO_LIMIT = 2,
//     TCA_FOO_ECN = 3,
//     TCA_FOO_PAD = 4,
//   };
//   using FooRow = KindTable<Foo>;
//   constexpr Attr<Foo> kFooTable[] = {
//     FooRow::Field<&Foo::Parms>(TCA_FOO_PARMS),
//     FooRow::Field<&Foo::Limit>(TCA_FOO_LIMIT),
//     FooRow::Field<&Foo::Ecn>(TCA_FOO_ECN),
//     FooRow::Pad(TCA_FOO_PAD),                     // filler, skipped on read
//   };
//   errors::Result<Bytes> marshalFoo(const Box<Foo>& foo) {
//     return marshalKind<Foo>("Foo", kFooTable, foo);      // "Foo: missing argument"
//   }
//   errors::Error unmarshalFoo(Block data, Foo& foo) {
//     return unmarshalKind<Foo>("unmarshalFoo", kFooTable, data, foo);
//   }
//
// Member kinds: unsigned/signed integers (interpretations 0-3, 7-10),
// bool (flag), std::string (zero-terminated), Bytes (as they are),
// std::vector<integer> (array, elements little-endian one after the other),
// any TC_FIELDS record (marshalStruct / unmarshalStruct).
// Variants: BigEndian<&R::M>(n) for network-order 16/32-bit numbers,
// ReadOnly<&R::M>(n) for members the kernel reports but the encoder never
// writes, Nested<&R::M, enc, dec>(n) for a member with codec functions of its
// own (an action list, an extended-match tree), Hook(n, enc, dec) for
// anything irregular (rate tables computed from other members): enc appends
// options, dec (may be null: the number is then refused on read) fills the
// record from the reader.
//
// Decoding: attributes are looked up by number (flags masked off); a number
// not in the table is kept in the block's raw list (tc/attribute.h) and the
// walk goes on, and without one stops the walk with
// "<decoderName>()\t<n>\n\t[payload]"; record read errors are collected
// (the member set anyway); numbers of the wrong width are the reader's
// error, joined at the end.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/box.h"
#include "tc/wire.h"

namespace tc {

template <class R>
struct Attr {
  using EncodeFn = errors::Error (*)(const R&, uint16_t type, std::vector<tcOption>& out);
  using DecodeFn = errors::Error (*)(AttrReader& ar, R& rec);
  uint16_t Type = 0;
  EncodeFn Encode = nullptr;  // null: never written
  DecodeFn Decode = nullptr;  // null: refused on read, unless Skip
  bool Skip = false;          // filler: passed over on read
};

namespace detail {

template <class T>
struct optionalOf;
template <class T>
struct optionalOf<std::optional<T>> {
  using type = T;
};
template <class T>
struct optionalOf<Box<T>> {
  using type = T;
};

template <auto M>
struct memberOf;
template <class R, class O, O R::*M>
struct memberOf<M> {
  using record = R;
  using value = typename optionalOf<O>::type;
};

template <class T>
struct isVector : std::false_type {};
template <class T>
struct isVector<std::vector<T>> : std::true_type {
  using elem = T;
};

template <class T>
tcOption toOption(uint16_t type, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return tcOption::Flag(type);
  } else if constexpr (std::is_same_v<T, uint8_t>) {
    return tcOption::Uint8(type, v);
  } else if constexpr (std::is_same_v<T, uint16_t>) {
    return tcOption::Uint16(type, v);
  } else if constexpr (std::is_same_v<T, uint32_t>) {
    return tcOption::Uint32(type, v);
  } else if constexpr (std::is_same_v<T, uint64_t>) {
    return tcOption::Uint64(type, v);
  } else if constexpr (std::is_same_v<T, int8_t>) {
    return tcOption::Int8(type, v);
  } else if constexpr (std::is_same_v<T, int16_t>) {
    return tcOption::Int16(type, v);
  } else if constexpr (std::is_same_v<T, int32_t>) {
    return tcOption::Int32(type, v);
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return tcOption::Int64(type, v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return tcOption::String(type, v);
  } else if constexpr (std::is_same_v<T, Bytes>) {
    return tcOption::ByteSeq(type, v);
  } else if constexpr (isVector<T>::value) {
    Bytes b;
    ByteWriter w(b);
    for (const auto& e : v) w.put(e);
    return tcOption::ByteSeq(type, std::move(b));
  } else {
    static_assert(WireRecord<T>, "unsupported member type");
    return tcOption::ByteSeq(type, writeRecord(v));
  }
}

// The wire width of an array element: a number, or a fixed record.
template <class E>
constexpr size_t elemSize() {
  if constexpr (std::is_arithmetic_v<E>) {
    return sizeof(E);
  } else {
    return wireSize<E>();
  }
}

template <class T>
errors::Error fromAttr(AttrReader& ar, T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    v = true;
  } else if constexpr (std::is_same_v<T, uint8_t>) {
    v = ar.Uint8();
  } else if constexpr (std::is_same_v<T, uint16_t>) {
    v = ar.Uint16();
  } else if constexpr (std::is_same_v<T, uint32_t>) {
    v = ar.Uint32();
  } else if constexpr (std::is_same_v<T, uint64_t>) {
    v = ar.Uint64();
  } else if constexpr (std::is_same_v<T, int8_t>) {
    v = ar.Int8();
  } else if constexpr (std::is_same_v<T, int16_t>) {
    v = ar.Int16();
  } else if constexpr (std::is_same_v<T, int32_t>) {
    v = ar.Int32();
  } else if constexpr (std::is_same_v<T, int64_t>) {
    v = ar.Int64();
  } else if constexpr (std::is_same_v<T, std::string>) {
    v = ar.String();
  } else if constexpr (std::is_same_v<T, Bytes>) {
    v = ar.Copy();
  } else if constexpr (isVector<T>::value) {
    using E = typename isVector<T>::elem;
    constexpr size_t n = elemSize<E>();
    ByteView p = ar.Payload();
    if (p.size() % n != 0) {
      ar.Fail(errors::Errorf("attribute {}: {} bytes are not a whole array of {}-byte elements", ar.Type(),
                             p.size(), n));
    }
    ByteReader r(p);
    v.clear();
    for (size_t i = 0; i < p.size() / n; ++i) {
      E e{};
      r.get(e);
      v.push_back(e);
    }
  } else {
    static_assert(WireRecord<T>, "unsupported member type");
    return unmarshalStruct(ar.Payload(), v);
  }
  return {};
}

}  // namespace detail

// Row builders for the table of record R.
template <class R>
struct KindTable {
  template <auto M>
  static constexpr Attr<R> Field(uint16_t type) {
    return {type, &encodeField<M>, &decodeField<M>, false};
  }
  template <auto M>
  static constexpr Attr<R> ReadOnly(uint16_t type) {
    return {type, nullptr, &decodeField<M>, false};
  }
  template <auto M>
  static constexpr Attr<R> BigEndian(uint16_t type) {
    return {type, &encodeBe<M>, &decodeBe<M>, false};
  }
  // enc: errors::Result<Bytes>(const T&); dec: errors::Error(Block, T&).
  // Flags (kNlaFNested) is or-ed into the number when written, for the
  // nests a kernel parser checks strictly.
  template <auto M, auto Enc, auto Dec, uint16_t Flags = 0>
  static constexpr Attr<R> Nested(uint16_t type) {
    return {type, &encodeNested<M, Enc, Flags>, &decodeNested<M, Dec>, false};
  }
  // A std::optional<std::vector<E>> member that the kernel sends as several
  // attributes of the same number, one per element, each in the element's
  // own form (enc / dec as for Nested); decoding appends.
  template <auto M, auto Enc, auto Dec, uint16_t Flags = 0>
  static constexpr Attr<R> Repeated(uint16_t type) {
    return {type, &encodeRepeated<M, Enc, Flags>, &decodeRepeated<M, Dec>, false};
  }
  static constexpr Attr<R> Pad(uint16_t type) { return {type, nullptr, nullptr, true}; }
  static constexpr Attr<R> Hook(uint16_t type, typename Attr<R>::EncodeFn enc,
                                typename Attr<R>::DecodeFn dec = nullptr) {
    return {type, enc, dec, false};
  }

 private:
  template <auto M>
  static errors::Error encodeField(const R& r, uint16_t type, std::vector<tcOption>& out) {
    const auto& m = r.*M;
    if (m) out.push_back(detail::toOption(type, *m));
    return {};
  }
  template <auto M>
  static errors::Error decodeField(AttrReader& ar, R& r) {
    using T = typename detail::memberOf<M>::value;
    T v{};
    errors::Error err = detail::fromAttr(ar, v);
    r.*M = std::move(v);
    return err;
  }
  template <auto M>
  static errors::Error encodeBe(const R& r, uint16_t type, std::vector<tcOption>& out) {
    using T = typename detail::memberOf<M>::value;
    const auto& m = r.*M;
    if (!m) return {};
    if constexpr (std::is_same_v<T, uint16_t>) {
      out.push_back(tcOption::Uint16Be(type, *m));
    } else if constexpr (std::is_same_v<T, int16_t>) {
      out.push_back(tcOption::Int16Be(type, *m));
    } else {
      static_assert(std::is_same_v<T, uint32_t>, "network order is for 16/32-bit numbers");
      out.push_back(tcOption::Uint32Be(type, *m));
    }
    return {};
  }
  template <auto M>
  static errors::Error decodeBe(AttrReader& ar, R& r) {
    using T = typename detail::memberOf<M>::value;
    if constexpr (std::is_same_v<T, uint16_t>) {
      r.*M = ar.Uint16Be();
    } else if constexpr (std::is_same_v<T, int16_t>) {
      r.*M = ar.Int16Be();
    } else {
      r.*M = ar.Uint32Be();
    }
    return {};
  }
  template <auto M, auto Enc, uint16_t Flags>
  static errors::Error encodeNested(const R& r, uint16_t type, std::vector<tcOption>& out) {
    const auto& m = r.*M;
    if (!m) return {};
    errors::Result<Bytes> b = Enc(*m);
    if (!b) return b.error();
    out.push_back(tcOption::ByteSeq(static_cast<uint16_t>(type | Flags), std::move(*b)));
    return {};
  }
  template <auto M, auto Enc, uint16_t Flags>
  static errors::Error encodeRepeated(const R& r, uint16_t type, std::vector<tcOption>& out) {
    const auto& m = r.*M;
    if (!m) return {};
    for (const auto& e : *m) {
      errors::Result<Bytes> b = Enc(e);
      if (!b) return b.error();
      out.push_back(tcOption::ByteSeq(static_cast<uint16_t>(type | Flags), std::move(*b)));
    }
    return {};
  }
  template <auto M, auto Dec>
  static errors::Error decodeRepeated(AttrReader& ar, R& r) {
    using V = typename detail::memberOf<M>::value;
    auto& m = r.*M;
    if (!m) m.emplace();
    typename V::value_type e{};
    errors::Error err = Dec(ar.Payload(), e);
    m->push_back(std::move(e));
    return err;
  }
  template <auto M, auto Dec>
  static errors::Error decodeNested(AttrReader& ar, R& r) {
    using T = typename detail::memberOf<M>::value;
    T v{};
    errors::Error err = Dec(ar.Payload(), v);
    r.*M = std::move(v);
    return err;
  }
};

// Appends the options of every present member, in table order. Errors of
// single rows are joined and the remaining rows still written.
template <class R>
errors::Error encodeTable(std::span<const Attr<R>> table, const R& rec, std::vector<tcOption>& out) {
  errors::Collector errs;
  for (const auto& row : table) {
    if (row.Encode != nullptr) errs.Add(row.Encode(rec, row.Type, out));
  }
  return errs.Take();
}

// Fills rec from an attribute block (see the top of this file).
template <class R>
errors::Error decodeTable(std::span<const Attr<R>> table, std::string_view decoderName, Block data,
                          R& rec) {
  AttrReader ar(data);
  errors::Collector errs;
  while (ar.Next()) {
    const Attr<R>* row = nullptr;
    for (const auto& r : table) {
      if (r.Type == ar.Type()) {
        row = &r;
        break;
      }
    }
    if (row == nullptr || (row->Decode == nullptr && !row->Skip)) {
      if (errors::Error e = unknownAttribute(ar.Sink(), decoderName, ar.Type(), ar.Payload())) return e;
      continue;
    }
    if (row->Skip) continue;
    errs.Add(row->Decode(ar, rec));
  }
  errs.Add(ar.Err());
  return errs.Take();
}

// The usual encoder: an absent record is "<recordName>: missing argument";
// row errors are wrapped the same way. rec is a std::optional<R> or a Box<R>.
template <class R, class Holder>
errors::Result<Bytes> marshalKind(std::string_view recordName, std::span<const Attr<R>> table,
                                  const Holder& rec) {
  if (!rec) return errors::Wrap(errors::ErrMissingArgument, std::string(recordName));
  std::vector<tcOption> opts;
  if (errors::Error e = encodeTable(table, *rec, opts))
    return errors::Wrap(std::move(e), std::string(recordName));
  errors::Result<Bytes> b = marshalAttributes(opts);
  if (!b) return errors::Wrap(b.error(), std::string(recordName));
  return b;
}

// The usual decoder.
template <class R>
errors::Error unmarshalKind(std::string_view decoderName, std::span<const Attr<R>> table, Block data,
                            R& rec) {
  return decodeTable(table, decoderName, data, rec);
}

// The nested flag, for the nests a kernel parser checks strictly.
inline constexpr uint16_t kNlaFNested = 0x8000;

// A sub-record's attribute list, written from its own table (the element of
// a Nested or Repeated row).
template <class R>
errors::Result<Bytes> marshalTable(std::span<const Attr<R>> table, const R& rec) {
  std::vector<tcOption> opts;
  if (errors::Error e = encodeTable(table, rec, opts)) return e;
  return marshalAttributes(opts);
}

// A nest that holds one element per attribute, all of number ElemType (the
// kernel's lists of rates, quanta, schedule entries): elements are numbers
// or fixed records (as table members), or, with Enc / Dec, sub-records of
// their own. Decoding takes every element whatever its number.
template <class E, uint16_t ElemType, uint16_t Flags = 0>
errors::Result<Bytes> marshalList(const std::vector<E>& list) {
  std::vector<tcOption> opts;
  for (const auto& e : list) {
    tcOption o = detail::toOption(ElemType, e);
    o.Type = static_cast<uint16_t>(ElemType | Flags);
    opts.push_back(std::move(o));
  }
  return marshalAttributes(opts);
}
template <class E>
errors::Error unmarshalList(Block data, std::vector<E>& list) {
  AttrReader ar(data);
  errors::Collector errs;
  while (ar.Next()) {
    E e{};
    errs.Add(detail::fromAttr(ar, e));
    list.push_back(std::move(e));
  }
  errs.Add(ar.Err());
  return errs.Take();
}
template <class E, uint16_t ElemType, auto Enc, uint16_t Flags = 0>
errors::Result<Bytes> marshalNestedList(const std::vector<E>& list) {
  std::vector<tcOption> opts;
  for (const auto& e : list) {
    errors::Result<Bytes> b = Enc(e);
    if (!b) return b.error();
    opts.push_back(tcOption::ByteSeq(static_cast<uint16_t>(ElemType | Flags), std::move(*b)));
  }
  return marshalAttributes(opts);
}
template <class E, auto Dec>
errors::Error unmarshalNestedList(Block data, std::vector<E>& list) {
  AttrReader ar(data);
  while (ar.Next()) {
    E e{};
    errors::Error err = Dec(ar.Payload(), e);
    list.push_back(std::move(e));
    if (err) return err;
  }
  return ar.Err();
}

}  // namespace tc
