#pragma once
// Quoting as Go's %q does it, for the names, paths and values that message
// texts show in double quotes. Not for outside text in log lines: that goes
// through logger::Escape, which adds no quotes, leaves quotes, backslashes
// and other bytes above 0x7f alone and cuts long texts. Both write a byte
// they escape with AppendEscape.

#include <string>
#include <string_view>

namespace errors {

// The text in double quotes as messages show names and paths: quote and
// backslash escaped, \a \b \f \n \r \t \v by name, other control bytes and
// bytes that are not part of valid UTF-8 as \xNN; UTF-8 sequences pass.
std::string Quote(std::string_view s);

// Appends the escape of one byte: \a \b \f \n \r \t \v by name, any other
// byte as \xNN (two lower-case hex digits).
void AppendEscape(std::string& out, unsigned char c);

}  // namespace errors
