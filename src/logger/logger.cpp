#include "logger/logger.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>

#include "errors/errors.h"
#include "errors/quote.h"
#include "logger/detail.h"

namespace logger {

std::atomic<int32_t> logLevel{kInfo};

namespace {

using std::chrono::system_clock;

// Created once by LogInit and never destroyed: other threads may still log
// while the process exits.
struct Installed {
  bool withCaller = false;
  // Owned by Installed but freed by hand: there is no destructor, so whoever deletes an Installed
  // has to delete the sink first.
  detail::RotatingSink* sink = nullptr;
};
std::atomic<Installed*> installed{nullptr};

// Bytes from 0x80 up do not count as control bytes, so UTF-8 text passes unescaped.
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// The formatted message as the log takes it: control bytes escaped, except
// the line feeds and tabs of the system's own multi-line messages, and cut
// at kMaxMessage. The common message needs neither and is returned as is.
std::string sanitize(std::string msg) {
  bool clean = msg.size() <= kMaxMessage;
  for (size_t i = 0; clean && i < msg.size(); ++i) {
    auto c = static_cast<unsigned char>(msg[i]);
    clean = !isControl(c) || c == '\n' || c == '\t';
  }
  if (clean) return msg;
  std::string out;
  // The limit counts bytes of the input; escapes can make the result longer. A message of 70000
  // bytes keeps its first 65536 and ends in "...(70000 bytes)".
  size_t keep = std::min(msg.size(), kMaxMessage);
  out.reserve(keep + 32);
  for (size_t i = 0; i < keep; ++i) {
    auto c = static_cast<unsigned char>(msg[i]);
    if (isControl(c) && c != '\n' && c != '\t') {
      errors::AppendEscape(out, c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  if (keep < msg.size()) out += fmt::format("...({} bytes)", msg.size());
  return out;
}

// The format is checked at run time, and vformat throws when, say, a "{}" has no argument. The
// text of the format is then logged in place of the message.
std::string formatMessage(const Fmt& f, fmt::format_args args) {
  try {
    return sanitize(fmt::vformat(f.str, args));
  } catch (...) {
    // A bad format never costs the message.
    return std::string(f.str);
  }
}

std::string_view baseName(std::string_view path) {
  auto pos = path.rfind('/');
  return pos == std::string_view::npos ? path : path.substr(pos + 1);
}

// Set once standard output has lost its reader (a closed pipe): nothing is
// written there any more.
std::atomic<bool> stdoutGone{false};

// Fallback writer: "2025/12/30 10:11:12 file.cpp:42: message\n", no level filter.
void writeFallback(const Fmt& f, const std::string& msg) {
  static std::mutex mu;
  if (stdoutGone.load()) return;
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char ts[32];
  std::strftime(ts, sizeof ts, "%Y/%m/%d %H:%M:%S", &tm);
  std::string line = fmt::format("{} {}:{}: {}", ts, baseName(f.file), f.line, msg);
  if (line.back() != '\n') line.push_back('\n');
  std::lock_guard<std::mutex> lock(mu);
  errno = 0;
  bool written = std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
  if (std::fflush(stdout) != 0 || !written) {
    if (errno == EPIPE) stdoutGone.store(true);
    std::clearerr(stdout);
  }
}

// Does nothing: a write to a pipe without reader then fails with EPIPE
// instead of ending the process. A handler, unlike SIG_IGN, is not passed
// on to the programs the daemon runs.
void onSigpipe(int) {}

void writeInstalled(Installed* in, Level level, const Fmt& f, std::string_view msg) {
  // log has already made this test to save the formatting; logRaw relies on this one.
  if (level < logLevel.load()) return;
  in->sink->Write(detail::EncodeLine(system_clock::now(), level, in->withCaller, f.file, f.line, msg));
}

// Creates the missing directories of dir, each 0755 whatever the umask.
void makeDirs(const std::filesystem::path& dir) {
  if (dir.empty()) return;
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) return;
  // The parent of "/" is "/" itself, so the empty path is passed instead to end the recursion.
  // Parents are made before their children.
  makeDirs(dir.parent_path() == dir ? std::filesystem::path() : dir.parent_path());
  // mkdir applies the umask, hence the chmod. It runs only for a directory made here, so existing
  // ones keep their mode.
  if (::mkdir(dir.c_str(), 0755) == 0) ::chmod(dir.c_str(), 0755);
}

}  // namespace

void log(Level level, const Fmt& f, fmt::format_args args) {
  try {
    Installed* in = installed.load();
    if (in == nullptr) {
      writeFallback(f, formatMessage(f, args));
      return;
    }
    // Tested before formatting, so a dropped debug message costs little.
    if (level < logLevel.load()) return;
    writeInstalled(in, level, f, formatMessage(f, args));
  } catch (...) {
  }
}

void logRaw(Level level, const Fmt& f) {
  try {
    Installed* in = installed.load();
    if (in == nullptr) {
      writeFallback(f, formatMessage(f, fmt::format_args()));
      return;
    }
    writeInstalled(in, level, f, f.str);
  } catch (...) {
  }
}

// Unlike sanitize this also escapes line feeds and tabs, so outside text cannot begin a new log
// line. With limit 256 a text of 300 bytes is cut and ends in "...(300 bytes)".
std::string Escape(std::string_view text, size_t limit) {
  std::string out;
  size_t keep = std::min(text.size(), limit);
  out.reserve(keep);
  for (size_t i = 0; i < keep; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (isControl(c)) {
      errors::AppendEscape(out, c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  if (keep < text.size()) out += fmt::format("...({} bytes)", text.size());
  return out;
}

int32_t getLevel(std::string_view name) {
  if (name == "debug" || name == "Debug") return kDebug;
  if (name == "info" || name == "Info") return kInfo;
  if (name == "warn" || name == "Warn") return kWarn;
  if (name == "error" || name == "Error") return kError;
  // the misspelling is the accepted name
  if (name == "dpainc" || name == "Dpainc") return kDPanic;
  if (name == "panic" || name == "Panic") return kPanic;
  if (name == "fatal" || name == "Fatal") return kFatal;
  // Only the two spellings of each name match, so "DEBUG" also ends up here as info.
  return kInfo;
}

std::string_view LevelName(int32_t level) {
  switch (level) {
    case kDebug:
      return "debug";
    case kInfo:
      return "info";
    case kWarn:
      return "warn";
    case kError:
      return "error";
    case kDPanic:
      return "dpanic";
    case kPanic:
      return "panic";
    case kFatal:
      return "fatal";
    default:
      return "info";
  }
}

std::string TimeEncoder(system_clock::time_point t) { return detail::FormatStamp(t, false, ' ', ':'); }

namespace detail {

std::string FormatStamp(system_clock::time_point t, bool utc, char dateTimeSep, char timeSep) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  long frac = static_cast<long>(ms % 1000);
  if (frac < 0) {
    frac += 1000;
    --secs;
  }
  std::tm tm{};
  if (utc) {
    gmtime_r(&secs, &tm);
  } else {
    localtime_r(&secs, &tm);
  }
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d%c%02d%c%02d%c%02d.%03ld", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, dateTimeSep, tm.tm_hour, timeSep, tm.tm_min, timeSep, tm.tm_sec, frac);
  return buf;
}

std::string Caller(std::string_view file, int line) {
  auto last = file.rfind('/');
  // Keeps the last directory and the file name: "/src/logger/logger.cpp" becomes
  // "logger/logger.cpp". The last > 0 test keeps last - 1 from wrapping around when the only slash
  // is the first character.
  if (last != std::string_view::npos && last > 0) {
    auto prev = file.rfind('/', last - 1);
    file = prev == std::string_view::npos ? file : file.substr(prev + 1);
  }
  return fmt::format("{}:{}", file, line);
}

std::string EncodeLine(system_clock::time_point t, int32_t level, bool withCaller, std::string_view file,
                       int line, std::string_view msg) {
  std::string out = TimeEncoder(t);
  out += '\t';
  out += LevelName(level);
  out += '\t';
  // Without the caller its column is left out altogether, so the message is the third field
  // instead of the fourth.
  if (withCaller) {
    out += Caller(file, line);
    out += '\t';
  }
  out += msg;
  out += '\n';
  return out;
}

void UninstallForTest() {
  // Cleared before the deletes, so later messages take the fallback. A thread that loaded the
  // pointer earlier would still use it, so no other thread may be logging now.
  Installed* in = installed.exchange(nullptr);
  if (in != nullptr) {
    delete in->sink;
    delete in;
  }
}

}  // namespace detail

void LogInit(bool withCaller, std::string_view level, std::string_view path) {
  try {
    // The daemon's log may be a pipe ("-" under a supervisor, a terminal's
    // pager) whose reader goes away: that must not end the daemon.
    struct sigaction sa {};
    sa.sa_handler = onSigpipe;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGPIPE, &sa, nullptr);
    if (path == "-") return;
    std::string p(path);
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) {
      int e = errno;
      if (e != ENOENT) {
        std::fprintf(stderr, "access log failed, err:%s\n", errors::Errno("stat " + p, e).Message().c_str());
        return;
      }
      makeDirs(std::filesystem::path(p).parent_path());
    }
    // 0644, not world-writable: any local user could otherwise rewrite a root
    // daemon's log. A link planted at the path is refused, not followed.
    auto fd = detail::openLogFile(p);
    if (!fd) {
      std::fprintf(stderr, "access log failed, err:%s\n", fd.error().Message().c_str());
      return;
    }
    ::close(*fd);

    detail::SinkOptions opts;
    opts.path = p;
    auto* in = new Installed{withCaller, new detail::RotatingSink(std::move(opts))};
    logLevel.store(getLevel(level));
    Installed* expected = nullptr;
    if (!installed.compare_exchange_strong(expected, in)) {
      // installed once, never replaced
      delete in->sink;
      delete in;
      return;
    }
    Infof("");
    Infof("----------------------------------------------------------------------");
  } catch (...) {
  }
}

}  // namespace logger
