// The htb tree of the htb compatible mode: its classes and their shares,
// the objects that build it, and the comparison with what the kernel holds.

#include <algorithm>
#include <limits>
#include <set>

#include "logger/logger.h"
#include "ns/ns.h"
#include "qdisc/qdisc.h"
#include "tc/core/core.h"

namespace qdisc {

namespace {

constexpr uint64_t k32 = uint64_t{1} << 32;
constexpr uint8_t kLinkLayerEthernet = 1;
constexpr uint32_t kHtbVersion = 3;
constexpr uint32_t kRate2Quantum = 10;
constexpr uint32_t kMinQuantum = 1514;
constexpr uint32_t kMaxQuantum = 200000;
constexpr uint16_t kRootMajor = kRootHandle >> 16;
constexpr uint32_t kCatchAllPriority = 1;
constexpr uint8_t kU32Terminal = 1;

// Classes carry the major number of the root, since htb refuses a class whose major differs from
// that of its qdisc.
uint32_t classHandle(uint32_t minor) { return tc::core::BuildHandle(kRootMajor, minor); }

// htb reads the 32-bit rate first and refuses 0: a 64-bit rate is announced
// there with the largest 32-bit value.
tc::RateSpec htbRateSpec(uint64_t rate) {
  tc::RateSpec r;
  r.Linklayer = kLinkLayerEthernet;
  r.Rate = rate < k32 ? static_cast<uint32_t>(rate) : std::numeric_limits<uint32_t>::max();
  return r;
}

// Reads back what createHtbClass wrote: 5000000000 is sent as 4294967295 in Rate with the true
// value in Rate64, so the 64-bit field wins when present.
uint64_t specRate(const tc::RateSpec& r, const std::optional<uint64_t>& r64) { return r64 ? *r64 : r.Rate; }

// A tenth of the rate, kept between the two limits: 1000000 gives 100000, 12500000 gives 200000
// and 10000 gives 1514. Clamping comes before the cast, so a huge rate cannot wrap.
uint32_t quantum(uint64_t rate) {
  return static_cast<uint32_t>(std::clamp<uint64_t>(rate / kRate2Quantum, kMinQuantum, kMaxQuantum));
}

// Creates a class; its options are encoded by the codec of its kind, as for
// a queueing discipline.
errors::Error addClass(const tc::Tc& t, const tc::Object& obj) {
  // The qdisc message type is passed just to pick the htb encoder; the request sent below is a
  // class request. Its exclusive flag makes an existing class an error instead of changing it.
  errors::Result<std::vector<tc::tcOption>> opts = tc::validateQdiscObject(tc::RTM_NEWQDISC, &obj);
  if (!opts) return opts.error();
  return tc::action(t, tc::RTM_NEWTCLASS, tc::kNlmFExcl | tc::kNlmFCreate, obj, *opts);
}

// Changes a class in place: htb takes new rates and a new prio for a class
// that exists, its leaf queue and the classifiers naming it stay.
errors::Error changeClass(const tc::Tc& t, const tc::Object& obj) {
  errors::Result<std::vector<tc::tcOption>> opts = tc::validateQdiscObject(tc::RTM_NEWQDISC, &obj);
  if (!opts) return opts.error();
  return tc::action(t, tc::RTM_NEWTCLASS, 0, obj, *opts);
}

errors::Error deleteClass(const tc::Tc& t, uint32_t ifindex, uint32_t handle, uint32_t parent) {
  tc::Msg m;
  m.IfIndex = ifindex;
  m.Handle = handle;
  m.Parent = parent;
  return tc::action(t, tc::RTM_DELTCLASS, 0, m, {});
}

const tc::Object* findClass(const std::vector<tc::Object>& classes, uint32_t handle) {
  for (const auto& c : classes) {
    if (c.Kind == "htb" && c.Handle == handle) return &c;
  }
  return nullptr;
}

// The kernel reports the top class's parent as the root itself.
uint32_t classParent(const tc::Object& c) { return c.Parent == kRootParent ? kRootHandle : c.Parent; }

// A class the kernel holds, read back as the class description it was made from.
std::optional<HtbClassSpec> specOf(const tc::Object& c, bool leaf) {
  if (!c.Htb || !c.Htb->Parms || c.Incomplete()) return std::nullopt;
  const tc::HtbOpt& p = *c.Htb->Parms;
  return HtbClassSpec{c.Handle, classParent(c), specRate(p.Rate, c.Htb->Rate64), specRate(p.Ceil, c.Htb->Ceil64),
                      p.Prio, leaf};
}

bool sameShares(const HtbClassSpec& a, const HtbClassSpec& b) {
  return a.Parent == b.Parent && a.Rate == b.Rate && a.Ceil == b.Ceil && (!b.Leaf || a.Prio == b.Prio);
}

bool isOwnRoot(const tc::Object& q) {
  return q.Kind == "htb" && q.Handle == kRootHandle && q.Parent == kRootParent && !q.Incomplete() && q.Htb &&
         q.Htb->Init && q.Htb->Init->Defcls == (kHtbDefaultClass & 0xFFFF);
}

}  // namespace

// Plans the classes without touching the kernel. Class 1 is guaranteed rate, and classes 2 and 3
// split what is left of ceil three to one: ceil 25000000 and rate 12500000 give 12500000, 9375000
// and 3125000, if kHtbMinRate is not above these. Each guarantee is raised to at least
// kHtbMinRate, so when rate equals ceil they can add up to more than ceil.
std::vector<HtbClassSpec> htbTree(uint64_t ceil, uint64_t rate, const std::vector<AppClass>& apps) {
  // Raised first, because std::clamp needs a lower bound that is not above the upper one.
  ceil = std::max(ceil, kHtbMinRate);
  uint64_t high = std::clamp(rate, kHtbMinRate, ceil);
  uint64_t rest = ceil - std::min(high, ceil);
  uint64_t guarantee[3] = {high, std::max(rest - rest / 4, kHtbMinRate), std::max(rest / 4, kHtbMinRate)};

  std::vector<AppClass> sorted;
  std::set<uint8_t> seen;
  for (const auto& a : apps) {
    uint8_t cls = a.Index & 0x0F, slot = a.Index >> 4;
    // Index holds the class (1 to 3) in its low four bits and the slot in its high four: 0x13 is
    // slot 1 of class 3. Of two entries with the same Index the first wins, but one with Rate 0 is
    // dropped before it reaches seen and does not block a later one.
    if (cls < 1 || cls > 3 || slot == 0 || a.Rate == 0 || !seen.insert(a.Index).second) continue;
    sorted.push_back(a);
  }
  // Shares are handed out in this order, so the same apps give the same tree however the caller
  // lists them; htbTreeMatches relies on that.
  std::sort(sorted.begin(), sorted.end(),
            [](const AppClass& a, const AppClass& b) { return a.Index < b.Index; });

  std::vector<HtbClassSpec> out;
  out.push_back({kHtbTopClass, kRootHandle, ceil, ceil, 0, false});
  for (uint32_t cls = 1; cls <= 3; ++cls) {
    uint32_t prio = cls - 1;
    uint64_t remaining = guarantee[prio];
    out.push_back({classHandle(cls), kHtbTopClass, guarantee[prio], ceil, prio, false});
    std::vector<HtbClassSpec> appClasses;
    for (const auto& a : sorted) {
      if ((a.Index & 0x0F) != cls) continue;
      uint64_t limit = std::clamp(a.Rate, kHtbMinRate, ceil);
      // Apps draw on the guarantee of their class in slot order. With 3125000 left, an app of
      // 6250000 gets a share of 3125000 and keeps 6250000 as its ceiling; later apps and the
      // class's own leaf then fall back to kHtbMinRate, since htb refuses a rate of 0.
      uint64_t share = std::min(limit, remaining);
      remaining -= share;
      appClasses.push_back(
          {classHandle(a.Index), classHandle(cls), std::max(share, kHtbMinRate), limit, prio, true});
    }
    // The class's own leaf gets what the apps left over, so its rate is known after the loop.
    // buildHtbTree creates classes in the order of this list, so a parent must come before its
    // children.
    out.push_back({classHandle(kHtbOwnLeafBase + cls), classHandle(cls), std::max(remaining, kHtbMinRate),
                   ceil, prio, true});
    out.insert(out.end(), appClasses.begin(), appClasses.end());
  }
  return out;
}

tc::Object createHtbQdisc(uint32_t ifindex) {
  tc::Object obj;
  obj.IfIndex = ifindex;
  obj.Handle = kRootHandle;
  obj.Parent = kRootParent;
  obj.Kind = "htb";
  tc::Htb htb;
  // Defcls takes a minor number, hence the mask. Packets that no filter places go to that class.
  htb.Init = tc::HtbGlob{kHtbVersion, kRate2Quantum, kHtbDefaultClass & 0xFFFF, 0, 0};
  obj.Htb = htb;
  return obj;
}

tc::Object createHtbClass(uint32_t ifindex, const HtbClassSpec& spec) {
  tc::HtbOpt opt;
  opt.Rate = htbRateSpec(spec.Rate);
  opt.Ceil = htbRateSpec(spec.Ceil);
  opt.Buffer = tc::core::XmitTime(spec.Rate, kBurst);
  opt.Cbuffer = tc::core::XmitTime(spec.Ceil, kBurst);
  opt.Quantum = quantum(spec.Rate);
  opt.Prio = spec.Prio;
  tc::Htb htb;
  htb.Parms = opt;
  if (spec.Rate >= k32) htb.Rate64 = spec.Rate;
  if (spec.Ceil >= k32) htb.Ceil64 = spec.Ceil;

  tc::Object obj;
  obj.IfIndex = ifindex;
  obj.Handle = spec.Handle;
  obj.Parent = spec.Parent;
  obj.Kind = "htb";
  obj.Htb = htb;
  return obj;
}

tc::Object createHtbLeaf(uint32_t ifindex, uint32_t classHandle) {
  tc::Object obj;
  obj.IfIndex = ifindex;
  // The leaf's major number is its class's minor: unique on the line, and
  // never the root's.
  obj.Handle = tc::core::BuildHandle(classHandle & 0xFFFF, 0);
  obj.Parent = classHandle;
  obj.Kind = "fq_codel";
  tc::FqCodel fq;
  // Lets fq_codel mark packets of ECN-capable flows instead of dropping them.
  fq.ECN = 1;
  obj.FqCodel = fq;
  return obj;
}

// htb queues packets on leaf classes, so a packet sent to a priority class needs a filter there to
// take it further. This one leads to the class's own leaf; without it the packet would go to the
// default class.
tc::Object createHtbCatchAll(uint32_t ifindex, uint32_t priorityClass) {
  tc::Object obj;
  obj.IfIndex = ifindex;
  obj.Parent = priorityClass;
  obj.Info = tc::core::BuildHandle(kCatchAllPriority, filter::kProtocolAll);
  obj.Kind = "u32";
  tc::U32 u;
  u.ClassID = classHandle(kHtbOwnLeafBase + (priorityClass & 0xFFFF));
  tc::U32Sel sel;
  sel.Flags = kU32Terminal;
  sel.NKeys = 1;
  sel.Keys = {tc::U32Key{}};  // match u32 0 0: every packet
  u.Sel = sel;
  obj.U32 = u;
  return obj;
}

bool htbTreeMatches(const tc::Object& root, const std::vector<tc::Object>& classes,
                    const std::vector<tc::Object>& qdiscs, const std::vector<tc::Object>& classFilters,
                    const std::vector<HtbClassSpec>& tree, bool leaves) {
  // Nothing the codec could not read whole counts as the agent's own.
  if (root.Kind != "htb" || root.Handle != kRootHandle || root.Incomplete() || !root.Htb || !root.Htb->Init)
    return false;
  if (root.Htb->Init->Defcls != (kHtbDefaultClass & 0xFFFF)) return false;

  size_t ours = 0;
  for (const auto& c : classes) {
    if (c.Kind == "htb" && (c.Handle >> 16) == kRootMajor) ++ours;
  }
  if (ours != tree.size()) return false;
  for (const auto& spec : tree) {
    const tc::Object* c = findClass(classes, spec.Handle);
    // The kernel reports the top class's parent as the root itself.
    uint32_t parent = c ? c->Parent : 0;
    if (parent == kRootParent) parent = kRootHandle;
    if (!c || c->Incomplete() || !c->Htb || !c->Htb->Parms || parent != spec.Parent) return false;
    const tc::HtbOpt& p = *c->Htb->Parms;
    if (specRate(p.Rate, c->Htb->Rate64) != spec.Rate || specRate(p.Ceil, c->Htb->Ceil64) != spec.Ceil)
      return false;
    if (spec.Leaf && p.Prio != spec.Prio) return false;
    if (spec.Leaf && leaves) {
      bool found = false;
      for (const auto& q : qdiscs)
        found = found || (q.Parent == spec.Handle && q.Kind == "fq_codel" && !q.Incomplete());
      if (!found) return false;
    }
  }
  for (uint32_t cls = 1; cls <= 3; ++cls) {
    bool found = false;
    for (const auto& f : classFilters) {
      found = found || (f.Parent == classHandle(cls) && f.Kind == "u32" && !f.Incomplete() && f.U32 &&
                        f.U32->ClassID && *f.U32->ClassID == classHandle(kHtbOwnLeafBase + cls));
    }
    if (!found) return false;
  }
  return true;
}

namespace detail {

// The line's tree as the kernel holds it, read over t.
errors::Error readHtbTree(const tc::Tc& t, uint32_t ifindex, std::optional<tc::Object>& root,
                          std::vector<tc::Object>& classes, std::vector<tc::Object>& qdiscs,
                          std::vector<tc::Object>& classFilters) {
  std::vector<tc::Object> all;
  if (errors::Error err = t.Qdisc().Get(all)) return err;
  for (auto& q : all) {
    if (q.IfIndex != ifindex) continue;
    // Copied before the move in the next step, which would leave q empty. The root is therefore in
    // qdiscs as well.
    if (q.Parent == kRootParent && !root) root = q;
    qdiscs.push_back(std::move(q));
  }
  tc::Msg header;
  header.IfIndex = ifindex;
  if (errors::Error err = t.Class().Get(&header, classes)) return err;
  for (uint32_t cls = 1; cls <= 3; ++cls) {
    header.Parent = classHandle(cls);
    std::vector<tc::Object> got;
    // A class that does not exist has no filters to list.
    if (t.Filter().Get(&header, got)) continue;
    classFilters.insert(classFilters.end(), got.begin(), got.end());
  }
  return {};
}

namespace {

// The tree's catch-alls and, with leaves, the leaves its leaf classes lack.
errors::Error completeHtbTree(const tc::Tc& t, uint32_t ifindex, const std::vector<HtbClassSpec>& tree,
                              bool leaves, const std::vector<tc::Object>& qdiscs,
                              const std::vector<tc::Object>& classFilters) {
  for (uint32_t cls = 1; cls <= 3; ++cls) {
    bool found = false;
    for (const auto& f : classFilters) {
      found = found || (f.Parent == classHandle(cls) && f.Kind == "u32" && !f.Incomplete() && f.U32 &&
                        f.U32->ClassID && *f.U32->ClassID == classHandle(kHtbOwnLeafBase + cls));
    }
    if (found) continue;
    tc::Object f = createHtbCatchAll(ifindex, classHandle(cls));
    if (errors::Error err = t.Filter().Replace(&f))
      return errors::Wrapf(err, "filter of class ffee:{:x}", cls);
  }
  if (!leaves) return {};
  for (const auto& spec : tree) {
    if (!spec.Leaf) continue;
    bool found = false;
    for (const auto& q : qdiscs) found = found || (q.Parent == spec.Handle && q.Kind == "fq_codel");
    if (found) continue;
    tc::Object leaf = createHtbLeaf(ifindex, spec.Handle);
    if (errors::Error err = t.Qdisc().Add(&leaf))
      return errors::Wrapf(err, "leaf of class {:x}:{:x}", spec.Handle >> 16, spec.Handle & 0xFFFF);
  }
  return {};
}

// The line keeps its root, and with it its fw and cgroup classifiers and
// every class's queue: new classes are added, changed ones changed in place,
// then those the tree no longer has go. A refusal on the way puts back what
// was added or changed, so the line is left with its old tree or the whole
// new one, shaped throughout.
errors::Error changeHtbTree(const tc::Tc& t, uint32_t ifindex, const std::vector<HtbClassSpec>& tree, bool leaves,
                            const std::vector<tc::Object>& classes, const std::vector<tc::Object>& qdiscs,
                            const std::vector<tc::Object>& classFilters) {
  struct Undo {
    HtbClassSpec spec;
    bool added;  // else: changed from spec
  };
  std::vector<Undo> undo;
  auto rollBack = [&] {
    for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
      if (it->added) {
        (void)deleteClass(t, ifindex, it->spec.Handle, it->spec.Parent);
      } else {
        (void)changeClass(t, createHtbClass(ifindex, it->spec));
      }
    }
  };
  // parents before children: a new class's parent is there when it comes
  for (const auto& spec : tree) {
    const tc::Object* c = findClass(classes, spec.Handle);
    std::optional<HtbClassSpec> old = c ? specOf(*c, spec.Leaf) : std::nullopt;
    if (old && sameShares(*old, spec)) continue;
    errors::Error err;
    if (!c) {
      err = addClass(t, createHtbClass(ifindex, spec));
      if (!err) undo.push_back({spec, true});
    } else if (old && old->Parent == spec.Parent) {
      err = changeClass(t, createHtbClass(ifindex, spec));
      if (!err) undo.push_back({*old, false});
    } else {
      err = errors::New("class under another parent");
    }
    if (err) {
      rollBack();
      return errors::Wrapf(err, "class {:x}:{:x}", spec.Handle >> 16, spec.Handle & 0xFFFF);
    }
  }
  if (errors::Error err = completeHtbTree(t, ifindex, tree, leaves, qdiscs, classFilters)) {
    rollBack();
    return err;
  }
  // Classes of the agent's that the tree no longer has (an application's
  // slot that went), children first; a classifier naming one falls back to
  // the root's default class.
  for (auto it = classes.rbegin(); it != classes.rend(); ++it) {
    const tc::Object& c = *it;
    if (c.Kind != "htb" || (c.Handle >> 16) != kRootMajor) continue;
    bool kept = false;
    for (const auto& spec : tree) kept = kept || spec.Handle == c.Handle;
    if (kept) continue;
    if (errors::Error err = deleteClass(t, ifindex, c.Handle, classParent(c)))
      return errors::Wrapf(err, "class {:x}:{:x}", c.Handle >> 16, c.Handle & 0xFFFF);
  }
  return {};
}

}  // namespace

// Builds the tree on a line. Over the agent's own htb root the classes are
// changed in place (changeHtbTree). Otherwise the agent's old root of
// another kind goes first, since a root cannot change its kind in place,
// and the root, the classes, the catch-alls and, with leaves, the fq_codel
// leaves follow; should one be refused, the half-built root goes again.
errors::Error buildHtbTree(const tc::Tc& t, uint32_t ifindex, const std::vector<HtbClassSpec>& tree, bool add,
                           bool leaves) {
  std::optional<tc::Object> current;
  std::vector<tc::Object> classes, qdiscs, classFilters;
  if (errors::Error err = readHtbTree(t, ifindex, current, classes, qdiscs, classFilters)) return err;
  if (current && !add && isOwnRoot(*current))
    return changeHtbTree(t, ifindex, tree, leaves, classes, qdiscs, classFilters);
  if (current && current->Handle == kRootHandle && !add) {
    if (errors::Error err = t.Qdisc().Delete(&*current)) return err;
  }
  tc::Object root = createHtbQdisc(ifindex);
  if (errors::Error err = add ? t.Qdisc().Add(&root) : t.Qdisc().Replace(&root)) return err;
  auto build = [&]() -> errors::Error {
    for (const auto& spec : tree) {
      tc::Object c = createHtbClass(ifindex, spec);
      if (errors::Error err = addClass(t, c))
        return errors::Wrapf(err, "class {:x}:{:x}", spec.Handle >> 16, spec.Handle & 0xFFFF);
    }
    return completeHtbTree(t, ifindex, tree, leaves, {}, {});
  };
  if (errors::Error err = build()) {
    (void)t.Qdisc().Delete(&root);
    return err;
  }
  return {};
}

}  // namespace detail

errors::Result<bool> HtbTreeMatches(Mode mode, int pid, const std::string& line, int ifindex, uint64_t ceil,
                                    uint64_t rate, const std::vector<AppClass>& apps) {
  auto check = [&]() -> errors::Result<bool> {
    auto t = tc::Open();
    if (!t.has_value()) {
      logger::Errorf("get tc failed, line:{}, ifindex:{}, netns:{}, err:{}", line, ifindex, pid, t.error());
      return t.error();
    }
    std::optional<tc::Object> root;
    std::vector<tc::Object> classes, qdiscs, filters;
    errors::Error err =
        detail::readHtbTree(*t, static_cast<uint32_t>(ifindex), root, classes, qdiscs, filters);
    if (err) {
      logger::Errorf("could not get line htb tree, line:{}, ifindex:{}, netns:{}, err:{}", line, ifindex, pid,
                     err);
      return err;
    }
    if (!root) return false;
    return htbTreeMatches(*root, classes, qdiscs, filters, htbTree(ceil, rate, apps),
                          mode == Mode::HtbFqCodel);
  };
  if (pid < 0) return errors::ErrNetnsPidInvalid;
  return ns::RunInNetNSPid(pid, check);
}

}  // namespace qdisc
