// Classifiers under the emulated ptb root: the kernel's rules for fw and
// cgroup as tc_new_tfilter, tc_del_tfilter and the classifiers apply them.
// Errors the classifiers' own code returns carry no text, as the kernel's
// do; cgroup's one filter is never found by its handle, so it is deleted or
// read only as the whole classifier. On a kernel with fw and cgroup of its
// own, every classifier request goes to it.

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>

#include "emulator.h"
#include "records.h"
#include "request.h"

namespace standin {

using namespace detail;

namespace {

constexpr uint32_t kMaxChain = 0x0FFFFFFF;
constexpr size_t kIfNameSize = 16;

// Classifier kinds this kernel has for real; under an emulated root the
// stand-in cannot run them.
const std::set<std::string> kRealClassifiers = {"u32", "bpf", "matchall", "basic", "flower", "route", "flow"};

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
// list both present, one list entry per announced match, numbered from 1,
// each at least an 8-byte match header.
Refusal checkEmatchTree(const Attr& tree, Bytes& hdr, Bytes& list) {
  auto attrs = ParseAttrs(tree.data);
  if (!attrs) return {EINVAL, ""};
  const Attr* h = FindAttr(*attrs, kEmatchTreeHdr);
  const Attr* l = FindAttr(*attrs, kEmatchTreeList);
  if (h == nullptr || l == nullptr || h->data.size() < 4) return {EINVAL, ""};
  auto matches = ParseAttrs(l->data);
  if (!matches) return {EINVAL, ""};
  uint16_t announced = ReadLe<uint16_t>(reinterpret_cast<const uint8_t*>(h->data.data()));
  if (matches->size() != announced) return {EINVAL, ""};
  for (size_t i = 0; i < matches->size(); ++i)
    if ((*matches)[i].type != i + 1 || (*matches)[i].data.size() < 8) return {EINVAL, ""};
  hdr.assign(h->data.begin(), h->data.begin() + 4);
  list = l->Copy();
  return {};
}

}  // namespace

Outcome Emulator::newTfilter(const Request& r) {
  if ((!socket_.noPtb && state_.links.count(r.tc.ifindex) == 0) || realClassifiers()) return {};
  if (socket_.noPtb && Minor(r.tc.parent) != 0) return {};  // filters on real classes are real
  Link* held = socket_.noPtb ? realRootLink(r) : heldLink(r.tc.ifindex);
  if (held == nullptr) return {};
  uint16_t major = Major(held->root.handle);
  if (r.tc.parent != 0 && Major(r.tc.parent) != major) return {};
  if (Minor(r.tc.parent) != 0) return ack(r, EOPNOTSUPP, "filters on ptb classes are not emulated");
  if (held->realRoot && r.kind && *r.kind != "fw" && *r.kind != "cgroup") return {};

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
    if (!r.has(kFlagCreate))
      return ack(r, ENOENT, "Need both RTM_NEWTFILTER and NLM_F_CREATE to create a new filter");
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
      if (handle != 0) return ack(r, EINVAL);
    } else {
      if (FindAttr(*optAttrs, kFwPolice) != nullptr || FindAttr(*optAttrs, kFwAct) != nullptr)
        return ack(r, EOPNOTSUPP, "fw actions and policing are not emulated");
      if (handle == 0) return ack(r, EINVAL);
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
      if (!first && mask != c->fwMask) return ack(r, EINVAL);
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
    // request needs NLM_F_CREATE even for the classifier that is there, and
    // reaches its change, which replaces the filter in place.
    if (!r.has(kFlagCreate))
      return ack(r, ENOENT, "Need both RTM_NEWTFILTER and NLM_F_CREATE to create a new filter");
    if (opts == nullptr) return ack(r, EINVAL);
    if (!c->cgroupHandle && handle == 0) return ack(r, EINVAL);
    if (c->cgroupHandle && handle != *c->cgroupHandle) return ack(r, ENOENT);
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
  if (state_.links.count(r.tc.ifindex) == 0 || realClassifiers()) return {};
  if (socket_.noPtb && Minor(r.tc.parent) != 0) return {};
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
  if (r.kind && *r.kind != c->kind)
    return ack(r, EINVAL, "Specified filter kind does not match existing one");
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
  return ack(r, ENOENT, "Specified filter handle not found");
}

Outcome Emulator::getTfilter(const Request& r) {
  if (state_.links.count(r.tc.ifindex) == 0 || realClassifiers()) return {};
  if (socket_.noPtb && Minor(r.tc.parent) != 0) return {};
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
      return ack(r, found.error != 0 ? found.error : ENOENT,
                 "Filter with specified priority/protocol not found");
    Classifier& c = *found.found;
    if (r.kind && *r.kind != c.kind)
      return ack(r, EINVAL, "Specified filter kind does not match existing one");
    if (c.kind == "fw") {
      const FwFilter* f = r.tc.handle != 0 ? findFw(c, r.tc.handle) : nullptr;
      if (f == nullptr) return ack(r, ENOENT, "Specified filter handle not found");
      // the answer carries the request's flags
      o.replies.push_back(filterMessage(*held, c, f, false, kRtmNewTfilter, r.msg.hdr.flags, seq, portid));
    } else {
      return ack(r, ENOENT, "Specified filter handle not found");
    }
    if (r.has(kFlagAck))
      o.replies.push_back(ErrorReply(r.msg, 0, portid, socket_.capAck, socket_.extAck, {}));
    return o;
  }

  // a dump lists only the priority and protocol asked for, if any
  uint16_t onlyProtocol = static_cast<uint16_t>(r.tc.info & 0xFFFF);
  uint16_t onlyPrio = static_cast<uint16_t>(r.tc.info >> 16);
  if (Minor(r.tc.parent) == 0) {
    for (uint32_t chain : held->chains) {
      if (onlyChain && *onlyChain != chain) continue;
      for (const auto& c : held->classifiers) {
        if (c.chain != chain) continue;
        if ((onlyPrio != 0 && c.prio != onlyPrio) || (onlyProtocol != 0 && c.protocol != onlyProtocol))
          continue;
        // each classifier is listed first on its own, without a handle
        o.replies.push_back(filterMessage(*held, c, nullptr, false, kRtmNewTfilter, kFlagMulti, seq, portid));
        if (c.kind == "fw" && c.fw.empty()) {
          // fw's walk stops the dump at a classifier without filters: the
          // kernel ends it there, reporting it cut short
          o.replies.push_back(DoneReply(r.msg, portid, EMSGSIZE));
          return o;
        }
        if (c.kind == "fw") {
          for (const FwFilter* f : fwListingOrder(c))
            o.replies.push_back(filterMessage(*held, c, f, false, kRtmNewTfilter, kFlagMulti, seq, portid));
        } else if (c.cgroupHandle) {
          o.replies.push_back(
              filterMessage(*held, c, nullptr, true, kRtmNewTfilter, kFlagMulti, seq, portid));
        }
      }
    }
  }
  o.replies.push_back(DoneReply(r.msg, portid));
  return o;
}

}  // namespace standin
