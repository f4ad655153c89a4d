// Golden bytes of the kinds and attributes that Debian's stock kernels send
// and that sit beside the agent's lines: the queueing disciplines fq_pie,
// ets, skbprio, etf, gred, pfifo_head_drop and multiq; the taprio, red,
// mqprio, netem and tbf attributes; the drr, qfq and fq_pie statistics; the
// actions pedit, simple and xt and the gate, ife, tunnel_key and police
// lists; flower's IPv6 and SCTP keys; the canid match; the route
// classifier. The bytes are written out from the kernel's layouts.

#include <gtest/gtest.h>

#include <functional>

#include "filter_golden.h"
#include "print.h"
#include "tc/registry.h"
#include "tc/tc.h"

namespace tc {
namespace {

using namespace golden;

Bytes u8(uint8_t v) { return {v}; }
// Five 32-bit words, 20 bytes in all: the index comes first, the action third, and the other three
// are zero. The pedit and simple records below start with it.
Bytes common5(uint32_t index, uint32_t action) {
  return cat({le32(index), le32(0), le32(action), le32(0), le32(0)});
}
// The result must be exactly 16 bytes: four prefix bytes, zeros up to byte 15, then `last`. So
// ipv6(1) and ipv6(9) differ in their final byte alone.
Bytes ipv6(uint8_t last) {
  Bytes b = {0x20, 0x01, 0x0D, 0xB8};
  b.resize(15, 0);
  b.push_back(last);
  return b;
}

// Runs a single row through checkBothWays. Callers name R explicitly, as in both<Pedit>, because a
// lambda gives the compiler nothing to deduce the std::function parameter from. `dec` is a plain
// function pointer, so a decoder with the signature (Block, R&) can be passed by name.
template <class R>
void both(const std::string& name, const R& rec, const Bytes& wire,
          std::function<errors::Result<Bytes>(const R&)> enc, errors::Error (*dec)(Block, R&)) {
  checkBothWays<R>({{name, rec, wire}}, enc, dec);
}

// Options as a dump brings them: kind, then options, decoded by the kind.
errors::Error decodeQdisc(uint16_t msgType, const std::string& kind, const Bytes& options, Attribute& out) {
  // Only the options differ from case to case, so callers pass the bare payload and it is wrapped
  // here. msgType is a parameter because class dumps (RTM_GETTCLASS) go through the same path as
  // qdisc dumps.
  Bytes block = cat({attr(TCA_KIND, str(kind)), attr(TCA_OPTIONS, options)});
  return extractTcmsgAttributes(msgType, block, out);
}

// Finds the encoder in the registry by a.Kind, so a golden row must set Kind before it gets here.
// The result is the options payload without its TCA_OPTIONS header, the same form that decodeQdisc
// takes. A kind that is missing or has no encoder comes back as an error, which the test prints,
// rather than a call through null.
errors::Result<Bytes> encodeQdisc(const Attribute& a) {
  const OptionKind* k = findQdiscKind(a.Kind);
  if (k == nullptr || k->Encode == nullptr) return errors::Errorf("no encoder for {}", a.Kind);
  return k->Encode(a);
}

// ---- queueing disciplines ----

struct QdiscGolden {
  const char* name;
  // Fills an empty Attribute. It has to set Kind along with the kind's own member, since both
  // encoding and decoding choose their function by Kind.
  std::function<void(Attribute&)> fill;
  // Options payload only; the TCA_KIND and TCA_OPTIONS wrapping is added by decodeQdisc.
  Bytes wire;
};

// Builds the table by value. Rows that need the locals vq0 and mq capture them by copy, because
// the lambdas run after this function has returned; a capture by reference would dangle.
std::vector<QdiscGolden> qdiscGoldens() {
  // One virtual queue record is 52 bytes: ten 32-bit words (the fourth is DP), four single bytes,
  // then two more words. The seven zeros after 2000 are written below as le32(0) and zeros(24).
  GredQopt vq0{3000, 1000, 2000, 0, 0, 0, 0, 0, 0, 0, 9, 21, 16, 7, 0, 0};
  Bytes vq0Bytes = cat({le32(3000), le32(1000), le32(2000), le32(0), zeros(24), {9, 21, 16, 7}, zeros(8)});
  MqPrioQopt mq;
  mq.NumTc = 2;
  mq.Count[0] = 1;
  mq.Count[1] = 1;
  mq.Offset[1] = 1;
  // The record adds up to 1 + 16 + 1 + 32 + 32 = 82 bytes, and two zero bytes bring it to 84, so
  // that attributes placed after it start on a 4-byte boundary. Count and Offset have 16 slots of
  // two bytes each; with two classes set, 28 bytes of each array stay zero.
  Bytes mqBytes = cat({{2}, zeros(16), {0}, le16(1), le16(1), zeros(28), le16(0), le16(1), zeros(28), zeros(2)});
  return {
      {"fq_pie: limit, target, ecn",
       [](Attribute& a) {
         // Only assigned members reach the wire: three are set here, and just attributes 1, 3 and
         // 10 appear. emplace() has to come first, since the later lines write through FqPie.
         a.Kind = "fq_pie";
         a.FqPie.emplace().Limit = 10240;
         a.FqPie->Target = 15000;
         a.FqPie->Ecn = 1;
       },
       cat({attr(1, le32(10240)), attr(3, le32(15000)), attr(10, le32(1))})},
      {"fq_pie: every member in number order",
       [](Attribute& a) {
         a.Kind = "fq_pie";
         // Each member holds its own attribute number, so two members swapped in the encoder or
         // decoder would show up as a wrong value under a number.
         a.FqPie = FqPie{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
       },
       cat({attr(1, le32(1)), attr(2, le32(2)), attr(3, le32(3)), attr(4, le32(4)), attr(5, le32(5)),
            attr(6, le32(6)), attr(7, le32(7)), attr(8, le32(8)), attr(9, le32(9)), attr(10, le32(10)),
            attr(11, le32(11)), attr(12, le32(12))})},
      {"ets: bands, strict bands, quanta and priority map as flagged nests",
       [](Attribute& a) {
         // 0x8003 and 0x8005 are attributes 3 and 5 with the nested flag 0x8000 set. Inside them
         // the element number repeats: each quantum is a 4-byte attribute 4, each priority a
         // one-byte attribute 6, and their order in the nest is the order of the vector.
         a.Kind = "ets";
         a.Ets.emplace().NBands = 3;
         a.Ets->NStrict = 1;
         a.Ets->Quanta = std::vector<uint32_t>{1514, 3028};
         a.Ets->PrioMap = std::vector<uint8_t>{2, 1, 0};
       },
       cat({attr(1, u8(3)), attr(2, u8(1)), attr(0x8003, cat({attr(4, le32(1514)), attr(4, le32(3028))})),
            attr(0x8005, cat({attr(6, u8(2)), attr(6, u8(1)), attr(6, u8(0))}))})},
      {"ets class quantum", [](Attribute& a) { a.Kind = "ets"; a.Ets.emplace().QuantaBand = 2000; },
       attr(4, le32(2000))},
      {"skbprio: the limit alone", [](Attribute& a) { a.Kind = "skbprio"; a.Skbprio = Skbprio{64}; },
       le32(64)},
      {"etf: delta, CLOCK_TAI, deadline mode",
       [](Attribute& a) {
         a.Kind = "etf";
         // Three 32-bit words, 12 bytes; the refusal table below cuts this record at 11.
         a.Etf.emplace().Parms = EtfQopt{300000, 11, 1};
       },
       attr(1, cat({le32(300000), le32(11), le32(1)}))},
      {"gred setup: the table of virtual queues",
       [](Attribute& a) {
         a.Kind = "gred";
         a.Gred.emplace().DPs = GredSopt{4, 1, 1, 0, 0};
       },
       attr(3, cat({le32(4), le32(1), {1, 0}, le16(0)}))},
      {"gred virtual queue: parameters, table, probability, limit, queue nest",
       [vq0](Attribute& a) {
         a.Kind = "gred";
         // The queue appears twice in different forms: as a full record in attribute 1, and as a
         // nest under attribute 6 that holds only what was set in GredVq.
         a.Gred.emplace().Parms = std::vector<GredQopt>{vq0};
         a.Gred->Stab = Bytes(256, 3);
         a.Gred->MaxP = std::vector<uint32_t>{0x0A3D70A};
         a.Gred->Limit = 30000;
         GredVq vq;
         // An assigned zero is still sent: DP 0 becomes attr(2, le32(0)), while the members left
         // alone produce no attribute at all.
         vq.DP = 0;
         vq.Flags = 1;
         a.Gred->VQs = std::vector<GredVq>{vq};
       },
       cat({attr(1, vq0Bytes), attr(2, Bytes(256, 3)), attr(4, le32(0x0A3D70A)), attr(5, le32(30000)),
            attr(6, attr(1, cat({attr(2, le32(0)), attr(12, le32(1))})))})},
      {"pfifo_head_drop: the limit",
       [](Attribute& a) { a.Kind = "pfifo_head_drop"; a.PfifoHeadDrop = FifoOpt{100}; }, le32(100)},
      {"multiq: bands and their maximum", [](Attribute& a) { a.Kind = "multiq"; a.Multiq = Multiq{4, 4}; },
       cat({le16(4), le16(4)})},
      {"taprio: operational entries, admin schedule, traffic-class entries",
       [](Attribute& a) {
         a.Kind = "taprio";
         // The wire order is the encoder's, not the order of these assignments: SchedEntries go
         // out as attribute 2 before SchedClockID as attribute 5. Inside the admin nest the order
         // is 3, 2, 8, so it does not follow the numbers either. Bytes are compared exactly, so a
         // reordered encoder fails here.
         TaPrio& t = a.TaPrio.emplace();
         t.SchedClockID = 11;
         TaPrioSchedEntry e;
         e.Index = 0;
         e.Cmd = 0;
         e.GateMask = 1;
         e.Interval = 300000;
         t.SchedEntries = std::vector<TaPrioSchedEntry>{e};
         t.AdminSched.emplace().BaseTime = 1000;
         // The same entry serves both lists, so the expected bytes can use one `entry` value in
         // the top-level list and in the admin schedule.
         t.AdminSched->Entries = std::vector<TaPrioSchedEntry>{e};
         t.AdminSched->CycleTime = 300000;
         TaPrioTcEntry tc0;
         tc0.Index = 0;
         tc0.MaxSdu = 0;
         // tc1 starts as a copy of tc0 and adds Fp, so only the second attribute 12 carries an
         // inner attribute 3.
         TaPrioTcEntry tc1 = tc0;
         tc1.Index = 1;
         tc1.Fp = 1;
         t.TcEntries = std::vector<TaPrioTcEntry>{tc0, tc1};
       },
       [] {
         // An immediately called lambda gives the expected bytes a local of their own, since
         // `entry` is needed twice. The outer attribute 1 marks one list element; the inner 1 to 4
         // are its members, with Cmd a single byte.
         Bytes entry = attr(1, cat({attr(1, le32(0)), attr(2, u8(0)), attr(3, le32(1)), attr(4, le32(300000))}));
         return cat({attr(2, entry), attr(5, le32(11)),
                     attr(7, cat({attr(3, le64(1000)), attr(2, entry), attr(8, le64(300000))})),
                     attr(12, cat({attr(1, le32(0)), attr(2, le32(0))})),
                     attr(12, cat({attr(1, le32(1)), attr(2, le32(0)), attr(3, le32(1))}))});
       }()},
      {"red: flags as a bit field and the qevent blocks",
       [](Attribute& a) {
         a.Kind = "red";
         // The value comes before the selector. Selector 7 covers bits 0 to 2 and value 1 sets bit
         // 0, so bits 1 and 2 are explicitly cleared rather than left alone.
         a.Red.emplace().Flags = NlaBitfield32{1, 7};
         a.Red->EarlyDropBlock = 10;
         a.Red->MarkBlock = 11;
       },
       cat({attr(4, cat({le32(1), le32(7)})), attr(5, le32(10)), attr(6, le32(11))})},
      {"red: the table is sent after the record",
       [](Attribute& a) {
         a.Kind = "red";
         // The record is 16 bytes, three words and four single bytes. Distinct values from 1 to 6
         // make a swapped pair visible.
         a.Red.emplace().Parms = RedQOpt{1, 2, 3, 4, 5, 6, 0};
         a.Red->Stab = Bytes(256, 1);
       },
       cat({attr(1, cat({le32(1), le32(2), le32(3), {4, 5, 6, 0}})), attr(2, Bytes(256, 1))})},
      {"mqprio: a traffic-class entry per class",
       [mq](Attribute& a) {
         a.Kind = "mqprio";
         // These options start with the raw 84-byte record, not with an attribute; the class
         // entries follow it as repeated attributes 5, one for each element of the vector.
         a.MqPrio.emplace().Opt = mq;
         MqPrioTcEntry e0;
         e0.Index = 0;
         e0.Fp = 1;
         MqPrioTcEntry e1;
         e1.Index = 1;
         e1.Fp = 2;
         a.MqPrio->TcEntries = std::vector<MqPrioTcEntry>{e0, e1};
       },
       cat({mqBytes, attr(5, cat({attr(1, le32(0)), attr(2, le32(1))})),
            attr(5, cat({attr(1, le32(1)), attr(2, le32(2))}))})},
      {"netem: Gilbert-Elliot loss",
       [](Attribute& a) {
         a.Kind = "netem";
         // Limit is the second word of a raw 24-byte record that precedes the attributes. The loss
         // model is nested twice: attribute 5 holds the loss, and the number inside names the
         // model, 2 for GE and 1 for GI.
         a.Netem.emplace().Qopt.Limit = 1000;
         a.Netem->Loss.emplace().GE = NetemGeModel{42949673, 429496730, 0, 4294967295u};
       },
       cat({le32(0), le32(1000), zeros(16),
            attr(5, attr(2, cat({le32(42949673), le32(429496730), le32(0), le32(4294967295u)})))})},
      {"netem: four-state loss",
       [](Attribute& a) {
         a.Kind = "netem";
         // Qopt is left untouched here, yet its 24 zero bytes must still lead, because the decoder
         // reads the record before any attribute.
         a.Netem.emplace().Loss.emplace().GI = NetemGiModel{1, 2, 3, 4, 5};
       },
       cat({zeros(24), attr(5, attr(1, cat({le32(1), le32(2), le32(3), le32(4), le32(5)})))})},
  };
}

// Each row is checked in both directions against the same bytes. A failed ASSERT returns from the
// whole test, so the rows after it do not run; a failed EXPECT lets the table continue.
TEST(StockKinds, QdiscGoldenBothWays) {
  for (const auto& g : qdiscGoldens()) {
    SCOPED_TRACE(g.name);
    Attribute in;
    g.fill(in);
    auto b = encodeQdisc(in);
    ASSERT_TRUE(b) << b.error().Message();
    EXPECT_EQ(*b, g.wire);
    Attribute out;
    // Decodes the golden bytes, not the encoder's output, so an error made the same way on both
    // sides cannot cancel out.
    errors::Error err = decodeQdisc(RTM_GETQDISC, in.Kind, g.wire, out);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(out, in) << "\nin:  " << Dump(Object{Msg{}, in}) << "\nout: " << Dump(Object{Msg{}, out});
  }
}

// What the kernel sends and no encoder writes.
TEST(StockKinds, QdiscReplies) {
  {
    SCOPED_TRACE("tbf above 2^32 bytes/s: the record says ~0, the 64-bit rates the rest");
    // The 36-byte record: a 12-byte rate whose last word is saturated, a zero 12-byte peak rate,
    // then three words. 5000000000 does not fit in 32 bits, whose maximum is 4294967295.
    Bytes parms = cat({Bytes{0, 1}, le16(0), le16(0), le16(0), le32(0xFFFFFFFF), zeros(12), le32(30000),
                       le32(1000), le32(0)});
    Attribute out;
    // Empty attribute 8 sits between the values and must be accepted without an error.
    ASSERT_FALSE(decodeQdisc(RTM_GETQDISC, "tbf",
                             cat({attr(1, parms), attr(4, le64(5000000000ull)), attr(8, {}),
                                  attr(5, le64(6000000000ull)), attr(6, le32(1514))}),
                             out));
    ASSERT_TRUE(out.Tbf);
    // The decoder keeps the saturated 32-bit rate as sent and does not merge the two. Code that
    // reads the rate has to look at Rate64 as well.
    EXPECT_EQ(out.Tbf->Parms->Rate.Rate, 0xFFFFFFFFu);
    EXPECT_EQ(out.Tbf->Rate64, 5000000000ull);
    EXPECT_EQ(out.Tbf->Prate64, 6000000000ull);
    EXPECT_EQ(out.Tbf->Burst, 1514u);
  }
  {
    SCOPED_TRACE("gred: all queues as one array, then one nest each with counters and filler");
    // Each record is 52 bytes and DP lies at offset 12, so the 17 sits at byte 64 of the array. It
    // is kept as sent, not mapped back to the record's position.
    Bytes all = cat({le32(3000), zeros(48), zeros(12), le32(17), zeros(36)});  // 2 records, DP 17 idle
    // The first inner attribute 1 is the empty filler and must not end or fail the parse.
    // Attribute 3 is the only 64-bit counter; 4 to 11 are 32-bit and run from 1 upwards except 5,
    // which is 0.
    Bytes vq = attr(1, cat({attr(1, zeros(0)), attr(2, le32(0)), attr(12, le32(0)), attr(3, le64(1500)),
                            attr(4, le32(1)), attr(5, le32(0)), attr(6, le32(2)), attr(7, le32(3)),
                            attr(8, le32(4)), attr(9, le32(5)), attr(10, le32(6)), attr(11, le32(7))}));
    Attribute out;
    errors::Error err = decodeQdisc(
        RTM_GETQDISC, "gred",
        cat({attr(3, cat({le32(2), le32(0), {0, 0}, le16(0)})), attr(4, cat({le32(9), le32(0)})),
             attr(5, le32(30000)), attr(1, all), attr(6, vq)}),
        out);
    ASSERT_FALSE(err) << err.Message();
    // Guards the dereferences below, so a missing part fails the test instead of crashing it.
    ASSERT_TRUE(out.Gred && out.Gred->Parms && out.Gred->VQs);
    ASSERT_EQ(out.Gred->Parms->size(), 2u);
    EXPECT_EQ((*out.Gred->Parms)[0].Limit, 3000u);
    EXPECT_EQ((*out.Gred->Parms)[1].DP, 17u);
    ASSERT_EQ(out.Gred->VQs->size(), 1u);
    EXPECT_EQ((*out.Gred->VQs)[0].StatBytes, 1500u);
    EXPECT_EQ((*out.Gred->VQs)[0].StatOther, 7u);
  }
  {
    SCOPED_TRACE("mqprio rates: one nested rate per traffic class");
    Attribute out;
    // The bare 82 bytes of the record and its two bytes of padding, spelled apart. The decoder has
    // to skip both before it looks for attributes.
    Bytes rec = cat({zeros(82), zeros(2)});
    ASSERT_FALSE(decodeQdisc(RTM_GETQDISC, "mqprio",
                             cat({rec, attr(2, le16(1)), attr(3, cat({attr(3, le64(10)), attr(3, le64(20))}))}),
                             out));
    // The nest repeats attribute 3 inside attribute 3, and position gives the class: 10 belongs to
    // class 0 and 20 to class 1.
    EXPECT_EQ(out.MqPrio->MinRate64, (std::vector<uint64_t>{10, 20}));
  }
  {
    SCOPED_TRACE("an ets band without a quantum sends an empty class nest");
    Attribute out;
    ASSERT_FALSE(decodeQdisc(RTM_GETTCLASS, "ets", {}, out));
    // Empty options decode without an error and leave Ets unset, which a caller must tell apart
    // from an Ets that holds a quantum.
    EXPECT_FALSE(out.Ets);
  }
}

TEST(StockKinds, QdiscRefusals) {
  // The tail of an unknown-attribute message for the payload le32(1), printed byte by byte. The
  // whole text is the decoder's name, a tab, the attribute number and then this tail.
  const std::string one = "\n\t[1 0 0 0]";
  struct Bad {
    const char* name;
    std::string kind;
    Bytes wire;
    // The exact message. For a nested attribute it names the innermost decoder: an unknown 13
    // inside a gred queue is reported by unmarshalGredVq(), not by unmarshalGred().
    std::string text;
  } cases[] = {
      {"fq_pie unknown", "fq_pie", attr(13, le32(1)), "unmarshalFqPie()\t13" + one},
      {"ets unknown", "ets", attr(7, le32(1)), "unmarshalEts()\t7" + one},
      {"etf unknown", "etf", attr(2, le32(1)), "unmarshalEtf()\t2" + one},
      {"gred unknown", "gred", attr(7, le32(1)), "unmarshalGred()\t7" + one},
      {"gred queue unknown", "gred", attr(6, attr(1, attr(13, le32(1)))), "unmarshalGredVq()\t13" + one},
      {"taprio entry unknown", "taprio", attr(2, attr(1, attr(5, le32(1)))),
       "unmarshalTaPrioSchedEntry()\t5" + one},
      {"taprio admin unknown", "taprio", attr(7, attr(5, le32(1))), "unmarshalTaPrioSched()\t5" + one},
      {"taprio class entry unknown", "taprio", attr(12, attr(4, le32(1))), "unmarshalTaPrioTcEntry()\t4" + one},
      {"mqprio class entry unknown", "mqprio", cat({zeros(84), attr(5, attr(3, le32(1)))}),
       "unmarshalMqPrioTcEntry()\t3" + one},
      {"skbprio cut short", "skbprio", Bytes{1, 0, 0}, "unexpected end of data"},
      {"multiq cut short", "multiq", Bytes{1, 0}, "unexpected end of data"},
      {"pfifo_head_drop cut short", "pfifo_head_drop", Bytes{1}, "unexpected end of data"},
      {"etf record cut short", "etf", attr(1, zeros(11)), "unexpected end of data"},
      {"netem loss model cut short", "netem", cat({zeros(24), attr(5, attr(2, zeros(15)))}),
       "unexpected end of data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Attribute out;
    // The short inputs stop just before the end of a fixed record, for example 3 of 4 bytes for
    // skbprio and 15 of 16 for the netem loss model. The mqprio row needs its 84 leading bytes, or
    // the parse would never reach the nest.
    errors::Error err = decodeQdisc(RTM_GETQDISC, c.kind, c.wire, out);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.text);
  }
  // Pairs a kind with the name its error reports. The two can differ: pfifo_head_drop answers with
  // FifoOpt, the type of its options.
  for (const auto& [kind, name] : std::vector<std::pair<std::string, std::string>>{
           {"fq_pie", "FqPie"},
           {"ets", "Ets"},
           {"skbprio", "Skbprio"},
           {"etf", "Etf"},
           {"gred", "Gred"},
           {"multiq", "Multiq"},
           {"pfifo_head_drop", "FifoOpt"}}) {
    SCOPED_TRACE(kind);
    // The kind is named but its options member is left empty, which validation must refuse rather
    // than send a request without options.
    Object o;
    o.IfIndex = 2;
    o.Kind = kind;
    auto opts = validateQdiscObject(RTM_NEWQDISC, &o);
    ASSERT_FALSE(opts);
    EXPECT_TRUE(errors::Is(opts.error(), errors::ErrMissingArgument));
    EXPECT_EQ(opts.error().Message(), name + ": missing argument");
  }
  {
    SCOPED_TRACE("a number array of the wrong width");
    Attribute out;
    // A quantum is four bytes and this element has two. Only the presence of an error is checked,
    // not its text.
    EXPECT_TRUE(decodeQdisc(RTM_GETQDISC, "ets", attr(3, attr(4, le16(1))), out));
  }
}

// Raw statistics carry no tag of their own, so extractXStats needs the kind to choose the record.
// Within a dumped block that kind comes from TCA_KIND.
TEST(StockKinds, ClassStatistics) {
  {
    XStats x;
    ASSERT_FALSE(extractXStats(le32(1514), x, "drr"));
    EXPECT_EQ(x.Drr, DrrXStats{1514});
  }
  {
    XStats x;
    ASSERT_FALSE(extractXStats(cat({le32(10), le32(2048)}), x, "qfq"));
    EXPECT_EQ(x.Qfq, (QfqXStats{10, 2048}));
  }
  {
    XStats x;
    Bytes b;
    // Builds nine words holding 1 to 9, so each member must come back with its own position as its
    // value.
    for (uint32_t i = 1; i <= 9; ++i) b = cat({b, le32(i)});
    ASSERT_FALSE(extractXStats(b, x, "fq_pie"));
    EXPECT_EQ(x.FqPie, (FqPieXStats{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  }
  {
    XStats x;
    // Three bytes are one short of drr's single word; below, four bytes are half of qfq's two
    // words. Either way the record is refused, not filled in part.
    EXPECT_TRUE(errors::Is(extractXStats(Bytes{1, 0, 0}, x, "drr"), ErrUnexpectedEndOfData));
    XStats y;
    EXPECT_TRUE(errors::Is(extractXStats(le32(1), y, "qfq"), ErrUnexpectedEndOfData));
  }
  {
    SCOPED_TRACE("a drr class as dumped: options, statistics");
    // 1514 and 700 differ on purpose of the check: options and statistics are both a lone 32-bit
    // number, and mixing them up would otherwise go unseen.
    Bytes block = cat({attr(TCA_KIND, str("drr")), attr(TCA_OPTIONS, attr(1, le32(1514))),
                       attr(TCA_XSTATS, le32(700))});
    Attribute out;
    ASSERT_FALSE(extractTcmsgAttributes(RTM_GETTCLASS, block, out));
    EXPECT_EQ(out.Drr->Quantum, 1514u);
    EXPECT_EQ(out.XStats->Drr, DrrXStats{700});
  }
}

// ---- actions ----

TEST(StockKinds, Pedit) {
  // A key is six 32-bit words, 24 bytes, in the order of these initializers; words not given a
  // value here are still sent as zeros.
  PeditKey tos{0xFF00FFFF, 0x00100000, 0, 0, 0, 0};
  PeditKey port{0xFFFF0000, 0x00000050, 20, 0, 0, 0};
  Bytes tosBytes = cat({le32(0xFF00FFFF), le32(0x00100000), zeros(16)});
  Bytes portBytes = cat({le32(0xFFFF0000), le32(0x50), le32(20), zeros(12)});
  Pedit legacy;
  legacy.Parms = PeditParms{};
  legacy.Parms->Action = 3;
  // No key count is set anywhere; the encoder takes it from Keys. Two keys give the byte 2 after
  // the 20 common bytes, then a zero byte and two bytes of padding, so the first key starts at
  // offset 24.
  legacy.Parms->Keys = {tos, port};
  both<Pedit>("pedit: the record and its keys", legacy,
              attr(2, cat({common5(0, 3), {2, 0}, le16(0), tosBytes, portBytes})),
              [](const Pedit& p) { return marshalPedit(p); }, unmarshalPedit);

  Pedit ex;
  // The extended form uses attribute 4 for the record instead of 2. KeysEx runs parallel to Keys:
  // one nested attribute 6 inside attribute 5 for each key, with two 16-bit members.
  ex.ParmsEx = PeditParms{};
  ex.ParmsEx->Index = 4;
  ex.ParmsEx->Keys = {tos};
  PeditKeyEx kx;
  kx.HType = 2;
  kx.Cmd = 0;
  ex.KeysEx = std::vector<PeditKeyEx>{kx};
  both<Pedit>("pedit: the extended record and one header per key", ex,
              cat({attr(4, cat({common5(4, 0), {1, 0}, le16(0), tosBytes})),
                   attr(5, attr(6, cat({attr(1, le16(2)), attr(2, le16(0))})))}),
              [](const Pedit& p) { return marshalPedit(p); }, unmarshalPedit);

  // Both inputs announce two keys. When the second breaks off after 12 of 24 bytes the error is
  // ErrUnexpectedEndOfData; when it is absent altogether, as in the next case, it is ErrEndOfData.
  Pedit cut;
  EXPECT_TRUE(errors::Is(
      unmarshalPedit(attr(2, cat({common5(0, 3), {2, 0}, le16(0), tosBytes, zeros(12)})), cut),
      ErrUnexpectedEndOfData));
  Pedit missing;
  EXPECT_TRUE(errors::Is(unmarshalPedit(attr(2, cat({common5(0, 3), {2, 0}, le16(0), tosBytes})), missing),
                         ErrEndOfData));
  Pedit keyEx;
  EXPECT_EQ(unmarshalPedit(attr(5, attr(6, attr(3, le16(1)))), keyEx).Message(),
            "unmarshalPeditKeyEx()\t3\n\t[1 0]");
}

TEST(StockKinds, GateEntries) {
  Gate g;
  GateEntry open;
  open.Index = 0;
  // A bool travels as a flag: true writes an empty attribute 2, and the closed entry below writes
  // none.
  open.Gate = true;
  open.Interval = 200000;
  // -1 is a value that is sent, as 0xFFFFFFFF. That differs from leaving the member unset as
  // `shut` does, which omits attributes 4 and 5.
  open.Ipv = -1;
  open.MaxOctets = -1;
  GateEntry shut;
  shut.Index = 1;
  shut.Interval = 100000;
  g.Entries = std::vector<GateEntry>{open, shut};
  g.ClockID = 11;
  both<Gate>("gate: the entry list and its entries carry the nested flag", g,
             cat({attr(0x8005, cat({attr(0x8001, cat({attr(1, le32(0)), attr(2, {}), attr(3, le32(200000)),
                                                        attr(4, le32(0xFFFFFFFF)), attr(5, le32(0xFFFFFFFF))})),
                                    attr(0x8001, cat({attr(1, le32(1)), attr(3, le32(100000))}))})),
                  attr(10, le32(11))}),
             [](const Gate& r) { return marshalGate(r); }, unmarshalGate);
  Gate bad;
  // The nests here lack the 0x8000 flag, and the decoder still descends to the entry. It accepts
  // both spellings, although the encoder writes the flagged one.
  EXPECT_EQ(unmarshalGate(attr(5, attr(1, attr(6, {}))), bad).Message(), "UnmarshalGateEntry()\t6\n\t[]");
}

TEST(StockKinds, IfeMetadata) {
  Ife i;
  i.Type = 0xED3E;
  // An empty vector is not the same as an unset member: it writes attribute 1 with no payload,
  // while unset metadata writes nothing. A used value has its own width, four bytes for Prio and
  // two for TcIndex.
  i.MetaList.emplace().SkbMark = std::vector<uint32_t>{};
  i.MetaList->Prio = std::vector<uint32_t>{5};
  i.MetaList->TcIndex = std::vector<uint16_t>{3};
  both<Ife>("ife: allowed metadata empty, used metadata with its value", i,
            cat({attr(5, le16(0xED3E)), attr(6, cat({attr(1, {}), attr(3, le32(5)), attr(5, le16(3))}))}),
            [](const Ife& r) { return marshalIfe(r); }, unmarshalIfe);
  Ife bad;
  EXPECT_EQ(unmarshalIfe(attr(6, attr(4, {})), bad).Message(), "unmarshalIfeMeta()\t4\n\t[]");
}

TEST(StockKinds, TunnelKeyOptions) {
  TunnelKeyGeneveOpt g1;
  // 0x0102 travels as the bytes 01 02, so this option catches a swapped byte order. The 0xFFFF of
  // the second option reads the same both ways and could not.
  g1.Class = 0x0102;
  g1.Type = 0x80;
  g1.Data = Bytes{0x11, 0x22, 0x33, 0x44};
  TunnelKeyGeneveOpt g2;
  g2.Class = 0xFFFF;
  g2.Type = 1;
  g2.Data = Bytes(8, 0xAA);
  TunnelKey geneve;
  // Each option becomes its own attribute 1 inside attribute 11, in vector order; merging them
  // into one nest would lose the borders between options.
  geneve.KeyEncOpts.emplace().Geneve = std::vector<TunnelKeyGeneveOpt>{g1, g2};
  both<TunnelKey>("tunnel_key: two Geneve options, class in network order", geneve,
                  attr(11, cat({attr(1, cat({attr(1, be16(0x0102)), attr(2, u8(0x80)),
                                             attr(3, {0x11, 0x22, 0x33, 0x44})})),
                                attr(1, cat({attr(1, be16(0xFFFF)), attr(2, u8(1)), attr(3, Bytes(8, 0xAA))}))})),
                  [](const TunnelKey& r) { return marshalTunnelKey(r); }, unmarshalTunnelKey);
  TunnelKey vxlan;
  vxlan.KeyEncOpts.emplace().Vxlan.emplace().Gbp = 0x800FF;
  both<TunnelKey>("tunnel_key: VXLAN group policy", vxlan, attr(11, attr(2, attr(1, le32(0x800FF)))),
                  [](const TunnelKey& r) { return marshalTunnelKey(r); }, unmarshalTunnelKey);
  TunnelKey erspan;
  erspan.KeyEncOpts.emplace().Erspan.emplace().Ver = 1;
  // The index is big-endian, unlike the VXLAN value above, which stays in host order; each tunnel
  // type has its own rule.
  erspan.KeyEncOpts->Erspan->Index = 123;
  both<TunnelKey>("tunnel_key: ERSPAN version 1, index in network order", erspan,
                  attr(11, attr(3, cat({attr(1, u8(1)), attr(2, be32(123))}))),
                  [](const TunnelKey& r) { return marshalTunnelKey(r); }, unmarshalTunnelKey);
  TunnelKey bad;
  EXPECT_EQ(unmarshalTunnelKey(attr(11, attr(4, {})), bad).Message(), "unmarshalTunnelKeyEncOpts()\t4\n\t[]");
}

TEST(StockKinds, PolicePacketRate) {
  Police p;
  p.PktRate64 = 1000;
  // At 1000 packets per second, 100 packets last 100000000 ns, and divided by 64 that is 1562500.
  // The number only turns back into packets together with PktRate64.
  p.PktBurst64 = 1562500;  // 100 packets: 0.1 s in 64 ns ticks
  both<Police>("police: packets per second and a packet burst as a time", p,
               cat({attr(10, le64(1000)), attr(11, le64(1562500))}),
               [](const Police& r) { return marshalPolice(r); }, unmarshalPolice);
}

// The kernel's kind strings, read from a dumped action.
TEST(StockKinds, ActionKindNames) {
  {
    Action a;
    ASSERT_FALSE(
        unmarshalAction(cat({attr(1, str("simple")), attr(2, cat({attr(2, common5(1, 3)), attr(3, str("hi"))}))}),
                        a));
    // The kind string and the member differ: "simple" fills Defact, and "xt" in the next block
    // fills Ipt.
    ASSERT_TRUE(a.Defact);
    EXPECT_EQ(a.Defact->Data, "hi");
  }
  {
    Action a;
    Bytes targ = cat({le16(40), str("MARK"), zeros(31), {0}, le32(1)});
    ASSERT_FALSE(unmarshalAction(cat({attr(1, str("xt")), attr(2, cat({attr(1, str("mangle")), attr(2, le32(1)),
                                                                        attr(6, targ), attr(7, {})}))}),
                                 a));
    ASSERT_TRUE(a.Ipt);
    EXPECT_EQ(a.Ipt->Table, "mangle");
    // The target is kept as the raw bytes that arrived, header included, and is not taken apart.
    EXPECT_EQ(a.Ipt->Targ, targ);
  }
  {
    Action a;
    ASSERT_FALSE(unmarshalAction(cat({attr(1, str("pedit")), attr(2, attr(2, cat({common5(0, 3), {0, 0}, le16(0)})))}),
                                 a));
    ASSERT_TRUE(a.Pedit);
    // A key count of zero is valid: the record is present and its key list is empty.
    EXPECT_TRUE(a.Pedit->Parms->Keys.empty());
  }
}

// ---- classifiers and matches ----

TEST(StockKinds, FlowerIPv6AndSctpMasks) {
  Flower f;
  f.KeyEthType = 0x86DD;
  f.KeyIPProto = 132;
  f.KeyIPv6Src = ipv6(1);
  f.KeyIPv6SrcMask = Bytes(16, 0xFF);
  f.KeyIPv6Dst = ipv6(2);
  // Eight bytes of ones and eight of zeros: a /64 prefix.
  f.KeyIPv6DstMask = cat({Bytes(8, 0xFF), zeros(8)});
  f.KeySctpSrcMask = 0xFFFF;
  // Together with the key 0x1300 this compares the high byte only, so ports 4864 to 5119 match.
  // Unlike 0xFFFF, the value also shows whether the byte order is right.
  f.KeySctpDstMask = 0xFF00;
  f.KeySctpSrc = 5000;
  f.KeySctpDst = 0x1300;
  checkBothWays<Flower>(
      {{"flower: IPv6 addresses as 16 bytes, SCTP masks in network order", f,
        cat({attr(8, be16(0x86DD)), attr(9, u8(132)), attr(14, ipv6(1)), attr(15, Bytes(16, 0xFF)),
             attr(16, ipv6(2)), attr(17, cat({Bytes(8, 0xFF), zeros(8)})), attr(39, be16(0xFFFF)),
             attr(40, be16(0xFF00)), attr(41, be16(5000)), attr(42, be16(0x1300))})}},
      [](const Flower& r) { return marshalFlower(r); }, unmarshalFlower);
}

TEST(StockKinds, CanIDMatch) {
  EmatchMatch m;
  m.Hdr.Kind = 7;
  // Each rule is an id and a mask of 32 bits. The first compares the 11 bits of a standard id; the
  // second has bit 31, the extended-frame flag, in both words and compares it along with the 29 id
  // bits.
  m.CanIDMatch = CanIDMatch{{CanFilter{0x123, 0x7FF}, CanFilter{0x80000456, 0x9FFFFFFF}}};
  checkBothWays<std::vector<EmatchMatch>>(
      {{"canid: rules of id and mask", {m},
        attr(1, cat({le16(0), le16(7), le16(0), le16(0), le32(0x123), le32(0x7FF), le32(0x80000456),
                     le32(0x9FFFFFFF)}))}},
      [](const std::vector<EmatchMatch>& l) { return marshalEmatchTreeList(l); },
      [](ByteView b, std::vector<EmatchMatch>& l) { return unmarshalEmatchTreeList(b, l); });
  // A canid match without rules is refused when encoding.
  EmatchMatch none;
  none.Hdr.Kind = 7;
  none.CanIDMatch.emplace();
  auto err = marshalEmatchTreeList({none});
  ASSERT_FALSE(err);
  EXPECT_TRUE(errors::Is(err.error(), errors::ErrInvalidArgument));
}

TEST(StockKinds, NByteNeedlePaddedByTheKernel) {
  std::vector<EmatchMatch> list;
  // "abcde" at 2 in layer 1: a 4-byte header, the needle, padding to 4
  ASSERT_FALSE(unmarshalEmatchTreeList(
      attr(1, cat({le16(0), le16(2), le16(0), le16(0), le16(2), le16(0x1005), Bytes{'a', 'b', 'c', 'd', 'e'}})),
      list));
  ASSERT_EQ(list.size(), 1u);
  // 0x1005 packs two fields: the low 12 bits are the needle length 5, the top 4 bits the layer 1.
  // The leading le16(2) is the offset.
  EXPECT_EQ(list[0].NByteMatch, (NByteMatch{2, 1, Bytes{'a', 'b', 'c', 'd', 'e'}}));
  EmatchMatch big;
  big.Hdr.Kind = 2;
  // The layer has four bits on the wire, so 15 is the largest that fits. 16 must be refused, since
  // it would spill out of the field.
  big.NByteMatch = NByteMatch{0, 16, Bytes{1}};
  EXPECT_TRUE(errors::Is(marshalEmatchTreeList({big}).error(), errors::ErrInvalidArgument));
}

TEST(StockKinds, CtLabelsAndIPv6Nat) {
  Ct c;
  c.Labels = Bytes(16, 0x01);
  c.LabelsMask = Bytes(16, 0xFF);
  c.NatIPv6Min = ipv6(1);
  c.NatIPv6Max = ipv6(9);
  both<Ct>("ct: labels and their mask, IPv6 NAT range", c,
           cat({attr(7, Bytes(16, 0x01)), attr(8, Bytes(16, 0xFF)), attr(11, ipv6(1)), attr(12, ipv6(9))}),
           [](const Ct& r) { return marshalCt(r); }, unmarshalCt);
}

TEST(StockKinds, VlanPushEth) {
  VLan v;
  // The two addresses differ only in their last byte, which is enough to show a swap of attributes
  // 7 and 8.
  v.PushEthDst = Bytes{2, 0, 0, 0, 0, 1};
  v.PushEthSrc = Bytes{2, 0, 0, 0, 0, 2};
  both<VLan>("vlan push_eth: destination then source", v,
             cat({attr(7, {2, 0, 0, 0, 0, 1}), attr(8, {2, 0, 0, 0, 0, 2})}),
             [](const VLan& r) { return marshalVlan(r); }, unmarshalVLan);
}

TEST(StockKinds, MetaAndTextMatches) {
  EmatchMatch meta;
  meta.Hdr.Kind = 4;
  // meta(nf_mark eq 5): the left operand nf_mark (int type 1, id 3), the
  // right a value
  meta.MetaMatch.emplace().Hdr = MetaHdr{MetaVal{0x1003, 0, 0}, MetaVal{0x0000, 0, 0}};
  // Only the right operand has bytes to send, as attribute 3. The left value stays unset, so
  // attribute 2 is missing between the 8-byte header and this one.
  meta.MetaMatch->RValue = le32(5);
  EmatchMatch text;
  text.Hdr.Kind = 5;
  // The layers 2 and 3 share one byte, 0x32, with the starting layer in the low half. The pattern
  // length 3 is not a member here; the encoder takes it from the pattern. The algorithm name is
  // filled up to 16 bytes with zeros.
  text.TextMatch = TextMatch{"kmp", 0, 1500, 2, 3, Bytes{'G', 'E', 'T'}};
  Bytes algo = cat({Bytes{'k', 'm', 'p'}, zeros(13)});
  // A match's attribute number is its position in the list, counted from 1, so meta is 1 and text
  // is 2.
  checkBothWays<std::vector<EmatchMatch>>(
      {{"meta: header and a value; text: 24-byte header and the pattern",
        {meta, text},
        cat({attr(1, cat({le16(0), le16(4), le16(0), le16(0),
                          attr(1, cat({le16(0x1003), {0, 0}, le16(0), {0, 0}})), attr(3, le32(5))})),
             attr(2, cat({le16(0), le16(5), le16(0), le16(0), algo, le16(0), le16(1500), le16(3), {0x32, 0},
                          Bytes{'G', 'E', 'T'}}))})}},
      [](const std::vector<EmatchMatch>& l) { return marshalEmatchTreeList(l); },
      [](ByteView b, std::vector<EmatchMatch>& l) { return unmarshalEmatchTreeList(b, l); });
  // The header claims a pattern of 9 bytes and one follows. This is reported as an invalid
  // argument, not as an unexpected end of data.
  std::vector<EmatchMatch> cut;
  EXPECT_TRUE(errors::Is(
      unmarshalEmatchTreeList(attr(1, cat({le16(0), le16(5), le16(0), le16(0), algo, le16(0), le16(0), le16(9),
                                           {0, 0}, Bytes{'a'}})),
                              cut),
      errors::ErrInvalidArgument));
  MetaMatch m;
  EXPECT_EQ(unmarshalMetaMatch(attr(4, {}), m).Message(), "unmarshalMetaMatch()\t4\n\t[]");
}

// Lookups go by the string the kernel sends, so near names must miss: "route" is found and
// "route4" is not, "simple" is found and "defact" is not. "xt" and "ipt" are both registered.
TEST(StockKinds, RegistryUsesTheKernelsKindStrings) {
  for (const char* q : {"fq_pie", "ets", "skbprio", "etf", "gred", "pfifo_head_drop", "multiq"}) {
    EXPECT_NE(findQdiscKind(q), nullptr) << q;
  }
  EXPECT_NE(findFilterKind("route"), nullptr);
  EXPECT_EQ(findFilterKind("route4"), nullptr);
  for (const char* a : {"pedit", "simple", "xt", "ipt"}) {
    EXPECT_NE(findActionKind(a), nullptr) << a;
  }
  EXPECT_EQ(findActionKind("defact"), nullptr);
  ASSERT_NE(findEmatchKind(7), nullptr);
  // Wrapping the literal in std::string makes this compare text, not pointers.
  EXPECT_EQ(findEmatchKind(7)->Name, std::string("canid"));
}

}  // namespace
}  // namespace tc
