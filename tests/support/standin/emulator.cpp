// Dispatch of traffic-control requests, and the ptb root and its classes.

#include "emulator.h"

#include <net/if.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <set>

#include "records.h"
#include "request.h"

namespace standin {

using namespace detail;

// Spans the rtnetlink message types for qdiscs, classes and filters. The two excluded numbers are
// the gaps the numbering leaves after each new/del/get triple (36 to 38, 40 to 42, 44 to 46).
bool IsTrafficControl(uint16_t type) {
  return type >= kRtmNewQdisc && type <= kRtmGetTfilter && type != 39 && type != 43;
}

// Answers one request through handle(). An outcome that is not handled means the request is the
// kernel's to answer. A qdisc dump gets one more step, which may add an entry to the listing
// whichever side produced it.
Outcome Emulator::Handle(const NlMessage& m) {
  Outcome o = handle(m);
  // The dump flag is two bits, so both must be set; a plain non-zero test would also take a
  // request carrying just one of them.
  if (m.hdr.type == kRtmGetQdisc && (m.hdr.flags & kFlagDump) == kFlagDump) addForeignQdisc(m, o);
  return o;
}

// Adds a root qdisc of kind "xq" for the interface named in QOS_STANDIN_FOREIGN_QDISC to a dump.
// With the variable unset or empty, or naming no interface here, the outcome stays as it was.
void Emulator::addForeignQdisc(const NlMessage& m, Outcome& o) {
  const char* dev = std::getenv("QOS_STANDIN_FOREIGN_QDISC");
  if (dev == nullptr || *dev == '\0') return;
  int ifindex = static_cast<int>(if_nametoindex(dev));
  if (ifindex <= 0) return;
  // Nothing can be added to an answer the kernel gives directly, so its replies are fetched here
  // and the outcome becomes a handled one. If that fails the request is still left to the kernel.
  if (!o.handled) {
    auto replies = talk(m);
    if (!replies) return;
    o.handled = true;
    for (auto& r : *replies) {
      // The caller matches replies by its own sequence number and port, so both are put back on
      // messages that came through talk().
      r.hdr.seq = m.hdr.seq;
      r.hdr.pid = socket_.portid;
      o.replies.push_back(r.Raw());
    }
  }
  MessageWriter w(kRtmNewQdisc, kFlagMulti, m.hdr.seq, socket_.portid);
  w.PutTc(TcHeader{0, ifindex, 0x7F000000u, kRootHandle, 2});
  w.AttrString(kTcaKind, "xq");
  size_t opts = w.BeginNest(2);  // TCA_OPTIONS
  w.AttrLe<uint32_t>(1, 7);
  w.EndNest(opts);
  w.Attr(4, Bytes{1, 2, 3, 4});  // TCA_XSTATS
  Bytes foreign = w.Finish();
  // before the end of the dump
  auto done = std::find_if(o.replies.begin(), o.replies.end(), [](const Bytes& b) {
    // A netlink header starts with a 4-byte length followed by the 2-byte type, hence offset 4 and
    // at least 6 bytes. Without an end message the search yields end() and the entry goes last.
    return b.size() >= 6 && ReadLe<uint16_t>(b.data() + 4) == kNlmsgDone;
  });
  o.replies.insert(done, std::move(foreign));
}

// Decodes a request once and picks the method for it. Requests that are not traffic control, lack
// the request flag or do not parse are left to the kernel, which reports its own errors for them.
Outcome Emulator::handle(const NlMessage& m) {
  if (!IsTrafficControl(m.hdr.type) || (m.hdr.flags & kFlagRequest) == 0) return {};
  auto tc = ReadTcHeader(m.payload);
  if (!tc) return {};
  auto attrs = ParseAttrs(m.payload, kTcmsgLen);
  if (!attrs) return {};
  Request r{m, *tc, std::move(*attrs), std::nullopt};
  if (const Attr* k = r.attr(kTcaKind)) r.kind = k->String();
  // This setting is tested before noPtb and so wins over it: new fw and cgroup filters are
  // refused, and every other request goes to the kernel.
  if (socket_.noClassifiers) {
    if (m.hdr.type == kRtmNewTfilter && (r.kind == "fw" || r.kind == "cgroup"))
      return ack(r, ENOENT, "TC classifier not found");
    return {};
  }
  // Without ptb, the real roots carry the emulated classifiers. Changes of qdiscs are looked at
  // just to notice a root going away; qdisc listings and class requests are the kernel's.
  if (socket_.noPtb) {
    switch (m.hdr.type) {
      case kRtmNewQdisc:
      case kRtmDelQdisc:
        return realRootChange(r);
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

// Finds the record of an interface and checks it against the kernel before handing it out,
// dropping it when stale. The pointer leads into state_.links, so it must not be used after
// dropLink() for that interface.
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
  // A real root that was replaced behind the stand-in's back took its
  // classifiers with it.
  if (it->second.realRoot && realRootHandle(ifindex, 0) != it->second.root.handle) {
    dropLink(ifindex);
    return nullptr;
  }
  // A real root put in place of the one behind the emulated ptb replaced it.
  if (!it->second.realRoot && realClassifiers()) {
    auto real = realRoot(ifindex, 0);
    // A failed read keeps the record, but a successful one that finds no real root (handle 0) does
    // not match it and drops it.
    if (real && !backedAsHeld(it->second, *real)) {
      dropLink(ifindex);
      return nullptr;
    }
  }
  return &it->second;
}

// Asks classifiers_ on first use and keeps the answer in real_, so one emulator does not change
// modes between requests. With no callback set, the classifiers are emulated.
bool Emulator::realClassifiers() {
  if (!real_) real_ = classifiers_ && classifiers_() == ClassifierMode::Kernel;
  return *real_;
}

// Asks the kernel for the root qdisc and returns its handle. Nullopt covers a failed exchange, no
// root and a default root with handle 0 alike; realRoot() tells a failure from the rest.
std::optional<uint32_t> Emulator::realRootHandle(int ifindex, uint32_t seq) {
  NlMessage q;
  // The echo flag is needed because the kernel sends the qdisc back for a single get only when
  // asked to echo.
  q.hdr = {0, kRtmGetQdisc, kFlagRequest | kFlagEcho, seq, 0};
  PutTcHeader(q.payload, TcHeader{0, ifindex, 0, kRootHandle, 0});
  auto replies = talk(q);
  if (!replies) return std::nullopt;
  for (const auto& m : *replies) {
    if (m.hdr.type != kRtmNewQdisc) continue;
    auto h = ReadTcHeader(m.payload);
    if (h && h->handle != 0) return h->handle;
  }
  return std::nullopt;
}

// Gives the record that holds emulated classifiers on a real root, creating it at the first fw or
// cgroup filter. Other kinds create none, so interfaces without such filters stay entirely the
// kernel's.
Link* Emulator::realRootLink(const Request& r) {
  if (Link* held = heldLink(r.tc.ifindex)) return held;
  if (!r.kind || (*r.kind != "fw" && *r.kind != "cgroup")) return nullptr;
  auto name = kernel_.LinkName(r.tc.ifindex);
  auto handle = realRootHandle(r.tc.ifindex, r.msg.hdr.seq);
  if (!name || !handle) return nullptr;
  // A filter may name no parent or the root itself. With a real root 1:0, parent 2:0 is not this
  // root's and the request goes to the kernel.
  if (r.tc.parent != 0 && r.tc.parent != *handle) return nullptr;
  Link fresh;
  fresh.ifindex = r.tc.ifindex;
  fresh.name = *name;
  fresh.realRoot = true;
  fresh.root.handle = *handle;
  changed_ = true;
  return &(state_.links[r.tc.ifindex] = std::move(fresh));
}

// Passes a change of a real root on to the kernel and, once the kernel accepts it, forgets the
// emulated classifiers recorded for that interface. A delete without a parent counts as a root
// change too.
Outcome Emulator::realRootChange(const Request& r) {
  bool atRoot = r.tc.parent == kRootHandle || (r.tc.parent == 0 && r.msg.hdr.type == kRtmDelQdisc);
  if (!atRoot || state_.links.count(r.tc.ifindex) == 0) return {};
  NlMessage fwd = r.msg;
  // The acknowledgement is requested even if the caller did not want one, since it is the sign of
  // success; relay() then removes it for such a caller.
  fwd.hdr.flags |= kFlagAck;
  auto replies = talk(fwd);
  if (!replies) return ack(r, EIO, "stand-in could not reach the real kernel");
  for (const auto& m : *replies)
    if (m.hdr.type == kNlmsgError && m.payload.size() >= 4 && ReadLe<int32_t>(m.payload.data()) == 0)
      dropLink(r.tc.ifindex);
  return relay(r, std::move(*replies), r.has(kFlagAck));
}

// Reads the real root's handle and kind. Nullopt means the exchange failed; a result with handle 0
// means there is no root besides a default one.
std::optional<RealRootInfo> Emulator::realRoot(int ifindex, uint32_t seq) {
  NlMessage q;
  q.hdr = {0, kRtmGetQdisc, kFlagRequest | kFlagEcho, seq, 0};
  PutTcHeader(q.payload, TcHeader{0, ifindex, 0, kRootHandle, 0});
  auto replies = talk(q);
  if (!replies) return std::nullopt;
  RealRootInfo root;
  for (const auto& m : *replies) {
    if (m.hdr.type != kRtmNewQdisc) continue;
    auto h = ReadTcHeader(m.payload);
    auto attrs = ParseAttrs(m.payload, kTcmsgLen);
    if (!h || !attrs || h->handle == 0) continue;
    const Attr* k = FindAttr(*attrs, kTcaKind);
    root = RealRootInfo{h->handle, k ? k->String() : std::string()};
  }
  return root;
}

// Both handle and kind must agree: another kind of qdisc put at the root under the same handle,
// say 1:0, is still a replacement.
bool Emulator::backedAsHeld(const Link& l, const RealRootInfo& real) const {
  return real.handle == l.root.handle && real.kind == kBackingKind;
}

// Erases the record with its root and classifiers. changed_ is set just when something was erased,
// so repeated calls do no harm.
void Emulator::dropLink(int ifindex) {
  if (state_.links.erase(ifindex) > 0) changed_ = true;
}

// Builds the answer to a handled request. Errors are reported regardless of flags, while success
// without the ack flag gives a handled outcome with no replies, as netlink does.
Outcome Emulator::ack(const Request& r, int error, const std::string& message) {
  Outcome o;
  o.handled = true;
  if (error != 0 || r.has(kFlagAck))
    o.replies.push_back(ErrorReply(r.msg, error, socket_.portid, socket_.capAck, socket_.extAck, message));
  return o;
}

std::optional<std::vector<NlMessage>> Emulator::talk(const NlMessage& m) { return kernel_.Talk(m); }

// Hands the kernel's replies to the caller under its own sequence number and port. An NLMSG_ERROR
// carrying 0 is an acknowledgement and is left out unless wanted; real errors pass either way.
Outcome Emulator::relay(const Request& r, std::vector<NlMessage> replies, bool wantAck) {
  Outcome o;
  o.handled = true;
  for (auto& m : replies) {
    if (m.hdr.type == kNlmsgError && m.payload.size() >= 4 && ReadLe<int32_t>(m.payload.data()) == 0 &&
        !wantAck)
      continue;
    m.hdr.seq = r.msg.hdr.seq;
    m.hdr.pid = socket_.portid;
    o.replies.push_back(m.Raw());
  }
  return o;
}

// Creates, changes or replaces a root qdisc in stages: find the current root, decide between
// change and creation from handle and flags, then either edit the held root, forward a real qdisc,
// or set up a new ptb root.
Outcome Emulator::newQdisc(const Request& r) {
  Link* held = heldLink(r.tc.ifindex);
  bool ptb = r.kindIs("ptb");
  if (!ptb && held == nullptr) return {};
  if (!kernel_.LinkName(r.tc.ifindex)) return ack(r, ENODEV, "Network device not found");

  if (r.tc.parent != kRootHandle) {
    if (ptb) return ack(r, EOPNOTSUPP, "ptb is emulated only as a root qdisc");
    // held is not null here: a request for another kind got past the first check only because a
    // record exists.
    if (Major(r.tc.parent) == Major(held->root.handle))
      return ack(r, EOPNOTSUPP, "qdiscs under ptb classes are not emulated");
    return {};
  }

  // The current root: the emulated ptb, or the real kernel's unless that is
  // a default qdisc (handle 0), which counts as none.
  std::optional<RealRootInfo> current;
  // A held root is presented as ptb even when a real htb stands behind it, so the kind checks
  // below compare with what callers see.
  if (held != nullptr) {
    current = RealRootInfo{held->root.handle, "ptb"};
  } else {
    auto real = realRoot(r.tc.ifindex, r.msg.hdr.seq);
    if (!real) return ack(r, EIO, "stand-in could not read the real root");
    if (real->handle != 0) current = real;
  }

  uint32_t handle = r.tc.handle;
  bool create = false;
  // Naming the current handle means a change. Another handle means a new root and needs the
  // replace flag if one exists. Without a handle, an existing root is replaced only with create
  // and replace set plus either excl or a different kind: over ptb 1:0, such a request for htb
  // creates, while one for ptb without excl changes it in place.
  if (!current || handle == 0 || current->handle != handle) {
    if (handle != 0) {
      if (current && !r.has(kFlagReplace)) return ack(r, EEXIST, "NLM_F_REPLACE needed to override");
      if (Minor(handle) != 0) return ack(r, EINVAL, "Invalid minor handle");
      // A qdisc with this handle elsewhere on the device cannot be moved to the root.
      if (held == nullptr) {
        NlMessage q;
        q.hdr = {0, kRtmGetQdisc, kFlagRequest | kFlagEcho, r.msg.hdr.seq, 0};
        // Parent 0 makes this a lookup by handle alone, which finds the qdisc wherever it sits on
        // the device.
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
    if (r.kind && *r.kind != current->kind)
      return ack(r, EINVAL, "Invalid qdisc name: must match existing qdisc");
    if (held == nullptr) return {};  // a change of the real root
    // A change without options succeeds and leaves the root as it is.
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
    // The emulated root is given up only once the kernel has accepted the new one; a refused
    // request leaves it in place.
    for (const auto& m : *replies)
      if (m.hdr.type == kNlmsgError && m.payload.size() >= 4 && ReadLe<int32_t>(m.payload.data()) == 0)
        dropLink(r.tc.ifindex);
    return relay(r, std::move(*replies), r.has(kFlagAck));
  }

  // Options are parsed before anything is sent to the kernel, so a request with bad options leaves
  // the existing root untouched.
  PtbRoot root;
  Refusal why = parsePtbOptions(r.attr(kTcaOptions), root);
  if (why.error != 0) return ack(r, why.error, why.message);
  if (realClassifiers()) {
    // The real root that carries the kernel's classifiers takes the place
    // of whatever root is there; the kernel picks a handle if none is given.
    NlMessage back = BackingRootRequest(r.tc.ifindex, handle);
    back.hdr.seq = r.msg.hdr.seq;
    auto replies = talk(back);
    if (!replies) return ack(r, EIO, "stand-in could not make the real root");
    for (const auto& m : *replies)
      if (auto refused = ReadAck(m); refused && refused->first != 0)
        return ack(r, refused->first, refused->second);
    // The emulated root must carry the same handle as the htb behind it, or the next heldLink()
    // would take that htb for a replacement and drop the record. So a handle chosen by the kernel
    // is read back.
    if (handle == 0) {
      auto real = realRoot(r.tc.ifindex, r.msg.hdr.seq);
      if (!real || real->handle == 0) return ack(r, EIO, "stand-in could not read the real root");
      handle = real->handle;
    }
  }
  // With the kernel's classifiers the handle is already set by now, so the fallback 8001:0 applies
  // only when they are emulated.
  root.handle = handle != 0 ? handle : 0x80010000u;
  // With the kernel's classifiers this step is not needed, as the htb request above has already
  // replaced the real root.
  if (held == nullptr && current && !realClassifiers()) {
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
  // A whole new record is stored, so classifiers held under a previous emulated root go with it
  // instead of passing to the new one.
  Link fresh;
  fresh.ifindex = r.tc.ifindex;
  fresh.name = *kernel_.LinkName(r.tc.ifindex);
  fresh.root = std::move(root);
  state_.links[r.tc.ifindex] = std::move(fresh);
  changed_ = true;
  return ack(r, 0);
}

// Deletes the emulated root when asked through the root parent, and answers for parents belonging
// to it. Requests about other qdiscs go to the kernel.
Outcome Emulator::delQdisc(const Request& r) {
  Link* held = heldLink(r.tc.ifindex);
  if (held == nullptr) return {};
  if (r.tc.parent == kRootHandle) {
    if (r.tc.handle != 0 && r.tc.handle != held->root.handle) return ack(r, EINVAL, "Invalid handle");
    if (r.kind && *r.kind != "ptb") return ack(r, EINVAL, "Invalid qdisc name: must match existing qdisc");
    if (realClassifiers()) {
      // the real root goes with its classifiers
      NlMessage del;
      del.hdr = {0, kRtmDelQdisc, static_cast<uint16_t>(kFlagRequest | kFlagAck), r.msg.hdr.seq, 0};
      PutTcHeader(del.payload, TcHeader{0, r.tc.ifindex, 0, kRootHandle, 0});
      auto replies = talk(del);
      if (!replies) return ack(r, EIO, "stand-in could not remove the real root");
      for (const auto& m : *replies)
        if (auto refused = ReadAck(m); refused && refused->first != 0)
          return ack(r, refused->first, refused->second);
    }
    // Reached only after the kernel has removed any htb behind the root, so a refusal above leaves
    // the record and the real root together.
    dropLink(r.tc.ifindex);
    return ack(r, 0);
  }
  // Naming the emulated root by handle without its parent is refused; deleting it takes the root
  // parent. Any other handle is the kernel's.
  if (r.tc.parent == 0) {
    if (r.tc.handle != held->root.handle) return {};
    if (r.kind && *r.kind != "ptb") return ack(r, EINVAL, "Invalid qdisc name: must match existing qdisc");
    return ack(r, EINVAL, "Classid cannot be zero");
  }
  if (Major(r.tc.parent) == Major(held->root.handle))
    return ack(r, ENOENT, "Cannot delete qdisc with handle of zero");
  return {};
}

// A get of one qdisc is answered from the record if it means the emulated root. A dump takes the
// kernel's listing and puts the emulated roots in place of the real ones, first dropping records
// the listing shows to be stale.
Outcome Emulator::getQdisc(const Request& r) {
  if (!r.dump()) {
    Link* held = heldLink(r.tc.ifindex);
    if (held == nullptr) return {};
    // Under the root parent the handle may be left out; without a parent it must name the emulated
    // root exactly.
    bool mine = r.tc.parent == kRootHandle ? (r.tc.handle == 0 || r.tc.handle == held->root.handle)
                                           : (r.tc.parent == 0 && r.tc.handle == held->root.handle);
    if (!mine) return {};
    Outcome o;
    o.handled = true;
    // the kernel answers a get of one qdisc (or class) only when asked to echo
    if (r.has(kFlagEcho)) o.replies.push_back(QdiscMessage(*held, 0, r.msg.hdr.seq, socket_.portid));
    if (r.has(kFlagAck))
      o.replies.push_back(ErrorReply(r.msg, 0, socket_.portid, socket_.capAck, socket_.extAck, {}));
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
    // A default root has handle 0 and is what normally lies beneath an emulated ptb, so it does
    // not count as a takeover.
    if (h->parent != kRootHandle || h->handle == 0) continue;
    RealRootInfo real{h->handle, {}};
    if (auto attrs = ParseAttrs(m.payload, kTcmsgLen))
      if (const Attr* k = FindAttr(*attrs, kTcaKind)) real.kind = k->String();
    // When the classifiers are emulated, any real root with a handle has taken the link over. When
    // the kernel runs them, the htb with the held handle is expected and anything else is a
    // takeover.
    if (!realClassifiers() || !backedAsHeld(state_.links.at(h->ifindex), real)) taken.insert(h->ifindex);
  }
  std::vector<int> gone;
  std::set<int> unseen;  // held links the kernel did not list: down links show no built-in root
  for (const auto& [ifindex, l] : state_.links) {
    // A dump may be limited to one interface. A held link outside that limit is missing from the
    // listing for that reason alone, so it is neither dropped nor added.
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
  // Dropping waits until the loop is over, as erasing inside it would invalidate its iterator. It
  // comes before the replies are built, so that the real qdiscs of a dropped link pass through
  // unhidden.
  for (int ifindex : gone) dropLink(ifindex);

  // The emulated root stands where the real default root was; the default
  // root and its children are hidden, ingress and clsact stay. Links the
  // kernel did not list go where their index places them.
  Outcome o;
  o.handled = true;
  std::set<int> emitted;
  // The set is ordered, so the lowest index goes out first. If link 3 is held but unlisted and the
  // kernel lists 2 and 5, the root of 3 is written just before the first qdisc of 5.
  auto emitUnseenBelow = [&](int limit) {
    while (!unseen.empty() && *unseen.begin() < limit) {
      o.replies.push_back(
          QdiscMessage(state_.links.at(*unseen.begin()), kFlagMulti, r.msg.hdr.seq, socket_.portid));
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
        // insert() reports true only the first time, so an interface with a default root and four
        // children still shows a single ptb.
        if (emitted.insert(h->ifindex).second)
          o.replies.push_back(QdiscMessage(it->second, m.hdr.flags, r.msg.hdr.seq, socket_.portid));
        continue;
      }
    } else if (m.hdr.type == kNlmsgDone) {
      // Links above the last listed index are still waiting here and must go out before the end
      // message, after which the caller stops reading.
      emitUnseenBelow(INT32_MAX);
    }
    o.replies.push_back(m.Raw());
  }
  return o;
}

// Refuses to add, change or delete classes that name the ptb root's major in either handle or
// parent. Other class requests go to the kernel.
Outcome Emulator::tclassChange(const Request& r) {
  Link* held = heldLink(r.tc.ifindex);
  if (held == nullptr) return {};
  uint16_t major = Major(held->root.handle);
  if (Major(r.tc.handle) != major && Major(r.tc.parent) != major) return {};
  return ack(r, EOPNOTSUPP, "the ptb classes are the module's own");
}

// Lists or returns the classes of an emulated root, which are always minors 1 to kPtbClasses. A
// single get under another major is left to the kernel.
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
    if (r.has(kFlagAck))
      o.replies.push_back(ErrorReply(r.msg, 0, socket_.portid, socket_.capAck, socket_.extAck, {}));
    return o;
  }
  // A dump for a parent under another major still gets its end message, and so reads as an empty
  // list.
  if (r.tc.parent == 0 || Major(r.tc.parent) == major)
    for (uint16_t minor = 1; minor <= kPtbClasses; ++minor)
      o.replies.push_back(ClassMessage(*held, minor, kFlagMulti, r.msg.hdr.seq, socket_.portid));
  o.replies.push_back(DoneReply(r.msg, socket_.portid));
  return o;
}

}  // namespace standin
