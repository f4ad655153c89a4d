#pragma once
// Type traits shared by the dumps of decoded objects (tcdump.cpp,
// tcdump_json.cpp): which members may be absent, which are sequences, and
// which records name their fields or members.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>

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

}  // namespace tc::detail
