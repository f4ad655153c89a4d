// Golden encodings and decodings of the queueing discipline kinds besides
// "ptb" and "tbf", their refusals, and full round trips.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>

#include "tc/registry.h"
#include "print.h"
#include "tc/tc.h"
#include "tc/tcdump.h"

namespace tc {
namespace {

// ---- byte builders ----
// The golden bytes are written out here from the kernel's record layouts
// (little-endian host), never made by the codec's own writer.

template <class T>
Bytes le(T v) {
  // Widening to 64 bits before the shift sign-extends negative values, so an int64_t of -1 gives
  // eight 0xFF bytes. sizeof(T) fixes how many bytes come out.
  Bytes b;
  for (size_t i = 0; i < sizeof(T); ++i)
    b.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
  return b;
}
// These fix the width by name. A plain le(1) would deduce int and write four bytes, where u16(1)
// writes two.
Bytes u8(uint8_t v) { return le(v); }
Bytes u16(uint16_t v) { return le(v); }
Bytes u32(uint32_t v) { return le(v); }
Bytes u64(uint64_t v) { return le(v); }
Bytes i64(int64_t v) { return le(v); }

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One attribute: 4-byte header, payload, zero padding to 4.
Bytes attr(uint16_t type, const Bytes& payload) {
  // The length counts the header and payload but not the padding: u8(1) gives length 5 in an
  // 8-byte attribute.
  Bytes out = cat({u16(static_cast<uint16_t>(4 + payload.size())), u16(type), payload});
  out.resize((out.size() + 3) & ~size_t{3}, 0);
  return out;
}

// struct tc_ratespec: cell_log, linklayer, overhead, cell_align, mpu, rate.
Bytes ratespec(uint8_t linklayer, uint32_t rate) {
  // 1 + 1 + 2 + 2 + 2 + 4 bytes make 12, with the rate at offset 8. The four fields fixed at zero
  // limit this to rate specs that leave them at their defaults.
  return cat({u8(0), u8(linklayer), u16(0), u16(0), u16(0), u32(rate)});
}

// The options payload the kind's encoder makes from the attribute's member.
errors::Result<Bytes> encode(const std::string& kind, const Attribute& a) {
  // A kind that is not registered and one registered without an encoder both become an error, so
  // the calling test fails with the kind's name instead of calling through a null pointer.
  const OptionKind* k = findQdiscKind(kind);
  if (k == nullptr || k->Encode == nullptr) return errors::Errorf("no encoder for {}", kind);
  return k->Encode(a);
}

// Decodes an options payload the way a dump does (message type 38 or 42).
errors::Error decode(uint16_t msgType, const std::string& kind, const Bytes& options, Attribute& out) {
  // The kind goes in front as a zero-terminated string, followed by the options, so
  // extractTcmsgAttributes() picks the decoder itself and the tests cover that choice too.
  Bytes block =
      cat({attr(TCA_KIND, cat({Bytes(kind.begin(), kind.end()), Bytes{0}})), attr(TCA_OPTIONS, options)});
  out.Kind.clear();
  return extractTcmsgAttributes(msgType, block, out);
}

// ---- records with every member set ----

HtbOpt htbOpt() {
  // Must stay in step with htbBytes(), which spells out the same values. Fields not set here have
  // to be zero there.
  HtbOpt o;
  o.Rate.Rate = 125000;
  o.Rate.Linklayer = 1;
  o.Ceil.Rate = 250000;
  o.Ceil.Linklayer = 1;
  o.Buffer = 1600;
  o.Cbuffer = 1700;
  o.Quantum = 1514;
  o.Level = 0;
  o.Prio = 3;
  return o;
}

// Three traffic classes with two queues each: counts 2, 2, 2 at offsets 0, 2, 4. Priorities map to
// classes in rotation, so priority 5 goes to class 2. Slots 3 to 15 of both arrays keep their
// default, which mqBytes() writes as zero.
MqPrioQopt mqOpt() {
  MqPrioQopt o;
  o.NumTc = 3;
  for (uint8_t i = 0; i < 16; ++i) o.PrioTcMap[i] = i % 3;
  o.Hw = 1;
  for (uint16_t i = 0; i < 3; ++i) {
    o.Count[i] = 2;
    o.Offset[i] = static_cast<uint16_t>(2 * i);
  }
  return o;
}

// struct tc_mqprio_qopt of mqOpt(): num_tc, prio_tc_map[16], hw, count[16],
// offset[16] (u16 each): 82 bytes.
Bytes mqBytes() {
  // The values are written a second time instead of being read from mqOpt(), so a wrong offset in
  // the codec cannot cancel out. The bytes stop at 82; callers add the two padding bytes
  // themselves, which lets one test cut them short.
  Bytes out = {3};
  for (uint8_t i = 0; i < 16; ++i) out.push_back(i % 3);
  out.push_back(1);
  for (int i = 0; i < 16; ++i) out = cat({out, u16(i < 3 ? 2 : 0)});
  for (int i = 0; i < 16; ++i) out = cat({out, u16(i < 3 ? static_cast<uint16_t>(2 * i) : 0)});
  return out;
}

// struct tc_htb_opt of htbOpt(): rate, ceil, buffer, cbuffer, quantum, level,
// prio.
Bytes htbBytes() {
  // Two 12-byte rate specs and five 32-bit words make 44 bytes, which is why 40 bytes count as cut
  // short in the refusal table.
  return cat({ratespec(1, 125000), ratespec(1, 250000), u32(1600), u32(1700), u32(1514), u32(0), u32(3)});
}

RedQOpt redOpt() { return RedQOpt{30000, 5000, 15000, 9, 21, 16, 1}; }
Red redWith(RedQOpt parms, uint32_t maxP) {
  Red r;
  r.Parms = parms;
  r.MaxP = maxP;
  return r;
}

// Each kind keeps its record in its own member of Attribute, so a case carries a function that
// fills the right one instead of a record.
struct Full {
  std::string kind;
  std::function<void(Attribute&)> fill;
};

// Used for the round trip and again for the dump check, so a kind added here gets both. Records
// written as brace lists are filled by position: a field inserted into such a struct shifts the
// values behind it. A value of 0 still counts as set where the members are optional, as in cake.
std::vector<Full> fullRecords() {
  return {
      {"fq_codel",
       [](Attribute& a) {
         a.FqCodel = FqCodel{5000, 10240, 100000, 1, 1024, 1514, 2000, 64, 33554432, 1, 0xFC};
       }},
      {"codel",
       [](Attribute& a) {
         a.Codel = Codel{5000, 1000, 100000, 1, 2500};
       }},
      {"hhf", [](Attribute& a) { a.Hhf = Hhf{1000, 1514, 2048, 40, 131072, 1, 2}; }},
      {"pie", [](Attribute& a) { a.Pie = Pie{15000, 1000, 15000, 2, 20, 1, 0, 1}; }},
      {"fq",
       [](Attribute& a) {
         FqPrioQopt pm;
         pm.Bands = 3;
         pm.PrioMap = {1, 2, 2, 2, 1, 2, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1};
         a.Fq = Fq{10000,
                   100,
                   3028,
                   15140,
                   1,
                   125000,
                   1250000,
                   10,
                   40000,
                   1023,
                   550000,
                   1000,
                   10000,
                   10000000,
                   1,
                   pm,
                   std::vector<int32_t>{589824, 196608, 65536},
                   0};
       }},
      {"cake",
       [](Attribute& a) {
         a.Cake = Cake{12500000, 4, 0, 7, 18, 100000, 5000, 1, 4194304, 1, 0, 1, 64, 0, 1, 1, 0xFF};
       }},
      {"htb",
       [](Attribute& a) {
         Htb h;
         h.Parms = htbOpt();
         h.Init = HtbGlob{3, 10, 0x10, 0, 7};
         h.DirectQlen = 1000;
         // Both 64-bit rates exceed 4294967295, so a codec that narrowed them to 32 bits would not
         // return equal values.
         h.Rate64 = 5000000000ull;
         h.Ceil64 = 6000000000ull;
         h.Offload = true;
         a.Htb = h;
       }},
      {"netem",
       [](Attribute& a) {
         Netem n;
         n.Qopt = NetemQopt{100000, 1000, 42949673, 5, 4294967, 10000};
         n.Corr = NetemCorr{1, 2, 3};
         n.DelayDist = std::vector<int16_t>{-32768, -1, 0, 1, 32767};
         n.Reorder = NetemReorder{429496730, 5};
         n.Corrupt = NetemCorrupt{42949673, 6};
         n.Rate = NetemRate{125000, -4, 48, -5};
         n.Ecn = 1;
         n.Rate64 = 5000000000ull;
         n.Latency64 = 100000000;
         n.Jitter64 = -1;
         n.Slot = NetemSlot{1000, 2000, 10, 15000, -3, -4};
         n.PrngSeed = 0x0123456789ABCDEFull;
         a.Netem = n;
       }},
      {"mqprio",
       [](Attribute& a) {
         MqPrio m;
         m.Opt = mqOpt();
         m.Mode = 1;
         m.Shaper = 1;
         m.MinRate64 = std::vector<uint64_t>{1000000, 0, 3};
         m.MaxRate64 = std::vector<uint64_t>{2000000, 1, 5};
         a.MqPrio = m;
       }},
      {"taprio",
       [](Attribute& a) { a.TaPrio = [] {
         TaPrio t;
         t.PrioMap = mqOpt();
         t.SchedBaseTime = 1700000000000000000ll;
         t.SchedClockID = 11;
         t.SchedCycleTime = 1000000;
         t.SchedCycleTimeExtension = 500;
         t.Flags = 2;
         t.TxTimeDelay = 300;
         return t;
       }(); }},
      {"red",
       [](Attribute& a) {
         a.Red = redWith(redOpt(), 0x0A3D70A);
       }},
      {"choke",
       [](Attribute& a) {
         a.Choke = Choke{redOpt(), 0x0A3D70A};
       }},
      {"sfb",
       [](Attribute& a) {
         a.Sfb = Sfb{SfbQopt{600000, 60000, 25, 10, 327, 16, 1000, 10, 20}};
       }},
      {"cbs",
       [](Attribute& a) {
         a.Cbs = Cbs{CbsOpt{1, {}, 153, -1389, 98688, -901312}};
       }},
      {"cbq",
       [](Attribute& a) {
         Cbq c;
         c.LssOpt = CbqLssOpt{0x3F, 1, 5, 2, 100, 50, 10, 1000};
         c.WrrOpt = CbqWrrOpt{0, 3, 4, 0, 1514, 100};
         c.FOpt = CbqFOpt{0x10001, 0xFF, 0xFF};
         c.OVLStrategy = CbqOvl{1, 2, 0, 30};
         c.Police = CbqPolice{1, 0, 0};
         a.Cbq = c;
       }},
      {"atm",
       [](Attribute& a) {
         a.Atm = Atm{7, 0x10002, AtmPvc{8, 1, 2, 35}, 1};
       }},
      {"drr", [](Attribute& a) { a.Drr = Drr{1514}; }},
      {"dsmark",
       [](Attribute& a) {
         a.Dsmark = Dsmark{64, 1, true, 0xFC, 0x2E};
       }},
      {"sfq",
       [](Attribute& a) {
         Sfq s;
         s.V0 = SfqQopt{1514, 10, 127, 1024, 128};
         s.Depth = 127;
         s.Headdrop = 1;
         s.Limit = 127;
         s.QthMin = 10;
         s.QthMax = 20;
         s.Wlog = 9;
         s.Plog = 21;
         s.ScellLog = 16;
         s.Flags = 1;
         s.MaxP = 0x0A3D70A;
         a.Sfq = s;
       }},
      {"prio",
       [](Attribute& a) {
         a.Prio = Prio{3, {1, 2, 2, 2, 1, 2, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1}};
       }},
      {"pfifo", [](Attribute& a) { a.Pfifo = FifoOpt{1000}; }},
      {"bfifo", [](Attribute& a) { a.Bfifo = FifoOpt{150000}; }},
      {"hfsc", [](Attribute& a) { a.HfscQOpt = HfscQOpt{0x12}; }},
  };
}

// Every kind with every member set comes back equal from its own decoder.
TEST(QdiscKinds, RoundTripWithEveryMemberSet) {
  // Encodes, wraps the payload with its kind, decodes and compares. Encoder and decoder could
  // share a mistake and still pass here; the golden table is what pins the bytes. All kinds are
  // decoded as queueing disciplines, so hfsc uses HfscQOpt and not its class record.
  for (const auto& f : fullRecords()) {
    SCOPED_TRACE(f.kind);
    Attribute in;
    in.Kind = f.kind;
    f.fill(in);
    auto b = encode(f.kind, in);
    ASSERT_TRUE(b) << b.error().Message();
    Attribute out;
    errors::Error err = decode(RTM_GETQDISC, f.kind, *b, out);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(out, in) << "\nin:  " << Dump(Object{Msg{}, in}) << "\nout: " << Dump(Object{Msg{}, out});
  }
}

// ---- golden table, both directions ----

struct Golden {
  const char* name;
  std::string kind;
  std::function<void(Attribute&)> fill;  // the record as sent
  Bytes wire;
  // the record as read back when it differs from the one sent
  std::function<void(Attribute&)> decoded = nullptr;
};

std::vector<Golden> goldens() {
  // 24 bytes, six words with the latency first. A netem payload must begin with this record,
  // before any attribute.
  Bytes qopt = cat({u32(100000), u32(0), u32(0), u32(0), u32(0), u32(0)});
  // Captured by value below, because the functions run after goldens() has returned.
  MqPrioQopt mq = mqOpt();
  return {
      {"fq_codel target and ecn: attributes 1 then 4", "fq_codel",
       [](Attribute& a) {
         a.FqCodel.emplace();
         a.FqCodel->Target = 5000;
         a.FqCodel->ECN = 1;
       },
       cat({attr(1, u32(5000)), attr(4, u32(1))})},
      {"netem latency and jitter64 -1", "netem",
       [](Attribute& a) {
         a.Netem.emplace();
         a.Netem->Qopt.Latency = 100000;
         a.Netem->Jitter64 = -1;
       },
       cat({qopt, attr(11, i64(-1))})},
      {"netem record alone", "netem", [](Attribute& a) { a.Netem.emplace().Qopt.Latency = 100000; }, qopt},
      {"htb offload present and false is sent and reads as true", "htb",
       [](Attribute& a) { a.Htb.emplace().Offload = false; }, attr(9, {}),
       [](Attribute& a) { a.Htb.emplace().Offload = true; }},
      {"htb queueing discipline: init and direct queue length", "htb",
       [](Attribute& a) {
         a.Htb.emplace().Init = HtbGlob{3, 10, 0x10, 0, 0};
         a.Htb->DirectQlen = 1000;
       },
       cat({attr(2, cat({u32(3), u32(10), u32(0x10), u32(0), u32(0)})), attr(5, u32(1000))})},
      {"dsmark order 1, 2, 4, 5, 3", "dsmark",
       [](Attribute& a) {
         a.Dsmark = Dsmark{64, 1, true, 0xFC, 0x2E};
       },
       cat({attr(1, u16(64)), attr(2, u16(1)), attr(4, u8(0xFC)), attr(5, u8(0x2E)), attr(3, {})})},
      {"mqprio record alone is 84 bytes", "mqprio", [mq](Attribute& a) { a.MqPrio.emplace().Opt = mq; },
       cat({mqBytes(), Bytes{0, 0}})},
      {"mqprio record then mode and max rate", "mqprio",
       [mq](Attribute& a) {
         // The two padding bytes bring the 82-byte record to 84, a multiple of 4, where the
         // attributes start. Each rate gets its own nested attribute, and those carry number 4
         // just like the list around them.
         a.MqPrio.emplace().Opt = mq;
         a.MqPrio->Mode = 1;
         a.MqPrio->MaxRate64 = std::vector<uint64_t>{7, 8};
       },
       cat({mqBytes(), Bytes{0, 0}, attr(1, u16(1)), attr(4, cat({attr(4, u64(7)), attr(4, u64(8))}))})},
      {"atm address first: 5, 1, 4, 6", "atm",
       [](Attribute& a) {
         a.Atm = Atm{7, 8, AtmPvc{1, 2, 3, 4}, 9};
       },
       cat({attr(5, Bytes{1, 2, 3, 4}), attr(1, u32(7)), attr(4, u32(8)), attr(6, u32(9))})},
      {"cake base rate is 64-bit", "cake",
       [](Attribute& a) {
         a.Cake.emplace().BaseRate = 1;
         a.Cake->FwMark = 2;
       },
       cat({attr(2, u64(1)), attr(18, u32(2))})},
      {"fq horizon drop is one byte, weights an array", "fq",
       [](Attribute& a) {
         // The single byte has length 5 and is padded to 8. The weights are one plain array of
         // signed words with no header per entry, unlike the nested mqprio rates.
         a.Fq.emplace().HorizonDrop = 1;
         a.Fq->Weights = std::vector<int32_t>{1, -1};
       },
       cat({attr(15, u8(1)), attr(17, cat({u32(1), u32(0xFFFFFFFF)}))})},
      {"fq_codel selector and mask are bytes", "fq_codel",
       [](Attribute& a) {
         a.FqCodel.emplace().CeThresholdSelector = 1;
         a.FqCodel->CeThresholdMask = 0xFC;
       },
       cat({attr(10, u8(1)), attr(11, u8(0xFC))})},
      {"red parameters then max probability", "red",
       [](Attribute& a) {
         a.Red = redWith(RedQOpt{1, 2, 3, 4, 5, 6, 7}, 8);
       },
       cat({attr(1, cat({u32(1), u32(2), u32(3), Bytes{4, 5, 6, 7}})), attr(3, u32(8))})},
      {"taprio clock id is signed 32-bit", "taprio",
       [](Attribute& a) { a.TaPrio.emplace().SchedClockID = -1; }, attr(5, u32(0xFFFFFFFF))},
      {"prio fixed record", "prio",
       [](Attribute& a) {
         a.Prio = Prio{3, {1, 2, 2, 2, 1, 2, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1}};
       },
       cat({u32(3), Bytes{1, 2, 2, 2, 1, 2, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1}})},
      {"hfsc queueing discipline: default class, 2 bytes", "hfsc",
       [](Attribute& a) { a.HfscQOpt = HfscQOpt{0x12}; }, u16(0x12)},
      {"bfifo limit", "bfifo", [](Attribute& a) { a.Bfifo = FifoOpt{30000}; }, u32(30000)},
  };
}

TEST(QdiscKinds, GoldenBothWays) {
  for (const auto& g : goldens()) {
    SCOPED_TRACE(g.name);
    Attribute in;
    in.Kind = g.kind;
    g.fill(in);
    auto b = encode(g.kind, in);
    ASSERT_TRUE(b) << b.error().Message();
    EXPECT_EQ(*b, g.wire);

    Attribute want;
    // decode() takes the kind from the block, so the expected record needs it too.
    want.Kind = g.kind;
    // The override is needed for htb's Offload: an empty attribute carries only presence, so false
    // goes out as attribute 9 and reads back as true. Otherwise the sent record is expected back.
    if (g.decoded) {
      g.decoded(want);
    } else {
      g.fill(want);
    }
    Attribute out;
    errors::Error err = decode(RTM_GETQDISC, g.kind, g.wire, out);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(out, want);
  }
}

// Replies the kernel sends that have no encoder counterpart.
TEST(QdiscKinds, DecodeOnlyShapes) {
  {
    SCOPED_TRACE("sfq of 72 bytes reads its first 48");
    Sfq s;
    s.V0 = SfqQopt{1514, 10, 127, 1024, 128};
    s.Depth = 127;
    s.MaxP = 99;
    // struct tc_sfq_qopt_v1: the v0 record (quantum, perturb_period, limit,
    // divisor, flows), depth, headdrop, limit, qth_min, qth_max, Wlog, Plog,
    // Scell_log, flags, max_P, then 24 bytes of red_stats
    Bytes wire = cat({u32(1514), u32(10), u32(127), u32(1024), u32(128), u32(127), u32(0), u32(0), u32(0),
                      u32(0), Bytes{0, 0, 0, 0}, u32(99), Bytes(24, 0xEE)});
    // Guards the hand-written layout: ten words, four bytes and one word make 48, and the 24 bytes
    // of 0xEE after them must leave no mark on the result.
    ASSERT_EQ(wire.size(), 72u);
    Attribute out;
    ASSERT_FALSE(decode(RTM_GETQDISC, "sfq", wire, out));
    ASSERT_TRUE(out.Sfq);
    EXPECT_EQ(*out.Sfq, s);
  }
  {
    SCOPED_TRACE("pfifo_fast reads into Prio");
    Bytes wire = cat({u32(3), Bytes{1, 2, 2, 2, 1, 2, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1}});
    Attribute out;
    ASSERT_FALSE(decode(RTM_GETQDISC, "pfifo_fast", wire, out));
    ASSERT_TRUE(out.Prio);
    EXPECT_EQ(out.Prio->Bands, 3u);
    EXPECT_EQ(out.Prio->PrioMap[6], 0);
  }
  {
    SCOPED_TRACE("htb class: parameters, rate tables, 64-bit rates and filler");
    Bytes table(1024, 7);
    // The rate tables are kept as raw 1024-byte blocks. Number 8 is skipped without an error, and
    // the rate behind it must still be read.
    Bytes wire = cat({attr(1, htbBytes()), attr(3, table), attr(4, table), attr(8, {}), attr(6, u64(1))});
    Attribute out;
    errors::Error err = decode(RTM_GETTCLASS, "htb", wire, out);
    ASSERT_FALSE(err) << err.Message();
    ASSERT_TRUE(out.Htb);
    EXPECT_EQ(out.Htb->Parms, htbOpt());
    EXPECT_EQ(out.Htb->Ctab, table);
    EXPECT_EQ(out.Htb->Rtab, table);
    EXPECT_EQ(out.Htb->Rate64, 1u);
  }
  {
    SCOPED_TRACE("hfsc: service curves in a class, default class in a queueing discipline");
    // The same kind name leads to two decoders, chosen by message type. In a class, number 1 fills
    // Rsc and 3 fills Usc; 2 is left out, so Fsc has to stay unset. In a queueing discipline the
    // payload is a bare 2-byte record with no attributes, and the two bytes after it are ignored.
    Bytes curves = cat({attr(1, cat({u32(1), u32(2), u32(3)})), attr(3, cat({u32(4), u32(5), u32(6)}))});
    Attribute cls;
    ASSERT_FALSE(decode(RTM_GETTCLASS, "hfsc", curves, cls));
    ASSERT_TRUE(cls.Hfsc);
    EXPECT_EQ(cls.Hfsc->Rsc, (ServiceCurve{1, 2, 3}));
    EXPECT_FALSE(cls.Hfsc->Fsc);
    EXPECT_EQ(cls.Hfsc->Usc, (ServiceCurve{4, 5, 6}));
    EXPECT_FALSE(cls.HfscQOpt);
    Attribute q;
    ASSERT_FALSE(decode(RTM_GETQDISC, "hfsc", cat({u16(0x12), u16(0)}), q));
    EXPECT_EQ(q.HfscQOpt, HfscQOpt{0x12});
    EXPECT_FALSE(q.Hfsc);
  }
  {
    SCOPED_TRACE("qfq class and cbq rate spec and table");
    Attribute q;
    ASSERT_FALSE(decode(RTM_GETTCLASS, "qfq", cat({attr(1, u32(10)), attr(2, u32(2048))}), q));
    EXPECT_EQ(q.Qfq, (Qfq{10, 2048}));
    RateSpec rs;
    rs.Rate = 125000;
    Attribute c;
    ASSERT_FALSE(
        decode(RTM_GETTCLASS, "cbq", cat({attr(5, ratespec(0, 125000)), attr(6, Bytes(1024, 1))}), c));
    ASSERT_TRUE(c.Cbq);
    EXPECT_EQ(c.Cbq->Rate, rs);
    EXPECT_EQ(c.Cbq->RTab, Bytes(1024, 1));
  }
  {
    SCOPED_TRACE("netem delay table with a trailing odd byte, filler skipped");
    // 24 zero bytes stand for the fixed record. Of the five table bytes, 01 00 reads as 1 and FF
    // FF as -1; the fifth has no partner and is dropped.
    Bytes wire = cat({Bytes(24, 0), attr(9, {}), attr(2, Bytes{1, 0, 0xFF, 0xFF, 9})});
    Attribute out;
    ASSERT_FALSE(decode(RTM_GETQDISC, "netem", wire, out));
    EXPECT_EQ(out.Netem->DelayDist, (std::vector<int16_t>{1, -1}));
  }
  {
    SCOPED_TRACE("cake filler and taprio 6 are skipped");
    Attribute c;
    ASSERT_FALSE(decode(RTM_GETQDISC, "cake", cat({attr(1, u32(0)), attr(3, u32(4))}), c));
    EXPECT_EQ(c.Cake->DiffServMode, 4u);
    Attribute t;
    ASSERT_FALSE(decode(RTM_GETQDISC, "taprio", cat({attr(6, u32(0)), attr(10, u32(2))}), t));
    EXPECT_EQ(t.TaPrio->Flags, 2u);
  }
}

// ---- refusals ----

struct BadInput {
  const char* name;
  uint16_t msgType;
  std::string kind;
  Bytes wire;
  std::string text;  // the exact error text
};

TEST(QdiscKinds, DecoderRefusalsWithTheirOwnText) {
  // A well-formed 4-byte payload for the refused numbers, so the number alone causes the error.
  // The text prints the payload in decimal: for codel it is "unmarshalCodel()", a tab, 6, a
  // newline, a tab and [1 0 0 0].
  Bytes one = u32(1);
  const std::string pay = "\n\t[1 0 0 0]";
  // Kinds with a fixed record need it in full before an attribute is reached, hence the 24 or 84
  // zero bytes in front. Apart from htb's 40 of 44, the short inputs sit one byte below the limit:
  // 23 of 24, 3 of 4, 19 of 20, 47 of 48, 81 of 82, and 39 of 40 for the netem slot. Unknown
  // numbers are errors and not skipped, so a decoder must learn a new attribute before it can read
  // replies carrying it.
  std::vector<BadInput> cases = {
      {"netem loss model 3", RTM_GETQDISC, "netem", cat({Bytes(24, 0), attr(5, attr(3, one))}),
       "unmarshalNetemLoss()\t3" + pay},
      {"netem 13", RTM_GETQDISC, "netem", cat({Bytes(24, 0), attr(13, one)}), "unmarshalNetem()\t13" + pay},
      {"netem 15", RTM_GETQDISC, "netem", cat({Bytes(24, 0), attr(15, one)}), "unmarshalNetem()\t15" + pay},
      {"fq_codel", RTM_GETQDISC, "fq_codel", attr(12, one), "unmarshalFqCodel()\t12" + pay},
      {"codel", RTM_GETQDISC, "codel", attr(6, one), "unmarshalCodel()\t6" + pay},
      {"fq", RTM_GETQDISC, "fq", attr(19, one), "unmarshalFq()\t19" + pay},
      {"hhf", RTM_GETQDISC, "hhf", attr(8, one), "unmarshalHhf()\t8" + pay},
      {"pie", RTM_GETQDISC, "pie", attr(9, one), "extractPieOptions()\t9" + pay},
      {"htb", RTM_GETQDISC, "htb", attr(10, one), "unmarshalHtb()\t10" + pay},
      {"cake", RTM_GETQDISC, "cake", attr(19, one), "unmarshalCake()\t19" + pay},
      {"cbq", RTM_GETQDISC, "cbq", attr(8, one), "unmarshalCbq()\t8" + pay},
      {"cbs", RTM_GETQDISC, "cbs", attr(2, one), "unmarshalCbs()\t2" + pay},
      {"choke", RTM_GETQDISC, "choke", attr(2, one), "unmarshalChoke()\t2" + pay},
      {"red", RTM_GETQDISC, "red", attr(7, one), "unmarshalRed()\t7" + pay},
      {"sfb", RTM_GETQDISC, "sfb", attr(2, one), "extractSfbOptions()\t2" + pay},
      {"atm", RTM_GETQDISC, "atm", attr(2, one), "unmarshalAtm()\t2" + pay},
      {"drr", RTM_GETQDISC, "drr", attr(2, one), "UnmarshalDrr()\t2" + pay},
      {"dsmark", RTM_GETQDISC, "dsmark", attr(6, one), "UnmarshalDsmark()\t6" + pay},
      {"qfq class", RTM_GETTCLASS, "qfq", attr(3, one), "UnmarshalQfq()\t3" + pay},
      {"qfq queueing discipline", RTM_GETQDISC, "qfq", attr(3, one), "UnmarshalQfq()\t3" + pay},
      {"hfsc class", RTM_GETTCLASS, "hfsc", attr(4, one), "unmarshalHfsc()\t4" + pay},
      {"taprio", RTM_GETQDISC, "taprio", attr(13, one), "unmarshalTaPrio()\t13" + pay},
      {"taprio single entry", RTM_GETQDISC, "taprio", attr(4, one), "unmarshalTaPrio()\t4" + pay},
      {"mqprio", RTM_GETQDISC, "mqprio", cat({Bytes(84, 0), attr(6, one)}), "unmarshalMqPrio()\t6" + pay},
      {"plug", RTM_GETQDISC, "plug", Bytes(8, 0), "functionality not yet implemented"},
      {"netem of 23 bytes", RTM_GETQDISC, "netem", Bytes(23, 0), "unexpected end of data"},
      {"pfifo of 3 bytes", RTM_GETQDISC, "pfifo", Bytes(3, 0), "unexpected end of data"},
      {"prio of 19 bytes", RTM_GETQDISC, "prio", Bytes(19, 0), "unexpected end of data"},
      {"sfq of 47 bytes", RTM_GETQDISC, "sfq", Bytes(47, 0), "unexpected end of data"},
      {"mqprio of 81 bytes", RTM_GETQDISC, "mqprio", Bytes(81, 0), "unexpected end of data"},
      {"htb parameters cut short", RTM_GETTCLASS, "htb", attr(1, Bytes(40, 0)), "unexpected end of data"},
      {"netem slot cut short", RTM_GETQDISC, "netem", cat({Bytes(24, 0), attr(12, Bytes(39, 0))}),
       "unexpected end of data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Attribute out;
    errors::Error err = decode(c.msgType, c.kind, c.wire, out);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.text);
  }
}

TEST(QdiscKinds, MalformedInputIsAnErrorNeverAnOverRead) {
  // These rows ask only for an error, not a particular text. The cut ones claim more than they
  // hold: the codel header says 40 bytes in an 8-byte block, and the netem attribute says 12,
  // which is 8 bytes of payload, with 4 present. The width rows show that extra bytes are refused
  // as well as missing ones: dsmark's 16-bit index may not come in 4 bytes, nor fq_codel's 32-bit
  // number in 2.
  struct Case {
    const char* name;
    std::string kind;
    Bytes wire;
  } cases[] = {
      {"fq_codel number of the wrong width", "fq_codel", attr(1, u16(5))},
      {"dsmark index of the wrong width", "dsmark", attr(1, u32(5))},
      {"fq weights not a whole array", "fq", attr(17, Bytes{1, 2, 3, 4, 5, 6})},
      {"attribute longer than the block", "codel", cat({u16(40), u16(1), u32(5)})},
      {"attribute header cut short", "hhf", Bytes{8, 0}},
      {"netem attribute running past the end", "netem", cat({Bytes(24, 0), u16(12), u16(1), u32(0)})},
      {"mqprio attribute list cut", "mqprio", cat({Bytes(84, 0), u16(12), u16(1)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Attribute out;
    EXPECT_TRUE(decode(RTM_GETQDISC, c.kind, c.wire, out));
  }
}

TEST(QdiscKinds, MqPrioPaddingCutShortIsRefusedClearly) {
  // At 82 and 83 bytes the record itself is whole and only its padding is incomplete, which gets a
  // text of its own. 81 bytes is a cut record, "unexpected end of data", and 84 decodes normally.
  for (size_t n : {82, 83}) {
    SCOPED_TRACE(n);
    Bytes wire = mqBytes();
    wire.resize(n, 0);
    Attribute out;
    errors::Error err = decode(RTM_GETQDISC, "mqprio", wire, out);
    ASSERT_TRUE(err);
    EXPECT_TRUE(errors::Is(err, errors::ErrInvalidArgument)) << err.Message();
    EXPECT_EQ(err.Message(),
              fmt::format("unmarshalMqPrio(): {} bytes of options end inside the record's 84-byte "
                          "padding: invalid argument",
                          n));
  }
}

// Handle 0x10000 is 1:0, with the major number in the upper 16 bits, and parent 0xFFFFFFFF is the
// root, so dumps of it read "1:0 parent root dev 2". The fill function takes an Attribute, which
// Object provides as a base, and may be left out for an object with no record.
Object object(const std::string& kind, std::function<void(Attribute&)> fill = nullptr) {
  Object o;
  o.IfIndex = 2;
  o.Handle = 0x10000;
  o.Parent = 0xFFFFFFFF;
  o.Kind = kind;
  if (fill) fill(o);
  return o;
}

TEST(QdiscKinds, EncoderRefusals) {
  struct Case {
    std::string kind;
    std::function<void(Attribute&)> fill;
    std::string text;
    // Points at the shared error value that errors::Is() looks for; the text alone would not prove
    // that the error wraps it.
    const errors::Error* sentinel;
  };
  std::vector<Case> cases;
  // These kinds are given no record at all, and the text begins with the name of the member that
  // is missing. hfsc reports HfscQOpt, because the request is for a queueing discipline.
  for (auto [kind, name] : std::vector<std::pair<std::string, std::string>>{
           {"atm", "Atm"},     {"cake", "Cake"},        {"cbq", "Cbq"},       {"cbs", "Cbs"},
           {"choke", "Choke"}, {"codel", "Codel"},      {"drr", "Drr"},       {"dsmark", "Dsmark"},
           {"fq", "Fq"},       {"fq_codel", "FqCodel"}, {"hfsc", "HfscQOpt"}, {"hhf", "Hhf"},
           {"htb", "Htb"},     {"mqprio", "MqPrio"},    {"netem", "Netem"},   {"pie", "Pie"},
           {"plug", "Plug"},   {"prio", "Prio"},        {"red", "Red"},       {"sfb", "Sfb"},
           {"sfq", "Sfq"},     {"taprio", "TaPrio"}}) {
    cases.push_back({kind, nullptr, name + ": missing argument", &errors::ErrMissingArgument});
  }
  // A record that exists but lacks its fixed part counts as missing too.
  cases.push_back({"mqprio", [](Attribute& a) { a.MqPrio.emplace(); }, "MqPrio: missing argument",
                   &errors::ErrMissingArgument});
  cases.push_back({"cbs", [](Attribute& a) { a.Cbs.emplace(); }, "CbsOpt: missing argument",
                   &errors::ErrMissingArgument});
  // nothing to send is refused on add
  cases.push_back(
      {"drr", [](Attribute& a) { a.Drr.emplace(); }, "missing argument", &errors::ErrMissingArgument});
  // With the record there but every member unset, no record name precedes the text.
  cases.push_back(
      {"sfb", [](Attribute& a) { a.Sfb.emplace(); }, "missing argument", &errors::ErrMissingArgument});
  cases.push_back(
      {"htb", [](Attribute& a) { a.Htb.emplace(); }, "missing argument", &errors::ErrMissingArgument});
  // Refused even though a Prio record is filled in, so the refusal is by kind. The same kind does
  // decode.
  cases.push_back({"pfifo_fast",
                   [](Attribute& a) {
                     a.Prio = Prio{3, {}};
                   },
                   "pfifo_fast: functionality not yet implemented", &errors::ErrNotImplemented});
  cases.push_back({"mq", nullptr, "mq: functionality not yet implemented", &errors::ErrNotImplemented});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind + " / " + c.text);
    Object o = object(c.kind, c.fill);
    // Goes through the full request check instead of encode(), so refusals made above the kind's
    // own encoder count as well.
    auto opts = validateQdiscObject(RTM_NEWQDISC, &o);
    ASSERT_FALSE(opts);
    EXPECT_EQ(opts.error().Message(), c.text);
    EXPECT_TRUE(errors::Is(opts.error(), *c.sentinel));
  }
}

TEST(QdiscKinds, QfqIsSentWithoutOptions) {
  Object o = object("qfq");
  // Adding sends the kind alone, with no options attribute. Deleting puts an empty options
  // attribute in front, so the two message types must be told apart.
  auto add = validateQdiscObject(RTM_NEWQDISC, &o);
  ASSERT_TRUE(add) << add.error().Message();
  ASSERT_EQ(add->size(), 1u);
  EXPECT_EQ((*add)[0].Type, TCA_KIND);
  auto del = validateQdiscObject(RTM_DELQDISC, &o);
  ASSERT_TRUE(del);
  ASSERT_EQ(del->size(), 2u);
  EXPECT_EQ((*del)[0].Type, TCA_OPTIONS);
  EXPECT_EQ(std::get<Bytes>((*del)[0].Data), Bytes{});
}

TEST(QdiscKinds, FullObjectGoesOutOptionsThenKind) {
  Object o = object("netem", [](Attribute& a) {
    a.Netem.emplace().Qopt.Limit = 1000;
    a.Netem->Ecn = 1;
  });
  auto opts = validateQdiscObject(RTM_NEWQDISC, &o);
  ASSERT_TRUE(opts) << opts.error().Message();
  auto block = marshalAttributes(*opts);
  ASSERT_TRUE(block);
  // The options come to 36 bytes: a 4-byte header, the 24-byte record with the limit as its second
  // word, and 8 for attribute 7. "netem" with its terminator is 6 bytes, length 10, padded to 12.
  Bytes want = cat({attr(TCA_OPTIONS, cat({u32(0), u32(1000), Bytes(16, 0), attr(7, u32(1))})),
                    attr(TCA_KIND, Bytes{'n', 'e', 't', 'e', 'm', 0})});
  EXPECT_EQ(*block, want);
}

// The fuzz seeds of these kinds are replies the decoders accept (two are
// refusals on purpose), so the fuzzer starts from deep inside each decoder.
TEST(QdiscKinds, FuzzSeedsDecode) {
  // Built from the path this source was compiled under, two levels up from its directory. If the
  // corpus is not there at run time, the test is skipped instead of failing.
  auto dir = std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "fuzz" / "tc_extract_corpus";
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no seed corpus at " << dir;
  int seen = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.rfind("qdisc-", 0) != 0) continue;
    SCOPED_TRACE(name);
    ++seen;
    std::ifstream in(e.path(), std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // One selector byte and the 20-byte message header come before the attributes, so anything up
    // to 21 bytes has none; the subspan calls below rely on this.
    ASSERT_GT(data.size(), 21u);
    // The first byte modulo 3 picks the message type: 4 gives index 1, RTM_GETTCLASS.
    static constexpr uint16_t kTypes[] = {RTM_GETQDISC, RTM_GETTCLASS, RTM_GETTFILTER};
    ByteView payload = ByteView(data).subspan(1);
    Object obj;
    ASSERT_FALSE(unmarshalStruct(payload, static_cast<Msg&>(obj)));
    errors::Error err = extractTcmsgAttributes(kTypes[data[0] % 3], payload.subspan(20), obj);
    // These are the two deliberate refusals, matched by file name. A new seed that is meant to be
    // refused has to be added here, or the other branch fails on it.
    if (name == "qdisc-mqprio-83" || name == "qdisc-plug") {
      EXPECT_TRUE(err);
    } else {
      EXPECT_FALSE(err) << err.Message();
      EXPECT_EQ(Dump(obj).find("{...}"), std::string::npos) << Dump(obj);
    }
  }
  // Guards against a directory that exists but holds few matching seeds, where the loop would pass
  // with little or nothing checked.
  EXPECT_GE(seen, 20);
}

// ---- dumps with field names ----

TEST(TcDump, NamesEveryFieldOfTheRecords) {
  // The dump has its own order: XStats and Stats2 come before the options, whatever order they
  // were set in. Optional members that are unset are left out, while plain counters print even at
  // 0. Numbers are decimal, so Defcls 0x10 prints as 16.
  Object htb = object("htb", [](Attribute& a) {
    a.Htb.emplace().Init = HtbGlob{3, 10, 0x10, 0, 7};
    a.Htb->DirectQlen = 1000;
  });
  htb.Stats2 = Stats2{};
  htb.Stats2->Bytes = 1500;
  htb.XStats.emplace().Htb = HtbXStats{1, 2, 3, 4, 5};
  EXPECT_EQ(Dump(htb),
            "qdisc htb 1:0 parent root dev 2 XStats:{Htb:{Lends:1 Borrows:2 Giants:3 Tokens:4 CTokens:5}} "
            "Stats2:{Bytes:1500 Packets:0 Qlen:0 Backlog:0 Drops:0 Requeues:0 Overlimits:0} "
            "Htb:{Init:{Version:3 Rate2Quantum:10 Defcls:16 Debug:0 DirectPkts:7} DirectQlen:1000}");

  // The second argument of Dump() changes the leading word from qdisc to class; signed values keep
  // their minus sign.
  Object netem = object("netem", [](Attribute& a) {
    a.Netem.emplace().Qopt.Latency = 100;
    a.Netem->DelayDist = std::vector<int16_t>{-1, 2};
    a.Netem->Slot = NetemSlot{1, 2, 3, 4, -5, 6};
  });
  EXPECT_EQ(
      Dump(netem, RTM_GETTCLASS),
      "class netem 1:0 parent root dev 2 Netem:{Qopt:{Latency:100 Limit:0 Loss:0 Gap:0 Duplicate:0 Jitter:0} "
      "DelayDist:[-1 2] Slot:{MinDelay:1 MaxDelay:2 MaxPackets:3 MaxBytes:4 DistDelay:-5 DistJitter:6}}");

  Object fifo = object("pfifo_fast", [](Attribute& a) {
    a.Prio = Prio{3, {1, 2, 2, 2, 1, 2, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1}};
  });
  fifo.Handle = 0;
  // Handles print as major and minor in hexadecimal, split at 16 bits: 0x800C0001 becomes 800c:1.
  fifo.Parent = 0x800C0001;
  EXPECT_EQ(
      Dump(fifo),
      "qdisc pfifo_fast 0:0 parent 800c:1 dev 2 Prio:{Bands:3 PrioMap:[1 2 2 2 1 2 0 0 1 1 1 1 1 1 1 1]}");

  // every kind with every member set prints every member by name
  for (const auto& f : fullRecords()) {
    SCOPED_TRACE(f.kind);
    Object o = object(f.kind, f.fill);
    std::string s = Dump(o);
    EXPECT_EQ(s.find("{...}"), std::string::npos) << s;
    EXPECT_EQ(s.find('?'), std::string::npos) << s;
  }
}

}  // namespace
}  // namespace tc
