// The registry of every kind the codec knows: one array per family.
//
// Adding a queueing discipline kind "foo" (tbf is a small example: q_tbf.h,
// q_tbf.cpp) changes these places and no others:
//  1. src/tc/q_foo.h: the record Foo, every member std::optional (flags
//     std::optional<bool>), listed with TC_MEMBERS(...) (tc/tcdump.h);
//     fixed sub-records are plain structs with TC_FIELDS(...) in wire order
//     (tc/wire.h), a reserved gap a field of its own. Declares
//     marshalFoo(const Box<Foo>&) and unmarshalFoo(ByteView, Foo&).
//  2. src/tc/q_foo.cpp: one table of rows in encoder order built with
//     KindTable<Foo>::Field / ReadOnly / BigEndian / Nested / Pad / Hook
//     (tc/kind.h), run by marshalKind / unmarshalKind. Never index raw
//     bytes: AttrReader, ByteReader and unmarshalStruct check every length.
//  3. src/tc/tc.h: the include of q_foo.h, the member `Box<::tc::Foo> Foo;`
//     of Attribute and its name in Attribute's TC_MEMBERS list. Both dumps
//     (text and JSON) follow that list.
//  4. Here: one TC_OPTION_KIND("foo", Foo, marshalFoo, unmarshalFoo) line in
//     kQdiscKinds.
//  5. Tests in a file of the kind's own, like tests/tc/q_ptb_test.cpp: a
//     table of {name, record, golden bytes} both ways, the golden bytes
//     written out from the kernel's record layout, plus truncated / unknown
//     attribute / missing record cases checked with errors::Is or the exact
//     text.
// The build picks up new files by itself. Texts: an absent record is
// Wrap(ErrMissingArgument, "Foo"); an attribute number the decoder does not
// know is "unmarshalFoo()\t<n>\n\t[payload]" (decodeTable writes it from the
// decoder name). Filter kinds (f_*.h, kFilterKinds), actions (m_*.h,
// kActionKinds, and the Action record in m_action.h) and extended matches
// (ematch_*.h, kEmatchKinds) follow the same steps.

#include "tc/registry.h"

#include <algorithm>
#include <array>

#include "tc/tc.h"

namespace tc {

namespace {

// Wraps "marshalX(member)" and "unmarshalX(bytes, new member)".
#define TC_OPTION_KIND(name, member, enc, dec)                                                      \
  OptionKind {                                                                                      \
    name, [](const Attribute& a) -> errors::Result<Bytes> { return enc(a.member); },                \
        [](ByteView b, Attribute& a) -> errors::Error { return dec(b, a.member.emplace()); }, false \
  }
#define TC_DECODE_ONLY_KIND(name, member, dec)                                                           \
  OptionKind {                                                                                           \
    name, nullptr, [](ByteView b, Attribute& a) -> errors::Error { return dec(b, a.member.emplace()); }, \
        false                                                                                            \
  }

constexpr OptionKind kQdiscKinds[] = {
    TC_OPTION_KIND("ptb", Ptb, marshalPtb, unmarshalPtb),
    TC_OPTION_KIND("tbf", Tbf, marshalTbf, unmarshalTbf),
    TC_OPTION_KIND("fq", Fq, marshalFq, unmarshalFq),
    TC_OPTION_KIND("sfb", Sfb, marshalSfb, unmarshalSfb),
    TC_OPTION_KIND("red", Red, marshalRed, unmarshalRed),
    TC_OPTION_KIND("pie", Pie, marshalPie, unmarshalPie),
    TC_OPTION_KIND("cbq", Cbq, marshalCbq, unmarshalCbq),
    TC_OPTION_KIND("cbs", Cbs, marshalCbs, unmarshalCbs),
    TC_OPTION_KIND("atm", Atm, marshalAtm, unmarshalAtm),
    TC_OPTION_KIND("drr", Drr, marshalDrr, unmarshalDrr),
    TC_OPTION_KIND("hhf", Hhf, marshalHhf, unmarshalHhf),
    TC_OPTION_KIND("htb", Htb, marshalHtb, unmarshalHtb),
    TC_OPTION_KIND("cake", Cake, marshalCake, unmarshalCake),
    TC_OPTION_KIND("choke", Choke, marshalChoke, unmarshalChoke),
    TC_OPTION_KIND("netem", Netem, marshalNetem, unmarshalNetem),
    TC_OPTION_KIND("codel", Codel, marshalCodel, unmarshalCodel),
    TC_OPTION_KIND("taprio", TaPrio, marshalTaPrio, unmarshalTaPrio),
    TC_OPTION_KIND("mqprio", MqPrio, marshalMqPrio, unmarshalMqPrio),
    TC_OPTION_KIND("dsmark", Dsmark, marshalDsmark, unmarshalDsmark),
    TC_OPTION_KIND("fq_codel", FqCodel, marshalFqCodel, unmarshalFqCodel),
    TC_OPTION_KIND("sfq", Sfq, marshalSfq, unmarshalSfq),
    TC_OPTION_KIND("pfifo", Pfifo, marshalFifo, unmarshalFifo),
    TC_OPTION_KIND("bfifo", Bfifo, marshalFifo, unmarshalFifo),
    TC_OPTION_KIND("prio", Prio, marshalPrio, unmarshalPrio),
    TC_OPTION_KIND("pfifo_head_drop", PfifoHeadDrop, marshalFifo, unmarshalFifo),
    TC_OPTION_KIND("fq_pie", FqPie, marshalFqPie, unmarshalFqPie),
    TC_OPTION_KIND("ets", Ets, marshalEts, unmarshalEts),
    TC_OPTION_KIND("skbprio", Skbprio, marshalSkbprio, unmarshalSkbprio),
    TC_OPTION_KIND("etf", Etf, marshalEtf, unmarshalEtf),
    TC_OPTION_KIND("gred", Gred, marshalGred, unmarshalGred),
    TC_OPTION_KIND("multiq", Multiq, marshalMultiq, unmarshalMultiq),
    // pfifo_fast is read as "prio" options but cannot be sent
    TC_DECODE_ONLY_KIND("pfifo_fast", Prio, unmarshalPrio),
    // class options; the queueing discipline's own (HfscQOpt) are handled
    // where the message type is known
    OptionKind{
        "hfsc", [](const Attribute& a) -> errors::Result<Bytes> { return marshalHfscQOpt(a.HfscQOpt); },
        [](ByteView b, Attribute& a) -> errors::Error { return unmarshalHfsc(b, a.Hfsc.emplace()); }, false},
    OptionKind{"qfq", [](const Attribute&) -> errors::Result<Bytes> { return Bytes{}; },
               [](ByteView b, Attribute& a) -> errors::Error { return unmarshalQfq(b, a.Qfq.emplace()); },
               true},
    OptionKind{"plug", [](const Attribute& a) -> errors::Result<Bytes> { return marshalPlug(a.Plug); },
               [](ByteView, Attribute& a) -> errors::Error {
                 a.Plug.emplace();
                 return errors::ErrNotImplemented;
               },
               false},
    OptionKind{"clsact", [](const Attribute&) -> errors::Result<Bytes> { return Bytes{}; },
               [](ByteView, Attribute&) -> errors::Error {
                 return errors::Wrap(errors::ErrInvalidArgument, "clsact is parameterless");
               },
               true},
    OptionKind{"ingress", [](const Attribute&) -> errors::Result<Bytes> { return Bytes{}; },
               [](ByteView b, Attribute&) -> errors::Error {
                 return errors::Errorf("extractIngress()\t{}", formatPayload(b));
               },
               true},
};

constexpr OptionKind kFilterKinds[] = {
    TC_OPTION_KIND("fw", Fw, marshalFw, unmarshalFw),
    TC_OPTION_KIND("cgroup", Cgroup, marshalCgroup, unmarshalCgroup),
    TC_OPTION_KIND("basic", Basic, marshalBasic, unmarshalBasic),
    TC_OPTION_KIND("u32", U32, marshalU32, unmarshalU32),
    TC_OPTION_KIND("bpf", BPF, marshalBpf, unmarshalBpf),
    TC_OPTION_KIND("rsvp", Rsvp, marshalRsvp, unmarshalRsvp),
    TC_OPTION_KIND("flow", Flow, marshalFlow, unmarshalFlow),
    TC_OPTION_KIND("route", Route4, marshalRoute4, unmarshalRoute4),
    TC_OPTION_KIND("flower", Flower, marshalFlower, unmarshalFlower),
    TC_OPTION_KIND("tcindex", TcIndex, marshalTcIndex, unmarshalTcIndex),
    TC_OPTION_KIND("matchall", Matchall, marshalMatchall, unmarshalMatchall),
};

#define TC_XSTATS_RECORD(name, member)                                                                  \
  XStatsKind {                                                                                          \
    name, [](ByteView b, XStats& x) -> errors::Error { return unmarshalStruct(b, x.member.emplace()); } \
  }

constexpr XStatsKind kXStatsKinds[] = {
    TC_XSTATS_RECORD("ptb", Ptb),
    TC_XSTATS_RECORD("htb", Htb),
    TC_XSTATS_RECORD("sfb", Sfb),
    TC_XSTATS_RECORD("sfq", Sfq),
    TC_XSTATS_RECORD("red", Red),
    TC_XSTATS_RECORD("choke", Choke),
    TC_XSTATS_RECORD("cbq", Cbq),
    TC_XSTATS_RECORD("codel", Codel),
    TC_XSTATS_RECORD("hhf", Hhf),
    TC_XSTATS_RECORD("pie", Pie),
    TC_XSTATS_RECORD("hfsc", Hfsc),
    TC_XSTATS_RECORD("drr", Drr),
    TC_XSTATS_RECORD("qfq", Qfq),
    TC_XSTATS_RECORD("fq_pie", FqPie),
    // kernels that report fewer "fq" counters leave the rest zero
    XStatsKind{"fq",
               [](ByteView b, XStats& x) -> errors::Error {
                 std::array<uint8_t, wireSize<FqQdStats>()> buf{};
                 size_t n = b.size() < buf.size() ? b.size() : buf.size();
                 std::copy_n(b.begin(), n, buf.begin());
                 return unmarshalStruct(ByteView(buf), x.Fq.emplace());
               }},
    XStatsKind{"fq_codel",
               [](ByteView b, XStats& x) -> errors::Error {
                 return unmarshalFqCodelXStats(b, x.FqCodel.emplace());
               }},
};

#define TC_ACTION_KIND(name, member, enc, dec)                                            \
  ActionKind {                                                                            \
    name, [](const Action& a) -> errors::Result<Bytes> { return enc(a.member); },         \
        [](ByteView b, Action& a) -> errors::Error { return dec(b, a.member.emplace()); } \
  }

constexpr ActionKind kActionKinds[] = {
    TC_ACTION_KIND("bpf", Bpf, marshalActBpf, unmarshalActBpf),
    TC_ACTION_KIND("connmark", ConnMark, marshalConnmark, unmarshalConnmark),
    TC_ACTION_KIND("csum", CSum, marshalCsum, unmarshalCsum),
    TC_ACTION_KIND("ct", Ct, marshalCt, unmarshalCt),
    TC_ACTION_KIND("ctinfo", CtInfo, marshalCtInfo, unmarshalCtInfo),
        TC_ACTION_KIND("gact", Gact, marshalGact, unmarshalGact),
    TC_ACTION_KIND("gate", Gate, marshalGate, unmarshalGate),
    TC_ACTION_KIND("ife", Ife, marshalIfe, unmarshalIfe),
    TC_ACTION_KIND("ipt", Ipt, marshalIpt, unmarshalIpt),
    // the same module's newer name, with the same attributes
    TC_ACTION_KIND("xt", Ipt, marshalIpt, unmarshalIpt),
    TC_ACTION_KIND("mirred", Mirred, marshalMirred, unmarshalMirred),
    TC_ACTION_KIND("mpls", MPLS, marshalMPLS, unmarshalMPLS),
    TC_ACTION_KIND("nat", Nat, marshalNat, unmarshalNat),
    TC_ACTION_KIND("police", Police, marshalPolice, unmarshalPolice),
    TC_ACTION_KIND("pedit", Pedit, marshalPedit, unmarshalPedit),
    TC_ACTION_KIND("sample", Sample, marshalSample, unmarshalSample),
    TC_ACTION_KIND("simple", Defact, marshalDefact, unmarshalDefact),
    TC_ACTION_KIND("skbedit", SkbEdit, marshalSkbEdit, unmarshalSkbEdit),
    TC_ACTION_KIND("skbmod", SkbMod, marshalSkbMod, unmarshalSkbMod),
    TC_ACTION_KIND("tunnel_key", TunnelKey, marshalTunnelKey, unmarshalTunnelKey),
    TC_ACTION_KIND("vlan", VLan, marshalVlan, unmarshalVLan),
};

#define TC_EMATCH_KIND(kind, name, member, enc, dec)                                           \
  EmatchKind {                                                                                 \
    kind, name, [](const EmatchMatch& m) -> errors::Result<Bytes> { return enc(m.member); },   \
        [](ByteView b, EmatchMatch& m) -> errors::Error { return dec(b, m.member.emplace()); } \
  }

constexpr EmatchKind kEmatchKinds[] = {
    TC_EMATCH_KIND(0, "container", ContainerMatch, marshalContainerMatch, unmarshalContainerMatch),
    TC_EMATCH_KIND(1, "cmp", CmpMatch, marshalCmpMatch, unmarshalCmpMatch),
    TC_EMATCH_KIND(2, "nbyte", NByteMatch, marshalNByteMatch, unmarshalNByteMatch),
    TC_EMATCH_KIND(3, "u32", U32Match, marshalU32Match, unmarshalU32Match),
    TC_EMATCH_KIND(4, "meta", MetaMatch, marshalMetaMatch, unmarshalMetaMatch),
    TC_EMATCH_KIND(5, "text", TextMatch, marshalTextMatch, unmarshalTextMatch),
    TC_EMATCH_KIND(7, "canid", CanIDMatch, marshalCanIDMatch, unmarshalCanIDMatch),
    TC_EMATCH_KIND(8, "ipset", IPSetMatch, marshalIPSetMatch, unmarshalIPSetMatch),
    TC_EMATCH_KIND(9, "ipt", IptMatch, marshalIptMatch, unmarshalIptMatch),
};

template <class K>
const K* findByName(std::span<const K> kinds, std::string_view name) {
  for (const auto& k : kinds) {
    if (k.Name == name) return &k;
  }
  return nullptr;
}

}  // namespace

std::span<const OptionKind> qdiscKinds() { return kQdiscKinds; }
std::span<const OptionKind> filterKinds() { return kFilterKinds; }
std::span<const XStatsKind> xstatsKinds() { return kXStatsKinds; }
std::span<const ActionKind> actionKinds() { return kActionKinds; }
std::span<const EmatchKind> ematchKinds() { return kEmatchKinds; }

const OptionKind* findQdiscKind(std::string_view name) { return findByName(qdiscKinds(), name); }
const OptionKind* findFilterKind(std::string_view name) { return findByName(filterKinds(), name); }
const XStatsKind* findXStatsKind(std::string_view name) { return findByName(xstatsKinds(), name); }
const ActionKind* findActionKind(std::string_view name) { return findByName(actionKinds(), name); }

const EmatchKind* findEmatchKind(uint16_t kind) {
  for (const auto& k : kEmatchKinds) {
    if (k.Kind == kind) return &k;
  }
  return nullptr;
}

}  // namespace tc
