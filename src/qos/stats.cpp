/*
 * Turns per-line class counters into one statistics log line per configured line. sampleStatistics
 * reads the classes, pairs each line with its previous sample kept in the context, and hands both
 * to one of two formatters: one expects exactly three classes, the other looks htb classes up by
 * handle. Drops and overlimits are printed as the counters stand, while rates come from the growth
 * of byte counters between two samples, so a line's first sample shows none.
 */
#include <fmt/format.h>

#include <optional>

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
  // The shift works on whole numbers, so a growth under 131072 bytes counts as 0. Example: 1310720
  // bytes over 5 seconds give 10 / 5 = 2.00. Callers must make sure that interval is above zero.
  return static_cast<double>(counterGrowth(previous, current) >> 17) / interval;
}

// Must hold before anything indexes classes 0 to 2 or dereferences their Stats.
bool threeWithStats(const std::vector<tcclass::Class>& cls) {
  if (cls.size() != 3) return false;
  for (const auto& c : cls) {
    if (!c.Stats) return false;
  }
  return true;
}

// The pointer refers into c, so it is valid only while that class vector lives unchanged.
const tc::PtbXStats* ptbXStats(const tcclass::Class& c) {
  if (!c.XStats || !c.XStats->Ptb) return nullptr;
  return &*c.XStats->Ptb;
}

}  // namespace

// cur must already have passed threeWithStats, since it is indexed unchecked here; old is checked
// below and, when unusable, costs only the rates.
std::string statsLine(const lineKey& key, const std::vector<tcclass::Class>& cur,
                      const std::vector<tcclass::Class>* old, double interval,
                      const std::vector<uint64_t>& appRate) {
  std::string rates[3];
  std::string apps;
  if (old && interval > 0 && threeWithStats(*old)) {
    for (size_t k = 0; k < 3; ++k) {
      rates[k] = fmt::format(";s={:.2f}m", throughput((*old)[k].Stats->Bytes, cur[k].Stats->Bytes, interval));
    }
    // The per-application counters are read from the third class alone, and are shown only when
    // both samples carry them.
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

namespace {

struct classSample {
  uint64_t bytes = 0;
  uint64_t drops = 0;
  uint64_t overlimits = 0;
};

const tcclass::Class* htbClass(const std::vector<tcclass::Class>& cls, uint32_t handle) {
  for (const auto& c : cls) {
    // Requiring Stats here lets callers dereference them on any class returned.
    if (c.Kind == "htb" && c.Handle == handle && c.Stats) return &c;
  }
  return nullptr;
}

// Priority class cls: its bytes, and the drops and overlimits of the class
// and its leaves. None when the class is missing.
std::optional<classSample> prioritySample(const std::vector<tcclass::Class>& all, uint32_t handle) {
  const tcclass::Class* c = htbClass(all, handle);
  if (!c) return std::nullopt;
  classSample s{c->Stats->Bytes, c->Stats->Drops, c->Stats->Overlimits};
  for (const auto& leaf : all) {
    // Only direct children of another kind than htb add to the sums. Their bytes are left out,
    // because the class's own byte counter already covers the traffic below it.
    if (leaf.Kind != "htb" || leaf.Parent != handle || !leaf.Stats) continue;
    s.drops += leaf.Stats->Drops;
    s.overlimits += leaf.Stats->Overlimits;
  }
  return s;
}

}  // namespace

std::string htbStatsLine(const lineKey& key, const std::vector<tcclass::Class>& cur,
                         const std::vector<tcclass::Class>* old, double interval,
                         const std::vector<uint64_t>& appRate, const std::vector<qdisc::AppClass>& apps) {
  std::optional<classSample> now[3], was[3];
  for (uint32_t k = 0; k < 3; ++k) {
    now[k] = prioritySample(cur, qdisc::kRootHandle + k + 1);
    // A missing current class yields an empty text, which the caller does not log; a missing old
    // one only suppresses the rates.
    if (!now[k]) return {};
    if (old) was[k] = prioritySample(*old, qdisc::kRootHandle + k + 1);
  }
  bool rated = old && interval > 0 && was[0] && was[1] && was[2];
  std::string rates[3];
  std::string appText;
  if (rated) {
    for (size_t k = 0; k < 3; ++k)
      rates[k] = fmt::format(";s={:.2f}m", throughput(was[k]->bytes, now[k]->bytes, interval));
    if (!appRate.empty()) {
      appText = ", apps:";
      for (size_t j = 0; j < appRate.size(); ++j) {
        if (j > 0) appText += ";";
        uint32_t handle = 0;
        for (const auto& a : apps) {
          // The bits above the low four hold the slot counted from 1: Index 0x20 gives 2 and so
          // matches j = 1. If several match, the last one wins.
          if ((a.Index >> 4) == j + 1) handle = qdisc::kRootHandle + a.Index;
        }
        const tcclass::Class* c = handle ? htbClass(cur, handle) : nullptr;
        const tcclass::Class* p = handle ? htbClass(*old, handle) : nullptr;
        // A slot without a class still prints d=0s=0.00m, so later applications keep their
        // position in the list.
        uint64_t drops = c ? c->Stats->Drops : 0;
        double s = c && p ? throughput(p->Stats->Bytes, c->Stats->Bytes, interval) : 0.0;
        appText += fmt::format("d={}s={:.2f}m", drops, s);
      }
    }
  }
  return fmt::format("stats netns:{}, line:{}, cls[0]:d={};o={}{}, cls[1]:d={};o={}{}, cls[2]:d={};o={}{}{}",
                     key.netNSPid, key.line, now[0]->drops, now[0]->overlimits, rates[0], now[1]->drops,
                     now[1]->overlimits, rates[1], now[2]->drops, now[2]->overlimits, rates[2], appText);
}

}  // namespace detail

void QosContext::sampleStatistics(const config::QosConfig& cfg) {
  ClassMap classes = getLineClasses(cfg);
  TimePoint now = Clock::now();
  // On the first call oldStatTs is still the clock's epoch and the interval meaningless, but with
  // no oldClasses yet no rate is computed from it.
  double interval = std::chrono::duration<double>(now - oldStatTs).count();
  oldStatTs = now;
  bool htb = qdisc::IsHtb(mode);
  std::vector<qdisc::AppClass> apps = detail::appClasses(cfg.AppIds);
  for (const auto& [key, cls] : classes) {
    if (htb) {
      const std::vector<tcclass::Class>* old = nullptr;
      if (oldClasses) {
        auto it = oldClasses->find(key);
        if (it != oldClasses->end()) old = &it->second;
      }
      std::string text = detail::htbStatsLine(key, cls, old, interval, cfg.AppIds.AppRate, apps);
      if (!text.empty()) logger::Infof("{}", text);
      continue;
    }
    if (!detail::threeWithStats(cls)) continue;
    const std::vector<tcclass::Class>* old = nullptr;
    if (oldClasses) {
      auto it = oldClasses->find(key);
      if (it != oldClasses->end()) old = &it->second;
    }
    logger::Infof("{}", detail::statsLine(key, cls, old, interval, cfg.AppIds.AppRate));
  }
  // Replaced only after the loop, because old points into the previous map. A line absent from
  // this sample is forgotten and starts again without rates.
  oldClasses = std::move(classes);
}

}  // namespace qos
