#pragma once
// Quoting as Go's %q does it, for the names, paths and values that message
// texts show in double quotes.

#include <string>
#include <string_view>

namespace errors {

// The text in double quotes as messages show names and paths: quote and
// backslash escaped, \a \b \f \n \r \t \v by name, other control bytes and
// bytes that are not part of valid UTF-8 as \xNN; UTF-8 sequences pass.
std::string Quote(std::string_view s);

}  // namespace errors
