// MARK rules: their text form and the parser of the "-S" listing.

#include <arpa/inet.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "errors/quote.h"
#include "iptables/iptables.h"
#include "logger/logger.h"

namespace iptables {

namespace {

std::string quotedList(const std::vector<std::string>& fields) {
  std::vector<std::string> q;
  q.reserve(fields.size());
  for (const auto& f : fields) q.push_back(errors::Quote(f));
  return fmt::format("[]string{{{}}}", fmt::join(q, ", "));
}

// "{IsV6:false NetNSPid:0 ... raw:[-A QoS ...]}"
std::string withFieldNames(const IptablesRule& r) {
  return fmt::format(
      "{{IsV6:{} NetNSPid:{} FwValue:{} FwMask:{} NetClsId:{} UId:{} AppId:{} State:{} SrcAddr:{} HrId:{} "
      "IsVm:{}{}{} raw:[{}]}}",
      r.IsV6, r.NetNSPid, r.FwValue, r.FwMask, r.NetClsId, r.UId, r.AppId, static_cast<int>(r.State),
      r.SrcAddr, r.HrId, r.IsVm, r.CgroupPath.empty() ? "" : " CgroupPath:" + r.CgroupPath,
      r.Bridge.empty() ? "" : " Bridge:" + r.Bridge, fmt::join(r.raw, " "));
}

// Split at every single blank: two blanks in a row give an empty field.
std::vector<std::string> splitBlanks(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t blank = line.find(' ', start);
    // On the last field blank is npos; the length is then still larger than what is left, and
    // substr stops at the end of the line.
    fields.push_back(line.substr(start, blank - start));
    if (blank == std::string::npos) break;
    start = blank + 1;
  }
  return fields;
}

// Shared by splitQuoted and joinQuotedLines: both must agree on the escapes, or they would see the
// same comment end at different places.
bool escapedInQuotes(char c) { return c == '"' || c == '\\' || c == '\''; }

// The fields of a quoted line as iptables prints them; nullopt when a quote
// is not closed, or not followed by a blank or the end.
std::optional<std::vector<std::string>> splitQuoted(const std::string& line) {
  std::vector<std::string> fields;
  size_t i = 0;
  for (;;) {
    if (i < line.size() && line[i] == '"') {
      std::string field;
      bool closed = false;
      for (++i; i < line.size(); ++i) {
        // A backslash before any other character is kept as an ordinary character.
        if (line[i] == '\\' && i + 1 < line.size() && escapedInQuotes(line[i + 1])) {
          field += line[++i];
        } else if (line[i] == '"') {
          closed = true;
          ++i;
          break;
        } else {
          field += line[i];
        }
      }
      if (!closed) return std::nullopt;
      fields.push_back(std::move(field));
      // After the closing quote only the end of the line or a blank may follow. A blank at the
      // very end leads to one more round that adds an empty field, as splitBlanks does.
      if (i == line.size()) break;
      if (line[i] != ' ') return std::nullopt;
      ++i;
      continue;
    }
    size_t blank = line.find(' ', i);
    fields.push_back(line.substr(i, blank - i));
    if (blank == std::string::npos) break;
    i = blank + 1;
  }
  return fields;
}

// iptables prints a text (a comment) that holds anything but letters,
// digits, '-' and '_' in double quotes, with '"', '\' and '\'' escaped by a
// backslash: such a field is one field, unquoted, as the rule was made and
// as a delete must name it. Every other field is split at every single blank.
std::vector<std::string> splitFields(const std::string& line) {
  // When the quotes do not add up, the line is split at blanks after all, and the field count and
  // option names checked by the parsers decide whether it is a rule.
  if (line.find('"') != std::string::npos) {
    if (auto quoted = splitQuoted(line)) return std::move(*quoted);
  }
  return splitBlanks(line);
}

std::vector<std::string> splitLogged(const std::string& line) {
  std::vector<std::string> fields = splitFields(line);
  logger::Debugf("rule is {}, rs len={} is {}", errors::Quote(line), fields.size(), quotedList(fields));
  return fields;
}

struct commentAndMark {
  uint32_t uid = 0;
  std::string appId;
  uint32_t value = 0;
  uint32_t mask = 0;
};

// The checks shared by every rule kind: "<uid>-<appid>" and "<value>/<mask>".
// The cgroup rule checks its class id between the first two and the rest.
std::optional<commentAndMark> parseCommentAndMark(const std::string& comment, const std::string& mark,
                                                  const std::function<bool()>& middleCheck,
                                                  bool processComment = false) {
  // The first dash separates the two parts, so an application id may itself hold dashes.
  size_t dash = comment.find('-');
  if (dash == std::string::npos) {
    logger::Warnf("comment not contain -");
    return std::nullopt;
  }
  size_t slash = mark.find('/');
  if (slash == std::string::npos) {
    logger::Warnf("fwmark not contain /");
    return std::nullopt;
  }
  // The callback logs its own reason when it refuses, so nothing is added here.
  if (!middleCheck()) return std::nullopt;
  commentAndMark out;
  // "1000-abcdef12" gives uid 1000. The text before the dash of kProcessComment is no number, so
  // that comment is set to uid 0 by hand, and only where the caller allows it; a uid of 0 written
  // as a number is refused for every rule kind.
  auto uid = detail::parseUint32(std::string_view(comment).substr(0, dash));
  if (processComment && comment == kProcessComment) uid = 0;
  if (!uid || (*uid == 0 && !(processComment && comment == kProcessComment))) {
    logger::Warnf("parse comment value failed, '{}'", comment);
    return std::nullopt;
  }
  std::string valueText = mark.substr(0, slash);
  auto value = detail::parseUint32(valueText);
  // A zero value or mask is refused; "0x100/0xff00" passes as 256 and 65280.
  if (!value || *value == 0) {
    logger::Warnf("parse fw value failed, '{}'", valueText);
    return std::nullopt;
  }
  std::string maskText = mark.substr(slash + 1);
  auto mask = detail::parseUint32(maskText);
  if (!mask || *mask == 0) {
    logger::Warnf("parse fw mask failed, '{}'", maskText);
    return std::nullopt;
  }
  out.uid = *uid;
  out.appId = out.uid == 0 ? std::string() : comment.substr(dash + 1);
  out.value = *value;
  out.mask = *mask;
  return out;
}

// The third octet of "a.b.c.d/len"; nullopt unless the text is an IPv4 subnet.
std::optional<int64_t> thirdOctetOfSubnet(const std::string& text) {
  size_t slash = text.find('/');
  if (slash == std::string::npos) return std::nullopt;
  std::string len = text.substr(slash + 1);
  // At most two digits get through, so std::stoi below can neither throw nor overflow.
  if (len.empty() || len.size() > 2 || len.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  if (std::stoi(len) > 32) return std::nullopt;
  in_addr a{};
  if (inet_pton(AF_INET, text.substr(0, slash).c_str(), &a) != 1) return std::nullopt;
  return reinterpret_cast<const uint8_t*>(&a.s_addr)[2];
}

// Letters past 'f' get values from 16 up and other characters 99, so the caller's single test
// against the base refuses them all, as it does an '8' in an octal number.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

}  // namespace

std::string IptablesRule::String() const {
  std::string s = fmt::format(
      "isv6:{}, netns:{}, fw:0x{:x}/{:x}, netcls:{}, uid:{}, appid:{}, state:{}, src:{}, hr:{}, isvm:{}",
      IsV6, NetNSPid, FwValue, FwMask, NetClsId, UId, AppId, static_cast<int>(State), SrcAddr, HrId, IsVm);
  if (!CgroupPath.empty()) s += fmt::format(", path:{}", CgroupPath);
  if (!Bridge.empty()) s += fmt::format(", bridge:{}", Bridge);
  return s;
}

namespace detail {

// The open state carries over from line to line. A line that ends inside quotes gets the next one
// appended with the line feed put back, so the comment reads as it was made. open can be true only
// after a line was pushed, so out.back() exists.
std::vector<std::string> joinQuotedLines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  bool open = false;
  for (const auto& line : lines) {
    if (open) {
      out.back() += '\n';
      out.back() += line;
    } else {
      out.push_back(line);
    }
    // Inside quotes a '"' is escaped; outside iptables prints none of its own.
    for (size_t i = 0; i < line.size(); ++i) {
      if (open && line[i] == '\\' && i + 1 < line.size() && escapedInQuotes(line[i + 1])) {
        ++i;
      } else if (line[i] == '"') {
        open = !open;
      }
    }
  }
  return out;
}

std::optional<uint32_t> parseUint32(std::string_view text) {
  int base = 10;
  // A lone "0" stays decimal and gives 0, "010" is octal and gives 8, and a bare "0x" leaves no
  // digits and is refused below.
  if (text.size() >= 2 && text[0] == '0') {
    switch (text[1]) {
      case 'x':
      case 'X':
        base = 16;
        text.remove_prefix(2);
        break;
      case 'b':
      case 'B':
        base = 2;
        text.remove_prefix(2);
        break;
      case 'o':
      case 'O':
        base = 8;
        text.remove_prefix(2);
        break;
      default:
        base = 8;
        text.remove_prefix(1);
        break;
    }
  }
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    int d = digitValue(c);
    if (d >= base) return std::nullopt;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    // Tested after every digit, so v is at most 32 bits wide before the next multiplication and
    // the 64-bit product cannot wrap.
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

std::optional<IptablesRule> parseQosRule(const std::string& line, int64_t pid, bool isV6) {
  std::vector<std::string> rs = splitLogged(line);
  // The positions fit a line such as "-A QoS -m cgroup --cgroup 65537 -m comment --comment
  // 1000-abcdef12 -j MARK --set-xmark 0x100/0xff00", which has 14 fields. Lines of another shape,
  // such as a chain declaration, are passed over without a warning.
  if (rs.size() != 14 || rs[0] != "-A" || (rs[4] != "--cgroup" && rs[4] != "--path") || rs[8] != "--comment" ||
      rs[12] != "--set-xmark") {
    return std::nullopt;
  }
  bool byPath = rs[4] == "--path";
  uint32_t netClsId = 0;
  // byPath is also the last argument: only a path rule may carry the process comment, and a class
  // id rule with it is refused.
  auto cm = parseCommentAndMark(rs[9], rs[13], [&] {
    if (byPath) {
      if (rs[5].empty() || rs[5][0] != '/') {
        logger::Warnf("parse cgroup path failed, '{}'", rs[5]);
        return false;
      }
      return true;
    }
    auto id = parseUint32(rs[5]);
    if (!id || *id == 0) {
      logger::Warnf("parse cgroup value failed, '{}'", rs[5]);
      return false;
    }
    netClsId = *id;
    return true;
  }, byPath);
  if (!cm) return std::nullopt;
  // State keeps its default, RuleStateDelete: a rule read back is deleted unless a task confirms
  // it.
  IptablesRule r;
  r.IsV6 = isV6;
  r.NetNSPid = pid;
  r.NetClsId = netClsId;
  if (byPath) r.CgroupPath = rs[5];
  r.UId = cm->uid;
  r.AppId = cm->appId;
  r.FwValue = cm->value;
  r.FwMask = cm->mask;
  // Moved last, because the fields above are still read from rs.
  r.raw = std::move(rs);
  logger::Debugf("get iptables rule: {}", withFieldNames(r));
  return r;
}

std::optional<IptablesRule> parseBrRule(const std::string& line, int64_t pid, bool isV6) {
  std::vector<std::string> rs = splitLogged(line);
  if (rs.size() != 14 || rs[0] != "-A" || rs[2] != "-s" || rs[4] != "-i" || rs[8] != "--comment" ||
      rs[12] != "--set-xmark") {
    return std::nullopt;
  }
  auto cm = parseCommentAndMark(rs[9], rs[13], [] { return true; });
  if (!cm) return std::nullopt;
  IptablesRule r;
  r.IsV6 = isV6;
  r.NetNSPid = pid;
  r.UId = cm->uid;
  r.AppId = cm->appId;
  r.FwValue = cm->value;
  r.FwMask = cm->mask;
  r.SrcAddr = rs[3];
  r.Bridge = rs[5];
  r.raw = std::move(rs);
  logger::Debugf("get iptables rule: {}", withFieldNames(r));
  return r;
}

std::optional<IptablesRule> parseBridgeRule(const std::string& line, int64_t pid, bool isVm) {
  std::vector<std::string> rs = splitLogged(line);
  // Without an "-i" pair the line has 12 fields, and the comment and the mark each stand two
  // places earlier than in the other two parsers.
  if (rs.size() != 12 || rs[0] != "-A" || rs[2] != "-s" || rs[6] != "--comment" || rs[10] != "--set-xmark") {
    return std::nullopt;
  }
  auto cm = parseCommentAndMark(rs[7], rs[11], [] { return true; });
  if (!cm) return std::nullopt;
  IptablesRule r;
  // The hub-relay id is not listed on its own; it is the third octet of the source subnet. A VM
  // rule keeps HrId -1, and its source is not checked.
  if (!isVm) {
    auto hrId = thirdOctetOfSubnet(rs[3]);
    if (!hrId) {
      logger::Warnf("parse src failed, '{}'", rs[3]);
      return std::nullopt;
    }
    r.HrId = *hrId;
  }
  r.NetNSPid = pid;
  r.UId = cm->uid;
  r.AppId = cm->appId;
  r.FwValue = cm->value;
  r.FwMask = cm->mask;
  r.SrcAddr = rs[3];
  r.IsVm = isVm;
  r.raw = std::move(rs);
  logger::Debugf("get iptables rule: {}", withFieldNames(r));
  return r;
}

}  // namespace detail

}  // namespace iptables
