#include "logger/logger.h"
#include "qdisc/qdisc.h"
#include "util/util.h"

namespace qdisc {

namespace {

constexpr const char* kProbeLink = "qostest0";
constexpr const char* kProbePeer = "qostest1";
constexpr uint32_t kProbeTxQueueLen = 1000;
constexpr uint64_t kProbeCeil = 25000000;
constexpr uint64_t kProbeRate = 12500000;
constexpr uint64_t kProbeAppRate = 6250000;
constexpr uint8_t kProbeAppIndex = 0x13;  // slot 1 of Low

// Deletes the probe link on every way out of the probe.
struct probeLinkGuard {
  ~probeLinkGuard() { (void)util::DeleteLink(kProbeLink); }
};

// Whether a ptb root on the probe link reads back as written.
bool ptbReadsBack(int ifindex) {
  tc::Object obj = createPtbQdisc(static_cast<uint32_t>(ifindex), kProbeCeil, kProbeRate, {kProbeAppRate});
  {
    auto t = tc::Open();
    if (!t.has_value()) return false;
    errors::Error err = t->Qdisc().Replace(&obj);
    (void)t->Close();
    if (err) return false;
  }
  auto qdiscs = GetQdisc(0);
  if (!qdiscs.has_value()) return false;
  for (const auto& q : *qdiscs) {
    if (q.IfIndex != static_cast<uint32_t>(ifindex)) continue;
    return q.Kind == "ptb" && q.Ptb && q.Ptb->Parms && q.Ptb->Parms->Ceil.Rate == kProbeCeil &&
           q.Ptb->Parms->Rate.Rate == kProbeRate;
  }
  return false;
}

// Whether the htb tree, an fw classifier and the cgroup classifier on the
// probe link read back as written; fq says whether an fq_codel leaf could be
// added too.
bool htbWorks(const tc::Tc& t, int ifindex, bool& fq) {
  auto index = static_cast<uint32_t>(ifindex);
  std::vector<HtbClassSpec> tree = htbTree(kProbeCeil, kProbeRate, {{kProbeAppIndex, kProbeAppRate}});
  if (detail::buildHtbTree(t, index, tree, false, false)) return false;
  // The agent's classifiers, without the log lines of their create functions:
  // the probe logs nothing.
  const uint32_t mark = filter::AgentFwMark(kProbeAppIndex);
  tc::Object fw = filter::fwFilter(index, mark, filter::kAgentFwMask, kProbeAppIndex);
  tc::Object cg = filter::cgroupFilter(index);
  if (t.Filter().Replace(&fw) || t.Filter().Replace(&cg)) return false;

  std::optional<tc::Object> root;
  std::vector<tc::Object> classes, qdiscs, classFilters;
  if (detail::readHtbTree(t, index, root, classes, qdiscs, classFilters)) return false;
  if (!root || !htbTreeMatches(*root, classes, qdiscs, classFilters, tree, false)) return false;

  tc::Msg header;
  header.IfIndex = index;
  std::vector<tc::Object> filters;
  if (t.Filter().Get(&header, filters)) return false;
  bool fwFound = false, cgroupFound = false;
  for (const auto& f : filters) {
    fwFound = fwFound || filter::IsAgentFw(f, mark, filter::kAgentFwMask, kProbeAppIndex);
    cgroupFound = cgroupFound || (filter::IsAgentCgroup(f) && f.Cgroup);
  }
  if (!fwFound || !cgroupFound) return false;

  tc::Object leaf = createHtbLeaf(index, tree.back().Handle);
  fq = !t.Qdisc().Add(&leaf);
  return true;
}

}  // namespace

bool ValidCompatKind(const std::string& kind) { return kind == "tbf" || kind == "htb"; }

std::string_view KindOf(Mode m) {
  switch (m) {
    case Mode::Ptb:
      return "ptb";
    case Mode::Htb:
    case Mode::HtbFqCodel:
      return "htb";
    case Mode::Tbf:
      break;
  }
  return "tbf";
}

Mode checkPtb(const std::string& compatKind) {
  auto link = util::InterfaceByName(kProbeLink);
  if (!link.has_value()) {
    if (util::AddVeth(kProbeLink, kProbePeer, kProbeTxQueueLen)) return Mode::Tbf;
    link = util::InterfaceByName(kProbeLink);
    if (!link.has_value()) {
      (void)util::DeleteLink(kProbeLink);
      return Mode::Tbf;
    }
  }
  probeLinkGuard guard;
  if (ptbReadsBack(link->Index)) return Mode::Ptb;
  if (compatKind != "htb") return Mode::Tbf;
  auto t = tc::Open();
  if (!t.has_value()) return Mode::Tbf;
  bool fq = false;
  Mode mode = Mode::Tbf;
  if (htbWorks(*t, link->Index, fq)) mode = fq ? Mode::HtbFqCodel : Mode::Htb;
  (void)t->Close();
  return mode;
}

}  // namespace qdisc
