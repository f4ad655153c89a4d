#pragma once
// Failed comparisons of codec records print both sides in the text dump's
// form (gtest finds PrintTo by argument-dependent lookup).

#include <ostream>
#include <string>

#include "tc/record_traits.h"
#include "tc/tc.h"
#include "tc/tcdump.h"

namespace tc {

template <class T>
requires detail::HasFieldNames<T> || detail::HasMemberNames<T>
void PrintTo(const T& v, std::ostream* os) {
  std::string s;
  detail::writeValue<detail::TextStyle>(s, v);
  *os << s;
}

inline void PrintTo(const Object& o, std::ostream* os) { *os << Dump(o); }

}  // namespace tc
