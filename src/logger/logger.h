#pragma once
// The process-wide logger: four printf-style operations (in {fmt} syntax),
// a fallback writer on standard output until LogInit installs the rotating
// file logger.

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <string_view>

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

void log(Level level, const Fmt& f, fmt::format_args args);

template <typename... Args>
void Debugf(Fmt f, const Args&... args) {
  log(kDebug, f, fmt::make_format_args(args...));
}
template <typename... Args>
void Infof(Fmt f, const Args&... args) {
  log(kInfo, f, fmt::make_format_args(args...));
}
template <typename... Args>
void Warnf(Fmt f, const Args&... args) {
  log(kWarn, f, fmt::make_format_args(args...));
}
template <typename... Args>
void Errorf(Fmt f, const Args&... args) {
  log(kError, f, fmt::make_format_args(args...));
}

// Level number of a level name; unknown names give info.
int32_t getLevel(std::string_view name);

// Installs the rotating file logger (once, by the daemon).
void LogInit(bool withCaller, std::string_view level, std::string_view path);

}  // namespace logger
