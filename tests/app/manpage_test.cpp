// The manual pages against the programs: every option of the usage text is
// described in the page with the same default, and the page describes no
// option the program lacks.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/support.h"

namespace {

struct OptionDoc {
  bool takesValue = false;
  std::optional<std::string> defaultValue;
};

using OptionMap = std::map<std::string, OptionDoc>;

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// "  -name string\n    \thelp (default "x")" entries of the usage text.
OptionMap optionsOfUsage(const std::string& usage) {
  OptionMap out;
  static const std::regex head(R"(^  -(\w+)( (string|int))?(\t.*)?$)");
  static const std::regex def(R"re( \(default "?(.*?)"?\)$)re");
  std::string current;
  for (const auto& line : splitLines(usage)) {
    std::smatch m;
    if (std::regex_match(line, m, head)) {
      current = m[1];
      out[current].takesValue = m[2].matched;
    }
    if (current.empty()) continue;
    if (std::regex_search(line, m, def)) out[current].defaultValue = m[1];
  }
  return out;
}

// The arguments of a roff request line, quotes removed.
std::vector<std::string> roffArgs(const std::string& rest) {
  std::vector<std::string> args;
  std::string cur;
  bool quoted = false, any = false;
  for (char c : rest) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any) args.push_back(cur);
      cur.clear();
      any = false;
    } else {
      cur += c;
      any = true;
    }
  }
  if (any) args.push_back(cur);
  return args;
}

// The page's text with the font requests and escapes a reader does not see
// taken out: ".BR a b" reads "ab", ".B a b" reads "a b", "\-" reads "-".
std::string plainLine(const std::string& line) {
  std::string text = line;
  static const std::regex request(R"(^\.(B|I|BR|RB|IR|RI|BI|IB)( (.*))?$)");
  std::smatch m;
  if (std::regex_match(line, m, request)) {
    auto args = roffArgs(m[3]);
    std::string sep = m[1].length() == 1 ? " " : "";
    text.clear();
    for (size_t i = 0; i < args.size(); ++i) text += (i ? sep : "") + args[i];
  } else if (!line.empty() && line[0] == '.') {
    return "";
  }
  text = std::regex_replace(text, std::regex(R"(\\f[BIRP])"), "");
  text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
  return text;
}

// The entries of one section of a page: ".TP" then the tag line, then the
// body up to the next entry or section. Returns tag line -> plain body.
std::vector<std::pair<std::string, std::string>> sectionEntries(const std::string& page,
                                                                const std::string& section) {
  std::vector<std::pair<std::string, std::string>> out;
  bool inSection = false, wantTag = false;
  for (const auto& line : splitLines(page)) {
    if (line.rfind(".SH", 0) == 0) {
      inSection = line == ".SH " + section;
      continue;
    }
    if (!inSection) continue;
    if (line == ".TP") {
      wantTag = true;
      continue;
    }
    if (wantTag) {
      out.emplace_back(line, "");
      wantTag = false;
      continue;
    }
    if (!out.empty()) out.back().second += plainLine(line) + " ";
  }
  return out;
}

// Options of the page: ".B \-name" (a switch) or ".BI \-name " value"", with
// "Default: value" in the body.
OptionMap optionsOfPage(const std::string& page) {
  OptionMap out;
  static const std::regex tag(R"(^\.(B|BI) \\-(\w+)( .*)?$)");
  static const std::regex def(R"(Default: (\S+))");
  for (const auto& [tagLine, body] : sectionEntries(page, "OPTIONS")) {
    std::smatch m;
    if (!std::regex_match(tagLine, m, tag)) {
      ADD_FAILURE() << "entry of OPTIONS without an option: " << tagLine;
      continue;
    }
    OptionDoc& doc = out[m[2]];
    doc.takesValue = m[1] == "BI";
    if (std::regex_search(body, m, def)) {
      std::string v = m[1];
      while (!v.empty() && (v.back() == '.' || v.back() == ',' || v.back() == ';')) v.pop_back();
      doc.defaultValue = v;
    }
  }
  return out;
}

void expectSameOptions(const OptionMap& usage, const OptionMap& page) {
  for (const auto& [name, u] : usage) {
    auto it = page.find(name);
    if (it == page.end()) {
      ADD_FAILURE() << "-" << name << " is in the usage text but not in the manual page";
      continue;
    }
    EXPECT_EQ(it->second.takesValue, u.takesValue) << "-" << name << ": value or switch";
    if (u.defaultValue) {
      EXPECT_EQ(it->second.defaultValue.value_or("(none)"), *u.defaultValue) << "-" << name << ": default";
    } else if (it->second.defaultValue) {
      // The usage text leaves out empty and zero defaults.
      EXPECT_TRUE(*it->second.defaultValue == "0" || *it->second.defaultValue == "none")
          << "-" << name << ": the page says the default is " << *it->second.defaultValue;
    }
  }
  for (const auto& [name, p] : page) {
    EXPECT_TRUE(usage.count(name)) << "-" << name << " is in the manual page but not in the usage text";
  }
}

TEST(ManualPage, QosOptionsMatchTheUsageText) {
  auto r = support::Run({QOS_BINARY, "-h"});
  ASSERT_EQ(r.status, 0);
  OptionMap usage = optionsOfUsage(r.err);
  ASSERT_GE(usage.size(), 10u) << r.err;
  std::string page = readFile(QOS_MAN_DIR "/qos.8");
  ASSERT_FALSE(page.empty());
  expectSameOptions(usage, optionsOfPage(page));
}

TEST(ManualPage, TcdumpOptionsAndCommandsMatchTheUsageText) {
  auto r = support::Run({TCDUMP_BINARY});
  ASSERT_EQ(r.status, 2);
  // "usage: tcdump [-netns PID] qdisc [DEV] | class DEV | filter DEV"
  OptionMap usageOptions;
  std::map<std::string, std::string> usageCommands;  // command -> its argument as written
  static const std::regex option(R"(\[-(\w+)( [A-Z]+)?\])");
  std::string line = r.err.substr(r.err.find("tcdump ") + 7);
  for (std::sregex_iterator it(line.begin(), line.end(), option), end; it != end; ++it) {
    usageOptions[(*it)[1]].takesValue = (*it)[2].matched;
  }
  // What is left: "qdisc [DEV] | class DEV | filter DEV", a command and its argument each.
  std::istringstream alternatives(std::regex_replace(line, option, ""));
  for (std::string alt; std::getline(alternatives, alt, '|');) {
    std::istringstream words(alt);
    std::string name, arg;
    words >> name >> arg;
    if (!name.empty()) usageCommands[name] = arg;
  }
  ASSERT_EQ(usageCommands.size(), 3u) << r.err;

  std::string page = readFile(QOS_MAN_DIR "/tcdump.8");
  ASSERT_FALSE(page.empty());
  expectSameOptions(usageOptions, optionsOfPage(page));

  std::map<std::string, std::string> pageCommands;
  static const std::regex tag(R"(^\.(B|BR|BI) (\w+)(.*)$)");
  for (const auto& [tagLine, body] : sectionEntries(page, "COMMANDS")) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(tagLine, m, tag)) << tagLine;
    std::string arg = plainLine(".I" + std::string(m[3]));
    arg.erase(0, arg.find_first_not_of(' '));
    pageCommands[m[2]] = arg;
  }
  ASSERT_EQ(pageCommands.size(), usageCommands.size());
  for (const auto& [name, arg] : usageCommands) {
    ASSERT_TRUE(pageCommands.count(name)) << name << " is in the usage text but not in the manual page";
    // "[DEV]" in the usage is "[dev]" in the page, "DEV" is "dev".
    std::string lower;
    for (char c : arg) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(pageCommands[name], lower) << name;
  }
}

}  // namespace
