// Golden bytes of every action kind, with every member set, both ways.

#include <gtest/gtest.h>

#include "filter_golden.h"
#include "print.h"
#include "tc/tc.h"

namespace tc {
namespace {

using namespace golden;

// Shared 20-byte head of the action records; kinds with more fields append them after it.
Bytes common5(uint32_t index, uint32_t action) {
  return cat({le32(index), le32(0), le32(action), le32(0), le32(0)});
}

// Value-initialised so that the fields a test does not set encode as the zeros common5() expects.
template <class P>
P parms(uint32_t index, uint32_t action) {
  P p{};
  p.Index = index;
  p.Action = action;
  return p;
}

// Runs one case through checkBothWays(). The lambda is needed because the check hands over a plain
// record while the encoder takes a Box, and the call makes that conversion.
template <class R>
void both(const std::string& name, const R& rec, const Bytes& wire,
          errors::Result<Bytes> (*enc)(const Box<R>&), errors::Error (*dec)(Block, R&)) {
  checkBothWays<R>(
      {{name, rec, wire}}, [enc](const R& r) { return enc(r); }, dec);
}

// Attributes go out in the encoder's own order, not by number: 3 comes before 2 here. Reordering
// them in the encoder breaks the byte comparison.
TEST(ActionKinds, Gact) {
  Gact g;
  g.Parms = parms<GactParms>(1, 2);
  g.Prob = GactProb{1, 100, 3};
  both<Gact>("gact: prob then parms", g,
             cat({attr(3, cat({le16(1), le16(100), le32(3)})), attr(2, common5(1, 2))}), marshalGact,
             unmarshalGact);
}

TEST(ActionKinds, Mirred) {
  Mirred m;
  m.Parms = parms<MirredParam>(0, 4);
  m.Parms->Eaction = 1;
  m.Parms->IfIndex = 9;
  m.BlockID = 3;
  both<Mirred>("mirred", m, cat({attr(2, cat({common5(0, 4), le32(1), le32(9)})), attr(4, le32(3))}),
               marshalMirred, unmarshalMirred);
}

TEST(ActionKinds, ActBpf) {
  ActBpf b;
  b.Parms = parms<ActBpfParms>(0, 0);
  b.OpsLen = 1;
  b.Ops = Bytes{6, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  b.FD = 4;
  b.Name = "prog";
  b.Tag = Bytes{1, 2, 3, 4, 5, 6, 7, 8};
  b.ID = 12;
  both<ActBpf>(
      "bpf: name, tag, fd, id, ops, ops len, parms", b,
      cat({attr(6, str("prog")), attr(8, {1, 2, 3, 4, 5, 6, 7, 8}), attr(5, le32(4)), attr(9, le32(12)),
           attr(4, {6, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}), attr(3, le16(1)), attr(2, common5(0, 0))}),
      marshalActBpf, unmarshalActBpf);
}

// Connmark's fields end at byte 22, 20 shared plus a 16-bit zone. The two zero bytes belong to the
// payload itself, so the attribute length is 28, not 26; padding added by attr() alone would not
// be counted.
TEST(ActionKinds, ConnmarkAndIfePadTo24) {
  Connmark c;
  c.Parms = parms<ConnmarkParam>(1, 3);
  c.Parms->Zone = 7;
  both<Connmark>("connmark", c, attr(1, cat({common5(1, 3), le16(7), zeros(2)})), marshalConnmark,
                 unmarshalConnmark);

  // The source address, number 4, goes out before the destination, number 3. The 16-bit flags are
  // followed by two counted padding bytes, as the zone is in connmark.
  Ife i;
  i.Parms = parms<IfeParms>(0, 3);
  i.Parms->Flags = 1;
  i.DMac = Bytes{2, 0, 0, 0, 0, 1};
  i.SMac = Bytes{2, 0, 0, 0, 0, 2};
  i.Type = 0xED3E;
  both<Ife>("ife: parms, smac, dmac, type", i,
            cat({attr(1, cat({common5(0, 3), le16(1), zeros(2)})), attr(4, {2, 0, 0, 0, 0, 2}),
                 attr(3, {2, 0, 0, 0, 0, 1}), attr(5, le16(0xED3E))}),
            marshalIfe, unmarshalIfe);
}

TEST(ActionKinds, CsumNatSample) {
  Csum c;
  c.Parms = parms<CsumParms>(0, 3);
  c.Parms->UpdateFlags = 0x1F;
  both<Csum>("csum", c, attr(1, cat({common5(0, 3), le32(0x1F)})), marshalCsum, unmarshalCsum);

  Nat n;
  n.Parms = parms<NatParms>(0, 3);
  n.Parms->OldAddr = 1;
  n.Parms->NewAddr = 2;
  n.Parms->Mask = 0xFFFFFFFF;
  n.Parms->Flags = 1;
  both<Nat>("nat", n, attr(1, cat({common5(0, 3), le32(1), le32(2), le32(0xFFFFFFFF), le32(1)})), marshalNat,
            unmarshalNat);

  Sample s;
  s.Parms = parms<SampleParms>(0, 3);
  s.Rate = 100;
  s.TruncSize = 64;
  s.SampleGroup = 5;
  both<Sample>("sample", s,
               cat({attr(2, common5(0, 3)), attr(3, le32(100)), attr(4, le32(64)), attr(5, le32(5))}),
               marshalSample, unmarshalSample);
}

// Ports are the only numbers here in network order: 1024 is sent as 04 00, whereas the zone 2 is
// sent as 02 00. The addresses are copied as four raw bytes, and the helper's family and protocol
// take one byte each.
TEST(ActionKinds, Ct) {
  Ct c;
  c.Parms = parms<CtParms>(0, 3);
  c.Action = 1;
  c.Zone = 2;
  c.Mark = 3;
  c.MarkMask = 0xFF;
  c.NatIPv4Min = Bytes{192, 0, 2, 1};
  c.NatIPv4Max = Bytes{192, 0, 2, 9};
  c.NatPortMin = 1024;
  c.NatPortMax = 2048;
  c.HelperName = "ftp";
  c.HelperFamily = 2;
  c.HelperProto = 6;
  both<Ct>("ct", c,
           cat({attr(1, common5(0, 3)), attr(3, le16(1)), attr(4, le16(2)), attr(5, le32(3)),
                attr(6, le32(0xFF)), attr(9, {192, 0, 2, 1}), attr(10, {192, 0, 2, 9}), attr(13, be16(1024)),
                attr(14, be16(2048)), attr(16, str("ftp")), attr(17, {2}), attr(18, {6})}),
           marshalCt, unmarshalCt);
}

TEST(ActionKinds, CtNatAddressRules) {
  Ct mapped;
  // An IPv4 address in the 16-byte mapped form, ten zeros and two 0xFF before it, is cut to its
  // last four bytes.
  mapped.NatIPv4Min = Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 10, 0, 0, 1};
  EXPECT_EQ(*marshalCt(mapped), attr(9, {10, 0, 0, 1}));

  // an IPv6 address is refused, a 0 address stands in and the rest is checked
  Ct v6;
  // Sixteen bytes of 0x20 lack the mapped prefix, and three bytes fit no address size. Both
  // members are checked before the encoder gives up, so the text holds one line for each.
  v6.NatIPv4Min = Bytes(16, 0x20);
  v6.NatIPv4Max = Bytes{1, 2, 3};
  auto err = marshalCt(v6);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().Message(), "invalid argument\ninvalid argument");

  Ct one;
  one.NatIPv4Max = Bytes{1, 2, 3};
  EXPECT_TRUE(errors::Is(marshalCt(one).error(), errors::ErrInvalidArgument));
}

TEST(ActionKinds, CtInfoSendsStatistics) {
  CtInfo c;
  c.Act = parms<CtInfoAct>(0, 3);
  c.Zone = 1;
  c.ParmsDscpMask = 0xFC000000;
  c.ParmsDscpStateMask = 1;
  c.ParmsCpMarkMask = 2;
  c.StatsDscpSet = 10;
  c.StatsDscpError = 11;
  c.StatsCpMarkSet = 12;
  both<CtInfo>("ctinfo", c,
               cat({attr(3, common5(0, 3)), attr(4, le16(1)), attr(5, le32(0xFC000000)), attr(6, le32(1)),
                    attr(7, le32(2)), attr(8, le64(10)), attr(9, le64(11)), attr(10, le64(12))}),
               marshalCtInfo, unmarshalCtInfo);
}

// The string is sent with its terminating zero: "hello" is 6 bytes, length 10, padded to 12.
TEST(ActionKinds, DefactGateIpt) {
  Defact d;
  d.Parms = parms<DefactParms>(0, 1);
  d.Data = "hello";
  both<Defact>("defact", d, cat({attr(2, common5(0, 1)), attr(3, str("hello"))}), marshalDefact,
               unmarshalDefact);

  Gate g;
  g.Parms = parms<GateParms>(0, 3);
  // A negative priority travels as its 32-bit two's complement, 0xFFFFFFFF.
  g.Priority = -1;
  g.BaseTime = 1;
  g.CycleTime = 2;
  g.CycleTimeExt = 3;
  g.Flags = 4;
  g.ClockID = 11;
  both<Gate>("gate", g,
             cat({attr(2, common5(0, 3)), attr(4, le32(0xFFFFFFFF)), attr(6, le64(1)), attr(7, le64(2)),
                  attr(8, le64(3)), attr(9, le32(4)), attr(10, le32(11))}),
             marshalGate, unmarshalGate);

  Ipt i;
  i.Table = "mangle";
  i.Hook = 2;
  i.Index = 3;
  i.Cnt = IptCnt{1, 1};
  both<Ipt>(
      "ipt", i,
      cat({attr(1, str("mangle")), attr(2, le32(2)), attr(3, le32(3)), attr(4, cat({le32(1), le32(1)}))}),
      marshalIpt, unmarshalIpt);
}

TEST(ActionKinds, MplsSkbEditVlan) {
  MPLS m;
  m.Parms = parms<MPLSParam>(0, 3);
  m.Parms->MAction = MPLSAction{2};
  // Sent in network order as 08 00, while the label after it is little-endian.
  m.Proto = 0x0800;
  m.Label = 100;
  m.TC = 1;
  m.TTL = 64;
  m.BOS = 1;
  both<MPLS>("mpls", m,
             cat({attr(2, cat({common5(0, 3), le32(2)})), attr(4, be16(0x0800)), attr(5, le32(100)),
                  attr(6, {1}), attr(7, {64}), attr(8, {1})}),
             marshalMPLS, unmarshalMPLS);

  SkbEdit e;
  e.Parms = parms<SkbEditParms>(0, 3);
  e.Priority = 0x10001;
  e.QueueMapping = 2;
  e.Mark = 5;
  // Zero is sent because the member is set: presence, not value, decides whether attribute 7 is
  // written.
  e.Ptype = 0;
  e.Mask = 0xFF;
  e.Flags = 1;
  e.QueueMappingMax = 4;
  both<SkbEdit>("skbedit", e,
                cat({attr(2, common5(0, 3)), attr(3, le32(0x10001)), attr(4, le16(2)), attr(5, le32(5)),
                     attr(7, le16(0)), attr(8, le32(0xFF)), attr(9, le64(1)), attr(10, le16(4))}),
                marshalSkbEdit, unmarshalSkbEdit);

  VLan v;
  v.Parms = parms<VLanParms>(0, 3);
  v.Parms->VLanAction = 2;
  v.PushID = 100;
  // Written little-endian as 81 00, so the member holds the protocol already in network byte
  // order, unlike the MPLS Proto above, which the encoder swaps.
  v.PushProtocol = 0x0081;
  v.PushPriority = 5;
  Bytes vw = cat(
      {attr(2, cat({common5(0, 3), le32(2)})), attr(3, le16(100)), attr(4, le16(0x0081)), attr(6, le32(5))});
  both<VLan>("vlan", v, vw, marshalVlan, unmarshalVLan);
  // the kernel reports the priority in one byte
  VLan fromKernel;
  // The encoder writes four bytes, so the decoder has to accept both widths for number 6.
  ASSERT_FALSE(unmarshalVLan(attr(6, {5}), fromKernel));
  EXPECT_EQ(fromKernel.PushPriority, 5u);
}

TEST(ActionKinds, SkbModParmsAre32BytesWithFlagsAt24) {
  SkbMod s;
  s.Parms = parms<SkbModParms>(0, 3);
  s.Parms->Flags = 0x5;
  s.DMac = Bytes{2, 0, 0, 0, 0, 1};
  s.SMac = Bytes{2, 0, 0, 0, 0, 2};
  s.EType = 0x0800;
  // The 64-bit flags start on a multiple of 8, so 4 zero bytes fill the gap after the 20 shared
  // ones: 20 + 4 + 8 = 32.
  Bytes p = cat({common5(0, 3), zeros(4), le64(5)});
  ASSERT_EQ(p.size(), 32u);
  both<SkbMod>(
      "skbmod", s,
      cat({attr(2, p), attr(3, {2, 0, 0, 0, 0, 1}), attr(4, {2, 0, 0, 0, 0, 2}), attr(5, le16(0x0800))}),
      marshalSkbMod, unmarshalSkbMod);
}

// The address length picks the number: a 4-byte source goes under 3 and a 16-byte one under 5. The
// key ID and port are in network order, so port 4789 is sent as 12 B5. KeyNoFrag has no payload;
// the attribute's presence means true.
TEST(ActionKinds, TunnelKeyAddresses) {
  TunnelKey v4;
  v4.Parms = parms<TunnelParms>(0, 3);
  v4.Parms->TunnelKeyAction = 1;
  v4.KeyEncSrc = Bytes{192, 0, 2, 1};
  v4.KeyEncDst = Bytes{192, 0, 2, 2};
  v4.KeyEncKeyID = 42;
  v4.KeyEncDstPort = 4789;
  v4.KeyNoCSUM = 1;
  v4.KeyEncTOS = 2;
  v4.KeyEncTTL = 64;
  v4.KeyNoFrag = true;
  both<TunnelKey>("tunnel_key IPv4", v4,
                  cat({attr(2, cat({common5(0, 3), le32(1)})), attr(3, {192, 0, 2, 1}),
                       attr(4, {192, 0, 2, 2}), attr(7, be32(42)), attr(9, be16(4789)), attr(10, {1}),
                       attr(12, {2}), attr(13, {64}), attr(14, {})}),
                  marshalTunnelKey, unmarshalTunnelKey);

  Bytes src6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  TunnelKey v6;
  v6.KeyEncSrc = src6;
  both<TunnelKey>("tunnel_key IPv6 source", v6, attr(5, src6), marshalTunnelKey, unmarshalTunnelKey);

  TunnelKey mapped;
  mapped.KeyEncDst = Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 10, 0, 0, 1};
  EXPECT_EQ(*marshalTunnelKey(mapped), attr(4, {10, 0, 0, 1}));

  // the IPv6 numbers take either family; anything else is refused
  TunnelKey bad;
  // The 3-byte address is refused but decoding goes on, so the later attribute 10 still takes
  // effect and the error is returned at the end.
  errors::Error err = unmarshalTunnelKey(cat({attr(6, {1, 2, 3}), attr(10, {1})}), bad);
  EXPECT_TRUE(errors::Is(err, errors::ErrInvalidArgument));
  EXPECT_EQ(bad.KeyEncDst, Bytes{});
  EXPECT_EQ(bad.KeyNoCSUM, 1);
  TunnelKey four;
  ASSERT_FALSE(unmarshalTunnelKey(attr(5, {10, 0, 0, 1}), four));
  EXPECT_EQ(four.KeyEncSrc, (Bytes{10, 0, 0, 1}));
}

TEST(ActionKinds, Police) {
  Police p;
  p.Tbf = Policy{};
  // Burst is the fourth of the five leading 32-bit words, at offset 12. The two 12-byte runs of
  // zeros below are the rate specs inside the record: 20 + 24 + 12 = 56.
  p.Tbf->Burst = 1000;
  p.Rate = RateSpec{};
  p.Rate->Rate = 125000;
  // Set but left at its default values, it is still sent as 12 zero bytes.
  p.PeakRate = RateSpec{};
  p.AvRate = 1;
  p.Result = 2;
  Bytes tbf =
      cat({le32(0), le32(0), le32(0), le32(1000), le32(0), zeros(12), zeros(12), le32(0), le32(0), le32(0)});
  ASSERT_EQ(tbf.size(), 56u);
  both<Police>("police: rate, peak rate, tbf, avrate, result", p,
               cat({attr(2, cat({zeros(8), le32(125000)})), attr(3, zeros(12)), attr(1, tbf),
                    attr(4, le32(1)), attr(5, le32(2))}),
               marshalPolice, unmarshalPolice);
}

TEST(ActionKinds, PoliceRefusesSixtyFourBitRates) {
  Police r;
  r.Rate64 = 1;
  // With both Rate64 and Tm set, the error names only the rate, so that check settles the result
  // first.
  r.Tm = Tcft{};
  auto e1 = marshalPolice(r);
  EXPECT_EQ(e1.error().Message(), "police: rate64: functionality not yet implemented");
  EXPECT_TRUE(errors::Is(e1.error(), errors::ErrNotImplemented));
  Police p;
  p.PeakRate64 = 1;
  EXPECT_EQ(marshalPolice(p).error().Message(), "police: peakrate64: functionality not yet implemented");
  Police fromKernel;
  // Decoding accepts what the encoder refuses. 1 << 33 does not fit in 32 bits, so a narrowed read
  // would give 0 and fail.
  ASSERT_FALSE(
      unmarshalPolice(cat({attr(8, le64(1ULL << 33)), attr(9, le64(5)), attr(7, zeros(4))}), fromKernel));
  EXPECT_EQ(fromKernel.Rate64, 1ULL << 33);
  EXPECT_EQ(fromKernel.PeakRate64, 5u);
}

// The gact and skbmod records are one byte short and fail. Connmark passes at 22 bytes, because
// its two padding bytes may be missing, but 21 cuts into the zone. The last case gives 2 bytes
// where a 32-bit number is due.
TEST(ActionKinds, TruncatedRecords) {
  Gact g;
  EXPECT_TRUE(unmarshalGact(attr(2, zeros(19)), g));
  EXPECT_TRUE(g.Parms);  // set anyway
  SkbMod s;
  EXPECT_TRUE(unmarshalSkbMod(attr(2, zeros(31)), s));
  Connmark c;
  EXPECT_FALSE(unmarshalConnmark(attr(1, zeros(22)), c));
  EXPECT_TRUE(unmarshalConnmark(attr(1, zeros(21)), c));
  Mirred m;
  EXPECT_TRUE(unmarshalMirred(attr(4, le16(1)), m));
}

}  // namespace
}  // namespace tc
