/*
 * Turns raw bytes into printable text for messages. The scan takes one character at a time:
 * multi-byte sequences are copied whole, quotes and backslashes gain a backslash, and control or
 * stray bytes go through the shared escape routine.
 */
#include "errors/quote.h"

#include <fmt/format.h>

namespace errors {

void AppendEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '\a':
      out += "\\a";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\v':
      out += "\\v";
      break;
    default:
      out += fmt::format("\\x{:02x}", c);
  }
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      // pass whole UTF-8 sequences through, escape stray bytes
      size_t len = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
      // The length test comes first, so a sequence cut off by the end of the text is never read
      // past it.
      bool ok = len > 0 && i + len <= s.size();
      for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
      if (ok) {
        out.append(s.substr(i, len));
        i += len;
      } else {
        AppendEscape(out, c);
        // Only the lead byte is consumed, so the next byte is judged afresh: 0xC3 followed by "a"
        // gives \xc3a.
        ++i;
      }
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      AppendEscape(out, c);
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  out += '"';
  return out;
}

}  // namespace errors
