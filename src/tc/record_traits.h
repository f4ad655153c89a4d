#pragma once
// What the dumps of decoded objects (tcdump.cpp, tcdump_json.cpp) share:
// which members may be absent, which are sequences, which records name
// their fields or members, the walk over a record's named members, and the
// text form of any record.

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string_view>
#include <string>
#include <type_traits>

#include "tc/attribute.h"  // HexBytes
#include "tc/box.h"
#include "tc/kind.h"  // detail::isVector

namespace tc::detail {

template <class T>
struct isOptional : std::false_type {};
template <class T>
struct isOptional<std::optional<T>> : std::true_type {};
template <class T>
struct isOptional<Box<T>> : std::true_type {};

template <class T>
struct isArray : std::false_type {};
template <class T, size_t N>
struct isArray<std::array<T, N>> : std::true_type {};

template <class T>
concept HasFieldNames = requires {
  T::tcFieldNames();
};
template <class T>
concept HasMemberNames = requires {
  T::tcMemberNames();
};

// The member names of a record, split once at compile time from the text of
// its TC_FIELDS / TC_MEMBERS list: "A, B, C" -> {"A", "B", "C"}.
constexpr size_t countNames(std::string_view s) {
  size_t n = 1;
  for (char c : s) n += c == ',' ? 1 : 0;
  return n;
}

template <size_t N>
constexpr std::array<std::string_view, N> splitNames(std::string_view s) {
  std::array<std::string_view, N> out{};
  for (size_t k = 0; k < N; ++k) {
    size_t comma = s.find(',');
    std::string_view name = s.substr(0, comma);
    while (!name.empty() && (name.front() == ' ' || name.front() == '\n')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\n')) name.remove_suffix(1);
    out[k] = name;
    s = comma == std::string_view::npos ? std::string_view() : s.substr(comma + 1);
  }
  return out;
}

template <class T>
constexpr std::string_view namesText() {
  if constexpr (HasMemberNames<T>) {
    return T::tcMemberNames();
  } else {
    return T::tcFieldNames();
  }
}

template <class T>
struct MemberNames {
  static constexpr std::string_view kText = namesText<T>();
  static constexpr auto kNames = splitNames<countNames(kText)>(kText);
};

// Calls fn(i, name, value) for every present member of rec, i its position
// in the order of its TC_FIELDS / TC_MEMBERS list: absent optional members
// are passed over, and so are empty texts other than Kind (read-only texts
// the kernel did not send). Both dumps print through this walk.
template <class R, class F>
void forEachMemberAt(const R& rec, F&& fn) {
  size_t i = 0;
  auto one = [&](const auto& m) {
    using M = std::decay_t<decltype(m)>;
    size_t at = i++;
    std::string_view n = MemberNames<R>::kNames[at];
    if constexpr (isOptional<M>::value) {
      if (m) fn(at, n, *m);
    } else if constexpr (std::is_same_v<M, std::string>) {
      if (!m.empty() || n == "Kind") fn(at, n, m);
    } else {
      fn(at, n, m);
    }
  };
  auto all = [&](const auto&... m) { (one(m), ...); };
  if constexpr (HasMemberNames<R>) {
    rec.visitMembers(all);
  } else {
    rec.visitFields(all);
  }
}

// forEachMemberAt without the positions: fn(name, value).
template <class R, class F>
void forEachMember(const R& rec, F&& fn) {
  forEachMemberAt(rec, [&](size_t, std::string_view n, const auto& m) { fn(n, m); });
}

// Writes v in the form of Style, which the text dump and the JSON dump
// each define, into out (a std::string, or anything with its +=):
// Style::kSeparator between elements, Style::Name<R>(out, i, first) before
// the value of the member at position i of record R (with the separator
// unless it is the first), Style::Text(out, s) and Style::Number(out, n) for
// texts and numbers. Records are braced, sequences bracketed; absent members
// are passed over by forEachMemberAt.
template <class Style, class Out, class T>
void writeValue(Out& out, const T& v);

// The members of rec without braces; first: nothing written before them.
template <class Style, class Out, class R>
void writeMembers(Out& out, const R& rec, bool first = true, bool skipKind = false) {
  forEachMemberAt(rec, [&](size_t i, std::string_view name, const auto& m) {
    if (skipKind && name == "Kind") return;
    Style::template Name<R>(out, i, first);
    first = false;
    writeValue<Style>(out, m);
  });
}

template <class Style, class Out, class T>
void writeValue(Out& out, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_enum_v<T>) {
    Style::Number(out, static_cast<std::underlying_type_t<T>>(v));
  } else if constexpr (std::is_integral_v<T>) {
    Style::Number(out, v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    Style::Text(out, v);
  } else if constexpr (std::is_same_v<T, HexBytes>) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(v.Data.size() * 2);
    for (uint8_t b : v.Data) {
      hex += kHex[b >> 4];
      hex += kHex[b & 15];
    }
    Style::Text(out, hex);
  } else if constexpr (isVector<T>::value || isArray<T>::value) {
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += Style::kSeparator;
      first = false;
      writeValue<Style>(out, e);
    }
    out += ']';
  } else {
    out += '{';
    writeMembers<Style>(out, v);
    out += '}';
  }
}

// The text dump's form: {Name:value Name:value}, [a b], texts quoted as
// they are.
struct TextStyle {
  static constexpr char kSeparator = ' ';
  template <class R>
  static void Name(std::string& out, size_t i, bool first) {
    if (!first) out += kSeparator;
    out += MemberNames<R>::kNames[i];
    out += ':';
  }
  static void Text(std::string& out, const std::string& s) {
    out += '"';
    out += s;
    out += '"';
  }
  template <class N>
  static void Number(std::string& out, N n) {
    fmt::format_to(std::back_inserter(out), "{}", +n);  // one-byte numbers as numbers
  }
};

}  // namespace tc::detail
