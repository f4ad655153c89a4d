// A whole listing through tcclass::List (one namespace entry, one
// interface list, one shared connection) prints exactly what the per-line
// functions print, logs included, for lines that exist, lines that do not,
// and namespaces that cannot be entered.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "class/class.h"
#include "list_output.h"
#include "support/support.h"
#include "util/util.h"

namespace {

using testing_list::capture;

// Log lines without their time stamps ("2025/12/30 10:11:12 ").
std::string untimed(const std::string& logs) {
  // The stamp takes 10 characters for the date, 8 for the time and 2 blanks, 20 in all. A line of
  // 20 characters or fewer, newline included, is kept whole.
  std::string out;
  size_t pos = 0;
  while (pos < logs.size()) {
    size_t end = logs.find('\n', pos);
    // A last line without a newline ends at the final character, so pos becomes logs.size() and
    // the loop stops.
    if (end == std::string::npos) end = logs.size() - 1;
    std::string line = logs.substr(pos, end + 1 - pos);
    out += line.size() > 20 ? line.substr(20) : line;
    pos = end + 1;
  }
  return out;
}

struct listed {
  testing_list::Output tables;
  std::string logs;  // one-shot logging goes to standard output
};

// The listing as the one-shot command did it line by line.
listed perLine(int pid, const std::vector<std::string>& lines) {
  listed r;
  // Googletest allows one capture of standard output at a time, so perLine and shared must run one
  // after the other, never nested.
  testing::internal::CaptureStdout();
  r.tables = capture([&](std::FILE* o, std::FILE* e) {
    // The order is part of the comparison: the qdisc table first, then the classes of every line,
    // then the filters of every line.
    tcclass::ListQdisc(pid, lines, o, e);
    std::vector<std::string> names = lines;
    // ListQdisc reads an empty list as all interfaces, but ListClass and ListFilters take one name
    // each, so the names are looked up here. If the lookup fails, the list stays empty and no
    // class or filter listing runs.
    if (names.empty()) {
      auto all = util::InterfaceInNetPid(pid);
      if (all.has_value()) {
        for (const auto& i : *all) names.push_back(i.Name);
      }
    }
    for (const auto& n : names) tcclass::ListClass(pid, n, o, e);
    for (const auto& n : names) tcclass::ListFilters(pid, n, o, e);
  });
  r.logs = untimed(testing::internal::GetCapturedStdout());
  return r;
}

// Captures the same three texts as perLine, but from a single List call, so the two results can be
// compared field by field.
listed shared(int pid, const std::vector<std::string>& lines) {
  listed r;
  testing::internal::CaptureStdout();
  r.tables = capture([&](std::FILE* o, std::FILE* e) { tcclass::List(pid, lines, o, e); });
  r.logs = untimed(testing::internal::GetCapturedStdout());
  return r;
}

// A PID that no process has any more.
int vanishedPid() {
  pid_t child = fork();
  // _exit skips exit handlers and stdio flushing, so the child cannot write out buffers it
  // inherited from the test process.
  if (child == 0) _exit(0);
  // Reaping matters: a zombie would still hold its pid. Linux hands out pids in rising order, so
  // the number is unlikely to be reused at once.
  waitpid(child, nullptr, 0);
  return child;
}

// Googletest builds a new fixture object for each test, so each one gets its own namespace and
// qdisc trees. Both ways of listing then read the same setup.
class ListingSameAsPerLine : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* dev : {"la", "lb", "lc"}) {
      ASSERT_EQ(tn_.Exec({"ip", "link", "add", std::string(dev) + "0", "type", "veth", "peer", "name",
                          std::string(dev) + "1"})
                    .status,
                0);
    }
    // la0: htb with classes and u32 classifiers; lb0: tbf; lc0: nothing.
    const std::vector<std::vector<std::string>> tcs = {
        {"tc", "qdisc", "add", "dev", "la0", "root", "handle", "1:", "htb", "default", "30"},
        {"tc", "class", "add", "dev", "la0", "parent", "1:", "classid", "1:1", "htb", "rate", "100mbit"},
        {"tc", "class", "add", "dev", "la0", "parent", "1:1", "classid", "1:10", "htb", "rate", "10mbit"},
        {"tc", "class", "add", "dev", "la0", "parent", "1:1", "classid", "1:20", "htb", "rate", "20mbit"},
        {"tc", "filter", "add", "dev", "la0", "parent", "1:", "prio", "1", "protocol", "ip", "u32", "match",
         "ip", "dport", "22", "0xffff", "flowid", "1:10"},
        {"tc", "filter", "add", "dev", "la0", "parent", "1:", "prio", "2", "protocol", "ipv6", "u32", "match",
         "u32", "0", "0", "flowid", "1:20"},
        {"tc", "qdisc", "add", "dev", "lb0", "root", "handle", "ffee:", "tbf", "rate", "8mbit", "burst",
         "10kb", "latency", "50ms"},
    };
    // Runs top to bottom because later commands build on earlier ones: class 1:10 needs its parent
    // 1:1, which needs the qdisc 1:. The first failure ends the setup.
    for (const auto& argv : tcs) {
      auto r = tn_.Exec(argv);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
    pid_ = tn_.Pid();
  }

  support::TestNetns tn_;
  int pid_ = 0;
};

TEST_F(ListingSameAsPerLine, EveryInterfaceOfTheNamespace) {
  auto want = perLine(pid_, {});
  auto got = shared(pid_, {});
  EXPECT_EQ(got.tables.out, want.tables.out);
  EXPECT_EQ(got.tables.err, want.tables.err);
  EXPECT_EQ(got.logs, want.logs);
  // Not two empty listings: the htb line shows its classes and classifiers.
  EXPECT_NE(got.tables.out.find("         la0       htb       1:10"), std::string::npos) << got.tables.out;
  EXPECT_NE(got.tables.out.find("         la0       u32"), std::string::npos) << got.tables.out;
}

TEST_F(ListingSameAsPerLine, NamedLinesIncludingMissingOnes) {
  // Mixes in an unknown name, an empty one, and one of 21 characters where Linux allows 15. Line
  // la0 comes twice, so List has to treat a repeated name just as the separate calls do.
  const std::vector<std::string> lines = {"lc0", "nosuch", "la0", "", "averyveryverylongname", "lb0", "la0"};
  auto want = perLine(pid_, lines);
  auto got = shared(pid_, lines);
  EXPECT_EQ(got.tables.out, want.tables.out);
  EXPECT_EQ(got.tables.err, want.tables.err);
  EXPECT_EQ(got.logs, want.logs);
  EXPECT_NE(got.tables.err.find("could not get line all class, line:nosuch, err:interface index invalid\n"),
            std::string::npos)
      << got.tables.err;
}

TEST_F(ListingSameAsPerLine, NamespaceThatCannotBeEntered) {
  // Two different failures: -1 can never name a process, while the reaped child's pid looks valid
  // but has no process behind it.
  for (int pid : {-1, vanishedPid()}) {
    for (const auto& lines : {std::vector<std::string>{}, std::vector<std::string>{"la0", "nosuch"}}) {
      auto want = perLine(pid, lines);
      auto got = shared(pid, lines);
      EXPECT_EQ(got.tables.out, want.tables.out) << "pid " << pid;
      EXPECT_EQ(got.tables.err, want.tables.err) << "pid " << pid;
      EXPECT_EQ(got.logs, want.logs) << "pid " << pid;
      // Two silent listings would pass the checks above, so an error report is demanded as well.
      EXPECT_NE(got.tables.err, "") << "pid " << pid;
    }
  }
}

}  // namespace
