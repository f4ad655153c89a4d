// JSON form of decoded objects, for tcdump and for comparing the codec with
// `tc -j`. Records name their members through TC_FIELDS / TC_MEMBERS.

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tc/record_traits.h"
#include "tc/tc.h"
#include "tc/tcdump.h"

namespace tc {

namespace {

struct JSONStyle {
  static constexpr char kSeparator = ',';
  static void Name(std::string& out, std::string_view name) {
    out += '"';
    out += name;  // member names are identifiers: nothing to escape
    out += "\":";
  }
  // Kernel strings are not promised to be UTF-8: anything outside printable
  // ASCII is escaped byte by byte.
  static void Text(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (char c : s) {
      auto u = static_cast<unsigned char>(c);
      if (u == '"' || u == '\\') {
        out += '\\';
        out += c;
      } else if (u == '\n') {
        out += "\\n";
      } else if (u == '\t') {
        out += "\\t";
      } else if (u < 0x20 || u >= 0x7F) {
        out += "\\u00";
        out += kHex[u >> 4];
        out += kHex[u & 15];
      } else {
        out += c;
      }
    }
    out += '"';
  }
  template <class N>
  static void Number(std::string& out, N n) {
    char text[24];
    out.append(text, std::to_chars(text, text + sizeof text, n).ptr);
  }
};

}  // namespace

void AppendJSON(std::string& out, const Object& obj) {
  out += '{';
  detail::writeMembers<JSONStyle>(out, static_cast<const Msg&>(obj));
  detail::writeMembers<JSONStyle>(out, static_cast<const Attribute&>(obj), false);
  out += '}';
}

std::string DumpJSON(const Object& obj) {
  std::string out;
  AppendJSON(out, obj);
  return out;
}

std::string DumpJSON(const std::vector<Object>& objs) {
  std::string out = "[";
  for (size_t i = 0; i < objs.size(); ++i) {
    if (i != 0) out += ",\n";
    AppendJSON(out, objs[i]);
  }
  out += "]\n";
  return out;
}

}  // namespace tc
