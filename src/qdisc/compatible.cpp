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

// Written by the probe on the main thread during start-up only.
bool compatibleMode = true;
std::string qdiscKind = "tbf";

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

}  // namespace

bool checkPtb() {
  auto link = util::InterfaceByName(kProbeLink);
  if (!link.has_value()) {
    if (util::AddVeth(kProbeLink, kProbePeer, kProbeTxQueueLen)) return compatibleMode;
    link = util::InterfaceByName(kProbeLink);
    if (!link.has_value()) {
      (void)util::DeleteLink(kProbeLink);
      return compatibleMode;
    }
  }
  probeLinkGuard guard;
  if (ptbReadsBack(link->Index)) {
    compatibleMode = false;
    qdiscKind = "ptb";
  }
  return compatibleMode;
}

bool CompatibleMode() { return compatibleMode; }

const std::string& QdiscKind() { return qdiscKind; }

namespace detail {

void setModeForTest(bool compatible) {
  compatibleMode = compatible;
  qdiscKind = compatible ? "tbf" : "ptb";
}

}  // namespace detail

}  // namespace qdisc
