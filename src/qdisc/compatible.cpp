/*
 * Finds out which shaping mode the running kernel supports by building real queueing setups on a
 * temporary veth link and reading them back. checkPtb drives it: ptb is tried first, then htb if
 * the caller chose it, and tbf is the last resort. Every attempt uses the same link, so each must
 * cope with the root the one before may have left. Failed steps are collected as notes and do not
 * stop the fallback; LogProbeNotes prints them separately.
 */
#include "logger/logger.h"
#include "qdisc/qdisc.h"
#include "util/util.h"

namespace qdisc {

namespace {

constexpr const char* kProbeLink = "qostest0";
constexpr const char* kProbePeer = "qostest1";
constexpr uint32_t kProbeTxQueueLen = 1000;
// The probe rates all fit 32 bits, so ptbFails can compare the plain Rate fields without looking
// at Rate64 or Ceil64.
constexpr uint64_t kProbeCeil = 25000000;
constexpr uint64_t kProbeRate = 12500000;
constexpr uint64_t kProbeAppRate = 6250000;
// htbTree takes the low four bits as the class and the high four as the slot: 0x13 gives class 3,
// slot 1.
constexpr uint8_t kProbeAppIndex = 0x13;  // slot 1 of Low

// Deletes the probe link on every way out of the probe.
struct probeLinkGuard {
  // Deleting one end of a veth pair removes its peer too, along with the qdiscs on both.
  ~probeLinkGuard() { (void)util::DeleteLink(kProbeLink); }
};

// A failed step of the probe; an empty step passed.
struct failure {
  std::string step;
  errors::Error err;
  explicit operator bool() const { return !step.empty(); }
};

// Whether a ptb root on the probe link reads back as written.
failure ptbFails(int ifindex) {
  tc::Object obj = createPtbQdisc(static_cast<uint32_t>(ifindex), kProbeCeil, kProbeRate, {kProbeAppRate});
  {
    // The inner block ends this connection's lifetime before the listing below starts.
    auto t = tc::Open();
    if (!t.has_value()) return {"open", t.error()};
    errors::Error err = t->Qdisc().Replace(&obj);
    if (err) return {"replace root", err};
  }
  auto qdiscs = GetQdisc(0);
  if (!qdiscs.has_value()) return {"list qdiscs", qdiscs.error()};
  // An accepted request is not proof enough, so the root is looked up again. The first qdisc
  // listed for the link decides the result.
  for (const auto& q : *qdiscs) {
    if (q.IfIndex != static_cast<uint32_t>(ifindex)) continue;
    if (q.Kind == "ptb" && q.Ptb && q.Ptb->Parms && q.Ptb->Parms->Ceil.Rate == kProbeCeil &&
        q.Ptb->Parms->Rate.Rate == kProbeRate) {
      return {};
    }
    return {"read back", errors::Errorf("the root reads back as {} {:x}:{:x}", q.Kind, q.Handle >> 16,
                                        q.Handle & 0xFFFF)};
  }
  return {"read back", errors::New("no root on the probe link")};
}

// Whether the htb tree, an fw classifier and the cgroup classifier on the
// probe link read back as written.
failure htbFails(const tc::Tc& t, int ifindex) {
  auto index = static_cast<uint32_t>(ifindex);
  std::vector<HtbClassSpec> tree = htbTree(kProbeCeil, kProbeRate, {{kProbeAppIndex, kProbeAppRate}});
  // With add false, buildHtbTree first deletes a root that holds kRootHandle, such as a ptb root
  // that was accepted but read back differently. Leaves are left out because checkPtb tries
  // fq_codel on its own: lacking it must not rule out htb.
  if (auto err = detail::buildHtbTree(t, index, tree, false, false)) return {"build tree", err};
  // The agent's classifiers, without the log lines of their create functions:
  // the probe logs nothing.
  const uint32_t mark = filter::AgentFwMark(kProbeAppIndex);
  tc::Object fw = filter::fwFilter(index, mark, filter::kAgentFwMask, kProbeAppIndex);
  tc::Object cg = filter::cgroupFilter(index);
  if (auto err = t.Filter().Replace(&fw)) return {"fw classifier", err};
  if (auto err = t.Filter().Replace(&cg)) return {"cgroup classifier", err};

  std::optional<tc::Object> root;
  std::vector<tc::Object> classes, qdiscs, classFilters;
  if (auto err = detail::readHtbTree(t, index, root, classes, qdiscs, classFilters)) return {"read tree", err};
  if (!root || !htbTreeMatches(*root, classes, qdiscs, classFilters, tree, false))
    return {"read back", errors::New("the tree reads back different")};

  tc::Msg header;
  header.IfIndex = index;
  std::vector<tc::Object> filters;
  if (auto err = t.Filter().Get(&header, filters)) return {"list classifiers", err};
  // The listing may hold several filters in any order, so each flag stays set once its classifier
  // has been seen.
  bool fwFound = false, cgroupFound = false;
  for (const auto& f : filters) {
    fwFound = fwFound || filter::IsAgentFw(f, mark, filter::kAgentFwMask, kProbeAppIndex);
    cgroupFound = cgroupFound || (filter::IsAgentCgroup(f) && f.Cgroup);
  }
  if (!fwFound) return {"read back", errors::New("the fw classifier reads back different")};
  if (!cgroupFound) return {"read back", errors::New("the cgroup classifier reads back different")};
  return {};
}

void note(std::vector<ProbeNote>* notes, const char* kind, const failure& f) {
  if (notes) notes->push_back({kind, f.step, f.err});
}

// Whether the tbf root takes its fq_codel leaf on the probe link (the
// compatible tbf mode then gets the leaf). What an earlier probe step left
// there goes first: a root cannot change its kind in place.
Mode tbfMode(int ifindex, std::vector<ProbeNote>* notes) {
  auto index = static_cast<uint32_t>(ifindex);
  auto t = tc::Open();
  if (!t.has_value()) {
    note(notes, "fq_codel", {"open", t.error()});
    return Mode::Tbf;
  }
  tc::Object old;
  old.IfIndex = index;
  old.Handle = kRootHandle;
  old.Parent = kRootParent;
  (void)t->Qdisc().Delete(&old);
  // Always holds a value here, since 25000000 is below the 2^32 bound of createTbfQdisc; the
  // dereference below relies on that.
  std::optional<tc::Object> root = createTbfQdisc(index, kProbeCeil);
  tc::Object leaf = createTbfLeaf(index);
  Mode mode = Mode::Tbf;
  // The root has to come first, as the leaf's parent lies inside it. If either is refused the mode
  // stays Mode::Tbf, the final fallback, and only the note tells which step failed.
  if (auto err = t->Qdisc().Add(&*root)) {
    note(notes, "fq_codel", {"tbf root", err});
  } else if (auto err = t->Qdisc().Add(&leaf)) {
    note(notes, "fq_codel", {"tbf leaf", err});
  } else {
    mode = Mode::TbfFqCodel;
  }
  return mode;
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
    case Mode::TbfFqCodel:
      break;
  }
  return "tbf";
}

// Returns the best mode that worked. A probe link that already exists is reused and is deleted at
// the end like a new one. A null notes pointer discards the failure details.
Mode checkPtb(const std::string& compatKind, std::vector<ProbeNote>* notes) {
  auto link = util::InterfaceByName(kProbeLink);
  if (!link.has_value()) {
    if (auto err = util::AddVeth(kProbeLink, kProbePeer, kProbeTxQueueLen)) {
      note(notes, "ptb", {"create probe link", err});
      return Mode::Tbf;
    }
    link = util::InterfaceByName(kProbeLink);
    if (!link.has_value()) {
      note(notes, "ptb", {"find probe link", link.error()});
      (void)util::DeleteLink(kProbeLink);
      return Mode::Tbf;
    }
  }
  // Lives until checkPtb returns, so the link is still there while htbFails and tbfMode run.
  probeLinkGuard guard;
  failure ptb = ptbFails(link->Index);
  if (!ptb) return Mode::Ptb;
  note(notes, "ptb", ptb);
  if (compatKind == "htb") {
    auto t = tc::Open();
    if (!t.has_value()) {
      note(notes, "htb", {"open", t.error()});
      return tbfMode(link->Index, notes);
    }
    failure htb = htbFails(*t, link->Index);
    if (htb) {
      note(notes, "htb", htb);
    } else {
      // The htb tree that htbFails built is still on the link, so the leaf can be attached to its
      // default class. A refusal here only lowers the result from HtbFqCodel to Htb.
      tc::Object leaf = createHtbLeaf(static_cast<uint32_t>(link->Index), kHtbDefaultClass);
      errors::Error err = t->Qdisc().Add(&leaf);
      if (err) note(notes, "fq_codel", {"htb leaf", err});
      return err ? Mode::Htb : Mode::HtbFqCodel;
    }
  }
  return tbfMode(link->Index, notes);
}

void LogProbeNotes(const std::vector<ProbeNote>& notes) {
  for (const auto& n : notes) logger::Infof("probe failed, kind:{}, step:{}, err:{}", n.Kind, n.Step, n.Err);
}

}  // namespace qdisc
