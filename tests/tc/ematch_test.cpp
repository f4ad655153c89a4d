// Extended-match trees and their match payloads.

#include <gtest/gtest.h>

#include "filter_golden.h"
#include "print.h"
#include "tc/tc.h"

namespace tc {
namespace {

using namespace golden;

// Leaves every payload member absent. The golden cases then fill in the one that fits the kind,
// while the refusal cases pass the bare match on to provoke a missing argument.
EmatchMatch match(uint16_t kind, uint16_t id = 0) {
  EmatchMatch m;
  m.Hdr.Kind = kind;
  m.Hdr.MatchID = id;
  return m;
}

// The eight-byte header in front of each match payload. On the wire the id comes before the kind,
// the reverse of this helper's parameters, and the last two bytes are padding.
Bytes hdr(uint16_t kind, uint16_t id = 0, uint16_t flags = 0) {
  return cat({le16(id), le16(kind), le16(flags), le16(0)});
}

TEST(Ematch, TreeGoldenBothWays) {
  Ematch agent;
  agent.Hdr = EmatchTreeHdr{};
  agent.Matches = std::vector<EmatchMatch>{};

  EmatchMatch cmp = match(1, 7);
  cmp.Hdr.Flags = 4;
  cmp.CmpMatch = CmpMatch{0x0800, 0xFFFF, 12, 2, 1, 1, 0};
  EmatchMatch u32 = match(3);
  u32.U32Match = U32Match{0xFF, 0x11, -4, 0x0F};
  EmatchMatch container = match(0);
  container.ContainerMatch = ContainerMatch{2};
  EmatchMatch ipset = match(8);
  ipset.IPSetMatch = IPSetMatch{5, {IPSetDir::Src, IPSetDir::Dst, IPSetDir::Src}};
  EmatchMatch nbyte = match(2);
  nbyte.NByteMatch = NByteMatch{14, 1, {0xAB, 0xCD, 0xEF}};
  EmatchMatch ipt = match(9);
  ipt.IptMatch = IptMatch{};
  ipt.IptMatch->Hook = 1;
  ipt.IptMatch->MatchName = "policy";
  ipt.IptMatch->Revision = 0;
  ipt.IptMatch->NFProto = 2;
  ipt.IptMatch->MatchData = Bytes{1, 2, 3, 4};

  Ematch full;
  full.Hdr = EmatchTreeHdr{6, 0};
  full.Matches = std::vector<EmatchMatch>{cmp, u32, container, ipset, nbyte, ipt};

  checkBothWays<Ematch>(
      {
          {"empty tree: zero bytes", Ematch{}, {}},
          {"agent tree", agent, cat({attr(1, zeros(4)), attr(0x8002, {})})},
          {"every match kind", full,
           cat({attr(1, cat({le16(6), le16(0)})),
                attr(0x8002,
                     cat({
                         // cmp: the last word holds Align 2, Flags 1, Layer 1, Opnd 0
                         attr(1, cat({hdr(1, 7, 4), le32(0x0800), le32(0xFFFF), le16(12), le16(0x0112)})),
                         attr(2, cat({hdr(3), le32(0xFF), le32(0x11), le32(static_cast<uint32_t>(-4)),
                                      le32(0x0F)})),
                         attr(3, cat({hdr(0), le32(2)})),
                         // ipset: dimension 3, sources at 1 and 3
                         attr(4, cat({hdr(8), le16(5), {3, 0x0A}})),
                         // nbyte: offset, then length 3 with layer 1 in the top 4 bits
                         attr(5, cat({hdr(2), le16(14), le16(0x1003), {0xAB, 0xCD, 0xEF}})),
                         attr(6, cat({hdr(9), attr(1, le32(1)), attr(2, str("policy")), attr(3, {0}),
                                      attr(4, {2}), attr(5, {1, 2, 3, 4})})),
                     }))})},
      },
      [](const Ematch& e) { return marshalEmatch(e); },
      [](ByteView b, Ematch& e) { return unmarshalEmatch(b, e); });
}

TEST(Ematch, EncoderRefusals) {
  EXPECT_EQ(marshalEmatch(std::nullopt).error().Message(), "Ematch: missing argument");

  struct Refusal {
    std::string name;
    EmatchMatch m;
    const errors::Error* sentinel;
    std::string text;
  };
  EmatchMatch containerZero = match(0);
  containerZero.ContainerMatch = ContainerMatch{0};
  EmatchMatch ipsetEmpty = match(8);
  ipsetEmpty.IPSetMatch = IPSetMatch{1, {}};
  EmatchMatch ipsetFour = match(8);
  ipsetFour.IPSetMatch = IPSetMatch{1, {IPSetDir::Src, IPSetDir::Src, IPSetDir::Src, IPSetDir::Dst}};
  std::vector<Refusal> cases = {
      {"vlan is not supported", match(6), nullptr, "marshalEmatchTreeList() kind 6 is not yet implemented"},
      {"absent meta", match(4), &errors::ErrMissingArgument,
       "marshalEmatchTreeList(): marshalMetaMatch: missing argument"},
      {"absent cmp", match(1), &errors::ErrMissingArgument, "marshalEmatchTreeList(): missing argument"},
      {"absent nbyte", match(2), &errors::ErrMissingArgument,
       "marshalEmatchTreeList(): marshalNByteMatch: missing argument"},
      {"absent u32", match(3), &errors::ErrMissingArgument,
       "marshalEmatchTreeList(): marshalU32Match: missing argument"},
      {"absent ipt", match(9), &errors::ErrMissingArgument,
       "marshalEmatchTreeList(): IptMatch: missing argument"},
      {"container to position 0", containerZero, &errors::ErrInvalidArgument,
       "marshalEmatchTreeList(): invalid argument"},
      {"ipset without directions", ipsetEmpty, &errors::ErrInvalidArgument,
       "marshalEmatchTreeList(): invalid argument"},
      {"ipset with four directions", ipsetFour, &errors::ErrInvalidArgument,
       "marshalEmatchTreeList(): invalid argument"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    errors::Result<Bytes> r = marshalEmatchTreeList({c.m});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.text);
    if (c.sentinel != nullptr) {
      EXPECT_TRUE(errors::Is(r.error(), *c.sentinel));
    }
  }
}

TEST(Ematch, DecoderRefusals) {
  struct Bad {
    std::string name;
    Bytes list;
    std::string text;  // empty: only an error is expected
  };
  std::vector<Bad> cases = {
      {"unsupported kind", attr(1, hdr(6)), "unmarshalEmatchTreeList() kind 6 is not yet implemented"},
      {"match shorter than its header", attr(1, {1, 0, 1, 0}), ""},
      {"nbyte without its header", attr(1, cat({hdr(2), le16(0)})),
       "unmarshalNByteMatch: incomplete data: invalid argument"},
      {"nbyte needle cut short", attr(1, cat({hdr(2), le16(0), le16(0x1005), {1, 2, 3, 4}})),
       "unmarshalNByteMatch: invalid needle: invalid argument"},
      {"canid not whole rules", attr(1, cat({hdr(7), le32(0x123), le16(0x7FF)})),
       "unmarshalCanIDMatch: 6 bytes are not whole rules: invalid argument"},
      {"cmp cut short", attr(1, cat({hdr(1), le32(1)})), ""},
      {"u32 cut short", attr(1, cat({hdr(3), le32(1), le32(1)})), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<EmatchMatch> list;
    errors::Error err = unmarshalEmatchTreeList(c.list, list);
    ASSERT_TRUE(err);
    if (!c.text.empty()) {
      EXPECT_EQ(err.Message(), c.text);
    }
  }
  Ematch e;
  EXPECT_EQ(unmarshalEmatch(attr(3, {7}), e).Message(), "UnmarshalEmatch()\t3\n\t[7]");
  IptMatch ipt;
  EXPECT_EQ(unmarshalIptMatch(attr(6, {}), ipt).Message(), "unmarshalIptMatch()\t6\n\t[]");
}

TEST(Ematch, ListNumbersAreIgnoredOnRead) {
  EmatchMatch u32 = match(3);
  u32.U32Match = U32Match{1, 2, 3, 4};
  Bytes payload = cat({hdr(3), le32(1), le32(2), le32(3), le32(4)});
  std::vector<EmatchMatch> list;
  // The numbers 9 and 4 are neither consecutive nor ascending, yet both entries decode in the
  // order they arrive. They compare equal because the number is not kept in the record.
  ASSERT_FALSE(unmarshalEmatchTreeList(cat({attr(9, payload), attr(4, payload)}), list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], u32);
  EXPECT_EQ(list[1], u32);
}

}  // namespace
}  // namespace tc
