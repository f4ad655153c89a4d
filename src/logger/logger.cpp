#include "logger/logger.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace logger {

std::atomic<int32_t> logLevel{kInfo};

namespace {

std::string formatMessage(const Fmt& f, fmt::format_args args) {
  try {
    return fmt::vformat(f.str, args);
  } catch (const fmt::format_error&) {
    // A bad format never costs the message.
    return std::string(f.str);
  }
}

std::string_view baseName(std::string_view path) {
  auto pos = path.rfind('/');
  return pos == std::string_view::npos ? path : path.substr(pos + 1);
}

// Fallback writer: "2025/12/30 10:11:12 file.cpp:42: message\n", no level filter.
void writeFallback(const Fmt& f, const std::string& msg) {
  static std::mutex mu;
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char ts[32];
  std::strftime(ts, sizeof ts, "%Y/%m/%d %H:%M:%S", &tm);
  std::string line = fmt::format("{} {}:{}: {}\n", ts, baseName(f.file), f.line, msg);
  std::lock_guard<std::mutex> lock(mu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

void log(Level level, const Fmt& f, fmt::format_args args) {
  (void)level;
  writeFallback(f, formatMessage(f, args));
}

int32_t getLevel(std::string_view name) {
  if (name == "debug" || name == "Debug") return kDebug;
  if (name == "info" || name == "Info") return kInfo;
  if (name == "warn" || name == "Warn") return kWarn;
  if (name == "error" || name == "Error") return kError;
  if (name == "dpainc" || name == "Dpainc") return kDPanic;
  if (name == "panic" || name == "Panic") return kPanic;
  if (name == "fatal" || name == "Fatal") return kFatal;
  return kInfo;
}

void LogInit(bool withCaller, std::string_view level, std::string_view path) {
  (void)withCaller;
  (void)level;
  (void)path;
}

}  // namespace logger
