/*
 * Maps an SkbEdit record to and from netlink attributes through one table that both directions
 * share. Writing goes through detail::marshalActKind, as for the other actions, while reading uses
 * the general unmarshalKind and fills the caller's record. A further attribute needs a number, a
 * member and a row here.
 */
#include "tc/m_skbedit.h"

namespace tc {

namespace {
enum : uint16_t {
  TCA_SKBEDIT_TM = 1,
  TCA_SKBEDIT_PARMS = 2,
  TCA_SKBEDIT_PRIORITY = 3,
  TCA_SKBEDIT_QUEUE_MAPPING = 4,
  TCA_SKBEDIT_MARK = 5,
  TCA_SKBEDIT_PAD = 6,
  TCA_SKBEDIT_PTYPE = 7,
  TCA_SKBEDIT_MASK = 8,
  TCA_SKBEDIT_FLAGS = 9,
  TCA_SKBEDIT_QUEUE_MAPPING_MAX = 10,
};

using Row = KindTable<SkbEdit>;
// Each row carries its own number, so rows need not follow the numbering: Tm has number 1 but
// stands near the end, as a row that is only read.
constexpr Attr<SkbEdit> kSkbEditTable[] = {
    Row::Field<&SkbEdit::Parms>(TCA_SKBEDIT_PARMS),
    Row::Field<&SkbEdit::Priority>(TCA_SKBEDIT_PRIORITY),
    Row::Field<&SkbEdit::QueueMapping>(TCA_SKBEDIT_QUEUE_MAPPING),
    Row::Field<&SkbEdit::Mark>(TCA_SKBEDIT_MARK),
    Row::Field<&SkbEdit::Ptype>(TCA_SKBEDIT_PTYPE),
    Row::Field<&SkbEdit::Mask>(TCA_SKBEDIT_MASK),
    Row::Field<&SkbEdit::Flags>(TCA_SKBEDIT_FLAGS),
    Row::Field<&SkbEdit::QueueMappingMax>(TCA_SKBEDIT_QUEUE_MAPPING_MAX),
    Row::ReadOnly<&SkbEdit::Tm>(TCA_SKBEDIT_TM),
    Row::Pad(TCA_SKBEDIT_PAD),
};
}  // namespace

errors::Result<Bytes> marshalSkbEdit(const Box<SkbEdit>& rec) {
  return detail::marshalActKind<SkbEdit>("SkbEdit", kSkbEditTable, rec);
}

errors::Error unmarshalSkbEdit(Block data, SkbEdit& rec) {
  return unmarshalKind<SkbEdit>("UnmarshalSkbEdit", kSkbEditTable, data, rec);
}

}  // namespace tc
