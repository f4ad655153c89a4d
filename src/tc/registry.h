#pragma once
// The kinds the codec knows: one list per family here, one array per family
// in registry.cpp. Adding a kind: see the guide at the top of registry.cpp.

#include <cstdint>
#include <span>
#include <string_view>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/wire.h"

// Queueing discipline and class kinds whose options are one record, in the
// order the dumps print the members:
//   KIND(member, record, "kind", encoder, decoder): the Attribute member
//     `Box<record> member` and the kind's registry entry, which encodes and
//     decodes through the member;
//   RECORD(member, record): a member whose entries are written out in
//     registry.cpp (irregular kinds).
#define TC_QDISC_KINDS(KIND, RECORD)                                          \
  KIND(Cake, Cake, "cake", marshalCake, unmarshalCake)                        \
  KIND(FqCodel, FqCodel, "fq_codel", marshalFqCodel, unmarshalFqCodel)        \
  KIND(Codel, Codel, "codel", marshalCodel, unmarshalCodel)                   \
  KIND(Fq, Fq, "fq", marshalFq, unmarshalFq)                                  \
  KIND(Pie, Pie, "pie", marshalPie, unmarshalPie)                             \
  KIND(Hhf, Hhf, "hhf", marshalHhf, unmarshalHhf)                             \
  KIND(Tbf, Tbf, "tbf", marshalTbf, unmarshalTbf)                             \
  KIND(Sfb, Sfb, "sfb", marshalSfb, unmarshalSfb)                             \
  KIND(Sfq, Sfq, "sfq", marshalSfq, unmarshalSfq)                             \
  KIND(Red, Red, "red", marshalRed, unmarshalRed)                             \
  KIND(MqPrio, MqPrio, "mqprio", marshalMqPrio, unmarshalMqPrio)              \
  KIND(Pfifo, FifoOpt, "pfifo", marshalFifo, unmarshalFifo)                   \
  KIND(Bfifo, FifoOpt, "bfifo", marshalFifo, unmarshalFifo)                   \
  KIND(Choke, Choke, "choke", marshalChoke, unmarshalChoke)                   \
  KIND(Netem, Netem, "netem", marshalNetem, unmarshalNetem)                   \
  RECORD(Plug, Plug)                                                          \
  KIND(Cbs, Cbs, "cbs", marshalCbs, unmarshalCbs)                             \
  KIND(Htb, Htb, "htb", marshalHtb, unmarshalHtb)                             \
  RECORD(Hfsc, Hfsc)                                                          \
  RECORD(HfscQOpt, HfscQOpt)                                                  \
  KIND(Dsmark, Dsmark, "dsmark", marshalDsmark, unmarshalDsmark)              \
  KIND(Drr, Drr, "drr", marshalDrr, unmarshalDrr)                             \
  KIND(Cbq, Cbq, "cbq", marshalCbq, unmarshalCbq)                             \
  KIND(Atm, Atm, "atm", marshalAtm, unmarshalAtm)                             \
  RECORD(Qfq, Qfq)                                                            \
  KIND(Prio, Prio, "prio", marshalPrio, unmarshalPrio)                        \
  KIND(TaPrio, TaPrio, "taprio", marshalTaPrio, unmarshalTaPrio)              \
  KIND(Ptb, Ptb, "ptb", marshalPtb, unmarshalPtb)                             \
  KIND(PfifoHeadDrop, FifoOpt, "pfifo_head_drop", marshalFifo, unmarshalFifo) \
  KIND(FqPie, FqPie, "fq_pie", marshalFqPie, unmarshalFqPie)                  \
  KIND(Ets, Ets, "ets", marshalEts, unmarshalEts)                             \
  KIND(Skbprio, Skbprio, "skbprio", marshalSkbprio, unmarshalSkbprio)         \
  KIND(Etf, Etf, "etf", marshalEtf, unmarshalEtf)                             \
  KIND(Gred, Gred, "gred", marshalGred, unmarshalGred)                        \
  KIND(Multiq, Multiq, "multiq", marshalMultiq, unmarshalMultiq)              \
  /* the end of the list */

// Classifier kinds, the same way (every one regular).
#define TC_FILTER_KINDS(KIND)                                              \
  KIND(Basic, Basic, "basic", marshalBasic, unmarshalBasic)                \
  KIND(BPF, Bpf, "bpf", marshalBpf, unmarshalBpf)                          \
  KIND(Cgroup, Cgroup, "cgroup", marshalCgroup, unmarshalCgroup)           \
  KIND(U32, U32, "u32", marshalU32, unmarshalU32)                          \
  KIND(Rsvp, Rsvp, "rsvp", marshalRsvp, unmarshalRsvp)                     \
  KIND(Route4, Route4, "route", marshalRoute4, unmarshalRoute4)            \
  KIND(Fw, Fw, "fw", marshalFw, unmarshalFw)                               \
  KIND(Flow, Flow, "flow", marshalFlow, unmarshalFlow)                     \
  KIND(Flower, Flower, "flower", marshalFlower, unmarshalFlower)           \
  KIND(Matchall, Matchall, "matchall", marshalMatchall, unmarshalMatchall) \
  KIND(TcIndex, TcIndex, "tcindex", marshalTcIndex, unmarshalTcIndex)      \
  /* the end of the list */

// Action kinds: KIND(member, record, "kind", encoder, decoder) makes the
// Action member `Box<record> member` (m_action.h) and the kind's entry.
#define TC_ACTION_KINDS(KIND)                                                    \
  KIND(Bpf, ActBpf, "bpf", marshalActBpf, unmarshalActBpf)                       \
  KIND(ConnMark, Connmark, "connmark", marshalConnmark, unmarshalConnmark)       \
  KIND(CSum, Csum, "csum", marshalCsum, unmarshalCsum)                           \
  KIND(Ct, Ct, "ct", marshalCt, unmarshalCt)                                     \
  KIND(CtInfo, CtInfo, "ctinfo", marshalCtInfo, unmarshalCtInfo)                 \
  KIND(Defact, Defact, "simple", marshalDefact, unmarshalDefact)                 \
  KIND(Gact, Gact, "gact", marshalGact, unmarshalGact)                           \
  KIND(Gate, Gate, "gate", marshalGate, unmarshalGate)                           \
  KIND(Ife, Ife, "ife", marshalIfe, unmarshalIfe)                                \
  KIND(Ipt, Ipt, "ipt", marshalIpt, unmarshalIpt)                                \
  KIND(Mirred, Mirred, "mirred", marshalMirred, unmarshalMirred)                 \
  KIND(Nat, Nat, "nat", marshalNat, unmarshalNat)                                \
  KIND(Sample, Sample, "sample", marshalSample, unmarshalSample)                 \
  KIND(VLan, VLan, "vlan", marshalVlan, unmarshalVLan)                           \
  KIND(Police, Police, "police", marshalPolice, unmarshalPolice)                 \
  KIND(TunnelKey, TunnelKey, "tunnel_key", marshalTunnelKey, unmarshalTunnelKey) \
  KIND(MPLS, MPLS, "mpls", marshalMPLS, unmarshalMPLS)                           \
  KIND(SkbEdit, SkbEdit, "skbedit", marshalSkbEdit, unmarshalSkbEdit)            \
  KIND(SkbMod, SkbMod, "skbmod", marshalSkbMod, unmarshalSkbMod)                 \
  KIND(Pedit, Pedit, "pedit", marshalPedit, unmarshalPedit)                      \
  /* the end of the list */

// Extended-match kinds: KIND(member, record, TCF_EM_* number, "name",
// encoder, decoder) makes the EmatchMatch member `std::optional<record>
// member` (ematch.h) and the kind's entry.
#define TC_EMATCH_KINDS(KIND)                                                          \
  KIND(U32Match, U32Match, 3, "u32", marshalU32Match, unmarshalU32Match)               \
  KIND(CmpMatch, CmpMatch, 1, "cmp", marshalCmpMatch, unmarshalCmpMatch)               \
  KIND(IPSetMatch, IPSetMatch, 8, "ipset", marshalIPSetMatch, unmarshalIPSetMatch)     \
  KIND(IptMatch, IptMatch, 9, "ipt", marshalIptMatch, unmarshalIptMatch)               \
  KIND(ContainerMatch, ContainerMatch, 0, "container", marshalContainerMatch,          \
       unmarshalContainerMatch)                                                        \
  KIND(NByteMatch, NByteMatch, 2, "nbyte", marshalNByteMatch, unmarshalNByteMatch)     \
  KIND(CanIDMatch, CanIDMatch, 7, "canid", marshalCanIDMatch, unmarshalCanIDMatch)     \
  KIND(MetaMatch, MetaMatch, 4, "meta", marshalMetaMatch, unmarshalMetaMatch)          \
  KIND(TextMatch, TextMatch, 5, "text", marshalTextMatch, unmarshalTextMatch)          \
  /* the end of the list */

namespace tc {

struct Attribute;
struct XStats;
struct Action;
struct EmatchMatch;

// Queueing discipline / class option kinds and classifier kinds.
struct OptionKind {
  std::string_view Name;
  // Builds the TCA_OPTIONS payload from the kind's member; null when the
  // kind cannot be sent.
  errors::Result<Bytes> (*Encode)(const Attribute&) = nullptr;
  // Fills a new member for the kind from a non-empty TCA_OPTIONS payload;
  // null when the options of the kind cannot be read.
  errors::Error (*Decode)(Block, Attribute&) = nullptr;
  // The kind is sent without options ("qfq", "clsact", "ingress").
  bool NoOptions = false;
};

struct XStatsKind {
  std::string_view Name;
  errors::Error (*Decode)(Block, XStats&) = nullptr;
};

struct ActionKind {
  std::string_view Name;
  errors::Result<Bytes> (*Encode)(const Action&) = nullptr;
  errors::Error (*Decode)(Block, Action&) = nullptr;
};

struct EmatchKind {
  uint16_t Kind = 0;  // TCF_EM_*
  std::string_view Name;
  errors::Result<Bytes> (*Encode)(const EmatchMatch&) = nullptr;
  errors::Error (*Decode)(Block, EmatchMatch&) = nullptr;
};

std::span<const OptionKind> qdiscKinds();
std::span<const OptionKind> filterKinds();
std::span<const XStatsKind> xstatsKinds();
std::span<const ActionKind> actionKinds();
std::span<const EmatchKind> ematchKinds();

// Lookups by name (null when unknown).
const OptionKind* findQdiscKind(std::string_view name);
const OptionKind* findFilterKind(std::string_view name);
const XStatsKind* findXStatsKind(std::string_view name);
const ActionKind* findActionKind(std::string_view name);
const EmatchKind* findEmatchKind(uint16_t kind);

}  // namespace tc
