// JSON form of decoded objects, for tcdump and for comparing the codec with
// `tc -j`. Records name their members through TC_FIELDS / TC_MEMBERS.

#include <fmt/format.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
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

void quoted(std::string& out, std::string_view s) {
  out += '"';
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    switch (c) {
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
      default:
        if (u < 0x20 || u >= 0x7F) {
          // kernel strings are not promised to be UTF-8: escape byte-wise
          out += fmt::format("\\u{:04x}", u);
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

template <class T>
void value(std::string& out, const T& v);

// Writes "Name":value for every present member, comma separated.
struct ObjectWriter {
  std::string& out;
  std::string_view names;
  bool first = true;

  template <class... A>
  void operator()(const A&... a) {
    (one(a), ...);
  }

 private:
  std::string_view nextName() {
    size_t comma = names.find(',');
    std::string_view name = names.substr(0, comma);
    names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
    while (!name.empty() && (name.front() == ' ' || name.front() == '\n')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\n')) name.remove_suffix(1);
    return name;
  }
  template <class A>
  void one(const A& a) {
    std::string_view name = nextName();
    if constexpr (isOptional<A>::value) {
      if (!a) return;
      member(name, *a);
    } else if constexpr (std::is_same_v<A, std::string>) {
      if (a.empty() && name != "Kind") return;  // read-only texts the kernel did not send
      member(name, a);
    } else {
      member(name, a);
    }
  }
  template <class A>
  void member(std::string_view name, const A& a) {
    if (!first) out += ',';
    first = false;
    quoted(out, name);
    out += ':';
    value(out, a);
  }
};

template <class T>
void value(std::string& out, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_enum_v<T>) {
    value(out, static_cast<std::underlying_type_t<T>>(v));
  } else if constexpr (std::is_integral_v<T>) {
    if constexpr (sizeof(T) == 1) {
      fmt::format_to(std::back_inserter(out), "{}", static_cast<int>(v));
    } else {
      fmt::format_to(std::back_inserter(out), "{}", v);
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    fmt::format_to(std::back_inserter(out), "{}", v);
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
    ObjectWriter w{out, T::tcMemberNames()};
    out += '{';
    v.visitMembers(w);
    out += '}';
  } else if constexpr (HasFieldNames<T>) {
    ObjectWriter w{out, T::tcFieldNames()};
    out += '{';
    v.visitFields(w);
    out += '}';
  } else {
    static_assert(HasFieldNames<T>, "a record in an object must name its members");
  }
}

}  // namespace

std::string DumpJSON(const Object& obj) {
  std::string out = "{";
  ObjectWriter header{out, Msg::tcFieldNames()};
  static_cast<const Msg&>(obj).visitFields(header);
  ObjectWriter attrs{out, Attribute::tcMemberNames(), false};
  static_cast<const Attribute&>(obj).visitMembers(attrs);
  out += '}';
  return out;
}

std::string DumpJSON(const std::vector<Object>& objs) {
  std::string out = "[";
  for (size_t i = 0; i < objs.size(); ++i) {
    if (i != 0) out += ",\n";
    out += DumpJSON(objs[i]);
  }
  out += "]\n";
  return out;
}

}  // namespace tc
