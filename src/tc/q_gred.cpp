/*
 * Maps a Gred record to netlink attributes and back, using two tables. The outer one covers the
 * discipline's options; its VQs row passes each list element to the inner pair of functions, which
 * apply the second table to one virtual queue. Counters are read from the kernel and not written.
 */
#include "tc/q_gred.h"

#include "tc/kind.h"

namespace tc {

namespace {

enum : uint16_t {
  TCA_GRED_PARMS = 1,
  TCA_GRED_STAB = 2,
  TCA_GRED_DPS = 3,
  TCA_GRED_MAX_P = 4,
  TCA_GRED_LIMIT = 5,
  TCA_GRED_VQ_LIST = 6,
};

// The type given to each element when the list is encoded.
enum : uint16_t {
  TCA_GRED_VQ_ENTRY = 1,
};

// A third numbering, valid only inside one entry. The same number changes meaning with depth: 1 is
// TCA_GRED_PARMS at the top, an entry inside the list, and padding here.
enum : uint16_t {
  TCA_GRED_VQ_PAD = 1,
  TCA_GRED_VQ_DP = 2,
  TCA_GRED_VQ_STAT_BYTES = 3,
  TCA_GRED_VQ_STAT_PACKETS = 4,
  TCA_GRED_VQ_STAT_BACKLOG = 5,
  TCA_GRED_VQ_STAT_PROB_DROP = 6,
  TCA_GRED_VQ_STAT_PROB_MARK = 7,
  TCA_GRED_VQ_STAT_FORCED_DROP = 8,
  TCA_GRED_VQ_STAT_FORCED_MARK = 9,
  TCA_GRED_VQ_STAT_PDROP = 10,
  TCA_GRED_VQ_STAT_OTHER = 11,
  TCA_GRED_VQ_FLAGS = 12,
};

using VqRow = KindTable<GredVq>;
// Only DP and Flags can be set by the sender. The counters are ReadOnly rows, so a record read
// from the kernel can be encoded again without sending its statistics back. The Pad row covers the
// filler the kernel may put before the 64-bit StatBytes.
constexpr Attr<GredVq> kGredVqTable[] = {
    VqRow::Field<&GredVq::DP>(TCA_GRED_VQ_DP),
    VqRow::Field<&GredVq::Flags>(TCA_GRED_VQ_FLAGS),
    VqRow::ReadOnly<&GredVq::StatBytes>(TCA_GRED_VQ_STAT_BYTES),
    VqRow::ReadOnly<&GredVq::StatPackets>(TCA_GRED_VQ_STAT_PACKETS),
    VqRow::ReadOnly<&GredVq::StatBacklog>(TCA_GRED_VQ_STAT_BACKLOG),
    VqRow::ReadOnly<&GredVq::StatProbDrop>(TCA_GRED_VQ_STAT_PROB_DROP),
    VqRow::ReadOnly<&GredVq::StatProbMark>(TCA_GRED_VQ_STAT_PROB_MARK),
    VqRow::ReadOnly<&GredVq::StatForcedDrop>(TCA_GRED_VQ_STAT_FORCED_DROP),
    VqRow::ReadOnly<&GredVq::StatForcedMark>(TCA_GRED_VQ_STAT_FORCED_MARK),
    VqRow::ReadOnly<&GredVq::StatPdrop>(TCA_GRED_VQ_STAT_PDROP),
    VqRow::ReadOnly<&GredVq::StatOther>(TCA_GRED_VQ_STAT_OTHER),
    VqRow::Pad(TCA_GRED_VQ_PAD),
};

errors::Result<Bytes> marshalGredVq(const GredVq& vq) { return marshalTable<GredVq>(kGredVqTable, vq); }

errors::Error unmarshalGredVq(Block data, GredVq& vq) {
  return decodeTable<GredVq>(kGredVqTable, "unmarshalGredVq", data, vq);
}

using Row = KindTable<Gred>;
constexpr Attr<Gred> kGredTable[] = {
    Row::Field<&Gred::DPs>(TCA_GRED_DPS),
    Row::Field<&Gred::Parms>(TCA_GRED_PARMS),
    Row::Field<&Gred::Stab>(TCA_GRED_STAB),
    Row::Field<&Gred::MaxP>(TCA_GRED_MAX_P),
    Row::Field<&Gred::Limit>(TCA_GRED_LIMIT),
    Row::Nested<&Gred::VQs, &marshalNestedList<GredVq, TCA_GRED_VQ_ENTRY, &marshalGredVq>,
                &unmarshalNestedList<GredVq, &unmarshalGredVq>>(TCA_GRED_VQ_LIST),
};

}  // namespace

errors::Result<Bytes> marshalGred(const Box<Gred>& rec) { return marshalKind<Gred>("Gred", kGredTable, rec); }

errors::Error unmarshalGred(Block data, Gred& rec) {
  return unmarshalKind<Gred>("unmarshalGred", kGredTable, data, rec);
}

}  // namespace tc
