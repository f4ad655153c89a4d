// The option parser and usage text, linked in directly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app.h"

namespace {

using app::Options;
using app::ParseStatus;

// Usage() has to reproduce this text exactly. Options are in alphabetical order. A one-letter
// option keeps its description on the same line after a tab, and a longer one puts it on the next
// line after four spaces and a tab. Defaults are quoted for strings and bare for integers; -line,
// -set and -netns show none because theirs are empty or 0.
const char* kUsage =
    "Usage of ./qos:\n"
    "  -clear\n"
    "    \tclear the nic ptb qdisc config\n"
    "  -compat string\n"
    "    \tcompatible mode without ptb, tbf or htb (default \"tbf\")\n"
    "  -h\tshow help message\n"
    "  -interval int\n"
    "    \tseconds between two snapshots of -top (default 2)\n"
    "  -level string\n"
    "    \tset log level, debug,info,warm,error,fatal (default \"info\")\n"
    "  -line string\n"
    "    \tthe nic name list, e.g. eth0,eth1\n"
    "  -list\n"
    "    \tlist qos config\n"
    "  -log string\n"
    "    \tlog file path, '-' to stdout (default \"/var/log/qos.log\")\n"
    "  -metrics string\n"
    "    \tdirectory of the metrics file for node_exporter's textfile collector, none written when it does not "
    "exist (default \"/var/lib/prometheus/node-exporter\")\n"
    "  -netns int\n"
    "    \tuse the netns pid\n"
    "  -pid string\n"
    "    \tset pid file (default \"/var/run/qos.pid\")\n"
    "  -reload\n"
    "    \tsend SIGHUP to qos and reload config, same as 'kill -s SIGHUP $(cat /var/run/qos.pid)'\n"
    "  -set string\n"
    "    \tset the nic to ptb qdisc, unit:mbps, e.g. 100,50\n"
    "  -top\n"
    "    \tshow the rate, drops, overlimits and backlog of every line and class, live\n"
    "  -v\tshow version and exit\n";

// A new option, a changed default or a single moved space fails here, so kUsage has to be edited
// together with the usage text.
TEST(Usage, ByteForByte) { EXPECT_EQ(app::Usage("./qos"), kUsage); }

TEST(Usage, ProgramAsInvoked) {
  // The prefix is 29 characters: 9 for "Usage of ", 18 for the path, then the colon and the
  // newline. The path is kept whole, not cut down to its last part.
  EXPECT_EQ(app::Usage("/usr/local/bin/qos").substr(0, 29), "Usage of /usr/local/bin/qos:\n");
}

TEST(ParseOptions, DefaultsWithoutArguments) {
  Options o;
  auto r = app::ParseOptions({}, &o);
  EXPECT_EQ(r.status, ParseStatus::kOk);
  EXPECT_FALSE(o.h || o.v || o.list || o.clear || o.reload);
  EXPECT_EQ(o.log, "/var/log/qos.log");
  EXPECT_EQ(o.level, "info");
  EXPECT_EQ(o.pid, "/var/run/qos.pid");
  EXPECT_EQ(o.line, "");
  EXPECT_EQ(o.set, "");
  EXPECT_EQ(o.netns, 0);
  EXPECT_EQ(o.compat, "tbf");
}

// One or two dashes mean the same, and a value may follow "=" or be the next argument; the forms
// are mixed here on purpose.
TEST(ParseOptions, ValueForms) {
  Options o;
  auto r = app::ParseOptions({"-log=/tmp/a.log", "--level", "Warn", "--pid=/tmp/p", "-line", "eth0,eth1",
                              "-set", "100,50", "-netns=42"},
                             &o);
  ASSERT_EQ(r.status, ParseStatus::kOk) << r.error;
  EXPECT_EQ(o.log, "/tmp/a.log");
  // The parser hands the level on as typed, capital letter included, so matching it to a known
  // level is not its job.
  EXPECT_EQ(o.level, "Warn");
  EXPECT_EQ(o.pid, "/tmp/p");
  EXPECT_EQ(o.line, "eth0,eth1");
  EXPECT_EQ(o.set, "100,50");
  EXPECT_EQ(o.netns, 42);
}

// An option that needs a value takes the next argument whatever it looks like: "-v" becomes the
// level here and the version flag stays off.
TEST(ParseOptions, NextArgumentIsTakenEvenWithADash) {
  Options o;
  auto r = app::ParseOptions({"-log", "-", "-level", "-v"}, &o);
  ASSERT_EQ(r.status, ParseStatus::kOk);
  EXPECT_EQ(o.log, "-");
  EXPECT_EQ(o.level, "-v");
  EXPECT_FALSE(o.v);
}

// A bare boolean means true, and a value can be given only after "=". When the option is repeated
// the last one wins, as in the final case, where "-list" is undone by "-list=false".
TEST(ParseOptions, Booleans) {
  struct Case {
    std::vector<std::string> args;
    bool want;
  } cases[] = {
      {{"-list"}, true},
      {{"--list"}, true},
      {{"-list=true"}, true},
      {{"-list=1"}, true},
      {{"-list=T"}, true},
      {{"-list=TRUE"}, true},
      {{"-list=True"}, true},
      {{"-list=t"}, true},
      {{"-list=false"}, false},
      {{"-list=0"}, false},
      {{"-list=F"}, false},
      {{"-list=FALSE"}, false},
      {{"-list", "-list=false"}, false},
  };
  for (const auto& c : cases) {
    // Fresh options for each case, otherwise a true left by one case could hide a parser that sets
    // nothing in the next.
    Options o;
    auto r = app::ParseOptions(c.args, &o);
    ASSERT_EQ(r.status, ParseStatus::kOk) << c.args[0] << " " << r.error;
    EXPECT_EQ(o.list, c.want) << c.args.back();
  }
}

// Since "-list" takes no separate value, "false" counts as the first non-option: list stays true
// and "-clear" is never read as an option.
TEST(ParseOptions, BooleanDoesNotTakeTheNextArgument) {
  Options o;
  auto r = app::ParseOptions({"-list", "false", "-clear"}, &o);
  ASSERT_EQ(r.status, ParseStatus::kOk);
  EXPECT_TRUE(o.list);
  EXPECT_FALSE(o.clear);  // parsing stopped at "false"
  EXPECT_EQ(r.rest, (std::vector<std::string>{"false", "-clear"}));
}

// The prefix picks the base: "0x1f" is 31, "0o17" is 15, "0b101" is 5, and a plain leading zero
// means octal, so "010" is 8. An underscore may stand between digits or right after a prefix. The
// last two cases are the exact limits of int64_t, which still fit.
TEST(ParseOptions, Integers) {
  struct Case {
    const char* text;
    int64_t want;
  } cases[] = {
      {"0", 0},
      {"123", 123},
      {"-5", -5},
      {"+7", 7},
      {"0x1f", 31},
      {"0X1F", 31},
      {"010", 8},
      {"0o17", 15},
      {"0b101", 5},
      {"1_000", 1000},
      {"0x_1f", 31},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
  };
  for (const auto& c : cases) {
    Options o;
    // The value goes in as a separate argument, so "-5" also shows that a negative number is not
    // mistaken for an option.
    auto r = app::ParseOptions({"-netns", c.text}, &o);
    ASSERT_EQ(r.status, ParseStatus::kOk) << c.text << " " << r.error;
    EXPECT_EQ(o.netns, c.want) << c.text;
  }
}

// Parsing ends at a plain word, a lone "-" or an empty string, and that argument stays first in
// rest. "--" ends it too but is itself dropped. "-bogus" follows in each case because it would
// give an error if it were still parsed, so kOk proves that the parser stopped.
TEST(ParseOptions, StopsAtFirstNonOption) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> rest;
  } cases[] = {
      {{"-v", "foo", "-bogus"}, {"foo", "-bogus"}},
      {{"-v", "--", "-bogus"}, {"-bogus"}},
      {{"-v", "-", "-bogus"}, {"-", "-bogus"}},
      {{"-v", "", "-bogus"}, {"", "-bogus"}},
  };
  for (const auto& c : cases) {
    Options o;
    auto r = app::ParseOptions(c.args, &o);
    ASSERT_EQ(r.status, ParseStatus::kOk) << r.error;
    EXPECT_TRUE(o.v);
    EXPECT_EQ(r.rest, c.rest);
  }
}

// Messages name the option with one dash even if two were typed, so "--bogus=1" reports "-bogus";
// only bad syntax echoes the argument unchanged. Rejected values are quoted with escapes, a tab
// showing as \t. "08" fails because 8 is no octal digit, and "-netns=" has an empty value, which
// is a parse error and not a missing argument.
TEST(ParseOptions, Errors) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"-bogus"}, "flag provided but not defined: -bogus"},
      {{"--bogus=1"}, "flag provided but not defined: -bogus"},
      {{"-H"}, "flag provided but not defined: -H"},
      {{"-netns", "abc"}, "invalid value \"abc\" for flag -netns: parse error"},
      {{"-netns="}, "invalid value \"\" for flag -netns: parse error"},
      {{"-netns", "1.5"}, "invalid value \"1.5\" for flag -netns: parse error"},
      {{"-netns", "08"}, "invalid value \"08\" for flag -netns: parse error"},
      {{"-netns", "1__0"}, "invalid value \"1__0\" for flag -netns: parse error"},
      {{"-netns", "_10"}, "invalid value \"_10\" for flag -netns: parse error"},
      {{"-netns", "99999999999999999999"},
       "invalid value \"99999999999999999999\" for flag -netns: value out of range"},
      {{"-h=maybe"}, "invalid boolean value \"maybe\" for -h: parse error"},
      {{"-clear=yes\t"}, "invalid boolean value \"yes\\t\" for -clear: parse error"},
      {{"-log"}, "flag needs an argument: -log"},
      {{"-v", "-netns"}, "flag needs an argument: -netns"},
      {{"---v"}, "bad flag syntax: ---v"},
      {{"-=v"}, "bad flag syntax: -=v"},
      {{"--=v"}, "bad flag syntax: --=v"},
  };
  for (const auto& c : cases) {
    Options o;
    auto r = app::ParseOptions(c.args, &o);
    EXPECT_EQ(r.status, ParseStatus::kError) << c.args[0];
    // The whole message is compared, so any rewording in the parser has to be repeated in the
    // table.
    EXPECT_EQ(r.error, c.error);
  }
}

// "-help" is absent from the usage text, yet it gives kHelp where other unknown names give kError.
// "-h" is different: it is an ordinary boolean, which is why "-h=maybe" is reported above as a bad
// value.
TEST(ParseOptions, HelpIsTheOneUndefinedOptionThatSucceeds) {
  for (const char* arg : {"-help", "--help"}) {
    Options o;
    EXPECT_EQ(app::ParseOptions({arg}, &o).status, ParseStatus::kHelp) << arg;
  }
  Options o;
  // A value attached to "-help" does not turn it into an error.
  EXPECT_EQ(app::ParseOptions({"-help=1"}, &o).status, ParseStatus::kHelp);
}

// An empty line gives no names at all, not one empty name. Otherwise there is one entry more than
// there are commas, so "," gives two empty names, and spaces stay part of the name.
TEST(SplitLine, CommasOnlyNoTrimming) {
  struct Case {
    const char* line;
    std::vector<std::string> want;
  } cases[] = {
      {"", {}},
      {"eth0", {"eth0"}},
      {"eth0,eth1", {"eth0", "eth1"}},
      {"eth0,", {"eth0", ""}},
      {",eth0", {"", "eth0"}},
      {",", {"", ""}},
      {"eth0, eth1", {"eth0", " eth1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(app::SplitLine(c.line), c.want) << c.line;
}

}  // namespace
