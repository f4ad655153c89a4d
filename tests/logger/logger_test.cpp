/*
 * Checks level names, line encoding, escaping, the stdout fallback, LogInit and the rotating file
 * sink by reading back what reaches files and descriptors. The helpers give each test a scratch
 * directory, swap a descriptor for a temporary file, unpack gzip copies and build fixed times. The
 * installed log and logLevel are shared by the whole process, so tests that use them reset both or
 * put back what they changed. Sink tests build their own RotatingSink, write to it, and call
 * WaitIdle before they look at the directory, because compression and removal of old copies may
 * still be running when Write returns.
 */
#include "logger/logger.h"

#include <fcntl.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "errors/errors.h"
#include "logger/detail.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

// Binary mode keeps each byte as written. A path that cannot be opened gives an empty string, the
// same as an empty file.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A final line feed adds no extra element, but empty lines in between count: "a\n\nb\n" gives "a",
// "", "b". Text after the last line feed is kept as a line too.
std::vector<std::string> splitLines(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == '\n') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// Returns 0 when stat fails, so a missing file fails a comparison with a real mode. stat follows
// symbolic links; the mask drops the file type and keeps the permission, set-id and sticky bits.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the X characters in place, so the template must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/qoslogXXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    // The error_code overload reports failures through ec instead of throwing a filesystem error,
    // which would end the process if it left a destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Captures what the process writes to standard output or error.
class CaptureFd {
 public:
  // Flushing first sends text already buffered by stdio to the real target, not into the capture.
  // The temporary file is unlinked at once, so it disappears when its last descriptor is closed,
  // even if the test aborts.
  explicit CaptureFd(int fd) : fd_(fd) {
    std::fflush(nullptr);
    char tmpl[] = "/tmp/qoscapXXXXXX";
    tmp_ = ::mkstemp(tmpl);
    ::unlink(tmpl);
    saved_ = ::dup(fd_);
    ::dup2(tmp_, fd_);
  }
  // Puts the descriptor back when a test ends without calling Take; after an earlier Take this
  // does nothing.
  ~CaptureFd() { Take(); }
  // Ends the capture and returns the text; later calls return the same text. Tests call it before
  // their checks, so that the test framework's own output goes to the real descriptor and not into
  // the capture.
  std::string Take() {
    if (saved_ < 0) return text_;
    // Buffered output has to be flushed while fd_ still points at the temporary file, or it would
    // come out on the restored descriptor and be absent from the result.
    std::fflush(nullptr);
    ::dup2(saved_, fd_);
    ::close(saved_);
    // Marks the capture as finished. The rewind that follows is needed because fd_ was a duplicate
    // of tmp_ and shared its file offset, which now stands behind the last byte written.
    saved_ = -1;
    ::lseek(tmp_, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(tmp_, buf, sizeof buf)) > 0) text_.append(buf, static_cast<size_t>(n));
    ::close(tmp_);
    return text_;
  }

 private:
  int fd_;
  int tmp_ = -1;
  // Duplicate of the original descriptor while capturing, -1 once it has been restored.
  int saved_ = -1;
  std::string text_;
};

// A file that cannot be opened yields a marker text with its path, so the failed comparison shows
// the cause. A read error ends the loop and returns what was unpacked up to there.
std::string gunzip(const std::string& path) {
  gzFile gz = gzopen(path.c_str(), "rb");
  if (gz == nullptr) return "<cannot open " + path + ">";
  std::string out;
  char buf[65536];
  int n;
  while ((n = gzread(gz, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  gzclose(gz);
  return out;
}

std::vector<std::string> dirNames(const std::string& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Directory iteration has no defined order; sorting lets tests compare against a fixed list.
  std::sort(out.begin(), out.end());
  return out;
}

using std::chrono::system_clock;

// Takes calendar values as people write them and converts to the offsets of std::tm: 2025 becomes
// 125 and month 12 becomes 11. timegm reads the fields as UTC, so the result does not depend on
// TZ. Milliseconds are added afterwards because time_t has none.
system_clock::time_point utc(int y, int mo, int d, int h, int mi, int s, int ms) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return system_clock::from_time_t(timegm(&tm)) + std::chrono::milliseconds(ms);
}

// ---------------------------------------------------------------- levels

TEST(LoggerLevel, NamesFollowTheTable) {
  // Only the exact spellings in the first part of the table are recognised: "dpainc" selects
  // kDPanic, while "dpanic" falls back to info like any unknown name. Configurations depend on
  // this, so changing a spelling changes which messages are written.
  struct Case {
    const char* name;
    int32_t level;
  } cases[] = {
      {"debug", logger::kDebug},
      {"Debug", logger::kDebug},
      {"info", logger::kInfo},
      {"Info", logger::kInfo},
      {"warn", logger::kWarn},
      {"Warn", logger::kWarn},
      {"error", logger::kError},
      {"Error", logger::kError},
      {"dpainc", logger::kDPanic},
      {"Dpainc", logger::kDPanic},
      {"panic", logger::kPanic},
      {"Panic", logger::kPanic},
      {"fatal", logger::kFatal},
      {"Fatal", logger::kFatal},
      // not recognised: info
      {"DEBUG", logger::kInfo},
      {"dpanic", logger::kInfo},
      {"warm", logger::kInfo},
      {"", logger::kInfo},
      {"warning", logger::kInfo},
      {" debug", logger::kInfo},
  };
  for (const auto& c : cases) EXPECT_EQ(logger::getLevel(c.name), c.level) << "name:" << c.name;
}

// LevelName writes "dpanic", a spelling getLevel does not recognise, so the two functions are not
// inverses for that level: passing "dpanic" back gives kInfo.
TEST(LoggerLevel, LowerCaseNames) {
  EXPECT_EQ(logger::LevelName(logger::kDebug), "debug");
  EXPECT_EQ(logger::LevelName(logger::kWarn), "warn");
  EXPECT_EQ(logger::LevelName(logger::kDPanic), "dpanic");
  EXPECT_EQ(logger::LevelName(logger::kFatal), "fatal");
}

// ---------------------------------------------------------------- encoding

class LocalTimeUtc : public ::testing::Test {
 protected:
  // Log lines carry local time, so TZ is set to UTC to make the expected text the same on every
  // machine. The old value is copied into a string before setenv, which may invalidate the pointer
  // from getenv. tzset makes the C library pick up the change.
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    if (tz != nullptr) saved_ = tz;
    had_ = tz != nullptr;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  void TearDown() override {
    if (had_) {
      ::setenv("TZ", saved_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::string saved_;
  // Tells an unset TZ from one set to an empty string; TearDown removes the variable in the first
  // case and restores it in the second.
  bool had_ = false;
};

// Single-digit fields are the point here: 7 milliseconds must become .007, and month 1 must become
// 01, so that lines have a fixed width and sort by time as text.
TEST_F(LocalTimeUtc, TimeEncoderPadsEveryField) {
  EXPECT_EQ(logger::TimeEncoder(utc(2025, 12, 30, 10, 11, 12, 345)), "2025-12-30 10:11:12.345");
  EXPECT_EQ(logger::TimeEncoder(utc(2026, 1, 2, 3, 4, 5, 7)), "2026-01-02 03:04:05.007");
  EXPECT_EQ(logger::TimeEncoder(utc(2026, 1, 2, 23, 4, 5, 0)), "2026-01-02 23:04:05.000");
}

// The flag after the level decides whether the file:line column is present; without it the line
// has three columns instead of four. The closing line feed is added by EncodeLine even when the
// message ends in a tab.
TEST_F(LocalTimeUtc, LineIsTabSeparated) {
  auto t = utc(2025, 12, 30, 10, 11, 12, 345);
  EXPECT_EQ(logger::detail::EncodeLine(t, logger::kInfo, true, "/work/src/qos/qos.cpp", 42, "key:1, err:x"),
            "2025-12-30 10:11:12.345\tinfo\tqos/qos.cpp:42\tkey:1, err:x\n");
  EXPECT_EQ(logger::detail::EncodeLine(t, logger::kWarn, false, "/work/src/qos/qos.cpp", 42, "m"),
            "2025-12-30 10:11:12.345\twarn\tm\n");
  // no quoting or escaping; newlines stay
  EXPECT_EQ(logger::detail::EncodeLine(t, logger::kError, true, "a.cpp", 7, "two\nlines \"q\"\t"),
            "2025-12-30 10:11:12.345\terror\ta.cpp:7\ttwo\nlines \"q\"\t\n");
}

// At most the last directory and the file name are kept. With a single slash there is nothing to
// cut, so "/main.cpp" keeps its leading slash.
TEST(LoggerCaller, DirectoryAndFile) {
  EXPECT_EQ(logger::detail::Caller("/work/main/src/tc/q_ptb.cpp", 9), "tc/q_ptb.cpp:9");
  EXPECT_EQ(logger::detail::Caller("src/main.cpp", 10), "src/main.cpp:10");
  EXPECT_EQ(logger::detail::Caller("main.cpp", 11), "main.cpp:11");
  EXPECT_EQ(logger::detail::Caller("/main.cpp", 12), "/main.cpp:12");
}

// ---------------------------------------------------------------- fallback writer

TEST(LoggerFallback, WritesEveryLevelWithFileAndLine) {
  logger::detail::UninstallForTest();
  // The level is set above debug and info on purpose: both messages must still appear, because the
  // fallback writer does not filter.
  logger::logLevel.store(logger::kError);
  CaptureFd out(1);
  // Holds the number of the Debugf line directly below; nothing may be put between the two, or the
  // expected line number is off.
  int line = __LINE__ + 1;
  logger::Debugf("ok:{}, list:{}", true, fmt::format("[{}]", fmt::join(std::vector<int>{1, 2, 3}, " ")));
  logger::Infof("100% {{done}}");
  std::string text = out.Take();
  // The level outlives this test, so it is put back before an ASSERT can leave the function early.
  logger::logLevel.store(logger::kInfo);
  auto lines = splitLines(text);
  ASSERT_EQ(lines.size(), 2u) << text;
  EXPECT_THAT(
      lines[0],
      MatchesRegex(fmt::format(
          R"(^[0-9]{{4}}/[0-9]{{2}}/[0-9]{{2}} [0-9]{{2}}:[0-9]{{2}}:[0-9]{{2}} logger_test\.cpp:{}: ok:true, list:\[1 2 3\]$)",
          line)));
  // the fallback writer always applies the format
  EXPECT_THAT(lines[1], HasSubstr(": 100% {done}"));
}

// {:d} does not fit a string argument. The failure shows up only when formatting, and the raw
// format text is written in place of the result, so a wrong format costs the arguments but neither
// the message nor the process.
TEST(LoggerFallback, BadFormatKeepsTheText) {
  logger::detail::UninstallForTest();
  CaptureFd out(1);
  logger::Infof("value:{:d}", "text");
  EXPECT_THAT(out.Take(), HasSubstr(": value:{:d}\n"));
}

// ---------------------------------------------------------------- LogInit

class LogInitTest : public ::testing::Test {
 protected:
  // LogInit keeps the first log it installed, so each test must start with none installed and a
  // known level.
  void SetUp() override {
    logger::detail::UninstallForTest();
    logger::logLevel.store(logger::kInfo);
  }
  // Runs before dir_ is destroyed, so the log is uninstalled while its directory still exists and
  // no later test writes to it.
  void TearDown() override {
    logger::detail::UninstallForTest();
    logger::logLevel.store(logger::kInfo);
  }
  TempDir dir_;
};

TEST_F(LogInitTest, CreatesDirectoriesAndFileAndWritesStartLines) {
  std::string sub = dir_.Path() + "/a/b";
  std::string path = sub + "/qos.log";
  // Under this umask a plain create would give 0700 directories and a 0600 file. The expected 0755
  // and 0644 therefore show that LogInit's modes do not depend on the umask. The umask belongs to
  // the process and is restored right after the call.
  mode_t old = ::umask(077);
  logger::LogInit(true, "info", path);
  ::umask(old);
  EXPECT_EQ(modeOf(dir_.Path() + "/a"), 0755u);
  EXPECT_EQ(modeOf(sub), 0755u);
  EXPECT_EQ(modeOf(path), 0644u);
  // Must stay directly above the Infof call, whose line number it predicts.
  int line = __LINE__ + 1;
  logger::Infof("hello id:{}, name:{}", 7, "x");
  auto lines = splitLines(readFile(path));
  // Two start lines, one with an empty message and one with 70 dashes, come before the first real
  // message.
  ASSERT_EQ(lines.size(), 3u) << readFile(path);
  const std::string ts = R"([0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3})";
  EXPECT_THAT(lines[0], MatchesRegex("^" + ts + "\tinfo\tlogger/logger\\.cpp:[0-9]+\t$"));
  EXPECT_THAT(lines[1],
              MatchesRegex("^" + ts + "\tinfo\tlogger/logger\\.cpp:[0-9]+\t" + std::string(70, '-') + "$"));
  EXPECT_THAT(lines[2], MatchesRegex(fmt::format(
                            "^{}\tinfo\tlogger/logger_test\\.cpp:{}\thello id:7, name:x$", ts, line)));
}

TEST_F(LogInitTest, AppendsToExistingFileAndFixesItsMode) {
  std::string path = dir_.Path() + "/qos.log";
  {
    std::ofstream f(path);
    f << "earlier\n";
  }
  ::chmod(path.c_str(), 0666);
  logger::LogInit(true, "info", path);
  EXPECT_EQ(modeOf(path), 0644u);
  auto lines = splitLines(readFile(path));
  // The earlier line plus the two start lines: the file was neither truncated nor replaced.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "earlier");
}

TEST_F(LogInitTest, LevelFiltersMessages) {
  // The start lines are info messages, so "Warn" suppresses them too. "dpainc" lies above error
  // and lets none of the four messages through, while "dpanic" and "warm" are unknown names and
  // behave as info.
  struct Case {
    const char* level;
    std::vector<std::string> want;  // messages that reach the file, start lines excluded
    bool startLines;
  } cases[] = {
      {"Warn", {"w", "e"}, false},           {"dpainc", {}, false},
      {"dpanic", {"i", "w", "e"}, true},     {"warm", {"i", "w", "e"}, true},
      {"debug", {"d", "i", "w", "e"}, true},
  };
  for (const auto& c : cases) {
    // Without this the second round would keep writing to the first round's file, since LogInit
    // does not replace an installed log.
    logger::detail::UninstallForTest();
    std::string path = dir_.Path() + "/" + c.level + ".log";
    logger::LogInit(false, c.level, path);
    logger::Debugf("d");
    logger::Infof("i");
    logger::Warnf("w");
    logger::Errorf("e");
    std::vector<std::string> got;
    // With the caller column off, the message is what follows the last tab. This works because
    // none of these messages contains a tab; the first start line yields an empty string.
    for (auto& l : splitLines(readFile(path))) got.push_back(l.substr(l.rfind('\t') + 1));
    std::vector<std::string> want;
    if (c.startLines) want = {"", std::string(70, '-')};
    want.insert(want.end(), c.want.begin(), c.want.end());
    EXPECT_EQ(got, want) << "level:" << c.level;
  }
}

// The level is consulted on each call and not fixed by LogInit, so storing a new value is enough
// to let the next Debugf through.
TEST_F(LogInitTest, RaisingTheLevelAtRunTimeTakesEffectAtOnce) {
  std::string path = dir_.Path() + "/qos.log";
  logger::LogInit(true, "info", path);
  logger::Debugf("hidden");
  logger::logLevel.store(logger::getLevel("debug"));
  logger::Debugf("shown");
  std::string text = readFile(path);
  EXPECT_THAT(text, Not(HasSubstr("hidden")));
  EXPECT_THAT(text, HasSubstr("\tdebug\tlogger/logger_test.cpp:"));
  EXPECT_THAT(text, HasSubstr("\tshown\n"));
}

// Without arguments the installed log writes the text as it is, so "{{" stays two braces. With
// arguments it is a format, and "{{}}" becomes "{}". The fallback writer differs: it applies the
// format in both cases.
TEST_F(LogInitTest, MessageWithoutArgumentsIsWrittenUnchanged) {
  std::string path = dir_.Path() + "/qos.log";
  logger::LogInit(false, "info", path);
  logger::Infof("100% {} {{");
  logger::Infof("{}% {{}}", 100);
  std::string text = readFile(path);
  EXPECT_THAT(text, HasSubstr("\tinfo\t100% {} {{\n"));
  EXPECT_THAT(text, HasSubstr("\tinfo\t100% {}\n"));
}

TEST_F(LogInitTest, OutsideTextNeverPutsARawControlByteIntoTheLog) {
  std::string path = dir_.Path() + "/qos.log";
  logger::LogInit(false, "info", path);
  // The explicit length of 10 is needed because the text holds a NUL, at which a plain literal
  // conversion would stop after "a0".
  std::string name("a0\0zz\x1b[2J\r", 10);
  logger::Warnf("line:{}", name);
  logger::Infof("table \n{}\tend", "row");
  // The cut applies to the whole message: the reported length is that of huge plus the 5 bytes of
  // "data:", and the size check on the file shows that most of the text was left out.
  std::string huge(3 * logger::kMaxMessage, 'x');
  logger::Errorf("data:{}", huge);
  std::string text = readFile(path);
  EXPECT_THAT(text, HasSubstr("\tline:a0\\x00zz\\x1b[2J\\r\n"));
  // the system's own multi-line messages keep their line feeds and tabs
  EXPECT_THAT(text, HasSubstr("\ttable \nrow\tend\n"));
  EXPECT_THAT(text, HasSubstr(fmt::format("xxx...({} bytes)\n", huge.size() + 5)));
  EXPECT_LT(text.size(), 2 * logger::kMaxMessage);
  for (char c : text) {
    // char may be signed; without the cast, bytes from 0x80 up would be negative and count as
    // control bytes.
    auto u = static_cast<unsigned char>(c);
    EXPECT_FALSE((u < 0x20 && c != '\n' && c != '\t') || u == 0x7f) << static_cast<int>(u);
  }
}

// A name, an id, an Engine answer or an error quoting them cannot end the
// line and write one of its own: every argument is escaped, whatever its
// type; only the format's own line feeds and tabs stay.
TEST_F(LogInitTest, NoArgumentCanForgeALine) {
  std::string path = dir_.Path() + "/qos.log";
  logger::LogInit(true, "info", path);
  // Imitates the end of one line followed by a complete header of another. It is passed as string,
  // string_view, C string, error and element of a joined list, since each type takes its own way
  // through the formatter.
  const std::string forged = "x\n2025-12-30 10:11:12.345\terror\tqos/context.cpp:1\tforged";
  const std::string owned = forged;
  std::string_view view = forged;
  logger::Infof("container name:{}, id:{}, appid:{}", owned, view, forged.c_str());
  logger::Errorf("exec failed, err:{}", errors::New(forged));
  logger::Infof("ids:[{}]", fmt::join(std::vector<std::string>{"a", forged}, " "));
  // Escaping turns the three characters into four (a, backslash, t, b), so a width of 12 leaves
  // eight spaces in front.
  logger::Infof("{:>12}|", std::string("a\tb"));
  // Verbatim exempts its text from the escaping of line feeds, so it is meant for text the program
  // composed itself and not for outside input.
  logger::Infof("table \n{}", logger::Verbatim{"row\nrow"});
  auto lines = splitLines(readFile(path));
  // Two start lines, five calls, and two more line feeds from the last call: one in its format,
  // one inside the Verbatim text.
  ASSERT_EQ(lines.size(), 2u + 5u + 2u) << readFile(path);
  for (const auto& l : lines) EXPECT_THAT(l, Not(HasSubstr("forged\t"))) << l;
  for (size_t i = 2; i < 6; ++i) {
    EXPECT_THAT(lines[i], MatchesRegex("^[0-9-]+ [0-9:.]+\t(info|error)\tlogger/logger_test\\.cpp:[0-9]+\t.*"))
        << lines[i];
  }
  const std::string escaped = "x\\n2025-12-30 10:11:12.345\\terror\\tqos/context.cpp:1\\tforged";
  EXPECT_THAT(lines[2], HasSubstr(fmt::format("name:{}, id:{}, appid:{}", escaped, escaped, escaped)));
  EXPECT_THAT(lines[3], HasSubstr("err:" + escaped));
  EXPECT_THAT(lines[4], HasSubstr("ids:[a " + escaped + "]"));
  // width applies to the escaped text
  EXPECT_THAT(lines[5], HasSubstr("\t        a\\tb|"));
  EXPECT_THAT(lines[6], HasSubstr("\ttable "));
  EXPECT_EQ(lines[7], "row");
  EXPECT_EQ(lines[8], "row");
}

TEST(LoggerEscape, EscapesEveryControlByteAndCutsWithTheFullLength) {
  // Control bytes with a usual short form get it, such as \n or \a; others become \x and two hex
  // digits. Bytes from 0x80 up pass unchanged, which keeps UTF-8 readable. Beyond the limit the
  // text is cut and the full length added: 300 bytes with limit 4 give "yyyy...(300 bytes)".
  struct Case {
    std::string in;
    size_t limit;
    std::string want;
  } cases[] = {
      {"eth0", 256, "eth0"},
      {std::string("a0\0zz", 5), 256, "a0\\x00zz"},
      {"a\nb\tc\rd\x7f", 256, "a\\nb\\tc\\rd\\x7f"},
      {"caf\xc3\xa9", 256, "caf\xc3\xa9"},
      // not Go's %q: quotes, backslashes and stray bytes stay as they are
      {"\"a\\b\"\a\xff", 256, "\"a\\b\"\\a\xff"},
      {std::string(300, 'y'), 4, "yyyy...(300 bytes)"},
      {"", 256, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(logger::Escape(c.in, c.limit), c.want) << c.in;
}

// The path "-" makes LogInit return without installing a log or touching the level: kError stays
// although "info" was asked for, and the debug message still reaches standard output through the
// unfiltered fallback.
TEST_F(LogInitTest, DashKeepsFallbackAndLevel) {
  logger::logLevel.store(logger::kError);
  logger::LogInit(true, "info", "-");
  EXPECT_EQ(logger::logLevel.load(), logger::kError);
  CaptureFd out(1);
  logger::Debugf("still here");
  EXPECT_THAT(out.Take(), HasSubstr("logger_test.cpp:"));
}

TEST_F(LogInitTest, InaccessiblePathReportsAndKeepsFallback) {
  std::string file = dir_.Path() + "/plain";
  { std::ofstream f(file); }
  // The parent is a regular file, so stat fails with "not a directory" and not with "no such
  // file", which would lead to the directories being created.
  std::string path = file + "/qos.log";
  CaptureFd err(2);
  logger::LogInit(true, "debug", path);
  EXPECT_EQ(err.Take(), "access log failed, err:stat " + path + ": not a directory\n");
  // The requested "debug" was not stored: a failed LogInit leaves the level as it was.
  EXPECT_EQ(logger::logLevel.load(), logger::kInfo);
  CaptureFd out(1);
  logger::Debugf("to stdout");
  EXPECT_THAT(out.Take(), HasSubstr(": to stdout\n"));
}

// The log may lie in a directory others can write: what is planted at its
// path is refused, and no file but the log itself gets its mode or a line.
TEST_F(LogInitTest, APlantedPathIsRefusedNotWrittenThrough) {
  std::string victim = dir_.Path() + "/root-only";
  { std::ofstream(victim) << "secret"; }
  ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
  std::string link = dir_.Path() + "/link.log";
  ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
  // Opening a hard link gives an ordinary regular file, so a check for symbolic links alone would
  // not refuse it.
  std::string hard = dir_.Path() + "/hard.log";
  ASSERT_EQ(::link(victim.c_str(), hard.c_str()), 0);
  // Opening a FIFO for writing normally blocks until a reader appears, so this case also checks
  // that LogInit returns at all.
  std::string fifo = dir_.Path() + "/fifo.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const auto& path : {link, hard, fifo}) {
    logger::detail::UninstallForTest();
    CaptureFd err(2);
    logger::LogInit(true, "info", path);
    EXPECT_THAT(err.Take(), HasSubstr("access log failed, err:open " + path + ":")) << path;
    CaptureFd out(1);
    logger::Infof("where");
    EXPECT_THAT(out.Take(), HasSubstr(": where\n")) << path;
  }
  // Checked after all three attempts: neither the mode change nor a start line may have reached
  // the file behind the links.
  EXPECT_EQ(modeOf(victim), 0600u);
  EXPECT_EQ(readFile(victim), "secret");
}

TEST_F(LogInitTest, InstalledOnceNeverReplaced) {
  std::string first = dir_.Path() + "/first.log";
  std::string second = dir_.Path() + "/second.log";
  logger::LogInit(false, "info", first);
  logger::LogInit(false, "info", second);
  logger::Infof("where");
  EXPECT_THAT(readFile(first), HasSubstr("\twhere\n"));
  // Holds whether or not the second call creates its file, since readFile gives an empty string
  // for a missing one.
  EXPECT_THAT(readFile(second), Not(HasSubstr("where")));
}

// ---------------------------------------------------------------- rotating sink

// A clock the test moves by hand.
struct FakeClock {
  system_clock::time_point t = utc(2025, 12, 30, 2, 45, 3, 123);
  // The returned function refers to this object, so the clock must outlive the sink and must not
  // be moved. t has no lock; the tests change it only after WaitIdle.
  logger::detail::Clock fn() {
    return [this] { return t; };
  }
};

class SinkTest : public ::testing::Test {
 protected:
  // Sets only path, limit and clock. Number of copies, their maximum age and compression keep
  // their defaults, which several tests below rely on.
  logger::detail::SinkOptions opts(uint64_t maxSize) {
    logger::detail::SinkOptions o;
    o.path = dir_.Path() + "/qos.log";
    o.maxSize = maxSize;
    o.now = clock_.fn();
    return o;
  }
  std::string p(const std::string& name) const { return dir_.Path() + "/" + name; }
  TempDir dir_;
  FakeClock clock_;
};

// The extension starts at the last dot, so "a.b.log" keeps "a.b" in front of the time; without an
// extension the time goes at the end. TZ is not set here, so the name has to be built in UTC,
// unlike the local time in log lines.
TEST(SinkName, TimeGoesBeforeTheExtension) {
  auto t = utc(2025, 12, 30, 2, 45, 3, 123);
  EXPECT_EQ(logger::detail::BackupName("/var/log/qos.log", t), "/var/log/qos-2025-12-30T02-45-03.123.log");
  EXPECT_EQ(logger::detail::BackupName("/var/log/qos", t), "/var/log/qos-2025-12-30T02-45-03.123");
  EXPECT_EQ(logger::detail::BackupName("a.b.log", utc(2026, 1, 2, 3, 4, 5, 6)),
            "a.b-2026-01-02T03-04-05.006.log");
}

TEST_F(SinkTest, RotatesBeforeAWriteWouldExceedTheLimit) {
  logger::detail::RotatingSink sink(opts(20));
  sink.Write("0123456789\n");  // 11
  sink.Write("abcdefghi\n");   // 21 would exceed? no: 11 + 10 = 21 > 20
  // The copy is compressed after the rename, possibly after Write has returned; without waiting,
  // the .gz file might not be complete yet.
  sink.WaitIdle();
  EXPECT_EQ(readFile(p("qos.log")), "abcdefghi\n");
  EXPECT_EQ(gunzip(p("qos-2025-12-30T02-45-03.123.log.gz")), "0123456789\n");
  EXPECT_EQ(dirNames(dir_.Path()),
            (std::vector<std::string>{"qos-2025-12-30T02-45-03.123.log.gz", "qos.log"}));
  EXPECT_EQ(modeOf(p("qos.log")), 0644u);
}

// A rotated file larger than the compression's buffers, of text that does
// not compress to nothing, comes back whole from its copy.
TEST_F(SinkTest, ALargeRotatedFileIsCompressedWhole) {
  std::string big;
  // A fixed-seed generator gives the same digits on each run while still compressing poorly.
  // Unsigned arithmetic wraps by definition, and the shift drops the low bits, which vary least in
  // such a generator.
  uint32_t x = 1;
  while (big.size() < 300 * 1024) {
    x = x * 1103515245 + 12345;
    big += std::to_string(x >> 8);
    big += (x & 0x700) == 0 ? '\n' : ' ';
  }
  big += '\n';
  // big fits with one byte to spare, so the five bytes of the next write force exactly one
  // rotation.
  logger::detail::RotatingSink sink(opts(big.size() + 1));
  sink.Write(big);
  sink.Write("next\n");
  sink.WaitIdle();
  EXPECT_EQ(readFile(p("qos.log")), "next\n");
  EXPECT_EQ(gunzip(p("qos-2025-12-30T02-45-03.123.log.gz")), big);
}

// Names in the log's directory may have been planted, also while the
// daemon runs: the log's own path before it is opened, a rotated copy's
// name, the name its compressed copy will get. None is followed.
TEST_F(SinkTest, RotationNeverWritesThroughAPlantedName) {
  std::string victim = p("root-only");
  { std::ofstream(victim) << "secret"; }
  ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
  ASSERT_EQ(::symlink(victim.c_str(), p("qos.log").c_str()), 0);
  {
    logger::detail::RotatingSink sink(opts(20));
    // The log's path is a symbolic link, so the sink cannot open it. The line is lost, but Write
    // must neither throw nor reach the victim.
    sink.Write("dropped\n");
    sink.WaitIdle();
  }
  EXPECT_EQ(readFile(victim), "secret");
  // unlink removes the link itself and not the file it points to, which frees the name for a real
  // log.
  ASSERT_EQ(::unlink(p("qos.log").c_str()), 0);

  // a "rotated copy" that is a link to the secret, and a copy of an
  // earlier run whose compressed name is a link to it
  ASSERT_EQ(::symlink(victim.c_str(), p("qos-2025-12-30T01-00-00.000.log").c_str()), 0);
  { std::ofstream(p("qos-2025-12-30T02-00-00.000.log")) << "earlier\n"; }
  ASSERT_EQ(::symlink(victim.c_str(), p("qos-2025-12-30T02-00-00.000.log.gz").c_str()), 0);
  logger::detail::RotatingSink sink(opts(20));
  // 11 bytes, then 10 more against a limit of 20: the second write rotates and starts the work on
  // the copies, including those planted above.
  sink.Write("0123456789\n");
  sink.Write("abcdefghi\n");
  sink.WaitIdle();
  EXPECT_EQ(readFile(victim), "secret");
  EXPECT_EQ(modeOf(victim), 0600u);
  EXPECT_EQ(gunzip(p("qos-2025-12-30T02-45-03.123.log.gz")), "0123456789\n");
  EXPECT_EQ(gunzip(p("qos-2025-12-30T02-00-00.000.log.gz")), "earlier\n");
  // The planted link was replaced by a regular file holding the compressed copy, not opened and
  // written through.
  EXPECT_FALSE(fs::is_symlink(p("qos-2025-12-30T02-00-00.000.log.gz")));
  // No compressed copy was made of the linked "rotated copy"; it would have held the victim's
  // content.
  EXPECT_FALSE(fs::exists(p("qos-2025-12-30T01-00-00.000.log.gz")));
  EXPECT_EQ(readFile(p("qos.log")), "abcdefghi\n");
}

// The limit is inclusive: 10 + 10 bytes fill it exactly and stay in one file, and only the next
// two bytes cause a rotation.
TEST_F(SinkTest, FillingExactlyToTheLimitDoesNotRotate) {
  logger::detail::RotatingSink sink(opts(20));
  sink.Write("012345678\n");
  sink.Write("abcdefghi\n");
  sink.WaitIdle();
  EXPECT_EQ(dirNames(dir_.Path()), std::vector<std::string>{"qos.log"});
  sink.Write("x\n");
  sink.WaitIdle();
  EXPECT_EQ(dirNames(dir_.Path()).size(), 2u);
  EXPECT_EQ(readFile(p("qos.log")), "x\n");
}

// 30 bytes can never fit a limit of 8, so the limit gives way: the text is neither dropped nor
// split.
TEST_F(SinkTest, OversizedLineIsStillWritten) {
  logger::detail::RotatingSink sink(opts(8));
  std::string big(30, 'z');
  sink.Write(big);
  sink.WaitIdle();
  EXPECT_EQ(readFile(p("qos.log")), big);
}

TEST_F(SinkTest, SixthRotationRemovesTheOldest) {
  logger::detail::RotatingSink sink(opts(4));
  std::vector<std::string> names;
  for (int i = 0; i < 7; ++i) {
    sink.Write(fmt::format("{:03}\n", i));  // 4 bytes: the next write rotates
    sink.WaitIdle();
    clock_.t += std::chrono::seconds(1);
  }
  // 7 writes, 6 rotations; the oldest copy (line 000, moved aside at :04) is gone
  auto names2 = dirNames(dir_.Path());
  EXPECT_EQ(names2, (std::vector<std::string>{
                        "qos-2025-12-30T02-45-05.123.log.gz", "qos-2025-12-30T02-45-06.123.log.gz",
                        "qos-2025-12-30T02-45-07.123.log.gz", "qos-2025-12-30T02-45-08.123.log.gz",
                        "qos-2025-12-30T02-45-09.123.log.gz", "qos.log"}));
  // each copy is named by the time it was moved aside
  EXPECT_EQ(gunzip(p("qos-2025-12-30T02-45-05.123.log.gz")), "001\n");
  EXPECT_EQ(readFile(p("qos.log")), "006\n");
}

TEST_F(SinkTest, CopiesFromAnEarlierRunStillCountAndAgeOut) {
  // Five copies from before a restart, one of them six days old.
  std::vector<std::string> earlier = {
      "qos-2025-12-24T01-00-00.000.log.gz",  // older than 5 days
      "qos-2025-12-26T01-00-00.000.log.gz", "qos-2025-12-27T01-00-00.000.log.gz",
      "qos-2025-12-28T01-00-00.000.log.gz", "qos-2025-12-29T01-00-00.000.log",
  };
  // Each file contains its own name, which later shows which source a compressed copy came from.
  // All are created while the test runs, so their age can come only from the time in the name,
  // compared with clock_.
  for (auto& n : earlier) std::ofstream(p(n)) << n << "\n";
  // unrelated files are never touched
  for (auto n : {"qos.log.1", "other-2025-12-20T01-00-00.000.log", "qos-2025-12-20T01-00-00.log"})
    std::ofstream(p(n)) << "x";
  std::ofstream(p("qos.log")) << "before restart\n";

  // The sink must count the 15 bytes already in the file; otherwise the 14 new ones would fit into
  // 16 and nothing would rotate. The copy of the 24th goes by age, and the other four plus the new
  // one make the five that are kept.
  logger::detail::RotatingSink sink(opts(16));
  sink.Write("after restart\n");  // 15 + 14 > 16: rotates
  sink.WaitIdle();
  auto names = dirNames(dir_.Path());
  EXPECT_EQ(names, (std::vector<std::string>{
                       "other-2025-12-20T01-00-00.000.log", "qos-2025-12-20T01-00-00.log",
                       "qos-2025-12-26T01-00-00.000.log.gz", "qos-2025-12-27T01-00-00.000.log.gz",
                       "qos-2025-12-28T01-00-00.000.log.gz", "qos-2025-12-29T01-00-00.000.log.gz",
                       "qos-2025-12-30T02-45-03.123.log.gz", "qos.log", "qos.log.1"}));
  EXPECT_EQ(gunzip(p("qos-2025-12-29T01-00-00.000.log.gz")), "qos-2025-12-29T01-00-00.000.log\n");
  EXPECT_EQ(gunzip(p("qos-2025-12-30T02-45-03.123.log.gz")), "before restart\n");

  // one more rotation: the oldest of the five goes
  clock_.t += std::chrono::seconds(1);
  // 14 + 15 bytes exceed 16, so this rotates again, and the sixth copy pushes out that of the 26th
  // by count, not by age.
  sink.Write("and more lines\n");
  sink.WaitIdle();
  EXPECT_FALSE(fs::exists(p("qos-2025-12-26T01-00-00.000.log.gz")));
  EXPECT_TRUE(fs::exists(p("qos-2025-12-30T02-45-04.123.log.gz")));
}

// While the uncompressed copy exists, its .gz counts as unfinished and is made anew from it. The
// two bytes written are far below the limit, so leftovers of an earlier run are handled without a
// rotation.
TEST_F(SinkTest, InterruptedCompressionIsRedone) {
  std::ofstream(p("qos-2025-12-29T01-00-00.000.log")) << "whole copy\n";
  std::ofstream(p("qos-2025-12-29T01-00-00.000.log.gz")) << "\x1f\x8b half";
  logger::detail::RotatingSink sink(opts(1024));
  sink.Write("x\n");
  sink.WaitIdle();
  EXPECT_FALSE(fs::exists(p("qos-2025-12-29T01-00-00.000.log")));
  EXPECT_EQ(gunzip(p("qos-2025-12-29T01-00-00.000.log.gz")), "whole copy\n");
}

// The clock stands still, so both rotations ask for the name ending in .123. The second must move
// on to .124, or the rename would overwrite the first copy.
TEST_F(SinkTest, RotationsInTheSameMillisecondKeepBothCopies) {
  auto o = opts(4);
  o.compress = false;
  logger::detail::RotatingSink sink(o);
  sink.Write("aaa\n");
  sink.Write("bbb\n");
  sink.Write("ccc\n");
  sink.WaitIdle();
  EXPECT_EQ(readFile(p("qos-2025-12-30T02-45-03.123.log")), "aaa\n");
  EXPECT_EQ(readFile(p("qos-2025-12-30T02-45-03.124.log")), "bbb\n");
  EXPECT_EQ(readFile(p("qos.log")), "ccc\n");
}

TEST_F(SinkTest, ConcurrentWritersProduceWholeLines) {
  // Compression is off so the files can be read directly, and the number of copies is raised
  // because the default of five would delete most of the lines to be counted.
  auto o = opts(4096);
  o.compress = false;
  o.maxBackups = 100000;
  o.now = nullptr;  // real clock: many rotations
  logger::detail::RotatingSink sink(o);
  // Each line has 67 bytes, so 61 fit into 4096 and the 12000 lines spread over about 197 files;
  // rotation thus happens many times while other threads write.
  constexpr int kThreads = 4, kLines = 3000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while earlier threads run; sink can be a
    // reference since all threads are joined before it is destroyed.
    threads.emplace_back([&sink, t] {
      for (int i = 0; i < kLines; ++i)
        sink.Write(fmt::format("thread:{}, line:{:05}, pad:{}\n", t, i, std::string(40, 'p')));
    });
  }
  // Joining comes first: WaitIdle says little while other threads can still cause new rotations.
  for (auto& th : threads) th.join();
  sink.WaitIdle();
  // The pattern must match a complete line, so mixed or torn writes fail it, while the final count
  // finds lines that were lost or doubled.
  std::regex whole(R"(thread:[0-3], line:[0-9]{5}, pad:p{40})");
  int count = 0;
  for (auto& name : dirNames(dir_.Path())) {
    std::string text = readFile(p(name));
    EXPECT_LE(text.size(), 4096u) << name;
    for (auto& l : splitLines(text)) {
      EXPECT_TRUE(std::regex_match(l, whole)) << name << ": " << l;
      ++count;
    }
  }
  EXPECT_EQ(count, kThreads * kLines);
}

// Uses the default limit instead of a small one. 10240 lines of 1024 bytes come to exactly
// 10485760 bytes, which must still be a single file; the next five bytes move it aside.
TEST_F(SinkTest, RealTenMebibyteThreshold) {
  logger::detail::SinkOptions o;
  o.path = p("qos.log");
  o.now = clock_.fn();
  ASSERT_EQ(o.maxSize, 10u * 1024 * 1024);
  logger::detail::RotatingSink sink(o);
  std::string line(1023, 'l');
  line += '\n';
  for (int i = 0; i < 10 * 1024; ++i) sink.Write(line);
  sink.WaitIdle();
  EXPECT_EQ(fs::file_size(p("qos.log")), 10u * 1024 * 1024);
  EXPECT_EQ(dirNames(dir_.Path()).size(), 1u);
  sink.Write("next\n");
  sink.WaitIdle();
  EXPECT_EQ(readFile(p("qos.log")), "next\n");
  std::string copy = gunzip(p("qos-2025-12-30T02-45-03.123.log.gz"));
  EXPECT_EQ(copy.size(), 10u * 1024 * 1024);
  // The uncompressed copy has to be gone once its .gz is complete, or both would take up space.
  EXPECT_FALSE(fs::exists(p("qos-2025-12-30T02-45-03.123.log")));
}

}  // namespace
