#pragma once
// Type traits shared by the dumps of decoded objects (tcdump.cpp,
// tcdump_json.cpp): which members may be absent, which are sequences, and
// which records name their fields or members.

#include <array>
#include <cstddef>
#include <optional>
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

}  // namespace tc::detail
