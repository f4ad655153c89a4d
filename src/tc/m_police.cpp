/*
 * Converts Police with one table, but checks the read-only members itself when sending, so that
 * the 64-bit rates get errors of their own.
 */
#include "tc/m_police.h"

namespace tc {

namespace {
using Row = KindTable<Police>;
constexpr Attr<Police> kPoliceTable[] = {
    Row::Field<&Police::Rate>(2),      Row::Field<&Police::PeakRate>(3),      Row::Field<&Police::Tbf>(1),
    Row::Field<&Police::AvRate>(4),    Row::Field<&Police::Result>(5),        Row::ReadOnly<&Police::Tm>(6),
    Row::ReadOnly<&Police::Rate64>(8), Row::ReadOnly<&Police::PeakRate64>(9), Row::Pad(7),
};
}  // namespace

errors::Result<Bytes> marshalPolice(const Box<Police>& rec) {
  // Must come before the first *rec, since the box can be empty.
  if (!rec) return errors::Wrap(errors::ErrMissingArgument, "Police");
  std::vector<tcOption> opts;
  // Held back rather than returned at once, because the checks below take precedence: with both
  // Rate64 and Tm set, the caller gets ErrNotImplemented for rate64.
  errors::Error writeErr = encodeTable<Police>(kPoliceTable, *rec, opts);
  // 64-bit rates would need the kernel's rate tables to be left out; the
  // codec sends only 32-bit rates.
  if (rec->Rate64) return errors::Wrap(errors::ErrNotImplemented, "police: rate64");
  if (rec->PeakRate64) return errors::Wrap(errors::ErrNotImplemented, "police: peakrate64");
  if (rec->Tm) return errors::ErrArgumentCannotBeAltered;
  if (writeErr) return writeErr;
  return marshalAttributes(opts);
}

errors::Error unmarshalPolice(ByteView data, Police& rec) {
  return unmarshalKind<Police>("UnmarshalPolice", kPoliceTable, data, rec);
}

}  // namespace tc
