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

void validateConflictAppId(const AppId& appIds) {
  std::set<std::string> high(appIds.High.begin(), appIds.High.end());
  std::set<std::string> mid(appIds.Mid.begin(), appIds.Mid.end());
  std::set<std::string> low(appIds.Low.begin(), appIds.Low.end());
  for (const auto& id : high) {
    if (mid.count(id)) logger::Warnf("the appId in High and Mid priority list, usr mid, appId:{}", id);
    if (low.count(id)) logger::Warnf("the appId in High and Low priority list, use low, appId:{}", id);
  }
  for (const auto& id : mid) {
    if (low.count(id)) logger::Warnf("the appId in Mid and Low priority list, use low, appId:{}", id);
  }
}

errors::Result<config::QosConfig> getRequestConfig(const Request& request, std::string raw,
                                                   const WanLinesSource& wanLines) {
  validateConflictAppId(request.AppIds);

  std::vector<util::LineInfo> wans;
  {
    auto found =
        wanLines ? wanLines() : errors::Result<std::vector<util::LineInfo>>(errors::New("no discovery"));
    if (!found || found->empty()) {
      logger::Warnf("no line in qos config, and get wan in system failed");
    } else {
      wans = std::move(*found);
      for (size_t i = 0; i < wans.size(); ++i) {
        logger::Debugf(
            "line[{}]={}", i,
            fmt::format("line:{},id:{},inode:{}", wans[i].Line, wans[i].LineId, wans[i].NetNSInode));
      }
    }
  }

  std::map<std::string, uint64_t> rates;
  for (const Spec& s : request.AppIds.Spec) rates[s.App] = s.Rate;

  config::AppId apps;
  uint64_t slot = 1;
  auto number = [&](const std::vector<std::string>& ids, Class cls, std::vector<config::Spec>& out) {
    for (const std::string& id : ids) {
      config::Spec s;
      s.App = id;
      s.Index = cls;
      if (auto it = rates.find(id); it != rates.end()) {
        // Past six slots the request is refused below, before any index is used.
        if (it->second > std::numeric_limits<uint64_t>::max() / config::kBytesPerMbit) {
          logger::Warnf("the rate of app is out of range, appId:{}, rate:{}", id, it->second);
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
  if (!number(request.AppIds.High, kHigh, apps.High) || !number(request.AppIds.Mid, kMid, apps.Mid) ||
      !number(request.AppIds.Low, kLow, apps.Low)) {
    return errors::ErrQosConfigInvalid;
  }
  if (slot > static_cast<uint64_t>(config::kMaxAppSlots) + 1) {
    logger::Warnf("too many app in config");
    return errors::ErrQosConfigInvalid;
  }

  config::QosConfig cfg;
  cfg.AppIds = std::move(apps);
  cfg.Raw = std::move(raw);

  for (const Limit& requested : request.Limits) {
    Limit limit = requested;
    if (!toBits(requested.Ceil, limit.Ceil) || !toBits(requested.Rate, limit.Rate)) {
      logger::Warnf("the ceil or rate is out of range, ceil:{}, rate:{}", requested.Ceil, requested.Rate);
      return errors::ErrQosConfigInvalid;
    }
    if (limit.Ceil == 0 && limit.Rate == 0) {
      logger::Debugf("the ceil and ceil both zero, than means clean all qos config");
      limit.CeilZero = true;
      limit.RateZero = true;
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

    if (!limit.Lines.empty()) {
      ParsedLines parsed = parseLines(limit.Lines);
      if (!parsed.ok) {
        logger::Errorf("qos config line mix name and id is not allowd, lines:{}",
                       fmt::format("[{}]", fmt::join(limit.Lines, " ")));
        return errors::ErrQosConfigInvalid;
      }
      if (!parsed.ids.empty()) {
        for (int64_t id : parsed.ids) {
          auto wan =
              std::find_if(wans.begin(), wans.end(), [&](const util::LineInfo& w) { return w.LineId == id; });
          if (wan == wans.end()) {
            logger::Warnf("can not get line from wans by id:{}", id);
            continue;
          }
          cfg.Lines.push_back(lineFor(limit, wan->Line, id, wan->NetNSInode));
        }
      } else {
        // Interfaces of the agent's own namespace, resolved by the pass.
        for (const std::string& name : limit.Lines) cfg.Lines.push_back(lineFor(limit, name, -1, 0));
      }
      continue;
    }

    if (request.Limits.size() > 1) {
      logger::Warnf("multi lines but contain empty line in config is not allowd!");
      return errors::ErrQosConfigInvalid;
    }
    if (wans.empty()) {
      logger::Warnf("empty lines in config, but not found any wan");
      return errors::ErrQosConfigInvalid;
    }
    logger::Debugf("empty lines, use default line");
    for (const util::LineInfo& w : wans) cfg.Lines.push_back(lineFor(limit, w.Line, w.LineId, w.NetNSInode));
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
  return detail::getRequestConfig(read->request, std::move(read->raw), [] { return util::GetWanLines(); });
}

}  // namespace config::fileconfig
