#pragma once
// The traffic-control codec: one rtnetlink connection (Tc), the object
// model (Object = Msg + Attribute) and the queueing discipline, class and
// filter operations.
//
//   auto t = tc::Open();                 // the calling thread's namespace
//   if (!t) return t.error();
//   std::vector<tc::Object> qdiscs;
//   errors::Error err = t->Qdisc().Get(qdiscs);
//   err = errors::Join(err, t->Close());
//
// Adding a kind: see the guide at the top of registry.cpp.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "errors/errors.h"
#include "netlink/netlink.h"
#include "tc/box.h"
#include "tc/attribute.h"
#include "tc/ematch.h"
#include "tc/m_action.h"
#include "tc/ratetable.h"
#include "tc/registry.h"
#include "tc/stats.h"
#include "tc/tcdump.h"
#include "tc/wire.h"
// The header of every kind file (q_*.h, f_*.h, m_*.h, ematch_*.h), written
// by the build from the files it finds.
#include "tc_kinds.h"

namespace tc {

// Message types.
inline constexpr uint16_t RTM_NEWQDISC = 36;
inline constexpr uint16_t RTM_DELQDISC = 37;
inline constexpr uint16_t RTM_GETQDISC = 38;
inline constexpr uint16_t RTM_NEWTCLASS = 40;
inline constexpr uint16_t RTM_DELTCLASS = 41;
inline constexpr uint16_t RTM_GETTCLASS = 42;
inline constexpr uint16_t RTM_NEWTFILTER = 44;
inline constexpr uint16_t RTM_DELTFILTER = 45;
inline constexpr uint16_t RTM_GETTFILTER = 46;

// Request flags.
using netlink::kNlmFAck;
using netlink::kNlmFCreate;
using netlink::kNlmFDump;
using netlink::kNlmFExcl;
using netlink::kNlmFReplace;
using netlink::kNlmFRequest;

// Top-level attribute numbers.
enum : uint16_t {
  TCA_KIND = 1,
  TCA_OPTIONS = 2,
  TCA_STATS = 3,
  TCA_XSTATS = 4,
  TCA_RATE = 5,
  TCA_FCNT = 6,
  TCA_STATS2 = 7,
  TCA_STAB = 8,
  TCA_PAD = 9,
  TCA_CHAIN = 11,
  TCA_HW_OFFLOAD = 12,
  TCA_INGRESS_BLOCK = 13,
  TCA_EGRESS_BLOCK = 14,
  TCA_EXT_WARN_MSG = 16,
};

// The 20-byte traffic-control message header.
using Msg = netlink::TcMsg;

struct SizeSpec {
  uint8_t CellLog = 0;
  uint8_t SizeLog = 0;
  int16_t CellAlign = 0;
  int32_t Overhead = 0;
  uint32_t LinkLayer = 0;
  uint32_t MPU = 0;
  uint32_t MTU = 0;
  uint32_t TSize = 0;
  TC_FIELDS(CellLog, SizeLog, CellAlign, Overhead, LinkLayer, MPU, MTU, TSize)
  friend bool operator==(const SizeSpec&, const SizeSpec&) = default;
};
static_assert(wireSize<SizeSpec>() == 24);

// The size table.
struct Stab {
  std::optional<SizeSpec> Base;
  std::optional<Bytes> Data;
  TC_MEMBERS(Base, Data)
  friend bool operator==(const Stab&, const Stab&) = default;
};

// Everything after the header. Only the options member of Kind is used.
struct Attribute {
  std::string Kind;
  std::optional<uint32_t> EgressBlock;
  std::optional<uint32_t> IngressBlock;
  std::optional<uint8_t> HwOffload;
  std::optional<uint32_t> Chain;
  std::optional<::tc::Stats> Stats;    // read only
  Box<::tc::XStats> XStats;            // read only
  std::optional<::tc::Stats2> Stats2;  // read only
  std::optional<::tc::Stab> Stab;
  std::string ExtWarnMsg;  // read only

  // One member per kind record (registry.h): Box<record> member, as
  // `Box<::tc::Htb> Htb;`. Hfsc holds class options, HfscQOpt the
  // queueing discipline's.
#define TC_ATTRIBUTE_MEMBER(member, record, ...) Box<::tc::record> member;
  TC_FILTER_KINDS(TC_ATTRIBUTE_MEMBER)
  TC_QDISC_KINDS(TC_ATTRIBUTE_MEMBER, TC_ATTRIBUTE_MEMBER)
#undef TC_ATTRIBUTE_MEMBER

  // What a dump could not read of the object (read only). Raw: the parts no
  // decoder reads (a kind or an attribute the codec does not know), kept as
  // they came; DecodeError: why a part that the codec knows did not read
  // (a wrong length, a malformed block). Either makes the object
  // incomplete: its records may be partial or absent.
  RawAttrs Raw;
  std::string DecodeError;

  // TC_MEMBERS (tcdump.h), with the kinds' members from their lists.
#define TC_MEMBER_NAME(member, ...) ", " #member
#define TC_MEMBER_REF(member, ...) , member
  static constexpr const char* tcMemberNames() {
    return "Kind, EgressBlock, IngressBlock, HwOffload, Chain, Stats, XStats, Stats2, Stab, "
           "ExtWarnMsg" TC_FILTER_KINDS(TC_MEMBER_NAME) TC_QDISC_KINDS(TC_MEMBER_NAME, TC_MEMBER_NAME) ", "
           "Raw, DecodeError";
  }
  template <class V>
  void visitMembers(V& v) const {
    v(Kind, EgressBlock, IngressBlock, HwOffload, Chain, Stats, XStats, Stats2, Stab,
      ExtWarnMsg TC_FILTER_KINDS(TC_MEMBER_REF) TC_QDISC_KINDS(TC_MEMBER_REF, TC_MEMBER_REF), Raw,
      DecodeError);
  }
#undef TC_MEMBER_NAME
#undef TC_MEMBER_REF

  // Whether the dump could not read the whole object.
  bool Incomplete() const { return (Raw && !Raw->empty()) || !DecodeError.empty(); }

  friend bool operator==(const Attribute&, const Attribute&) = default;
};

// One traffic-control object; the header's and the attributes' fields are
// its own (obj.IfIndex, obj.Kind).
struct Object : Msg, Attribute {
  friend bool operator==(const Object&, const Object&) = default;
};

// The connection under a Tc (netlink/netlink.h).
using NetlinkMessage = netlink::Message;
using netlink::Conn;
using netlink::formatMessage;

struct Config {
  // An open network namespace descriptor to dial the socket in; 0 is the
  // calling thread's own namespace.
  int NetNS = 0;
};

class Qdisc;
class Class;
class Filter;

class Tc {
 public:
  // A Tc over any connection (a test double, for example).
  explicit Tc(std::shared_ptr<Conn> con) : con_(std::move(con)) {}

  errors::Error Close();
  errors::Error SetOption(int option, bool enabled);
  ::tc::Qdisc Qdisc() const;
  ::tc::Class Class() const;
  ::tc::Filter Filter() const;

  const std::shared_ptr<Conn>& con() const { return con_; }

 private:
  std::shared_ptr<Conn> con_;
};

// Dials NETLINK_ROUTE (netlink::Open), in cfg->NetNS when it is set. Every
// Open makes a socket of its own; Close closes it.
errors::Result<Tc> Open(const Config* cfg = nullptr);

// The agent's own traffic-control changes, told apart from other programs'
// (netlink/netlink.h).
using netlink::ForgetOwnPorts;
using netlink::IsOwnPort;
using netlink::RememberOwnPorts;

class Qdisc {
 public:
  explicit Qdisc(Tc t) : tc_(std::move(t)) {}
  errors::Error Add(const Object* obj);
  errors::Error Replace(const Object* obj);
  errors::Error Delete(const Object* obj);
  // Every queueing discipline of the namespace; one the codec cannot read
  // whole is there too, marked (Incomplete). Only the socket fails a dump;
  // objects then holds those read before.
  errors::Error Get(std::vector<Object>& objects);

 private:
  Tc tc_;
};

class Class {
 public:
  explicit Class(Tc t) : tc_(std::move(t)) {}
  errors::Error Get(const Msg* header, std::vector<Object>& objects);

 private:
  Tc tc_;
};

class Filter {
 public:
  explicit Filter(Tc t) : tc_(std::move(t)) {}
  errors::Error Replace(const Object* obj);
  errors::Error Delete(const Object* obj);
  errors::Error Get(const Msg* header, std::vector<Object>& objects);

 private:
  Tc tc_;
};

// ---- codec internals, shared by the files of this module and its tests ----

// Sends one request with flags | request | ack and checks the replies.
errors::Error action(const Tc& t, uint16_t type, uint16_t flags, const Msg& header,
                     const std::vector<tcOption>& options);
// Dumps (flags 0x301) and decodes every reply message (decodeObject).
errors::Error get(const Tc& t, uint16_t type, const Msg& header, std::vector<Object>& objects);
// The same dump, each object handed to fn as soon as it is decoded instead of
// being kept: a caller that prints or picks objects holds one at a time. An
// error of fn ends the decoding (the rest of the reply is read) and is
// returned.
errors::Error getEach(const Tc& t, uint16_t type, const Msg& header,
                      const std::function<errors::Error(Object&)>& fn);
errors::Result<std::vector<NetlinkMessage>> query(const Tc& t, uint16_t type, uint16_t flags, Bytes payload);
// query, with each reply message handed to fn as it is read.
errors::Error queryEach(const Tc& t, uint16_t type, uint16_t flags, Bytes payload, const Conn::MessageFn& fn);

// One reply message (header and attributes) into obj, tolerantly: parts no
// decoder reads go to obj.Raw, and an error of a known part is kept in
// obj.DecodeError; neither stops the dump. type is the request's type.
void decodeObject(uint16_t type, ByteView message, Object& obj);

// The strict reading of a decoded object, for tests against a real kernel:
// its decode error, or an error naming every raw part; success when the
// object was read whole.
errors::Error CheckComplete(const Attribute& attr);

// Without a list in the block (attribute.h) these refuse what they do not
// know; decodeObject hands them its object's.
errors::Error extractTcmsgAttributes(uint16_t type, Block data, Attribute& attr);
errors::Error extractTCAOptions(Block data, Attribute& attr, std::string_view kind);
errors::Result<std::vector<tcOption>> validateQdiscObject(uint16_t type, const Object* obj);
// The classifier validation (filter_validate.cpp).
errors::Result<std::vector<tcOption>> validateFilterObject(uint16_t type, const Object* obj);

errors::Result<Bytes> marshalStab(const std::optional<::tc::Stab>& stab);
errors::Error unmarshalStab(Block data, ::tc::Stab& stab);

}  // namespace tc
