/*
 * Feeds hand-built byte buffers to the statistics decoders and checks which member of the result
 * they fill, how they treat payloads of the wrong length, and the exact text of their errors.
 * extractXStats picks its decoder by the kind string and writes into the caller's XStats, which
 * some tests reuse between calls. The GenStats test goes the other way first: it encodes a struct,
 * decodes the bytes and compares.
 */
#include "tc/stats.h"

#include <gtest/gtest.h>

#include "print.h"
#include "tc/attribute.h"

namespace tc {
namespace {

TEST(XStats, FixedRecordsNeedTheirSize) {
  XStats x;
  EXPECT_FALSE(extractXStats(Bytes(20, 1), x, "htb"));
  ASSERT_TRUE(x.Htb);
  EXPECT_EQ(x.Htb->CTokens, 0x01010101u);
  XStats y;
  // Sixteen bytes are four short of the 20 accepted above. The member is set despite the error, so
  // a caller must test the error and not the presence of Htb.
  EXPECT_TRUE(errors::Is(extractXStats(Bytes(16, 0), y, "htb"), ErrUnexpectedEndOfData));
  EXPECT_TRUE(y.Htb.has_value());
  struct Case {
    const char* kind;
    size_t size;
  } cases[] = {{"sfb", 36},   {"sfq", 4},  {"red", 16}, {"choke", 20}, {"cbq", 16},
               {"codel", 36}, {"hhf", 16}, {"pie", 36}, {"hfsc", 24},  {"ptb", 240}};
  for (auto c : cases) {
    XStats ok, bad;
    EXPECT_FALSE(extractXStats(Bytes(c.size, 0), ok, c.kind)) << c.kind;
    EXPECT_TRUE(extractXStats(Bytes(c.size - 1, 0), bad, c.kind)) << c.kind;
  }
}

TEST(XStats, FqShortPayloadIsZeroFilled) {
  // These 88 bytes stop before HorizonDrops, which must then read as zero instead of causing an
  // error.
  Bytes p(88, 0);
  p[80] = 7;  // CEMark
  XStats x;
  ASSERT_FALSE(extractXStats(p, x, "fq"));
  ASSERT_TRUE(x.Fq);
  EXPECT_EQ(x.Fq->CEMark, 7u);
  EXPECT_EQ(x.Fq->HorizonDrops, 0u);
  Bytes longer(200, 0xFF);
  ASSERT_FALSE(extractXStats(longer, x, "fq"));
  EXPECT_EQ(x.Fq->Reserved, 0xFFFFFFFFu);
}

TEST(XStats, FqCodelTypeTag) {
  Bytes cl(28, 0);
  // The first four bytes are a tag that selects the layout: 1 fills Cl, 0 fills Qd.
  cl[0] = 1;
  cl[4] = 0xFE;  // Deficit
  XStats x;
  ASSERT_FALSE(extractXStats(cl, x, "fq_codel"));
  ASSERT_TRUE(x.FqCodel);
  EXPECT_TRUE(x.FqCodel->Cl.has_value());
  EXPECT_FALSE(x.FqCodel->Qd.has_value());
  EXPECT_EQ(x.FqCodel->Cl->Deficit, 0xFE);

  Bytes qd(40, 0);
  ASSERT_FALSE(extractXStats(qd, x, "fq_codel"));
  EXPECT_TRUE(x.FqCodel->Qd.has_value());

  cl[0] = 2;
  errors::Error err = extractXStats(cl, x, "fq_codel");
  EXPECT_TRUE(errors::Is(err, errors::ErrInvalidArgument));
  EXPECT_EQ(err.Message(), "extractFqCodelXStats(): unsupported type: 2: invalid argument");
  EXPECT_TRUE(extractXStats(Bytes{1, 0}, x, "fq_codel"));  // no room for the tag
}

TEST(XStats, UnknownKind) {
  XStats x;
  EXPECT_EQ(extractXStats(Bytes{1}, x, "pfifo_fast").Message(),
            "extractXStats(): unsupported kind: pfifo_fast");
}

TEST(GenStats, BothWays) {
  GenStats g;
  g.Queue = GenQueue{1, 2, 3, 4, 5};
  auto b = marshalGenStats(g);
  ASSERT_TRUE(b);
  ASSERT_EQ(b->size(), 24u);
  // Length 24 is 4 bytes of attribute header plus five 32-bit counters; the type, 3, follows at
  // offset 2.
  EXPECT_EQ((*b)[0], 24);
  EXPECT_EQ((*b)[2], 3);

  g.Basic = GenBasic{1000, 10};
  g.RateEst = GenRateEst{1, 2};
  g.RateEst64 = GenRateEst64{3, 4};
  g.BasicHw = GenBasic{5, 6};
  b = marshalGenStats(g);
  GenStats out;
  ASSERT_FALSE(unmarshalGenStats(*b, out));
  EXPECT_EQ(out, g);

  EXPECT_EQ(marshalGenStats(std::nullopt).error().Message(), "GenStats: missing argument");
  // Type 8 is refused with its number and raw bytes in the message, while type 6 below is passed
  // over without an error.
  auto pkt64 = marshalAttributes({tcOption::Uint64(8, 1)});
  EXPECT_EQ(unmarshalGenStats(*pkt64, out).Message(), "unmarshalGenStats()\t8\n\t[1 0 0 0 0 0 0 0]");
  auto pad = marshalAttributes({tcOption::ByteSeq(6, {0, 0, 0, 0})});
  EXPECT_FALSE(unmarshalGenStats(*pad, out));
}

}  // namespace
}  // namespace tc
