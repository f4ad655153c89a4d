// Reading objects the codec does not know whole: what no decoder reads is
// kept raw, a known part that does not read fails only its own object, and
// neither stops a dump.

#include <gtest/gtest.h>

#include "print.h"
#include "tc/tc.h"

namespace tc {
namespace {

// A marshalling failure is recorded as a test failure and yields an empty block, so the caller
// goes on and the test reports it with the rest.
Bytes block(const std::vector<tcOption>& opts) {
  auto b = marshalAttributes(opts);
  EXPECT_TRUE(b) << b.error().Message();
  return b ? *b : Bytes{};
}

// The parts are joined in order with no padding between them, so a part that must end on an
// attribute boundary has to arrive already padded.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A reply message's payload: the header, then the attribute block.
Bytes message(const std::vector<tcOption>& attrs) {
  // Interface 4, handle 0x10000 and parent 0xFFFFFFFF; the dump test below prints them as "1:0
  // parent root dev 4".
  Msg h{0, 4, 0x10000, 0xFFFFFFFF, 0};
  return cat({writeRecord(h), block(attrs)});
}

// An action list of one action of the given kind and options.
Bytes actionList(const std::string& kind, const Bytes& options) {
  // The outer attribute's type 1 is the action's place in the list. Inside it, 1 is the kind, 3
  // the index (7) and 0x8002 the options: the top bit is netlink's nested flag, so a raw part from
  // here is expected under type 2, not 0x8002.
  return block({tcOption::ByteSeq(1, block({tcOption::String(1, kind), tcOption::ByteSeq(0x8002, options),
                                            tcOption::Uint32(3, 7)}))});
}

// An ematch tree of one match of the given kind.
Bytes ematchTree(uint16_t kind, const Bytes& data) {
  // The match's data follows its header directly, without an attribute header of its own. That is
  // why the unknown ematch case expects the four opaque bytes alone as payload, and type 1, the
  // match's place in the list.
  EmatchHdr hdr{1, kind, 0, 0};
  return block({tcOption::ByteSeq(1, writeRecord(EmatchTreeHdr{1, 0})),
                tcOption::ByteSeq(0x8002, block({tcOption::ByteSeq(1, cat({writeRecord(hdr), data}))}))});
}

// One reply and what decoding it must leave behind: the exact list of raw parts and a check on a
// neighbouring part that reads normally.
struct RawCase {
  const char* name;
  uint16_t msgType;
  std::vector<tcOption> attrs;
  // Compared as a whole with what the decoder kept, so an extra, missing or reordered part fails
  // the case.
  std::vector<RawAttr> raw;
  // a part that must still be read beside the raw one
  bool (*alsoRead)(const Object&);
};

// Each case goes through both readings: the tolerant one has to keep the unknown part and read its
// neighbours, the strict one has to return an error for the same bytes.
TEST(Tolerant, WhatNoDecoderReadsIsKeptRawAndTheRestRead) {
  const Bytes opaque = {0xde, 0xad, 0xbe, 0xef};
  // A raw part names the decoder that met it, the unknown kind, the attribute type and the
  // payloads. The kind is empty when the kind was known and just one of its attributes was not, as
  // for htb's attribute 99; an ematch kind is a number and is kept as text, "200".
  std::vector<RawCase> cases = {
      {"unknown qdisc kind",
       RTM_GETQDISC,
       {tcOption::String(TCA_KIND, "fq_next"), tcOption::ByteSeq(TCA_OPTIONS, opaque)},
       {{"extractTCAOptions", "fq_next", TCA_OPTIONS, {opaque}}},
       [](const Object& o) { return o.Kind == "fq_next"; }},
      {"unknown classifier kind",
       RTM_GETTFILTER,
       {tcOption::String(TCA_KIND, "route6"), tcOption::ByteSeq(TCA_OPTIONS, opaque)},
       {{"extractTCAOptions", "route6", TCA_OPTIONS, {opaque}}},
       [](const Object& o) { return o.Kind == "route6"; }},
      {"attribute the kind's decoder does not handle, before one it does",
       RTM_GETQDISC,
       {tcOption::String(TCA_KIND, "htb"),
        tcOption::ByteSeq(TCA_OPTIONS, block({tcOption::ByteSeq(99, opaque), tcOption::Uint32(5, 1000)}))},
       {{"unmarshalHtb", "", 99, {opaque}}},
       [](const Object& o) { return o.Htb && o.Htb->DirectQlen == 1000u; }},
      {"top-level attribute the codec does not know",
       RTM_GETQDISC,
       {tcOption::String(TCA_KIND, "tbf"), tcOption::ByteSeq(TCA_RATE, opaque), tcOption::Uint32(TCA_CHAIN, 3)},
       {{"extractTcmsgAttributes", "", TCA_RATE, {opaque}}},
       [](const Object& o) { return o.Chain == 3u; }},
      {"class statistics of a kind without a statistics decoder",
       RTM_GETTCLASS,
       {tcOption::String(TCA_KIND, "fq_next"), tcOption::ByteSeq(TCA_XSTATS, opaque)},
       {{"extractXStats", "fq_next", TCA_XSTATS, {opaque}}},
       [](const Object& o) { return !o.XStats; }},
      {"unknown action inside a classifier",
       RTM_GETTFILTER,
       {tcOption::String(TCA_KIND, "u32"),
        tcOption::ByteSeq(TCA_OPTIONS, block({tcOption::Uint32(1, 0x10001),
                                              tcOption::ByteSeq(7, actionList("pedit2", opaque))}))},
       {{"extractActOptions", "pedit2", 2, {opaque}}},
       [](const Object& o) {
         // The action's index 7 stands after its unreadable options in the block, so reading it
         // shows that the action's decoder went on past them.
         return o.U32 && o.U32->ClassID == 0x10001u && o.U32->Actions && o.U32->Actions->size() == 1 &&
                (*o.U32->Actions)[0].Kind == "pedit2" && (*o.U32->Actions)[0].Index == 7u;
       }},
      {"attribute an action does not handle",
       RTM_GETTFILTER,
       {tcOption::String(TCA_KIND, "u32"),
        tcOption::ByteSeq(TCA_OPTIONS,
                          block({tcOption::ByteSeq(7, block({tcOption::ByteSeq(
                                                         1, block({tcOption::String(1, "gact"),
                                                                   tcOption::ByteSeq(42, opaque),
                                                                   tcOption::Uint32(3, 9)}))}))}))},
       {{"unmarshalAction", "", 42, {opaque}}},
       [](const Object& o) { return o.U32 && o.U32->Actions && (*o.U32->Actions)[0].Index == 9u; }},
      {"unknown ematch",
       RTM_GETTFILTER,
       {tcOption::String(TCA_KIND, "basic"),
        tcOption::ByteSeq(TCA_OPTIONS,
                          block({tcOption::ByteSeq(2, ematchTree(200, opaque)), tcOption::Uint32(1, 0x10002)}))},
       {{"unmarshalEmatchTreeList", "200", 1, {opaque}}},
       [](const Object& o) {
         return o.Basic && o.Basic->ClassID == 0x10002u && o.Basic->Ematch && o.Basic->Ematch->Matches &&
                o.Basic->Ematch->Matches->size() == 1 && (*o.Basic->Ematch->Matches)[0].Hdr.Kind == 200;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Object obj;
    // The outcome lies entirely in the object: decodeObject's result is not a status to test, so
    // callers look at Incomplete, Raw and DecodeError.
    decodeObject(c.msgType, message(c.attrs), obj);
    EXPECT_TRUE(obj.Incomplete());
    // Keeping a part raw makes the object incomplete without being a decode error; DecodeError
    // stays reserved for known parts that do not read.
    EXPECT_EQ(obj.DecodeError, "");
    // Must stop the test here, since the next check dereferences Raw.
    ASSERT_TRUE(obj.Raw);
    EXPECT_EQ(*obj.Raw, c.raw);
    EXPECT_TRUE(c.alsoRead(obj)) << Dump(obj, c.msgType);
    EXPECT_TRUE(CheckComplete(obj));

    // the strict reading refuses the same reply
    Object strict;
    Bytes m = message(c.attrs);
    // The strict decoder takes the attribute block alone, so the 20 bytes of the message header
    // are skipped first.
    EXPECT_TRUE(extractTcmsgAttributes(c.msgType, ByteView(m).subspan(20), strict)) << Dump(strict, c.msgType);
  }
}

// Here the attribute is known but its bytes are wrong, so nothing can be kept raw in its place:
// the object gets a DecodeError, while what was read before the failure stays.
TEST(Tolerant, AKnownPartOfTheWrongLengthFailsItsObjectOnly) {
  struct Case {
    const char* name;
    std::vector<tcOption> attrs;
  };
  // In the last row the bytes 9, 0, 5, 0 form an attribute header, low byte first, claiming a
  // length of 9 for type 5 although only the 4 header bytes are present.
  std::vector<Case> cases = {
      {"top-level number", {tcOption::String(TCA_KIND, "tbf"), tcOption::Uint16(TCA_CHAIN, 1)}},
      {"kind option", {tcOption::String(TCA_KIND, "htb"), tcOption::ByteSeq(TCA_OPTIONS, block({tcOption::Uint16(5, 1)}))}},
      {"statistics record", {tcOption::String(TCA_KIND, "htb"), tcOption::ByteSeq(TCA_STATS, {1, 2})}},
      {"malformed block", {tcOption::String(TCA_KIND, "htb"), tcOption::ByteSeq(TCA_OPTIONS, {9, 0, 5, 0})}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Object obj;
    decodeObject(RTM_GETQDISC, message(c.attrs), obj);
    // The interface comes from the fixed header, which is read even though an attribute after it
    // fails.
    EXPECT_EQ(obj.IfIndex, 4u);
    // The kind is the first attribute in each row, ahead of the broken one, so it must have been
    // kept.
    EXPECT_EQ(obj.Kind, c.attrs[0].Type == TCA_KIND ? std::get<std::string>(c.attrs[0].Data) : "");
    EXPECT_TRUE(obj.Incomplete());
    EXPECT_NE(obj.DecodeError, "");
    // CheckComplete passes the stored decode error on unchanged, so the caller sees the reason the
    // decoder gave.
    EXPECT_EQ(CheckComplete(obj).Message(), obj.DecodeError);
  }
}

// The counterpart of the cases above: with each attribute known and of the right width, Raw is not
// even created, and CheckComplete returns no error.
TEST(Tolerant, AWholeObjectIsComplete) {
  Object obj;
  decodeObject(RTM_GETQDISC,
               message({tcOption::String(TCA_KIND, "htb"),
                        tcOption::ByteSeq(TCA_OPTIONS, block({tcOption::Uint32(5, 1000)}))}),
               obj);
  EXPECT_FALSE(obj.Incomplete());
  EXPECT_FALSE(obj.Raw);
  EXPECT_FALSE(CheckComplete(obj));
}

// Raw parts are reported one per line. With an empty kind the line gives the attribute number,
// otherwise it gives the kind and leaves the number out.
TEST(Tolerant, CheckCompleteNamesEveryRawPart) {
  Attribute a;
  a.Raw.emplace();
  a.Raw->push_back({"unmarshalRed", "", 4, {{1}}});
  a.Raw->push_back({"extractActOptions", "pedit2", 2, {{2}}});
  EXPECT_EQ(CheckComplete(a).Message(),
            "unmarshalRed(): attribute 4 not read\nextractActOptions(): kind pedit2 not known");
}

TEST(Tolerant, DumpsShowTheRawPartsInHex) {
  Object obj;
  decodeObject(RTM_GETQDISC,
               message({tcOption::String(TCA_KIND, "fq_next"), tcOption::ByteSeq(TCA_OPTIONS, {0x0a, 0xff, 0})}),
               obj);
  // The payload is written as two hex digits a byte without separators, so 0x0a keeps its leading
  // zero and the final zero byte is not dropped.
  EXPECT_EQ(Dump(obj),
            "qdisc fq_next 1:0 parent root dev 4 Raw:[{Decoder:\"extractTCAOptions\" UnknownKind:\"fq_next\" "
            "Type:2 Payload:\"0aff00\"}]");
  // JSON gives the handles as plain decimal numbers: 65536 is 0x10000 and 4294967295 is the root
  // parent 0xFFFFFFFF.
  EXPECT_EQ(DumpJSON(obj),
            "{\"Family\":0,\"IfIndex\":4,\"Handle\":65536,\"Parent\":4294967295,\"Info\":0,\"Kind\":\"fq_next\","
            "\"Raw\":[{\"Decoder\":\"extractTCAOptions\",\"UnknownKind\":\"fq_next\",\"Type\":2,"
            "\"Payload\":\"0aff00\"}]}");

  Object broken;
  decodeObject(RTM_GETQDISC, message({tcOption::String(TCA_KIND, "tbf"), tcOption::Uint16(TCA_CHAIN, 1)}),
               broken);
  // The decode error must appear in the JSON too, or a reader of the dump would take the missing
  // chain for one that was not set.
  EXPECT_NE(DumpJSON(broken).find("\"DecodeError\":\"attribute 11: payload of 2 bytes where 4 are expected\""),
            std::string::npos)
      << DumpJSON(broken);
}

// A decoder run on its own (a kind's tests, the strict reading) still
// refuses what it does not know; only a block carrying a list keeps it.
TEST(Tolerant, RawPartsAreKeptOnlyWithASink) {
  Bytes opts = block({tcOption::ByteSeq(99, {1})});
  Htb outside;
  // Without a sink the error carries the decoder, the attribute type and the payload bytes, here
  // 99 and [1].
  EXPECT_EQ(unmarshalHtb(opts, outside).Message(), "unmarshalHtb()\t99\n\t[1]");
  RawAttrs sink;
  Htb inside;
  // Block pairs the same bytes with a list to collect into; the unknown attribute now goes to that
  // list and decoding succeeds.
  EXPECT_FALSE(unmarshalHtb(Block(opts, &sink), inside));
  // The list is created when there is something to put in it, so a set sink by itself means that a
  // part was not read.
  ASSERT_TRUE(sink);
  EXPECT_EQ(sink->size(), 1u);
  Htb after;
  // The sink belongs to the Block it was passed with, not to the bytes: a later plain reading of
  // them refuses again.
  EXPECT_TRUE(unmarshalHtb(opts, after));
}

}  // namespace
}  // namespace tc
