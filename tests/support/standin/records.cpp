/*
 * Encodes the emulated qdisc, classes and filters as rtnetlink messages, and decodes a request's
 * ptb options into a PtbRoot. The parameter record is stored as raw bytes and read by offset, so
 * dumps return it as it was set. Qdisc and class messages share the statistics encoders: a class
 * uses the record of its own minor, the qdisc the sum over its classes. The order and width of the
 * PutLe calls are the wire layout, so a reordered line changes what readers decode.
 */
#include "records.h"

#include "emulator.h"

namespace standin {

using namespace detail;

namespace {

// Gives 0 when the record is too short to hold the field, so a root with an empty record can still
// be dumped.
uint32_t parmsU32(const Bytes& parms, size_t off) {
  return parms.size() >= off + 4 ? ReadLe<uint32_t>(parms.data() + off) : 0;
}

uint64_t parmsU64(const Bytes& parms, size_t off) {
  return parms.size() >= off + 8 ? ReadLe<uint64_t>(parms.data() + off) : 0;
}

// Counts up to the last slot whose first 64-bit field is not zero, gaps included: with slots 0 and
// 2 set and slot 1 zero the result is 3.
uint32_t appCount(const Bytes& parms) {
  uint32_t n = 0;
  for (size_t i = 0; i < kPtbApps; ++i)
    if (parmsU64(parms, kOffApps + kAppLen * i) != 0) n = static_cast<uint32_t>(i + 1);
  return n;
}

// Token values that were never recorded fall back to the configured buffers, and ptoken to 0. The
// qdisc's summed record leaves them unset, so it shows the configured values.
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
    // The fallback is a 32-bit field 8 bytes into the slot's parameters, widened to the 64 bits of
    // this record.
    PutLe<uint64_t>(x, a.tokens.value_or(parmsU32(root.parms, kOffApps + kAppLen * i + 8)));
    PutLe<uint32_t>(x, a.backlog);
    PutLe<uint32_t>(x, a.drops);
  }
  return x;
}

// Only the low 32 bits of the packet count fit here; the byte count keeps all 64.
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

// The older flat record, whose field order differs from queueStats and which has no place for
// requeues. One 64-bit and eight 32-bit fields make the 40 bytes.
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

// The optional values are written only if the request that set the root carried them; classes pass
// tunables as false and show the bare record.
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

// A minor without a record reads as zero counters, and the lookup adds no entry to the map.
ClassStats statsOf(const Link& l, uint16_t minor) {
  auto it = l.stats.find(minor);
  return it == l.stats.end() ? ClassStats{} : it->second;
}

// Adds up minors 1 to kPtbClasses; a record stored under another minor does not count. Tokens are
// left out of the sum, which makes ptbXstats use the configured values.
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

}  // namespace

namespace detail {

// Folds the four bytes of the handle together with XOR. For 0x12345678 the first step gives
// 0x1234444C, the second leaves 0x08 in the low byte, and the result is 8.
uint32_t fwHash(uint32_t handle) {
  handle ^= handle >> 16;
  handle ^= handle >> 8;
  return handle % 256;
}

// Collects everything in next and assigns root only after the last check, so a refused request
// leaves the old settings intact. Only the handle is carried over: a burst or 64-bit rate missing
// from the new options is gone afterwards. An empty Refusal means success.
Refusal parsePtbOptions(const Attr* options, PtbRoot& root) {
  if (options == nullptr) return {EINVAL, "ptb: options required"};
  auto attrs = ParseAttrs(options->data);
  if (!attrs) return {EINVAL, "ptb: malformed options"};
  const Attr* parms = FindAttr(*attrs, kPtbParms);
  if (parms == nullptr || parms->data.size() < kPtbParmsLen)
    return {EINVAL, "ptb: parameter record missing or short"};
  // The tables must be present with the exact length, but their contents are not kept.
  const Attr* rtab = FindAttr(*attrs, kPtbRtab);
  const Attr* ctab = FindAttr(*attrs, kPtbCtab);
  if (rtab == nullptr || rtab->data.size() != kRateTableLen || ctab == nullptr ||
      ctab->data.size() != kRateTableLen)
    return {EINVAL, "ptb: rate tables missing or malformed"};
  PtbRoot next;
  next.handle = root.handle;
  // A longer record is accepted and cut to the known length.
  next.parms.assign(parms->data.begin(), parms->data.begin() + kPtbParmsLen);
  if (const Attr* a = FindAttr(*attrs, kPtbBurst)) {
    if (!a->U32()) return {EINVAL, "ptb: malformed burst"};
    next.burst = *a->U32();
  }
  // The peak burst is checked for its form only and not stored, so dumps do not show it.
  if (const Attr* a = FindAttr(*attrs, kPtbPburst); a != nullptr && !a->U32())
    return {EINVAL, "ptb: malformed peak burst"};
  if (const Attr* a = FindAttr(*attrs, kPtbRate64)) {
    if (!a->U64()) return {EINVAL, "ptb: malformed 64-bit rate"};
    next.rate64 = *a->U64();
  }
  if (const Attr* a = FindAttr(*attrs, kPtbCeil64)) {
    if (!a->U64()) return {EINVAL, "ptb: malformed 64-bit ceiling"};
    next.ceil64 = *a->U64();
  }
  // A 64-bit value wins over the 32-bit field whenever it is present. With rate64 at 5000000000
  // and no ceil64, the ceiling is at most 4294967295, so the request is refused as below the rate.
  uint64_t rate = next.rate64.value_or(parmsU32(next.parms, kOffRate));
  uint64_t ceil = next.ceil64.value_or(parmsU32(next.parms, kOffCeil));
  if (rate == 0 || ceil == 0) return {EINVAL, "ptb: rate and ceiling required"};
  if (ceil < rate) return {EINVAL, "ptb: ceiling below rate"};
  root = std::move(next);
  return {};
}

// With fw null and cgroupFilter false the message describes the classifier itself, with handle 0
// and no options.
Bytes filterMessage(const Link& l, const Classifier& c, const FwFilter* fw, bool cgroupFilter, uint16_t type,
                    uint16_t flags, uint32_t seq, uint32_t portid) {
  MessageWriter w(type, flags, seq, portid);
  uint32_t handle = 0;
  if (fw != nullptr) handle = fw->handle;
  if (cgroupFilter) handle = c.cgroupHandle.value_or(0);
  // The parent is the root's major number, and info holds the priority above the protocol:
  // priority 1 and protocol 3 give 0x00010003.
  w.PutTc(TcHeader{0, l.ifindex, handle, l.root.handle & 0xFFFF0000u,
                   (static_cast<uint32_t>(c.prio) << 16) | c.protocol});
  w.AttrString(kTcaKind, c.kind);
  w.AttrLe<uint32_t>(kTcaChain, c.chain);
  // Without a classid the whole options nest is left out, and with it the interface name and the
  // mask.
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
    // Makes the header exactly 4 bytes, zeros if none was stored, since both tree attributes are
    // written even for an empty match.
    hdr.resize(4, 0);
    w.Attr(kEmatchTreeHdr, hdr);
    w.Attr(kEmatchTreeList, c.ematchList);
    w.EndNest(tree);
    w.EndNest(opts);
  }
  return w.Finish();
}

}  // namespace detail

// The statistics go out twice, nested in kTcaStats2 and as the flat older attributes, so readers
// of either form see the same numbers.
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

// The minor is not checked here, so callers choose which classes exist. Under root 0x00010000,
// minor 2 is reported as 0x00010002 with the root's major as parent.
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

}  // namespace standin
