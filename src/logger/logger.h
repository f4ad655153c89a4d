#pragma once
// The process-wide logger: four printf-style operations (in {fmt} syntax),
// a fallback writer on standard output until LogInit installs the rotating
// file logger. Nothing here throws.

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace logger {

// Levels, in increasing order.
enum Level : int32_t {
  kDebug = -1,
  kInfo = 0,
  kWarn = 1,
  kError = 2,
  kDPanic = 3,
  kPanic = 4,
  kFatal = 5,
};

// Minimum level written by the installed logger; read for every message.
extern std::atomic<int32_t> logLevel;

// A format string together with the location of the code that logs it.
struct Fmt {
  template <typename S>
  Fmt(const S& s, const char* file = __builtin_FILE(), int line = __builtin_LINE())  // NOLINT: implicit
      : str(s), file(file), line(line) {}
  std::string_view str;
  const char* file;
  int line;
};

// Formats f with args and writes it at level.
void log(Level level, const Fmt& f, fmt::format_args args);
// A message without arguments: the installed logger writes f unchanged, the
// fallback writer still applies the format ("{{" prints "{").
void logRaw(Level level, const Fmt& f);

// A text the system composed itself, over several lines, whose pieces from
// outside are already escaped (the configuration's table): written as it is.
struct Verbatim {
  std::string text;
};

namespace detail {

// A message argument that may carry text from outside (a name, an id, an
// Engine answer, a command's output, an error quoting any of them): written
// with every control byte escaped, so that no argument can end a log line
// and forge the next one. Only the format, the system's own text, keeps its
// line feeds and tabs.
struct OutsideText {
  std::string text;
};
struct OutsideView {
  std::string_view text;
};

template <typename T>
auto logArg(const T& a) {
  using U = std::decay_t<T>;
  if constexpr (std::is_arithmetic_v<U> || std::is_enum_v<U> ||
                (std::is_pointer_v<U> && !std::is_convertible_v<U, const char*>)) {
    return a;
  } else if constexpr (std::is_same_v<U, Verbatim>) {
    return std::string_view(a.text);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return OutsideView{std::string_view(a)};
  } else {
    return OutsideText{fmt::vformat("{}", fmt::make_format_args(a))};
  }
}

}  // namespace detail

template <typename... Args>
void logAt(Level level, const Fmt& f, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    logRaw(level, f);
  } else {
    auto held = std::make_tuple(detail::logArg(args)...);
    std::apply([&](const auto&... a) { log(level, f, fmt::make_format_args(a...)); }, held);
  }
}

template <typename... Args>
void Debugf(Fmt f, const Args&... args) {
  logAt(kDebug, f, args...);
}
template <typename... Args>
void Infof(Fmt f, const Args&... args) {
  logAt(kInfo, f, args...);
}
template <typename... Args>
void Warnf(Fmt f, const Args&... args) {
  logAt(kWarn, f, args...);
}
template <typename... Args>
void Errorf(Fmt f, const Args&... args) {
  logAt(kError, f, args...);
}

// Text from outside the agent (request data, interface names, file contents,
// the Engine's answers) as it goes into a message: every control byte is
// written as an escape (errors::AppendEscape: \n, \t, \r, ... by name, the
// others as \xNN), and a text longer than limit bytes is cut there and
// followed by "...(N bytes)" with its full length. It is the log's escape,
// not Go's %q (errors::Quote): it adds no quotes and leaves quotes,
// backslashes and bytes above 0x7f as they are, so a line stays readable and
// bounded whatever the text.
inline constexpr size_t kOutsideTextLimit = 256;
std::string Escape(std::string_view text, size_t limit = kOutsideTextLimit);

// The most a message carries into the log; longer ones are cut like Escape
// cuts. Every message also has its control bytes other than line feed and
// tab escaped, so the log never holds a raw control byte.
inline constexpr size_t kMaxMessage = 64 * 1024;

// Level number of a level name; unknown names give info.
int32_t getLevel(std::string_view name);

// Lower-case name of a level ("debug", "info", ...).
std::string_view LevelName(int32_t level);

// "2025-12-30 10:11:12.345", local time.
std::string TimeEncoder(std::chrono::system_clock::time_point t);

// Installs the rotating file logger (once, by the daemon). path "-" keeps the
// fallback writer on standard output, unfiltered. A log whose reader goes
// away (SIGPIPE, EPIPE) is given up; the process lives on.
void LogInit(bool withCaller, std::string_view level, std::string_view path);

}  // namespace logger

// Text from outside is escaped as it goes into a message; width and
// alignment of the format apply to the escaped text.
template <>
struct fmt::formatter<logger::detail::OutsideView> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const logger::detail::OutsideView& t, Ctx& ctx) const {
    std::string escaped = logger::Escape(t.text, std::string_view::npos);
    return fmt::formatter<std::string_view>::format(escaped, ctx);
  }
};
template <>
struct fmt::formatter<logger::detail::OutsideText> : fmt::formatter<logger::detail::OutsideView> {
  template <typename Ctx>
  auto format(const logger::detail::OutsideText& t, Ctx& ctx) const {
    return fmt::formatter<logger::detail::OutsideView>::format(logger::detail::OutsideView{t.text}, ctx);
  }
};
