// The registry of every kind the codec knows: the lists of registry.h,
// made into one array per family here.
//
// Adding a queueing discipline kind "foo" (tbf is a small example: q_tbf.h,
// q_tbf.cpp) changes these places and no others:
//  1. src/tc/q_foo.h: the record Foo, every member std::optional (flags
//     std::optional<bool>), listed with TC_MEMBERS(...) (tc/tcdump.h);
//     fixed sub-records are plain structs with TC_FIELDS(...) in wire order
//     (tc/wire.h), a reserved gap a field of its own. Declares
//     marshalFoo(const Box<Foo>&) and unmarshalFoo(Block, Foo&).
//  2. src/tc/q_foo.cpp: the attribute numbers as the kernel names them
//     (enum : uint16_t { TCA_FOO_LIMIT = 1, ... }) and one table of rows in
//     encoder order built with KindTable<Foo>::Field / ReadOnly / BigEndian /
//     Nested / Pad / Hook (tc/kind.h), run by marshalKind / unmarshalKind.
//     Never index raw bytes: AttrReader, ByteReader and unmarshalStruct
//     check every length.
//  3. registry.h: one KIND(Foo, Foo, "foo", marshalFoo, unmarshalFoo) line in
//     TC_QDISC_KINDS. It makes the member `Box<::tc::Foo> Foo;` of Attribute
//     (tc.h), which both dumps (text and JSON) print, and the kind's entry in
//     kQdiscKinds. tc.h sees q_foo.h through tc_kinds.h, which the build
//     writes from the kind headers it finds.
//  4. Tests in a file of the kind's own, like tests/tc/q_ptb_test.cpp: a
//     table of {name, record, golden bytes} both ways, the golden bytes
//     written out from the kernel's record layout, plus truncated / unknown
//     attribute / missing record cases checked with errors::Is or the exact
//     text.
// The build picks up new files by itself. Texts: an absent record is
// Wrap(ErrMissingArgument, "Foo"); an attribute number the decoder does not
// know is "unmarshalFoo()\t<n>\n\t[payload]" (decodeTable writes it from the
// decoder name). Filter kinds (f_*.h, TC_FILTER_KINDS) and actions (m_*.h,
// TC_ACTION_KINDS, whose lines make the members of Action in m_action.h)
// follow the same steps, and so do extended matches (ematch_*.h,
// TC_EMATCH_KINDS, whose lines make the members of EmatchMatch in ematch.h).

#include "tc/registry.h"

#include <algorithm>
#include <array>

#include "tc/tc.h"

namespace tc {

namespace {

// One entry of a list of registry.h: "enc(member)" and
// "dec(bytes, new member)".
#define TC_OPTION_KIND(member, record, name, enc, dec)                                        \
  OptionKind{name, [](const Attribute& a) -> errors::Result<Bytes> { return enc(a.member); }, \
             [](Block b, Attribute& a) -> errors::Error { return dec(b, a.member.emplace()); }, false},
#define TC_DECODE_ONLY_KIND(name, member, dec)                                                           \
  OptionKind {                                                                                           \
    name, nullptr, [](Block b, Attribute& a) -> errors::Error { return dec(b, a.member.emplace()); }, \
        false                                                                                            \
  }

// Members with entries of their own below.
#define TC_NO_ENTRY(member, record)

constexpr OptionKind kQdiscKinds[] = {
    TC_QDISC_KINDS(TC_OPTION_KIND, TC_NO_ENTRY)
    // pfifo_fast is read as "prio" options but cannot be sent
    TC_DECODE_ONLY_KIND("pfifo_fast", Prio, unmarshalPrio),
    // class options; the queueing discipline's own (HfscQOpt) are handled
    // where the message type is known
    OptionKind{
        "hfsc", [](const Attribute& a) -> errors::Result<Bytes> { return marshalHfscQOpt(a.HfscQOpt); },
        [](Block b, Attribute& a) -> errors::Error { return unmarshalHfsc(b, a.Hfsc.emplace()); }, false},
    OptionKind{"qfq", [](const Attribute&) -> errors::Result<Bytes> { return Bytes{}; },
               [](Block b, Attribute& a) -> errors::Error { return unmarshalQfq(b, a.Qfq.emplace()); },
               true},
    OptionKind{"plug", [](const Attribute& a) -> errors::Result<Bytes> { return marshalPlug(a.Plug); },
               [](Block, Attribute& a) -> errors::Error {
                 a.Plug.emplace();
                 return errors::ErrNotImplemented;
               },
               false},
    OptionKind{"clsact", [](const Attribute&) -> errors::Result<Bytes> { return Bytes{}; },
               [](Block, Attribute&) -> errors::Error {
                 return errors::Wrap(errors::ErrInvalidArgument, "clsact is parameterless");
               },
               true},
    OptionKind{"ingress", [](const Attribute&) -> errors::Result<Bytes> { return Bytes{}; },
               [](Block b, Attribute&) -> errors::Error {
                 return errors::Errorf("extractIngress()\t{}", formatPayload(b));
               },
               true},
};

constexpr OptionKind kFilterKinds[] = {TC_FILTER_KINDS(TC_OPTION_KIND)};

#define TC_XSTATS_RECORD(name, member)                                                                  \
  XStatsKind {                                                                                          \
    name, [](Block b, XStats& x) -> errors::Error { return unmarshalStruct(b, x.member.emplace()); } \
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
               [](Block b, XStats& x) -> errors::Error {
                 std::array<uint8_t, wireSize<FqQdStats>()> buf{};
                 size_t n = b.size() < buf.size() ? b.size() : buf.size();
                 std::copy_n(b.begin(), n, buf.begin());
                 return unmarshalStruct(ByteView(buf), x.Fq.emplace());
               }},
    XStatsKind{"fq_codel",
               [](Block b, XStats& x) -> errors::Error {
                 return unmarshalFqCodelXStats(b, x.FqCodel.emplace());
               }},
};

#define TC_ACTION_KIND(member, record, name, enc, dec)                                     \
  ActionKind{name, [](const Action& a) -> errors::Result<Bytes> { return enc(a.member); }, \
             [](Block b, Action& a) -> errors::Error { return dec(b, a.member.emplace()); }},

constexpr ActionKind kActionKinds[] = {TC_ACTION_KINDS(TC_ACTION_KIND)
                                       // the same module's newer name, with the same attributes
                                       TC_ACTION_KIND(Ipt, Ipt, "xt", marshalIpt, unmarshalIpt)};

#define TC_EMATCH_KIND(member, record, kind, name, enc, dec)                                   \
  EmatchKind{kind, name, [](const EmatchMatch& m) -> errors::Result<Bytes> { return enc(m.member); }, \
             [](Block b, EmatchMatch& m) -> errors::Error { return dec(b, m.member.emplace()); }},

constexpr EmatchKind kEmatchKinds[] = {TC_EMATCH_KINDS(TC_EMATCH_KIND)};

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
