#include "emulator.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <set>

namespace standin {

namespace {

// ptb option attributes (inside TCA_OPTIONS).
constexpr uint16_t kPtbParms = 1;
constexpr uint16_t kPtbRtab = 2;
constexpr uint16_t kPtbRate64 = 4;
constexpr uint16_t kPtbBurst = 6;
constexpr uint16_t kPtbPburst = 7;
constexpr uint16_t kPtbCtab = 8;
constexpr uint16_t kPtbCeil64 = 9;
constexpr size_t kRateTableLen = 1024;

// fw and cgroup option attributes.
constexpr uint16_t kFwClassid = 1;
constexpr uint16_t kFwPolice = 2;
constexpr uint16_t kFwIndev = 3;
constexpr uint16_t kFwAct = 4;
constexpr uint16_t kFwMask = 5;
constexpr uint16_t kCgroupAct = 1;
constexpr uint16_t kCgroupPolice = 2;
constexpr uint16_t kCgroupEmatches = 3;
constexpr uint16_t kEmatchTreeHdr = 1;
constexpr uint16_t kEmatchTreeList = 2;

constexpr uint32_t kMaxChain = 0x0FFFFFFF;
constexpr size_t kIfNameSize = 16;

// Classifier kinds this kernel has for real; under an emulated root the
// stand-in cannot run them.
const std::set<std::string> kRealClassifiers = {"u32", "bpf", "matchall", "basic", "flower", "route", "flow"};

uint32_t parmsU32(const Bytes& parms, size_t off) {
  return parms.size() >= off + 4 ? ReadLe<uint32_t>(parms.data() + off) : 0;
}

uint64_t parmsU64(const Bytes& parms, size_t off) {
  return parms.size() >= off + 8 ? ReadLe<uint64_t>(parms.data() + off) : 0;
}

// PtbQopt offsets.
constexpr size_t kOffRate = 8;      // Rate.Rate
constexpr size_t kOffBuffer = 16;
constexpr size_t kOffCeil = 36;     // Ceil.Rate
constexpr size_t kOffCBuffer = 44;
constexpr size_t kOffApps = 48;
constexpr size_t kAppLen = 16;

uint32_t appCount(const Bytes& parms) {
  uint32_t n = 0;
  for (size_t i = 0; i < kPtbApps; ++i)
    if (parmsU64(parms, kOffApps + kAppLen * i) != 0) n = static_cast<uint32_t>(i + 1);
  return n;
}

Bytes ptbXstats(const PtbRoot& root, const ClassStats& s) {
  Bytes x;
  PutLe<int32_t>(x, s.tokens.value_or(static_cast<int32_t>(parmsU32(root.parms, kOffBuffer))));
  PutLe<int32_t>(x, s.ptoken.value_or(0));
  PutLe<int32_t>(x, s.ctokens.value_or(static_cast<int32_t>(parmsU32(root.parms, kOffCBuffer))));
  PutLe<uint32_t>(x, appCount(root.parms));
  for (size_t i = 0; i < kPtbApps; ++i) {
    const AppCounters& a = s.apps[i];
    PutLe<uint64_t>(x, a.packets);
    PutLe<uint64_t>(x, a.bytes);
    PutLe<uint64_t>(x, a.tokens.value_or(parmsU32(root.parms, kOffApps + kAppLen * i + 8)));
    PutLe<uint32_t>(x, a.backlog);
    PutLe<uint32_t>(x, a.drops);
  }
  return x;
}

Bytes basicStats(const Counters& c) {
  Bytes b;
  PutLe<uint64_t>(b, c.bytes);
  PutLe<uint32_t>(b, static_cast<uint32_t>(c.packets));
  PutLe<uint32_t>(b, 0);  // the kernel's record is padded to 16 bytes
  return b;
}

Bytes queueStats(const Counters& c) {
  Bytes q;
  PutLe<uint32_t>(q, c.qlen);
  PutLe<uint32_t>(q, c.backlog);
  PutLe<uint32_t>(q, c.drops);
  PutLe<uint32_t>(q, c.requeues);
  PutLe<uint32_t>(q, c.overlimits);
  return q;
}

Bytes compatStats(const Counters& c) {
  Bytes s;
  PutLe<uint64_t>(s, c.bytes);
  PutLe<uint32_t>(s, static_cast<uint32_t>(c.packets));
  PutLe<uint32_t>(s, c.drops);
  PutLe<uint32_t>(s, c.overlimits);
  PutLe<uint32_t>(s, 0);  // bps, no rate estimator
  PutLe<uint32_t>(s, 0);  // pps
  PutLe<uint32_t>(s, c.qlen);
  PutLe<uint32_t>(s, c.backlog);
  PutLe<uint32_t>(s, 0);  // the kernel's record is padded to 40 bytes
  return s;
}

void putPtbParms(MessageWriter& w, const PtbRoot& root, bool tunables) {
  size_t opts = w.BeginNest(kTcaOptions);
  w.Attr(kPtbParms, root.parms);
  if (tunables) {
    if (root.burst) w.AttrLe<uint32_t>(kPtbBurst, *root.burst);
    if (root.rate64) w.AttrLe<uint64_t>(kPtbRate64, *root.rate64);
    if (root.ceil64) w.AttrLe<uint64_t>(kPtbCeil64, *root.ceil64);
  }
  w.EndNest(opts);
}

ClassStats statsOf(const Link& l, uint16_t minor) {
  auto it = l.stats.find(minor);
  return it == l.stats.end() ? ClassStats{} : it->second;
}

ClassStats qdiscStats(const Link& l) {
  ClassStats sum;
  for (uint16_t minor = 1; minor <= kPtbClasses; ++minor) {
    ClassStats s = statsOf(l, minor);
    sum.counters.bytes += s.counters.bytes;
    sum.counters.packets += s.counters.packets;
    sum.counters.drops += s.counters.drops;
    sum.counters.overlimits += s.counters.overlimits;
    sum.counters.requeues += s.counters.requeues;
    sum.counters.qlen += s.counters.qlen;
    sum.counters.backlog += s.counters.backlog;
    for (size_t i = 0; i < kPtbApps; ++i) {
      sum.apps[i].packets += s.apps[i].packets;
      sum.apps[i].bytes += s.apps[i].bytes;
      sum.apps[i].backlog += s.apps[i].backlog;
      sum.apps[i].drops += s.apps[i].drops;
    }
  }
  return sum;
}

uint32_t fwHash(uint32_t handle) {
  handle ^= handle >> 16;
  handle ^= handle >> 8;
  return handle % 256;
}

struct Refusal {
  int error = 0;
  std::string message;
};

// Checks ptb options the way the module takes them and fills root.
Refusal parsePtbOptions(const Attr* options, PtbRoot& root) {
  if (options == nullptr) return {EINVAL, "ptb: options required"};
  auto attrs = ParseAttrs(options->data);
  if (!attrs) return {EINVAL, "ptb: malformed options"};
  const Attr* parms = FindAttr(*attrs, kPtbParms);
  if (parms == nullptr || parms->data.size() < kPtbParmsLen) return {EINVAL, "ptb: parameter record missing or short"};
  const Attr* rtab = FindAttr(*attrs, kPtbRtab);
  const Attr* ctab = FindAttr(*attrs, kPtbCtab);
  if (rtab == nullptr || rtab->data.size() != kRateTableLen || ctab == nullptr || ctab->data.size() != kRateTableLen)
    return {EINVAL, "ptb: rate tables missing or malformed"};
  PtbRoot next;
  next.handle = root.handle;
  next.parms.assign(parms->data.begin(), parms->data.begin() + kPtbParmsLen);
  if (const Attr* a = FindAttr(*attrs, kPtbBurst)) {
    if (!a->U32()) return {EINVAL, "ptb: malformed burst"};
    next.burst = *a->U32();
  }
  if (const Attr* a = FindAttr(*attrs, kPtbPburst); a != nullptr && !a->U32()) return {EINVAL, "ptb: malformed peak burst"};
  if (const Attr* a = FindAttr(*attrs, kPtbRate64)) {
    if (!a->U64()) return {EINVAL, "ptb: malformed 64-bit rate"};
    next.rate64 = *a->U64();
  }
  if (const Attr* a = FindAttr(*attrs, kPtbCeil64)) {
    if (!a->U64()) return {EINVAL, "ptb: malformed 64-bit ceiling"};
    next.ceil64 = *a->U64();
  }
  uint64_t rate = next.rate64.value_or(parmsU32(next.parms, kOffRate));
  uint64_t ceil = next.ceil64.value_or(parmsU32(next.parms, kOffCeil));
  if (rate == 0 || ceil == 0) return {EINVAL, "ptb: rate and ceiling required"};
  if (ceil < rate) return {EINVAL, "ptb: ceiling below rate"};
  root = std::move(next);
  return {};
}

struct RealRoot {
  uint32_t handle = 0;
  std::string kind;
};

}  // namespace

bool IsTrafficControl(uint16_t type) {
  return type >= kRtmNewQdisc && type <= kRtmGetTfilter && type != 39 && type != 43;
}

Bytes QdiscMessage(const Link& l, uint16_t flags, uint32_t seq, uint32_t portid) {
  MessageWriter w(kRtmNewQdisc, flags, seq, portid);
  // info carries the qdisc's reference count, 2 for a root
  w.PutTc(TcHeader{0, l.ifindex, l.root.handle, kRootHandle, 2});
  w.AttrString(kTcaKind, "ptb");
  putPtbParms(w, l.root, true);
  w.AttrLe<uint8_t>(kTcaHwOffload, 0);
  ClassStats s = qdiscStats(l);
  Bytes x = ptbXstats(l.root, s);
  // a qdisc reports its extended statistics first, a class last
  size_t n = w.BeginNest(kTcaStats2);
  w.Attr(kStatsApp, x);
  w.Attr(kStatsBasic, basicStats(s.counters));
  w.Attr(kStatsQueue, queueStats(s.counters));
  w.EndNest(n);
  w.Attr(kTcaStats, compatStats(s.counters));
  w.Attr(kTcaXstats, x);
  return w.Finish();
}

Bytes ClassMessage(const Link& l, uint16_t minor, uint16_t flags, uint32_t seq, uint32_t portid) {
  MessageWriter w(kRtmNewTclass, flags, seq, portid);
  uint32_t major = l.root.handle & 0xFFFF0000u;
  w.PutTc(TcHeader{0, l.ifindex, major | minor, major, 0});
  w.AttrString(kTcaKind, "ptb");
  putPtbParms(w, l.root, false);
  ClassStats s = statsOf(l, minor);
  Bytes x = ptbXstats(l.root, s);
  size_t n = w.BeginNest(kTcaStats2);
  w.Attr(kStatsBasic, basicStats(s.counters));
  w.Attr(kStatsQueue, queueStats(s.counters));
  w.Attr(kStatsApp, x);
  w.EndNest(n);
  w.Attr(kTcaStats, compatStats(s.counters));
  w.Attr(kTcaXstats, x);
  return w.Finish();
}

struct Emulator::Request {
  const NlMessage& msg;
  TcHeader tc;
  std::vector<Attr> attrs;
  std::optional<std::string> kind;

  bool dump() const { return (msg.hdr.flags & kFlagDump) != 0; }
  bool has(uint16_t flag) const { return (msg.hdr.flags & flag) != 0; }
  bool kindIs(const std::string& k) const { return kind && *kind == k; }
  const Attr* attr(uint16_t type) const { return FindAttr(attrs, type); }
};

Outcome Emulator::Handle(const NlMessage& m) {
  if (!IsTrafficControl(m.hdr.type) || (m.hdr.flags & kFlagRequest) == 0) return {};
  auto tc = ReadTcHeader(m.payload);
  if (!tc) return {};
  auto attrs = ParseAttrs(m.payload, kTcmsgLen);
  if (!attrs) return {};
  Request r{m, *tc, std::move(*attrs), std::nullopt};
  if (const Attr* k = r.attr(kTcaKind)) r.kind = k->String();
  switch (m.hdr.type) {
    case kRtmNewQdisc:
      return newQdisc(r);
    case kRtmDelQdisc:
      return delQdisc(r);
    case kRtmGetQdisc:
      return getQdisc(r);
    case kRtmNewTclass:
    case kRtmDelTclass:
      return tclassChange(r);
    case kRtmGetTclass:
      return getTclass(r);
    case kRtmNewTfilter:
      return newTfilter(r);
    case kRtmDelTfilter:
      return delTfilter(r);
    case kRtmGetTfilter:
      return getTfilter(r);
    default:
      return {};
  }
}

Link* Emulator::heldLink(int ifindex) {
  auto it = state_.links.find(ifindex);
  if (it == state_.links.end()) return nullptr;
  // An interface that went away (or whose index now names another one)
  // took its root with it.
  auto name = kernel_.LinkName(ifindex);
  if (!name || *name != it->second.name) {
    dropLink(ifindex);
    return nullptr;
  }
  return &it->second;
}

void Emulator::dropLink(int ifindex) {
  if (state_.links.erase(ifindex) > 0) changed_ = true;
}

Outcome Emulator::ack(const Request& r, int error, const std::string& message) {
  Outcome o;
  o.handled = true;
  if (error != 0 || r.has(kFlagAck))
    o.replies.push_back(ErrorReply(r.msg, error, socket_.portid, socket_.capAck, socket_.extAck, message));
  return o;
}

std::optional<std::vector<NlMessage>> Emulator::talk(const NlMessage& m) { return kernel_.Talk(m); }

Outcome Emulator::relay(const Request& r, std::vector<NlMessage> replies, bool wantAck) {
  Outcome o;
  o.handled = true;
  for (auto& m : replies) {
    if (m.hdr.type == kNlmsgError && m.payload.size() >= 4 && ReadLe<int32_t>(m.payload.data()) == 0 && !wantAck)
      continue;
    m.hdr.seq = r.msg.hdr.seq;
    m.hdr.pid = socket_.portid;
    o.replies.push_back(m.Raw());
  }
  return o;
}

Outcome Emulator::newQdisc(const Request& r) {
  Link* held = heldLink(r.tc.ifindex);
  bool ptb = r.kindIs("ptb");
  if (!ptb && held == nullptr) return {};
  if (!kernel_.LinkName(r.tc.ifindex)) return ack(r, ENODEV, "Network device not found");

  if (r.tc.parent != kRootHandle) {
    if (ptb) return ack(r, EOPNOTSUPP, "ptb is emulated only as a root qdisc");
    if (Major(r.tc.parent) == Major(held->root.handle))
      return ack(r, EOPNOTSUPP, "qdiscs under ptb classes are not emulated");
    return {};
  }

  // The current root: the emulated ptb, or the real kernel's unless that is
  // a default qdisc (handle 0), which counts as none.
  std::optional<RealRoot> current;
  if (held != nullptr) {
    current = RealRoot{held->root.handle, "ptb"};
  } else {
    NlMessage q;
    q.hdr = {0, kRtmGetQdisc, kFlagRequest | kFlagEcho, r.msg.hdr.seq, 0};
    PutTcHeader(q.payload, TcHeader{0, r.tc.ifindex, 0, kRootHandle, 0});
    auto replies = talk(q);
    if (!replies) return ack(r, EIO, "stand-in could not read the real root");
    for (const auto& m : *replies) {
      if (m.hdr.type != kRtmNewQdisc) continue;
      auto h = ReadTcHeader(m.payload);
      auto attrs = ParseAttrs(m.payload, kTcmsgLen);
      if (!h || !attrs || h->handle == 0) continue;
      const Attr* k = FindAttr(*attrs, kTcaKind);
      current = RealRoot{h->handle, k ? k->String() : std::string()};
    }
  }

  uint32_t handle = r.tc.handle;
  bool create = false;
  if (!current || handle == 0 || current->handle != handle) {
    if (handle != 0) {
      if (current && !r.has(kFlagReplace)) return ack(r, EEXIST, "NLM_F_REPLACE needed to override");
      if (Minor(handle) != 0) return ack(r, EINVAL, "Invalid minor handle");
      // A qdisc with this handle elsewhere on the device cannot be moved to the root.
      if (held == nullptr) {
        NlMessage q;
        q.hdr = {0, kRtmGetQdisc, kFlagRequest | kFlagEcho, r.msg.hdr.seq, 0};
        PutTcHeader(q.payload, TcHeader{0, r.tc.ifindex, handle, 0, 0});
        auto replies = talk(q);
        if (replies)
          for (const auto& m : *replies)
            if (m.hdr.type == kRtmNewQdisc)
              return ack(r, EINVAL, "Cannot move an existing qdisc to a different parent");
      }
      create = true;
    } else if (!current) {
      create = true;
    } else if (r.has(kFlagCreate) && r.has(kFlagReplace) &&
               (r.has(kFlagExcl) || (r.kind && *r.kind != current->kind))) {
      create = true;
    }
  }

  if (!create) {
    if (!current) return ack(r, ENOENT, "Specified qdisc not found");
    if (r.has(kFlagExcl)) return ack(r, EEXIST, "Exclusivity flag on, cannot modify");
    if (r.kind && *r.kind != current->kind) return ack(r, EINVAL, "Invalid qdisc name: must match existing qdisc");
    if (held == nullptr) return {};  // a change of the real root
    if (const Attr* opts = r.attr(kTcaOptions)) {
      Refusal why = parsePtbOptions(opts, held->root);
      if (why.error != 0) return ack(r, why.error, why.message);
      changed_ = true;
    }
    return ack(r, 0);
  }

  if (!r.has(kFlagCreate)) return ack(r, ENOENT, "Qdisc not found. To create specify NLM_F_CREATE flag");
  if (!ptb) {
    // A real qdisc replaces the emulated root: the real kernel still has its
    // default root, so it takes the request as it is.
    NlMessage fwd = r.msg;
    fwd.hdr.flags |= kFlagAck;
    auto replies = talk(fwd);
    if (!replies) return ack(r, EIO, "stand-in could not reach the real kernel");
    for (const auto& m : *replies)
      if (m.hdr.type == kNlmsgError && m.payload.size() >= 4 && ReadLe<int32_t>(m.payload.data()) == 0)
        dropLink(r.tc.ifindex);
    return relay(r, std::move(*replies), r.has(kFlagAck));
  }

  PtbRoot root;
  Refusal why = parsePtbOptions(r.attr(kTcaOptions), root);
  if (why.error != 0) return ack(r, why.error, why.message);
  root.handle = handle != 0 ? handle : 0x80010000u;
  if (held == nullptr && current) {
    // ptb takes the root from the real qdisc there.
    NlMessage del;
    del.hdr = {0, kRtmDelQdisc, static_cast<uint16_t>(kFlagRequest | kFlagAck), r.msg.hdr.seq, 0};
    PutTcHeader(del.payload, TcHeader{0, r.tc.ifindex, 0, kRootHandle, 0});
    auto replies = talk(del);
    if (!replies) return ack(r, EIO, "stand-in could not remove the real root");
    for (const auto& m : *replies)
      if (m.hdr.type == kNlmsgError && m.payload.size() >= 4 && ReadLe<int32_t>(m.payload.data()) != 0)
        return relay(r, *replies, true);
  }
  Link fresh;
  fresh.ifindex = r.tc.ifindex;
  fresh.name = *kernel_.LinkName(r.tc.ifindex);
  fresh.root = std::move(root);
  state_.links[r.tc.ifindex] = std::move(fresh);
  changed_ = true;
  return ack(r, 0);
}

Outcome Emulator::delQdisc(const Request& r) {
  Link* held = heldLink(r.tc.ifindex);
  if (held == nullptr) return {};
  if (r.tc.parent == kRootHandle) {
    if (r.tc.handle != 0 && r.tc.handle != held->root.handle) return ack(r, EINVAL, "Invalid handle");
    if (r.kind && *r.kind != "ptb") return ack(r, EINVAL, "Invalid qdisc name: must match existing qdisc");
    dropLink(r.tc.ifindex);
    return ack(r, 0);
  }
  if (r.tc.parent == 0) {
    if (r.tc.handle != held->root.handle) return {};
    if (r.kind && *r.kind != "ptb") return ack(r, EINVAL, "Invalid qdisc name: must match existing qdisc");
    return ack(r, EINVAL, "Classid cannot be zero");
  }
  if (Major(r.tc.parent) == Major(held->root.handle))
    return ack(r, ENOENT, "Cannot delete qdisc with handle of zero");
  return {};
}

Outcome Emulator::getQdisc(const Request& r) {
  if (!r.dump()) {
    Link* held = heldLink(r.tc.ifindex);
    if (held == nullptr) return {};
    bool mine = r.tc.parent == kRootHandle ? (r.tc.handle == 0 || r.tc.handle == held->root.handle)
                                           : (r.tc.parent == 0 && r.tc.handle == held->root.handle);
    if (!mine) return {};
    Outcome o;
    o.handled = true;
    // the kernel answers a get of one qdisc (or class) only when asked to echo
    if (r.has(kFlagEcho)) o.replies.push_back(QdiscMessage(*held, 0, r.msg.hdr.seq, socket_.portid));
    if (r.has(kFlagAck)) o.replies.push_back(ErrorReply(r.msg, 0, socket_.portid, socket_.capAck, socket_.extAck, {}));
    return o;
  }
  if (state_.links.empty()) return {};
  auto replies = talk(r.msg);
  if (!replies) return {};

  // Which emulated links the dump shows, and whether a real root took one
  // over behind the stand-in's back.
  std::set<int> seen;
  std::set<int> taken;
  for (const auto& m : *replies) {
    if (m.hdr.type != kRtmNewQdisc) continue;
    auto h = ReadTcHeader(m.payload);
    if (!h || state_.links.count(h->ifindex) == 0) continue;
    seen.insert(h->ifindex);
    if (h->parent == kRootHandle && h->handle != 0) taken.insert(h->ifindex);
  }
  std::vector<int> gone;
  std::set<int> unseen;  // held links the kernel did not list: down links show no built-in root
  for (const auto& [ifindex, l] : state_.links) {
    bool covered = r.tc.ifindex == 0 || r.tc.ifindex == ifindex;
    if (taken.count(ifindex) != 0) {
      gone.push_back(ifindex);
      continue;
    }
    if (seen.count(ifindex) == 0 && !covered) continue;
    auto name = kernel_.LinkName(ifindex);
    if (!name || *name != l.name)
      gone.push_back(ifindex);
    else if (seen.count(ifindex) == 0)
      unseen.insert(ifindex);
  }
  for (int ifindex : gone) dropLink(ifindex);

  // The emulated root stands where the real default root was; the default
  // root and its children are hidden, ingress and clsact stay. Links the
  // kernel did not list go where their index places them.
  Outcome o;
  o.handled = true;
  std::set<int> emitted;
  auto emitUnseenBelow = [&](int limit) {
    while (!unseen.empty() && *unseen.begin() < limit) {
      o.replies.push_back(QdiscMessage(state_.links.at(*unseen.begin()), kFlagMulti, r.msg.hdr.seq, socket_.portid));
      unseen.erase(unseen.begin());
    }
  };
  for (auto& m : *replies) {
    m.hdr.seq = r.msg.hdr.seq;
    m.hdr.pid = socket_.portid;
    if (m.hdr.type == kRtmNewQdisc) {
      auto h = ReadTcHeader(m.payload);
      if (h) emitUnseenBelow(h->ifindex);
      auto it = h ? state_.links.find(h->ifindex) : state_.links.end();
      if (it != state_.links.end() && h->parent != kIngressParent) {
        if (emitted.insert(h->ifindex).second)
          o.replies.push_back(QdiscMessage(it->second, m.hdr.flags, r.msg.hdr.seq, socket_.portid));
        continue;
      }
    } else if (m.hdr.type == kNlmsgDone) {
      emitUnseenBelow(INT32_MAX);
    }
    o.replies.push_back(m.Raw());
  }
  return o;
}

Outcome Emulator::tclassChange(const Request& r) {
  Link* held = heldLink(r.tc.ifindex);
  if (held == nullptr) return {};
  uint16_t major = Major(held->root.handle);
  if (Major(r.tc.handle) != major && Major(r.tc.parent) != major) return {};
  return ack(r, EOPNOTSUPP, "the ptb classes are the module's own");
}

Outcome Emulator::getTclass(const Request& r) {
  Link* held = heldLink(r.tc.ifindex);
  if (held == nullptr) return {};
  uint16_t major = Major(held->root.handle);
  Outcome o;
  o.handled = true;
  if (!r.dump()) {
    if (Major(r.tc.handle) != major) return {};
    uint16_t minor = Minor(r.tc.handle);
    if (minor < 1 || minor > kPtbClasses) return ack(r, ENOENT, "Specified class not found");
    if (r.has(kFlagEcho)) o.replies.push_back(ClassMessage(*held, minor, 0, r.msg.hdr.seq, socket_.portid));
    if (r.has(kFlagAck)) o.replies.push_back(ErrorReply(r.msg, 0, socket_.portid, socket_.capAck, socket_.extAck, {}));
    return o;
  }
  if (r.tc.parent == 0 || Major(r.tc.parent) == major)
    for (uint16_t minor = 1; minor <= kPtbClasses; ++minor)
      o.replies.push_back(ClassMessage(*held, minor, kFlagMulti, r.msg.hdr.seq, socket_.portid));
  o.replies.push_back(DoneReply(r.msg, socket_.portid));
  return o;
}

// Classifiers under the emulated root.

namespace {

Bytes filterMessage(const Link& l, const Classifier& c, const FwFilter* fw, bool cgroupFilter, uint16_t type,
                    uint16_t flags, uint32_t seq, uint32_t portid) {
  MessageWriter w(type, flags, seq, portid);
  uint32_t handle = 0;
  if (fw != nullptr) handle = fw->handle;
  if (cgroupFilter) handle = c.cgroupHandle.value_or(0);
  w.PutTc(TcHeader{0, l.ifindex, handle, l.root.handle & 0xFFFF0000u,
                   (static_cast<uint32_t>(c.prio) << 16) | c.protocol});
  w.AttrString(kTcaKind, c.kind);
  w.AttrLe<uint32_t>(kTcaChain, c.chain);
  if (fw != nullptr && fw->classid) {
    size_t opts = w.BeginNest(kTcaOptions);
    w.AttrLe<uint32_t>(kFwClassid, *fw->classid);
    if (!fw->indev.empty()) w.AttrString(kFwIndev, fw->indev);
    // the mask is reported only when it is not the default
    if (c.fwMask != 0xFFFFFFFFu) w.AttrLe<uint32_t>(kFwMask, c.fwMask);
    w.EndNest(opts);
  }
  if (cgroupFilter) {
    size_t opts = w.BeginNest(kTcaOptions);
    size_t tree = w.BeginNest(kCgroupEmatches);
    Bytes hdr = c.ematchHdr;
    hdr.resize(4, 0);
    w.Attr(kEmatchTreeHdr, hdr);
    w.Attr(kEmatchTreeList, c.ematchList);
    w.EndNest(tree);
    w.EndNest(opts);
  }
  return w.Finish();
}

// The fw filters of a classifier in the kernel's listing order: by hash
// bucket, the newest first within a bucket.
std::vector<const FwFilter*> fwListingOrder(const Classifier& c) {
  std::vector<const FwFilter*> out;
  for (const auto& f : c.fw) out.push_back(&f);
  std::sort(out.begin(), out.end(), [](const FwFilter* a, const FwFilter* b) {
    uint32_t ha = fwHash(a->handle), hb = fwHash(b->handle);
    if (ha != hb) return ha < hb;
    return a->serial > b->serial;
  });
  return out;
}

bool chainExists(const Link& l, uint32_t chain) {
  for (const auto& c : l.classifiers)
    if (c.chain == chain) return true;
  return false;
}

void forgetEmptyChains(Link& l) {
  std::vector<uint32_t> kept;
  for (uint32_t chain : l.chains)
    if (chainExists(l, chain)) kept.push_back(chain);
  l.chains = std::move(kept);
}

// Looks a classifier up as the kernel does: the first one of the chain at
// or above prio. Returns an error when the priority is taken by another
// protocol.
struct Lookup {
  Classifier* found = nullptr;
  int error = 0;
};

Lookup findClassifier(Link& l, uint32_t chain, uint16_t prio, uint16_t protocol, bool allocate) {
  for (auto& c : l.classifiers) {
    if (c.chain != chain || c.prio < prio) continue;
    if (c.prio == prio) {
      if (allocate || (c.protocol != protocol && protocol != 0)) return {nullptr, EINVAL};
      return {&c, 0};
    }
    break;
  }
  return {};
}

uint16_t autoPriority(const Link& l, uint32_t chain) {
  for (const auto& c : l.classifiers)
    if (c.chain == chain && c.prio >= 0x8000) return static_cast<uint16_t>(c.prio - 1);
  return 0xC000;
}

void insertClassifier(Link& l, Classifier c) {
  if (std::find(l.chains.begin(), l.chains.end(), c.chain) == l.chains.end()) l.chains.push_back(c.chain);
  auto pos = std::find_if(l.classifiers.begin(), l.classifiers.end(),
                          [&](const Classifier& x) { return x.chain == c.chain && x.prio > c.prio; });
  l.classifiers.insert(pos, std::move(c));
}

void removeClassifier(Link& l, const Classifier* c) {
  l.classifiers.erase(l.classifiers.begin() + (c - l.classifiers.data()));
  forgetEmptyChains(l);
}

FwFilter* findFw(Classifier& c, uint32_t handle) {
  for (auto& f : c.fw)
    if (f.handle == handle) return &f;
  return nullptr;
}

// Checks an extended-match tree as the kernel's validation does: header and
// list both present, one list entry per announced match, each at least an
// 8-byte match header.
Refusal checkEmatchTree(const Attr& tree, Bytes& hdr, Bytes& list) {
  auto attrs = ParseAttrs(tree.data);
  if (!attrs) return {EINVAL, "malformed ematch tree"};
  const Attr* h = FindAttr(*attrs, kEmatchTreeHdr);
  const Attr* l = FindAttr(*attrs, kEmatchTreeList);
  if (h == nullptr || l == nullptr || h->data.size() < 4) return {EINVAL, "ematch tree needs a header and a list"};
  auto matches = ParseAttrs(l->data);
  if (!matches) return {EINVAL, "malformed ematch list"};
  uint16_t announced = ReadLe<uint16_t>(reinterpret_cast<const uint8_t*>(h->data.data()));
  if (matches->size() != announced) return {EINVAL, "ematch count does not match the list"};
  for (const auto& m : *matches)
    if (m.data.size() < 8) return {EINVAL, "ematch entry shorter than its header"};
  hdr.assign(h->data.begin(), h->data.begin() + 4);
  list = l->Copy();
  return {};
}

}  // namespace

Outcome Emulator::newTfilter(const Request& r) {
  Link* held = heldLink(r.tc.ifindex);
  if (held == nullptr) return {};
  uint16_t major = Major(held->root.handle);
  if (r.tc.parent != 0 && Major(r.tc.parent) != major) return {};
  if (Minor(r.tc.parent) != 0) return ack(r, EOPNOTSUPP, "filters on ptb classes are not emulated");

  uint16_t protocol = static_cast<uint16_t>(r.tc.info & 0xFFFF);
  uint16_t prio = static_cast<uint16_t>(r.tc.info >> 16);
  bool allocate = false;
  if (prio == 0) {
    if (!r.has(kFlagCreate)) return ack(r, ENOENT, "Invalid filter command with priority of zero");
    prio = 0x8000;
    allocate = true;
  }
  uint32_t chain = 0;
  if (const Attr* a = r.attr(kTcaChain)) {
    if (!a->U32()) return ack(r, EINVAL, "malformed chain index");
    chain = *a->U32();
  }
  if (chain > kMaxChain) return ack(r, EINVAL, "Specified chain index exceeds upper limit");

  Lookup found = findClassifier(*held, chain, prio, protocol, allocate);
  if (found.error != 0) return ack(r, found.error, "Filter with specified priority/protocol not found");
  Classifier fresh;
  Classifier* c = found.found;
  bool isNew = c == nullptr;
  if (isNew) {
    if (!r.kind || protocol == 0) return ack(r, EINVAL, "Filter kind and protocol must be specified");
    if (!r.has(kFlagCreate)) return ack(r, ENOENT, "Need both RTM_NEWTFILTER and NLM_F_CREATE to create a new filter");
    if (*r.kind != "fw" && *r.kind != "cgroup") {
      if (kRealClassifiers.count(*r.kind) != 0)
        return ack(r, EOPNOTSUPP, "the stand-in emulates only fw and cgroup under ptb");
      return ack(r, ENOENT, "TC classifier not found");
    }
    if (allocate) prio = autoPriority(*held, chain);
    fresh.chain = chain;
    fresh.prio = prio;
    fresh.protocol = protocol;
    fresh.kind = *r.kind;
    c = &fresh;
  } else if (r.kind && *r.kind != c->kind) {
    return ack(r, EINVAL, "Specified filter kind does not match existing one");
  }

  uint32_t handle = r.tc.handle;
  const Attr* opts = r.attr(kTcaOptions);
  std::optional<std::vector<Attr>> optAttrs;
  if (opts != nullptr) {
    optAttrs = ParseAttrs(opts->data);
    if (!optAttrs) return ack(r, EINVAL, "malformed options");
  }

  if (c->kind == "fw") {
    FwFilter* existing = handle != 0 ? findFw(*c, handle) : nullptr;
    if (existing == nullptr && !r.has(kFlagCreate))
      return ack(r, ENOENT, "Need both RTM_NEWTFILTER and NLM_F_CREATE to create a new filter");
    if (existing != nullptr && r.has(kFlagExcl)) return ack(r, EEXIST, "Filter already exists");
    if (opts == nullptr) {
      // fw's old method: no options and no handle leaves an empty classifier
      if (handle != 0) return ack(r, EINVAL, "fw needs options");
    } else {
      if (FindAttr(*optAttrs, kFwPolice) != nullptr || FindAttr(*optAttrs, kFwAct) != nullptr)
        return ack(r, EOPNOTSUPP, "fw actions and policing are not emulated");
      if (handle == 0) return ack(r, EINVAL, "fw needs a handle");
      FwFilter next = existing != nullptr ? *existing : FwFilter{handle, std::nullopt, {}, ++state_.serial};
      next.classid.reset();  // a change starts from a fresh result, as the kernel's does
      if (const Attr* a = FindAttr(*optAttrs, kFwIndev)) {
        std::string dev = a->String();
        if (dev.size() >= kIfNameSize) return ack(r, EINVAL, "Interface name too long");
        next.indev = dev;  // the stand-in cannot look names up in the kernel by name; kept as given
      }
      // All filters of one fw classifier share its mask.
      bool first = c->fw.empty();
      uint32_t mask = 0xFFFFFFFFu;
      if (const Attr* a = FindAttr(*optAttrs, kFwMask)) {
        if (!a->U32()) return ack(r, EINVAL, "malformed fw mask");
        mask = *a->U32();
      }
      if (!first && mask != c->fwMask) return ack(r, EINVAL, "fw mask differs from the classifier's");
      if (const Attr* a = FindAttr(*optAttrs, kFwClassid)) {
        if (!a->U32()) return ack(r, EINVAL, "malformed fw class id");
        next.classid = *a->U32();
      }
      if (first) c->fwMask = mask;
      if (existing != nullptr)
        *existing = next;
      else
        c->fw.push_back(next);
    }
  } else {
    // cgroup holds one filter; the kernel never finds it by handle, so a
    // request always reaches its change, which replaces it in place.
    if (opts == nullptr) return ack(r, EINVAL, "cgroup needs options");
    if (c->cgroupHandle && handle != *c->cgroupHandle) return ack(r, ENOENT, "cgroup handle differs");
    if (!c->cgroupHandle && handle == 0) return ack(r, EINVAL, "cgroup needs a handle");
    if (FindAttr(*optAttrs, kCgroupAct) != nullptr || FindAttr(*optAttrs, kCgroupPolice) != nullptr)
      return ack(r, EOPNOTSUPP, "cgroup actions and policing are not emulated");
    Bytes hdr(4, 0), list;
    if (const Attr* tree = FindAttr(*optAttrs, kCgroupEmatches)) {
      Refusal why = checkEmatchTree(*tree, hdr, list);
      if (why.error != 0) return ack(r, why.error, why.message);
    }
    c->cgroupHandle = handle;
    c->ematchHdr = hdr;
    c->ematchList = list;
  }
  if (isNew) insertClassifier(*held, std::move(fresh));
  changed_ = true;
  return ack(r, 0);
}

Outcome Emulator::delTfilter(const Request& r) {
  Link* held = heldLink(r.tc.ifindex);
  if (held == nullptr) return {};
  uint16_t major = Major(held->root.handle);
  if (r.tc.parent != 0 && Major(r.tc.parent) != major) return {};
  if (Minor(r.tc.parent) != 0) return ack(r, ENOENT, "Specified class doesn't exist");

  uint16_t protocol = static_cast<uint16_t>(r.tc.info & 0xFFFF);
  uint16_t prio = static_cast<uint16_t>(r.tc.info >> 16);
  if (prio == 0 && (protocol != 0 || r.tc.handle != 0 || r.kind))
    return ack(r, ENOENT, "Cannot flush filters with protocol, handle or kind set");
  uint32_t chain = 0;
  if (const Attr* a = r.attr(kTcaChain)) {
    if (!a->U32()) return ack(r, EINVAL, "malformed chain index");
    chain = *a->U32();
  }
  if (!chainExists(*held, chain)) {
    if (prio == 0) return ack(r, 0);
    return ack(r, ENOENT, "Cannot find specified filter chain");
  }
  changed_ = true;
  if (prio == 0) {
    std::erase_if(held->classifiers, [&](const Classifier& c) { return c.chain == chain; });
    forgetEmptyChains(*held);
    return ack(r, 0);
  }
  Lookup found = findClassifier(*held, chain, prio, protocol, false);
  if (found.error != 0) return ack(r, found.error, "Filter with specified priority/protocol not found");
  Classifier* c = found.found;
  if (c == nullptr) return ack(r, ENOENT, "Filter with specified priority/protocol not found");
  if (r.kind && *r.kind != c->kind) return ack(r, EINVAL, "Specified filter kind does not match existing one");
  if (r.tc.handle == 0) {
    removeClassifier(*held, c);
    return ack(r, 0);
  }
  if (c->kind == "fw") {
    FwFilter* f = findFw(*c, r.tc.handle);
    if (f == nullptr) return ack(r, ENOENT, "Specified filter handle not found");
    c->fw.erase(c->fw.begin() + (f - c->fw.data()));
    if (c->fw.empty()) removeClassifier(*held, c);
    return ack(r, 0);
  }
  if (!c->cgroupHandle || *c->cgroupHandle != r.tc.handle) return ack(r, ENOENT, "Specified filter handle not found");
  removeClassifier(*held, c);
  return ack(r, 0);
}

Outcome Emulator::getTfilter(const Request& r) {
  Link* held = heldLink(r.tc.ifindex);
  if (held == nullptr) return {};
  uint16_t major = Major(held->root.handle);
  if (r.tc.parent != 0 && Major(r.tc.parent) != major) return {};
  std::optional<uint32_t> onlyChain;
  if (const Attr* a = r.attr(kTcaChain)) onlyChain = a->U32();
  Outcome o;
  o.handled = true;
  uint32_t seq = r.msg.hdr.seq;
  uint32_t portid = socket_.portid;

  if (!r.dump()) {
    uint16_t protocol = static_cast<uint16_t>(r.tc.info & 0xFFFF);
    uint16_t prio = static_cast<uint16_t>(r.tc.info >> 16);
    if (prio == 0) return ack(r, ENOENT, "Invalid filter command with priority of zero");
    if (Minor(r.tc.parent) != 0) return ack(r, ENOENT, "Specified class doesn't exist");
    Lookup found = findClassifier(*held, onlyChain.value_or(0), prio, protocol, false);
    if (found.error != 0 || found.found == nullptr)
      return ack(r, found.error != 0 ? found.error : ENOENT, "Filter with specified priority/protocol not found");
    Classifier& c = *found.found;
    if (r.kind && *r.kind != c.kind) return ack(r, EINVAL, "Specified filter kind does not match existing one");
    if (c.kind == "fw") {
      const FwFilter* f = r.tc.handle != 0 ? findFw(c, r.tc.handle) : nullptr;
      if (f == nullptr) return ack(r, ENOENT, "Specified filter handle not found");
      o.replies.push_back(filterMessage(*held, c, f, false, kRtmNewTfilter, 0, seq, portid));
    } else {
      if (!c.cgroupHandle || *c.cgroupHandle != r.tc.handle) return ack(r, ENOENT, "Specified filter handle not found");
      o.replies.push_back(filterMessage(*held, c, nullptr, true, kRtmNewTfilter, 0, seq, portid));
    }
    if (r.has(kFlagAck)) o.replies.push_back(ErrorReply(r.msg, 0, portid, socket_.capAck, socket_.extAck, {}));
    return o;
  }

  if (Minor(r.tc.parent) == 0) {
    for (uint32_t chain : held->chains) {
      if (onlyChain && *onlyChain != chain) continue;
      for (const auto& c : held->classifiers) {
        if (c.chain != chain) continue;
        // each classifier is listed first on its own, without a handle
        o.replies.push_back(filterMessage(*held, c, nullptr, false, kRtmNewTfilter, kFlagMulti, seq, portid));
        if (c.kind == "fw") {
          for (const FwFilter* f : fwListingOrder(c))
            o.replies.push_back(filterMessage(*held, c, f, false, kRtmNewTfilter, kFlagMulti, seq, portid));
        } else if (c.cgroupHandle) {
          o.replies.push_back(filterMessage(*held, c, nullptr, true, kRtmNewTfilter, kFlagMulti, seq, portid));
        }
      }
    }
  }
  o.replies.push_back(DoneReply(r.msg, portid));
  return o;
}

}  // namespace standin
