/*
 * Encodes SkbEdit for the kernel and decodes what it reports, both by way of one table.
 */
#include "tc/m_skbedit.h"

namespace tc {

namespace {
using Row = KindTable<SkbEdit>;
// Number 6 is the padding the kernel may put before a 64-bit value such as Flags to align it; it
// has no member in the record.
constexpr Attr<SkbEdit> kSkbEditTable[] = {
    Row::Field<&SkbEdit::Parms>(2),        Row::Field<&SkbEdit::Priority>(3),
    Row::Field<&SkbEdit::QueueMapping>(4), Row::Field<&SkbEdit::Mark>(5),
    Row::Field<&SkbEdit::Ptype>(7),        Row::Field<&SkbEdit::Mask>(8),
    Row::Field<&SkbEdit::Flags>(9),        Row::Field<&SkbEdit::QueueMappingMax>(10),
    Row::ReadOnly<&SkbEdit::Tm>(1),        Row::Pad(6),
};
}  // namespace

errors::Result<Bytes> marshalSkbEdit(const Box<SkbEdit>& rec) {
  return detail::marshalActKind<SkbEdit>("SkbEdit", kSkbEditTable, rec);
}

errors::Error unmarshalSkbEdit(ByteView data, SkbEdit& rec) {
  return unmarshalKind<SkbEdit>("UnmarshalSkbEdit", kSkbEditTable, data, rec);
}

}  // namespace tc
