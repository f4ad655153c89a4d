// JSON form of decoded objects, for tcdump and for comparing the codec with
// `tc -j`. Records name their members through TC_FIELDS / TC_MEMBERS.

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tc/record_traits.h"
#include "tc/tc.h"
#include "tc/tcdump.h"

namespace tc {

namespace {

using detail::HasFieldNames;
using detail::HasMemberNames;
using detail::isArray;
using detail::isOptional;
using detail::isVector;

// Strings in decoded objects are short and almost never need escaping:
// runs of plain characters are copied at once.
void quoted(JSONBuffer& out, std::string_view s) {
  out += '"';
  size_t plain = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    auto u = static_cast<unsigned char>(s[i]);
    if (u >= 0x20 && u < 0x7F && u != '"' && u != '\\') continue;
    out += s.substr(plain, i - plain);
    plain = i + 1;
    switch (u) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {
        // kernel strings are not promised to be UTF-8: escape byte-wise
        static constexpr char kHex[] = "0123456789abcdef";
        char esc[6] = {'\\', 'u', '0', '0', kHex[u >> 4], kHex[u & 15]};
        out += std::string_view(esc, sizeof esc);
      }
    }
  }
  out += s.substr(plain);
  out += '"';
}

// `,"Name":` ready to copy in one piece; a member that comes first skips
// the comma.
struct QuotedName {
  char text[JSONBuffer::kWide + 1] = {};
  size_t size = 0;  // comma included
};

template <size_t N>
constexpr std::array<QuotedName, N> quoteNames(const std::array<std::string_view, N>& names) {
  std::array<QuotedName, N> out{};
  for (size_t k = 0; k < N; ++k) {
    // at compile time: a name this long stops the build
    if (names[k].size() + 4 > JSONBuffer::kWide) throw "member name too long";
    size_t n = 0;
    out[k].text[n++] = ',';
    out[k].text[n++] = '"';
    for (char c : names[k]) out[k].text[n++] = c;
    out[k].text[n++] = '"';
    out[k].text[n++] = ':';
    out[k].size = n;
  }
  return out;
}

template <class T>
struct NameList {
  static constexpr auto& kNames = detail::MemberNames<T>::kNames;
  static constexpr auto kQuoted = quoteNames(kNames);
};

template <class T>
void value(JSONBuffer& out, const T& v);

// Writes "Name":value for every present member, comma separated.
struct ObjectWriter {
  JSONBuffer& out;
  const std::string_view* names;
  const QuotedName* quoted;
  bool first = true;

  template <class... A>
  void operator()(const A&... a) {
    each(std::index_sequence_for<A...>{}, a...);
  }

 private:
  template <size_t... I, class... A>
  void each(std::index_sequence<I...> /*positions*/, const A&... a) {
    (one(I, a), ...);
  }
  // Most members of an object are absent (the attributes hold every kind's
  // options): passing over one costs a test here, not a call.
  template <class A>
  [[gnu::always_inline]] inline void one(size_t i, const A& a) {
    if constexpr (isOptional<A>::value) {
      if (!a) return;
      member(quoted[i], *a);
    } else if constexpr (std::is_same_v<A, std::string>) {
      if (a.empty() && names[i] != "Kind") return;  // read-only texts the kernel did not send
      member(quoted[i], a);
    } else {
      member(quoted[i], a);
    }
  }
  template <class A>
  [[gnu::always_inline]] inline void member(const QuotedName& q, const A& a) {
    // member names are identifiers: nothing in them needs escaping
    const char* name = first ? q.text + 1 : q.text;
    size_t size = first ? q.size - 1 : q.size;
    first = false;
    if constexpr (std::is_integral_v<A> && std::is_unsigned_v<A> && !std::is_same_v<A, bool>) {
      out.PutShortThenUnsigned(name, size, a);
    } else {
      out.PutShort(name, size);
      value(out, a);
    }
  }
};

template <class T>
ObjectWriter writerOf(JSONBuffer& out, bool first = true) {
  return ObjectWriter{out, NameList<T>::kNames.data(), NameList<T>::kQuoted.data(), first};
}

template <class T>
void value(JSONBuffer& out, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_enum_v<T>) {
    value(out, static_cast<std::underlying_type_t<T>>(v));
  } else if constexpr (std::is_integral_v<T>) {
    if constexpr (std::is_signed_v<T>) {
      if (v < 0) {
        out += '-';
        out.PutUnsigned(0 - static_cast<uint64_t>(v));  // INT64_MIN too
        return;
      }
    }
    out.PutUnsigned(static_cast<uint64_t>(v));
  } else if constexpr (std::is_floating_point_v<T>) {
    fmt::memory_buffer text;
    fmt::format_to(std::back_inserter(text), "{}", v);
    out += std::string_view(text.data(), text.size());
  } else if constexpr (std::is_same_v<T, std::string>) {
    quoted(out, v);
  } else if constexpr (isOptional<T>::value) {
    if (v) {
      value(out, *v);
    } else {
      out += "null";
    }
  } else if constexpr ((isVector<T>::value || isArray<T>::value)) {
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ',';
      first = false;
      value(out, e);
    }
    out += ']';
  } else if constexpr (HasMemberNames<T>) {
    ObjectWriter w = writerOf<T>(out);
    out += '{';
    v.visitMembers(w);
    out += '}';
  } else if constexpr (HasFieldNames<T>) {
    ObjectWriter w = writerOf<T>(out);
    out += '{';
    v.visitFields(w);
    out += '}';
  } else {
    static_assert(HasFieldNames<T>, "a record in an object must name its members");
  }
}

}  // namespace

void AppendJSON(JSONBuffer& out, const Object& obj) {
  out += '{';
  ObjectWriter header = writerOf<Msg>(out);
  static_cast<const Msg&>(obj).visitFields(header);
  ObjectWriter attrs = writerOf<Attribute>(out, false);
  static_cast<const Attribute&>(obj).visitMembers(attrs);
  out += '}';
}

namespace {

constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Digits of a 32-bit value, two at a time, from a fixed-point fraction:
// y = n * M holds n / 10^(2 * Pairs) above bit Shift, and each
// multiplication of the fraction by 100 brings the next two digits above
// it. Each M is 2^Shift / 10^(2 * Pairs) rounded up; checked for every
// 32-bit value of its range.
template <int Pairs, int Shift>
[[gnu::always_inline]] inline char* putFraction(char* p, uint64_t y) {
  constexpr uint64_t kMask = (uint64_t{1} << Shift) - 1;
  auto top = static_cast<uint32_t>(y >> Shift);
  if (top < 10) {
    *p++ = static_cast<char>('0' + top);
  } else {
    std::memcpy(p, kPairs + top * 2, 2);
    p += 2;
  }
#pragma GCC unroll 4
  for (int i = 0; i < Pairs; ++i) {
    y = (y & kMask) * 100;
    std::memcpy(p, kPairs + (y >> Shift) * 2, 2);
    p += 2;
  }
  return p;
}

char* put32(char* p, uint32_t n) {
  if (n < 100) {
    if (n < 10) {
      *p++ = static_cast<char>('0' + n);
    } else {
      std::memcpy(p, kPairs + n * 2, 2);
      p += 2;
    }
    return p;
  }
  if (n < 10000) return putFraction<1, 32>(p, n * 42949673ULL);
  if (n < 1000000) return putFraction<2, 32>(p, n * 429497ULL);
  if (n < 100000000) return putFraction<3, 48>(p, n * 281474977ULL);
  return putFraction<4, 57>(p, n * 1441151881ULL);
}

// Wider values: two digits per division, from the end.
char* put64(char* p, uint64_t v) {
  static constexpr std::array<uint64_t, 20> kPow10 = [] {
    std::array<uint64_t, 20> pw{};
    uint64_t x = 1;
    for (auto& e : pw) {
      e = x;
      x *= 10;  // wraps once, after the last entry
    }
    return pw;
  }();
  // digits from the bit length, corrected by one comparison
  int bits = 64 - __builtin_clzll(v);
  int t = (bits * 1233) >> 12;
  size_t n = static_cast<size_t>(t + 1 - (v < kPow10[t] ? 1 : 0));
  char* end = p + n;
  while (v >= 100) {
    end -= 2;
    std::memcpy(end, kPairs + (v % 100) * 2, 2);
    v /= 100;
  }
  if (v >= 10) {
    end -= 2;
    std::memcpy(end, kPairs + v * 2, 2);
  } else {
    *--end = static_cast<char>('0' + v);
  }
  return p + n;
}

}  // namespace

char* JSONBuffer::putDigits(char* p, uint64_t v) {
  return v <= UINT32_MAX ? put32(p, static_cast<uint32_t>(v)) : put64(p, v);
}

void JSONBuffer::putLong(uint64_t v) {
  if (data_.size() - size_ < kLongest) grow(kLongest);
  char* p = data_.data() + size_;
  size_ = static_cast<size_t>(putDigits(p, v) - data_.data());
}

void JSONBuffer::grow(size_t need) {
  size_t cap = data_.size() * 2;
  if (cap - size_ < need) cap = size_ + need;
  detail::Block data(cap);
  std::memcpy(data.data(), data_.data(), size_);
  data_ = std::move(data);
}

std::string DumpJSON(const Object& obj) {
  JSONBuffer out;
  AppendJSON(out, obj);
  return std::string(out.View());
}

std::string DumpJSON(const std::vector<Object>& objs) {
  JSONBuffer out;
  out += '[';
  for (size_t i = 0; i < objs.size(); ++i) {
    if (i != 0) out += ",\n";
    AppendJSON(out, objs[i]);
  }
  out += "]\n";
  return std::string(out.View());
}

}  // namespace tc
