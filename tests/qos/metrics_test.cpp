// The metrics file: its text as a real Prometheus parser reads it, what an
// encrypted request keeps out of it, and its atomic, link-safe replacement.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "qos/qos.h"
#include "support/support.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

const std::string kParser = QOS_PARSE_METRICS;

// Debian's python3-prometheus-client (scripts/setup.sh installs it; the
// test guests do not have it).
bool haveParser() {
  static const bool have = support::Run({"/usr/bin/python3", "-c", "import prometheus_client"}).status == 0;
  return have;
}

// The parser's samples, one per line ("<type> <name>{labels} <value>"), or
// the parser's refusal.
support::CommandResult parse(const std::string& text) {
  return support::Run({"/usr/bin/python3", kParser}, text);
}

struct tempDir {
  std::string path;
  tempDir() {
    char tmpl[] = "/tmp/qos-metrics-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~tempDir() { fs::remove_all(path); }
};

std::string readFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

tcclass::ObjectSample object(const std::string& kind, uint32_t handle, uint64_t bytes, uint64_t drops = 0) {
  tcclass::ObjectSample o;
  o.Kind = kind;
  o.Handle = handle;
  o.Stats = tcclass::Counters{bytes, bytes / 100, drops, 5, 300};
  return o;
}

// Two lines: wa shaped with three ptb classes (the third with two virtual
// queues), wb not shaped with an error that needs escaping.
class MetricsText : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg_.Lines = {{"wa", 1, false, 0, 0, 3, 12'500'000, false, 5'000'000, false},
                  {"wb", 2, false, 4026532000, 77, 0, 25'000'000, false, 10'000'000, false}};
    cfg_.AppIds.High = {{"appA", 1'250'000, 0x11}, {"appC", 0, 0x01}};
    cfg_.AppIds.Low = {{"appB", 0, 0x03}};
    cfg_.AppIds.AppRate = {1'250'000};

    wa_.Line = "wa";
    wa_.IfIndex = 3;
    wa_.Root = object("ptb", 0xFFEE0000, 9000);
    wa_.Classes = {object("ptb", 0xFFEE0001, 1000), object("ptb", 0xFFEE0002, 2000),
                   object("ptb", 0xFFEE0003, 6000, 4)};
    wa_.Classes[2].Apps = {{700, 7, 1, 0, 0}, {0, 0, 0, 0, 0}};
    prev_ = wa_;
    prev_.Classes[0].Stats->Bytes = 400;  // 600 bytes in 2 s
    prev_.Classes[2].Apps[0].Bytes = 100;

    snap_.Version = "0.2.10";
    snap_.Mode = "ptb";
    snap_.StartTime = 1767225600;
    snap_.Passes = {1, 2, 0, 3, 0};
    snap_.LastPassSeconds = 0.25;
    snap_.Errors = {{"apply", 1}, {"request", 0}};
    snap_.Apps = &cfg_.AppIds;
    snap_.Plain = true;
    snap_.Interval = 2;
    snap_.Lines = {{&cfg_.Lines[0], {true, "", 1767225601}, &wa_, &prev_},
                   {&cfg_.Lines[1], {false, "apply qos: \"ptb\"\n\\refused", 1767225602}, nullptr, nullptr}};
  }

  config::QosConfig cfg_;
  tcclass::LineSample wa_, prev_;
  qos::detail::MetricsSnapshot snap_;
};

TEST_F(MetricsText, ParsesWithThePrometheusParserAndCarriesEveryKindOfMetric) {
  if (!haveParser()) GTEST_SKIP() << "no python3-prometheus-client";
  std::string text = qos::detail::renderMetrics(snap_);
  auto r = parse(text);
  ASSERT_EQ(r.status, 0) << r.err << "\n" << text;
  const std::vector<std::string> want = {
      R"(gauge qos_build_info{version="0.2.10"} 1.0)",
      R"(gauge qos_mode_info{mode="ptb"} 1.0)",
      R"(gauge qos_start_time_seconds{} 1767225600.0)",
      R"(counter qos_passes_total{trigger="start"} 1.0)",
      R"(counter qos_passes_total{trigger="tick"} 2.0)",
      R"(counter qos_passes_total{trigger="sighup"} 3.0)",
      R"(gauge qos_last_pass_duration_seconds{} 0.25)",
      R"(counter qos_errors_total{kind="apply"} 1.0)",
      R"(gauge qos_line_requested_ceil_bytes_per_second{line="wa",line_id="1",netns="0"} 12500000.0)",
      R"(gauge qos_line_requested_rate_bytes_per_second{line="wb",line_id="2",netns="4026532000"} 10000000.0)",
      R"(gauge qos_line_root_info{kind="ptb",line="wa",line_id="1",netns="0"} 1.0)",
      R"(gauge qos_line_root_info{kind="none",line="wb",line_id="2",netns="4026532000"} 1.0)",
      R"(gauge qos_line_shaped{line="wa",line_id="1",netns="0"} 1.0)",
      R"(gauge qos_line_shaped{line="wb",line_id="2",netns="4026532000"} 0.0)",
      R"(gauge qos_line_last_change_timestamp_seconds{line="wb",line_id="2",netns="4026532000"} 1767225602.0)",
      // the parser gives the error text back unescaped
      "gauge qos_line_error_info{error=\"apply qos: \"ptb\"\n\\refused\",line=\"wb\",line_id=\"2\","
      "netns=\"4026532000\"} 1.0",
      R"(counter qos_line_bytes_total{line="wa",line_id="1",netns="0"} 9000.0)",
      R"(counter qos_class_bytes_total{class="ffee:1",line="wa",priority="high",slot="0"} 1000.0)",
      R"(counter qos_class_dropped_packets_total{class="ffee:3",line="wa",priority="low",slot="0"} 4.0)",
      R"(counter qos_class_overlimits_total{class="ffee:2",line="wa",priority="mid",slot="0"} 5.0)",
      R"(gauge qos_class_backlog_bytes{class="ffee:2",line="wa",priority="mid",slot="0"} 300.0)",
      R"(gauge qos_class_rate_bytes_per_second{class="ffee:1",line="wa",priority="high",slot="0"} 300.0)",
      R"(gauge qos_class_rate_bytes_per_second{class="ffee:2",line="wa",priority="mid",slot="0"} 0.0)",
      R"(gauge qos_app_class_info{app_id="appA",class="ffee:11",priority="high",slot="1"} 1.0)",
      R"(gauge qos_app_class_info{app_id="appB",class="ffee:3",priority="low",slot="0"} 1.0)",
      R"(gauge qos_app_rate_limit_bytes_per_second{slot="1"} 1250000.0)",
      R"(counter qos_app_bytes_total{line="wa",slot="1"} 700.0)",
      R"(counter qos_app_dropped_packets_total{line="wa",slot="1"} 1.0)",
      R"(gauge qos_app_rate_bytes_per_second{line="wa",slot="1"} 300.0)",
  };
  for (const auto& w : want) EXPECT_THAT(r.out, HasSubstr(w + "\n")) << text;
  // promtool's lint too, where Debian's prometheus is installed
  if (::access("/usr/bin/promtool", X_OK) == 0) {
    auto lint = support::Run({"/usr/bin/promtool", "check", "metrics"}, text);
    EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
  }
  // a line that was not read has no counters
  EXPECT_THAT(r.out, Not(HasSubstr(R"(qos_line_bytes_total{line="wb")")));
}

TEST_F(MetricsText, EncryptedRequestShowsSlotsButNoAppIds) {
  snap_.Plain = false;
  std::string text = qos::detail::renderMetrics(snap_);
  for (const char* app : {"appA", "appB", "appC", "app_id"}) EXPECT_THAT(text, Not(HasSubstr(app)));
  EXPECT_THAT(text, HasSubstr("qos_app_class_info{slot=\"1\",class=\"ffee:11\",priority=\"high\"} 1\n"));
  // applications without a slot are not counted either
  EXPECT_THAT(text, Not(HasSubstr("qos_app_class_info{slot=\"0\"")));
  if (!haveParser()) return;
  auto r = parse(text);
  EXPECT_EQ(r.status, 0) << r.err << "\n" << text;
}

TEST(MetricsLabel, Escaping) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"eth0", "eth0"},
      {"a\"b", "a\\\"b"},
      {"a\\b", "a\\\\b"},
      {"a\nb", "a\\nb"},
      {std::string("a\x01") + "\x7f\xc3", "a\\\\x01\\\\x7f\\\\xc3"},
  };
  for (const auto& c : cases) EXPECT_EQ(qos::detail::escapeLabel(c.in), c.out) << c.in;
}

TEST(MetricsFile, WrittenWithMode0644WhateverTheUmaskAndNoTemporaryLeft) {
  tempDir dir;
  mode_t old = ::umask(077);
  auto err = qos::detail::writeMetricsFile(dir.path, "a 1\n");
  ::umask(old);
  ASSERT_FALSE(err) << err.Message();
  std::string path = dir.path + "/qos.prom";
  EXPECT_EQ(readFile(path), "a 1\n");
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ASSERT_FALSE(qos::detail::writeMetricsFile(dir.path, "a 2\n"));
  EXPECT_EQ(readFile(path), "a 2\n");
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path)) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(MetricsFile, PlantedLinkIsReplacedNotWrittenThrough) {
  tempDir dir;
  std::string victim = dir.path + "/victim";
  std::ofstream(victim) << "keep";
  ::chmod(victim.c_str(), 0600);
  std::string path = dir.path + "/qos.prom";
  ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
  ASSERT_FALSE(qos::detail::writeMetricsFile(dir.path, "a 1\n"));
  EXPECT_EQ(readFile(victim), "keep");
  struct stat st {};
  ASSERT_EQ(::stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));

  // removal leaves a link alone, and the file it names
  ASSERT_TRUE(qos::detail::removeMetricsFile(dir.path));
  ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
  EXPECT_FALSE(qos::detail::removeMetricsFile(dir.path));
  EXPECT_EQ(readFile(victim), "keep");
}

TEST(MetricsFile, MissingDirectoryIsAnError) {
  auto err = qos::detail::writeMetricsFile("/nonexistent/qos-metrics", "a 1\n");
  EXPECT_TRUE(errors::IsNotExist(err)) << err.Message();
}

// A reader that opens the file while it is being replaced gets the old or
// the new text whole.
TEST(MetricsFile, AReaderNeverSeesHalfAFile) {
  tempDir dir;
  const std::string a(200'000, 'a');
  const std::string b(150'000, 'b');
  ASSERT_FALSE(qos::detail::writeMetricsFile(dir.path, a));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 300; ++i) (void)qos::detail::writeMetricsFile(dir.path, i % 2 ? a : b);
    done = true;
  });
  int reads = 0, torn = 0;
  while (!done) {
    std::string got = readFile(dir.path + "/qos.prom");
    ++reads;
    if (got != a && got != b) ++torn;
  }
  writer.join();
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  EXPECT_GT(reads, 10);
}

}  // namespace
