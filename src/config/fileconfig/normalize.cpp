// Turning a decoded request into a QosConfig against the WAN lines of the
// moment: line resolution, defaults, unit conversion and slot numbering.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "config/fileconfig/detail.h"
#include "config/fileconfig/fileconfig.h"
#include "logger/logger.h"
#include "util/util.h"

namespace config::fileconfig {

namespace {

constexpr uint64_t kBitsPerMbit = 1000000;
// The ceiling of a limit that gives only a rate: 10 Gbit/s.
constexpr uint64_t kDefaultCeilBits = 10000000000ULL;

enum Class : uint8_t { kHigh = 1, kMid = 2, kLow = 3 };

// The level of a message that quotes what the request names: the key of an
// encrypted request protects it from the log that every local user reads.
logger::Level contentLevel(bool secret, logger::Level level) { return secret ? logger::kDebug : level; }

// An optional sign and decimal digits, nothing else.
bool parseLineId(const std::string& s, int64_t& id) {
  const char* first = s.data();
  const char* last = s.data() + s.size();
  if (first != last && *first == '+') ++first;
  if (first == last || *first == '+') return false;
  auto [ptr, ec] = std::from_chars(first, last, id);
  return ec == std::errc() && ptr == last;
}

// Megabits per second to bits per second; false when that leaves 64 bits.
bool toBits(uint64_t mbit, uint64_t& bits) {
  if (mbit > std::numeric_limits<uint64_t>::max() / kBitsPerMbit) return false;
  bits = mbit * kBitsPerMbit;
  return true;
}

config::LineInfo lineFor(const Limit& limit, std::string name, int64_t lineId, int64_t inode) {
  config::LineInfo l;
  l.Line = std::move(name);
  l.LineId = lineId;
  l.NetNSInode = inode;
  l.Ceil = limit.Ceil >> 3;
  l.CeilZero = limit.CeilZero;
  l.Rate = limit.Rate >> 3;
  l.RateZero = limit.RateZero;
  return l;
}

}  // namespace

namespace detail {

ParsedLines parseLines(const std::vector<std::string>& names) {
  ParsedLines out;
  bool idsFirst = false;
  for (size_t i = 0; i < names.size(); ++i) {
    int64_t id = 0;
    bool isId = parseLineId(names[i], id);
    if (i == 0) idsFirst = isId;
    if (!isId) continue;  // a name after ids is ignored
    if (!idsFirst) {
      out.ok = false;
      out.ids.clear();
      return out;
    }
    out.ids.push_back(id);
  }
  return out;
}

void validateConflictAppId(const AppId& appIds, bool secret) {
  std::set<std::string> high(appIds.High.begin(), appIds.High.end());
  std::set<std::string> mid(appIds.Mid.begin(), appIds.Mid.end());
  std::set<std::string> low(appIds.Low.begin(), appIds.Low.end());
  logger::Level level = contentLevel(secret, logger::kWarn);
  for (const auto& id : high) {
    if (mid.count(id)) logger::logAt(level, "the appId in High and Mid priority list, usr mid, appId:{}", id);
    if (low.count(id)) logger::logAt(level, "the appId in High and Low priority list, use low, appId:{}", id);
  }
  for (const auto& id : mid) {
    if (low.count(id)) logger::logAt(level, "the appId in Mid and Low priority list, use low, appId:{}", id);
  }
}

namespace {

// The WAN lines of the moment; none when discovery fails or finds nothing.
std::vector<util::LineInfo> discoverWans(const WanLinesSource& wanLines) {
  auto found =
      wanLines ? wanLines() : errors::Result<std::vector<util::LineInfo>>(errors::New("no discovery"));
  if (!found || found->empty()) {
    logger::Warnf("no line in qos config, and get wan in system failed");
    return {};
  }
  for (size_t i = 0; i < found->size(); ++i) {
    const util::LineInfo& w = (*found)[i];
    logger::Debugf("line[{}]={}", i, fmt::format("line:{},id:{},inode:{}", w.Line, w.LineId, w.NetNSInode));
  }
  return std::move(*found);
}

// Every application id gets its class; those with a rate of their own also
// get the next slot, in the order High, Mid, Low. Refused: a rate out of
// range, or more slots than the root has.
errors::Result<config::AppId> numberAppIds(const AppId& ids, bool secret) {
  std::map<std::string, uint64_t> rates;
  for (const Spec& s : ids.Spec) rates[s.App] = s.Rate;
  config::AppId apps;
  uint64_t slot = 1;
  auto number = [&](const std::vector<std::string>& list, Class cls, std::vector<config::Spec>& out) {
    for (const std::string& id : list) {
      config::Spec s;
      s.App = id;
      s.Index = cls;
      if (auto it = rates.find(id); it != rates.end()) {
        // Past six slots the request is refused below, before any index is used.
        if (it->second > std::numeric_limits<uint64_t>::max() / config::kBytesPerMbit) {
          logger::logAt(contentLevel(secret, logger::kWarn), "the rate of app is out of range, appId:{}, rate:{}",
                        id, it->second);
          return false;
        }
        s.Rate = it->second * config::kBytesPerMbit;
        s.Index = static_cast<uint8_t>(slot * 16 + cls);
        apps.AppRate.push_back(s.Rate);
        ++slot;
      }
      out.push_back(std::move(s));
    }
    return true;
  };
  if (!number(ids.High, kHigh, apps.High) || !number(ids.Mid, kMid, apps.Mid) ||
      !number(ids.Low, kLow, apps.Low)) {
    return errors::ErrQosConfigInvalid;
  }
  if (slot > static_cast<uint64_t>(config::kMaxAppSlots) + 1) {
    logger::Warnf("too many app in config");
    return errors::ErrQosConfigInvalid;
  }
  return apps;
}

// Ceiling and rate in bits per second with their defaults. Both zero asks
// for no shaping at all (ErrQosConfigEmpty).
errors::Result<Limit> normalizeLimit(const Limit& requested) {
  Limit limit = requested;
  if (!toBits(requested.Ceil, limit.Ceil) || !toBits(requested.Rate, limit.Rate)) {
    logger::Warnf("the ceil or rate is out of range, ceil:{}, rate:{}", requested.Ceil, requested.Rate);
    return errors::ErrQosConfigInvalid;
  }
  if (limit.Ceil == 0 && limit.Rate == 0) {
    logger::Debugf("the ceil and ceil both zero, than means clean all qos config");
    return errors::ErrQosConfigEmpty;
  }
  if (limit.Ceil == 0) {
    limit.CeilZero = true;
    limit.Ceil = kDefaultCeilBits;
    logger::Debugf("not set ceil, use default value {}", limit.Ceil);
  } else if (limit.Rate == 0) {
    limit.RateZero = true;
    limit.Rate = limit.Ceil >> 1;
    logger::Debugf("not set rate, use calced value {}", limit.Rate);
  } else if (limit.Rate >= limit.Ceil) {
    logger::Warnf("the ceil must greater then rate, ceil:{}, rate:{}", limit.Ceil, limit.Rate);
    return errors::ErrQosConfigInvalid;
  }
  return limit;
}

// The lines a limit names: WAN line ids resolved against the discovered
// lines, or interface names of the agent's own namespace.
errors::Error addNamedLines(const Limit& limit, const std::vector<util::LineInfo>& wans,
                            std::vector<config::LineInfo>& out, bool secret) {
  ParsedLines parsed = parseLines(limit.Lines);
  if (!parsed.ok) {
    logger::logAt(contentLevel(secret, logger::kError), "qos config line mix name and id is not allowd, lines:{}",
                  fmt::format("[{}]", fmt::join(limit.Lines, " ")));
    return errors::ErrQosConfigInvalid;
  }
  for (int64_t id : parsed.ids) {
    auto wan =
        std::find_if(wans.begin(), wans.end(), [&](const util::LineInfo& w) { return w.LineId == id; });
    if (wan == wans.end()) {
      logger::Warnf("can not get line from wans by id:{}", id);
      continue;
    }
    out.push_back(lineFor(limit, wan->Line, id, wan->NetNSInode));
  }
  if (!parsed.ids.empty()) return {};
  // A name the kernel could not hold would reach it cut short and shape
  // another interface: the whole request is refused.
  for (const std::string& name : limit.Lines) {
    if (auto err = util::CheckInterfaceName(name)) {
      logger::logAt(contentLevel(secret, logger::kWarn), "the line name in qos config is invalid, err:{}", err);
      return errors::ErrQosConfigInvalid;
    }
  }
  for (const std::string& name : limit.Lines) out.push_back(lineFor(limit, name, -1, 0));
  return {};
}

// A limit without lines shapes every discovered WAN line; only a lone limit
// may leave them out.
errors::Error addDefaultLines(const Limit& limit, bool lone, const std::vector<util::LineInfo>& wans,
                              std::vector<config::LineInfo>& out) {
  if (!lone) {
    logger::Warnf("multi lines but contain empty line in config is not allowd!");
    return errors::ErrQosConfigInvalid;
  }
  if (wans.empty()) {
    logger::Warnf("empty lines in config, but not found any wan");
    return errors::ErrQosConfigInvalid;
  }
  logger::Debugf("empty lines, use default line");
  for (const util::LineInfo& w : wans) out.push_back(lineFor(limit, w.Line, w.LineId, w.NetNSInode));
  return {};
}

}  // namespace

errors::Result<config::QosConfig> getRequestConfig(const Request& request, std::string raw,
                                                   const WanLinesSource& wanLines, bool secret) {
  validateConflictAppId(request.AppIds, secret);
  std::vector<util::LineInfo> wans = discoverWans(wanLines);
  auto apps = numberAppIds(request.AppIds, secret);
  if (!apps) return apps.error();

  config::QosConfig cfg;
  cfg.AppIds = std::move(*apps);
  cfg.Raw = std::move(raw);
  cfg.Encrypted = secret;
  for (const Limit& requested : request.Limits) {
    auto limit = normalizeLimit(requested);
    if (!limit) return limit.error();
    errors::Error err = limit->Lines.empty()
                            ? addDefaultLines(*limit, request.Limits.size() == 1, wans, cfg.Lines)
                            : addNamedLines(*limit, wans, cfg.Lines, secret);
    if (err) return err;
  }
  return cfg;
}

}  // namespace detail

errors::Result<config::QosConfig> GetRequestConfig() {
  auto read = detail::readRawRequestConfig(RequestPath());
  if (!read) {
    if (errors::Is(read.error(), errors::ErrQosConfigEmpty)) logger::Debugf("empty raw config");
    return read.error();
  }
  return detail::getRequestConfig(read->request, std::move(read->raw), [] { return util::GetWanLines(); },
                                  read->encrypted);
}

}  // namespace config::fileconfig
