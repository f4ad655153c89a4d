// JSON form of decoded objects, for tcdump and for comparing the codec with
// `tc -j`. Records name their members through TC_FIELDS / TC_MEMBERS.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tc/record_traits.h"
#include "tc/tc.h"
#include "tc/tcdump.h"

namespace tc {

namespace {

// The end of a std::string written in place: an append is a bounds check
// and a copy, where std::string's own appends cost several times that, and
// a dump of ten thousand classifiers makes close to a million of them. The
// string is grown in steps (each byte zeroed once) and cut to what was
// written when the writer goes.
class JSONOut {
 public:
  explicit JSONOut(std::string& s) : s_(s), used_(s.size()) { grow(0); }
  ~JSONOut() { s_.resize(used_); }
  JSONOut(const JSONOut&) = delete;
  JSONOut& operator=(const JSONOut&) = delete;

  // Room for n more bytes at the end.
  char* room(size_t n) {
    if (end_ - used_ < n) grow(n);
    return base_ + used_;
  }
  void wrote(size_t n) { used_ += n; }
  void append(const char* p, size_t n) {
    std::memcpy(room(n), p, n);
    used_ += n;
  }
  JSONOut& operator+=(char c) {
    *room(1) = c;
    ++used_;
    return *this;
  }
  JSONOut& operator+=(std::string_view s) {
    append(s.data(), s.size());
    return *this;
  }
  JSONOut& operator+=(const char* s) { return *this += std::string_view(s); }

 private:
  // out of line: the appends stay small enough to be inlined
  [[gnu::noinline]] void grow(size_t n) {
    s_.resize(std::max(s_.size(), used_ + n + kStep));
    base_ = s_.data();
    end_ = s_.size();
  }

  static constexpr size_t kStep = 1024;
  std::string& s_;
  size_t used_;
  char* base_ = nullptr;
  size_t end_ = 0;
};

struct JSONStyle {
  static constexpr char kSeparator = ',';
  // ,"name": without the comma for the first member
  template <class R>
  static void Name(JSONOut& out, size_t i, bool first) {
    static const std::vector<std::string> keys = [] {
      std::vector<std::string> k;
      // member names are identifiers: nothing to escape
      for (std::string_view name : detail::MemberNames<R>::kNames)
        k.push_back(",\"" + std::string(name) + "\":");
      return k;
    }();
    const std::string& key = keys[i];
    size_t skip = first ? 1 : 0;
    out.append(key.data() + skip, key.size() - skip);
  }
  // Kernel strings are not promised to be UTF-8: anything outside printable
  // ASCII is escaped byte by byte.
  static void Text(JSONOut& out, std::string_view s) {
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
  static void Number(JSONOut& out, N n) {
    constexpr size_t kMax = 24;  // the longest 64-bit number, and a sign
    char* p = out.room(kMax);
    out.wrote(static_cast<size_t>(std::to_chars(p, p + kMax, n).ptr - p));
  }
};

}  // namespace

void AppendJSON(std::string& s, const Object& obj) {
  JSONOut out(s);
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
