// Finding the program and what its version offers.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <regex>

#include "iptables/core/core.h"
#include "iptables/core/process.h"
#include "util/util.h"

namespace iptables::core {

namespace {

struct Threshold {
  int64_t v1, v2, v3;
};

bool atLeast(const detail::Version& v, Threshold t) {
  if (v.v1 != t.v1) return v.v1 > t.v1;
  if (v.v2 != t.v2) return v.v2 > t.v2;
  return v.v3 >= t.v3;
}

constexpr Threshold kHasCheckCommand{1, 4, 11};
constexpr Threshold kHasWaitCommand{1, 4, 20};
constexpr Threshold kWaitSupportSecond{1, 6, 0};
constexpr Threshold kHasRandomFully{1, 6, 2};

const char* getIptablesCommand(Protocol proto) { return proto == ProtocolIPv6 ? "ip6tables" : "iptables"; }

errors::Result<std::string> getIptablesVersionString(const std::string& path,
                                                     std::chrono::milliseconds limit) {
  std::string out;
  RunStatus st = detail::runProcess({path, "--version"}, &out, limit);
  if (st) return errors::Wrap(st.Err(), "could not get iptables version");
  return out;
}

// The version pattern hands over digits only, which is why the message speaks of the range alone.
errors::Result<int64_t> parseDecimal(const std::string& s) {
  std::optional<int64_t> v = util::ParseDecimal<int64_t>(s);
  if (!v) return errors::Errorf("parsing \"{}\": value out of range", s);
  return *v;
}

// stat follows symbolic links, so a link to a program passes. One execute bit for owner, group or
// others is enough; whether this process may run the file is not tested.
bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

}  // namespace

Option IPFamily(Protocol proto) {
  return [proto](IPTables& ipt) { ipt.proto_ = proto; };
}

Option Timeout(int64_t seconds) {
  return [seconds](IPTables& ipt) { ipt.timeout_ = seconds; };
}

// A text with a slash is taken as a path, a bare name is searched in PATH, and an empty one leaves
// the choice to the protocol (see New).
Option Program(std::string program) {
  return [program = std::move(program)](IPTables& ipt) { ipt.path_ = program; };
}

Option LockFile(std::string path) {
  return [path = std::move(path)](IPTables& ipt) { ipt.lockPath_ = path; };
}

Option TimeLimit(std::chrono::milliseconds limit) {
  return [limit](IPTables& ipt) { ipt.timeLimit_ = limit; };
}

namespace detail {

errors::Result<Version> extractIptablesVersion(std::string_view text) {
  // Searched anywhere in the text: "iptables v1.8.7 (nf_tables)" gives 1, 8, 7 and the mode
  // "nf_tables". The word in parentheses is optional; without it the fourth group is unmatched and
  // the mode becomes "legacy".
  static const std::regex pattern(R"(v([0-9]+)\.([0-9]+)\.([0-9]+)(?:\s+\((\w+))?)");
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_search(text.begin(), text.end(), m, pattern)) {
    return errors::Errorf("no iptables version found in string: {}", text);
  }
  Version v;
  int64_t* fields[] = {&v.v1, &v.v2, &v.v3};
  for (int i = 0; i < 3; ++i) {
    auto n = parseDecimal(m[i + 1].str());
    if (!n) return n.error();
    *fields[i] = *n;
  }
  v.mode = m[4].matched ? m[4].str() : "legacy";
  return v;
}

errors::Result<std::string> lookPath(std::string_view name) {
  std::string file(name);
  if (file.find('/') != std::string::npos) {
    if (isExecutableFile(file)) return file;
    return errors::Errorf("exec: \"{}\": not an executable file", file);
  }
  const char* env = std::getenv("PATH");
  std::string_view dirs = env != nullptr ? env : "";
  // With "/usr/sbin:/sbin" the first round takes "/usr/sbin" and cuts it off with its colon; the
  // second finds no colon, takes the rest and is the last. An unset PATH skips the loop and ends
  // in the not-found error.
  for (bool more = env != nullptr; more;) {
    size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    more = colon != std::string_view::npos;
    if (more) dirs.remove_prefix(colon + 1);
    // A relative entry would make the program depend on the working
    // directory; only absolute directories are searched.
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate = std::string(dir) + "/" + file;
    if (isExecutableFile(candidate)) return candidate;
  }
  return errors::Errorf("exec: \"{}\": executable file not found in $PATH", file);
}

}  // namespace detail

errors::Result<IPTables> New(const std::vector<Option>& options) {
  IPTables ipt;
  // Applied in list order, so a later option overrides an earlier one. The program is looked up
  // only afterwards, because the default name depends on the final protocol.
  for (const auto& opt : options) opt(ipt);

  auto path = detail::lookPath(ipt.path_.empty() ? getIptablesCommand(ipt.proto_) : ipt.path_);
  if (!path) return path.error();
  // From here on the path found replaces the name, so the version is asked of exactly that file.
  ipt.path_ = *path;

  auto text = getIptablesVersionString(ipt.path_, ipt.timeLimit_);
  if (!text) return text.error();
  auto version = detail::extractIptablesVersion(*text);
  if (!version) return errors::Wrapf(version.error(), "failed to extract iptables version from [{}]", *text);

  ipt.v1_ = version->v1;
  ipt.v2_ = version->v2;
  ipt.v3_ = version->v3;
  ipt.mode_ = version->mode;
  // Each feature follows from the version number alone. For 1.4.21 the check and wait commands are
  // on, while the wait in seconds (1.6.0) and random-fully (1.6.2) are off.
  ipt.hasCheck_ = atLeast(*version, kHasCheckCommand);
  ipt.hasWait_ = atLeast(*version, kHasWaitCommand);
  ipt.waitSupportSecond_ = atLeast(*version, kWaitSupportSecond);
  ipt.hasRandomFully_ = atLeast(*version, kHasRandomFully);
  return ipt;
}

errors::Result<IPTables> NewWithProtocol(Protocol proto) { return New({IPFamily(proto), Timeout(0)}); }

}  // namespace iptables::core
