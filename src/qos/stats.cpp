#include <fmt/format.h>

#include "logger/logger.h"
#include "qos/qos.h"

namespace qos {

namespace detail {

uint64_t counterGrowth(uint64_t previous, uint64_t current) {
  return current >= previous ? current - previous : current;
}

namespace {

// Megabits (2^20 bits) per second: bytes >> 17 over the interval.
double throughput(uint64_t previous, uint64_t current, double interval) {
  return static_cast<double>(counterGrowth(previous, current) >> 17) / interval;
}

bool threeWithStats(const std::vector<tcclass::Class>& cls) {
  if (cls.size() != 3) return false;
  for (const auto& c : cls) {
    if (!c.Stats) return false;
  }
  return true;
}

const tc::PtbXStats* ptbXStats(const tcclass::Class& c) {
  if (!c.XStats || !c.XStats->Ptb) return nullptr;
  return &*c.XStats->Ptb;
}

}  // namespace

std::string statsLine(const lineKey& key, const std::vector<tcclass::Class>& cur,
                      const std::vector<tcclass::Class>* old, double interval,
                      const std::vector<uint64_t>& appRate) {
  std::string rates[3];
  std::string apps;
  if (old && interval > 0 && threeWithStats(*old)) {
    for (size_t k = 0; k < 3; ++k) {
      rates[k] = fmt::format(";s={:.2f}m", throughput((*old)[k].Stats->Bytes, cur[k].Stats->Bytes, interval));
    }
    const tc::PtbXStats* was = ptbXStats((*old)[2]);
    const tc::PtbXStats* is = ptbXStats(cur[2]);
    if (!appRate.empty() && was && is) {
      apps = ", apps:";
      for (size_t j = 0; j < appRate.size() && j < is->Apps.size(); ++j) {
        if (j > 0) apps += ";";
        apps += fmt::format("d={}s={:.2f}m", is->Apps[j].Drops,
                            throughput(was->Apps[j].Bytes, is->Apps[j].Bytes, interval));
      }
    }
  }
  return fmt::format("stats netns:{}, line:{}, cls[0]:d={};o={}{}, cls[1]:d={};o={}{}, cls[2]:d={};o={}{}{}",
                     key.netNSPid, key.line, cur[0].Stats->Drops, cur[0].Stats->Overlimits, rates[0],
                     cur[1].Stats->Drops, cur[1].Stats->Overlimits, rates[1], cur[2].Stats->Drops,
                     cur[2].Stats->Overlimits, rates[2], apps);
}

}  // namespace detail

void QosContext::sampleStatistics(const config::QosConfig& cfg) {
  ClassMap classes = getLineClasses(cfg);
  TimePoint now = deps.now();
  double interval = std::chrono::duration<double>(now - oldStatTs).count();
  oldStatTs = now;
  for (const auto& [key, cls] : classes) {
    if (!detail::threeWithStats(cls)) continue;
    const std::vector<tcclass::Class>* old = nullptr;
    if (oldClasses) {
      auto it = oldClasses->find(key);
      if (it != oldClasses->end()) old = &it->second;
    }
    logger::Infof("{}", detail::statsLine(key, cls, old, interval, cfg.AppIds.AppRate));
  }
  oldClasses = std::move(classes);
}

}  // namespace qos
