/*
 * Turns the command line into an Options struct and produces the help text, both driven by one
 * table of option definitions. ParseOptions walks the arguments, looks each name up in the table
 * and writes the converted value through the entry's member pointer, so a new option needs a field
 * in Options and a table entry, but no parser change. Parsing stops at the first argument that is
 * not an option, and what remains goes back in the result. Usage reads the same table together
 * with a fresh Options for the defaults. SplitLine stands apart and cuts a comma-separated name
 * list.
 */
#include "app/app.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>

#include "errors/quote.h"

namespace app {

namespace {

enum class Kind { kBool, kString, kInt };

// An entry sets just the member pointer that its kind selects; the others stay null. ParseOptions
// and Usage dereference by kind without a null check, so an entry whose kind and pointer disagree
// is undefined behaviour.
struct OptionDef {
  std::string_view name;
  Kind kind;
  std::string_view help;
  bool Options::*boolField = nullptr;
  std::string Options::*stringField = nullptr;
  int64_t Options::*intField = nullptr;
};

// In registration order.
const std::vector<OptionDef>& optionDefs() {
  // Built once and never changed, so the pointers into it that findOption returns and Usage sorts
  // stay valid.
  static const std::vector<OptionDef> defs = {
      {"h", Kind::kBool, "show help message", &Options::h},
      {"v", Kind::kBool, "show version and exit", &Options::v},
      {"log", Kind::kString, "log file path, '-' to stdout", nullptr, &Options::log},
      {"level", Kind::kString, "set log level, debug,info,warm,error,fatal", nullptr, &Options::level},
      {"pid", Kind::kString, "set pid file", nullptr, &Options::pid},
      {"list", Kind::kBool, "list qos config", &Options::list},
      {"line", Kind::kString, "the nic name list, e.g. eth0,eth1", nullptr, &Options::line},
      {"set", Kind::kString, "set the nic to ptb qdisc, unit:mbps, e.g. 100,50", nullptr, &Options::set},
      {"clear", Kind::kBool, "clear the nic ptb qdisc config", &Options::clear},
      {"reload", Kind::kBool,
       "send SIGHUP to qos and reload config, same as 'kill -s SIGHUP $(cat /var/run/qos.pid)'",
       &Options::reload},
      {"netns", Kind::kInt, "use the netns pid", nullptr, nullptr, &Options::netns},
      {"compat", Kind::kString, "compatible mode without ptb, tbf or htb", nullptr, &Options::compat},
      {"metrics", Kind::kString,
       "directory of the metrics file for node_exporter's textfile collector, none written when it does not "
       "exist",
       nullptr, &Options::metrics},
      {"top", Kind::kBool, "show the rate, drops, overlimits and backlog of every line and class, live",
       &Options::top},
      {"interval", Kind::kInt, "seconds between two snapshots of -top", nullptr, nullptr, &Options::interval},
  };
  return defs;
}

const OptionDef* findOption(std::string_view name) {
  for (const auto& d : optionDefs()) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

// Only these exact spellings count: "yes", "tRUE" and the empty value of "-list=" are refused.
std::optional<bool> parseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return std::nullopt;
}

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // 99 is above every base parseInt uses, so its single test d >= base also refuses characters
  // that are no digits at all.
  return 99;
}

// Underscores may only separate digits, or follow a base prefix.
bool underscoresOk(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! other
  size_t i = 0;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) ++i;
  // The prefix counts as a digit, so "0x_ff" passes, while "_1", "1__2" and "12_" fail.
  if (s.size() - i >= 2 && s[i] == '0' &&
      std::string_view("bBoOxX").find(s[i + 1]) != std::string_view::npos) {
    i += 2;
    saw = '0';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    // Hex letters count as digits whatever the base; parseInt has already refused digits outside
    // its base when it calls this.
    if (digitValue(c) < 16) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// An integer in decimal, or with a 0x/0o/0b/0 prefix. The error is "parse
// error" or "value out of range".
std::optional<int64_t> parseInt(std::string_view s, std::string* err) {
  *err = "parse error";
  std::string_view digits = s;
  bool neg = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    neg = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  int base = 10;
  if (digits[0] == '0') {
    if (digits.size() >= 2 && (digits[1] == 'x' || digits[1] == 'X')) {
      base = 16;
      digits.remove_prefix(2);
    } else if (digits.size() >= 2 && (digits[1] == 'o' || digits[1] == 'O')) {
      base = 8;
      digits.remove_prefix(2);
    } else if (digits.size() >= 2 && (digits[1] == 'b' || digits[1] == 'B')) {
      base = 2;
      digits.remove_prefix(2);
    } else {
      // A leading zero alone means octal: "010" is 8, and "08" is a parse error because 8 is not
      // below the base.
      base = 8;
      digits.remove_prefix(1);
      if (digits.empty()) return 0;
    }
  }
  bool underscores = false;
  uint64_t v = 0;
  bool overflow = false;
  int ndigits = 0;
  for (char c : digits) {
    if (c == '_') {
      underscores = true;
      continue;
    }
    int d = digitValue(c);
    if (d >= base) return std::nullopt;
    ++ndigits;
    // Tests v * base + d against the maximum by division, before the multiplication can wrap.
    // After an overflow the loop still goes on, so that a bad character further along gives "parse
    // error" and not "value out of range".
    if (v > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) {
      overflow = true;
    } else {
      v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
  }
  if (ndigits == 0 && base != 8) return std::nullopt;
  if (underscores && !underscoresOk(s)) return std::nullopt;
  constexpr uint64_t maxPos = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (overflow || v > maxPos + (neg ? 1 : 0)) {
    *err = "value out of range";
    return std::nullopt;
  }
  // The magnitude 2^63 is in range only with a minus sign. It needs its own case, because int64_t
  // has no positive 2^63 to negate.
  if (neg) return v == maxPos + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(v);
  return static_cast<int64_t>(v);
}

ParseResult fail(std::string error) {
  ParseResult r;
  r.status = ParseStatus::kError;
  r.error = std::move(error);
  return r;
}

}  // namespace

// Values are written to opts as they are read, so after an error the options before the bad one
// are already set. An option given twice keeps its last value.
ParseResult ParseOptions(const std::vector<std::string>& args, Options* opts) {
  size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i];
    // A lone "-" also ends the options, but it stays in the remaining arguments, whereas "--" is
    // skipped.
    if (s.size() < 2 || s[0] != '-') break;
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {  // "--" ends the options
        ++i;
        break;
      }
    }
    std::string name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + s);
    ++i;
    bool hasValue = false;
    std::string value;
    // The first '=' splits, so "-set=a=b" has the value "a=b". "-log=" counts as having a value,
    // the empty one, and does not take the next argument.
    if (auto eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      hasValue = true;
      name.resize(eq);
    }
    const OptionDef* def = findOption(name);
    if (def == nullptr) {
      if (name == "help" || name == "h") return ParseResult{ParseStatus::kHelp, "", {}};
      return fail("flag provided but not defined: -" + name);
    }
    // A boolean takes a value only after '='. In "-list false -v" the option becomes true and
    // parsing stops at "false", so -v is not read as an option.
    if (def->kind == Kind::kBool) {
      bool b = true;
      if (hasValue) {
        auto parsed = parseBool(value);
        if (!parsed)
          return fail(
              fmt::format("invalid boolean value {} for -{}: parse error", errors::Quote(value), name));
        b = *parsed;
      }
      opts->*(def->boolField) = b;
      continue;
    }
    if (!hasValue) {
      if (i >= args.size()) return fail("flag needs an argument: -" + name);
      // The next argument is taken whatever it looks like: "-netns -1" gives -1, and "-log -v"
      // sets the log path to "-v".
      value = args[i++];
    }
    if (def->kind == Kind::kString) {
      opts->*(def->stringField) = value;
      continue;
    }
    std::string err;
    auto n = parseInt(value, &err);
    if (!n) return fail(fmt::format("invalid value {} for flag -{}: {}", errors::Quote(value), name, err));
    opts->*(def->intField) = *n;
  }
  ParseResult r;
  r.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return r;
}

std::string Usage(std::string_view program) {
  std::vector<const OptionDef*> sorted;
  for (const auto& d : optionDefs()) sorted.push_back(&d);
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->name < b->name; });
  const Options defaults;
  std::string out = fmt::format("Usage of {}:\n", program);
  for (const OptionDef* d : sorted) {
    std::string entry = fmt::format("  -{}", d->name);
    if (d->kind == Kind::kString) entry += " string";
    if (d->kind == Kind::kInt) entry += " int";
    // one-letter booleans keep their help on the same line
    entry += entry.size() <= 4 ? "\t" : "\n    \t";
    entry += d->help;
    // A default is printed only when it is not empty, zero or false.
    if (d->kind == Kind::kString && !(defaults.*(d->stringField)).empty()) {
      entry += fmt::format(" (default {})", errors::Quote(defaults.*(d->stringField)));
    } else if (d->kind == Kind::kInt && defaults.*(d->intField) != 0) {
      entry += fmt::format(" (default {})", defaults.*(d->intField));
    } else if (d->kind == Kind::kBool && defaults.*(d->boolField)) {
      entry += " (default true)";
    }
    out += entry + "\n";
  }
  return out;
}

// An empty line gives an empty list, not one empty name. Otherwise empty parts are kept and blanks
// are not trimmed: "eth0,,eth1" gives three names, the middle one empty.
std::vector<std::string> SplitLine(std::string_view line) {
  std::vector<std::string> out;
  if (line.empty()) return out;
  size_t start = 0;
  for (;;) {
    auto comma = line.find(',', start);
    if (comma == std::string_view::npos) {
      out.emplace_back(line.substr(start));
      return out;
    }
    out.emplace_back(line.substr(start, comma - start));
    start = comma + 1;
  }
}

}  // namespace app
