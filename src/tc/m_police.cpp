/*
 * Encodes and decodes a policer's attributes from one table. Decoding takes the shared
 * unmarshalKind path, but marshalPolice runs encodeTable itself so that it can answer certain
 * members with their own errors before marshalAttributes builds the bytes.
 */
#include "tc/m_police.h"

namespace tc {

namespace {

enum : uint16_t {
  TCA_POLICE_TBF = 1,
  TCA_POLICE_RATE = 2,
  TCA_POLICE_PEAKRATE = 3,
  TCA_POLICE_AVRATE = 4,
  TCA_POLICE_RESULT = 5,
  TCA_POLICE_TM = 6,
  TCA_POLICE_PAD = 7,
  TCA_POLICE_RATE64 = 8,
  TCA_POLICE_PEAKRATE64 = 9,
  TCA_POLICE_PKTRATE64 = 10,
  TCA_POLICE_PKTBURST64 = 11,
};

using Row = KindTable<Police>;
// PktRate64 and PktBurst64 can be sent, while the 64-bit byte rates have read-only rows.
constexpr Attr<Police> kPoliceTable[] = {
    Row::Field<&Police::Rate>(TCA_POLICE_RATE),
    Row::Field<&Police::PeakRate>(TCA_POLICE_PEAKRATE),
    Row::Field<&Police::Tbf>(TCA_POLICE_TBF),
    Row::Field<&Police::AvRate>(TCA_POLICE_AVRATE),
    Row::Field<&Police::Result>(TCA_POLICE_RESULT),
    Row::Field<&Police::PktRate64>(TCA_POLICE_PKTRATE64),
    Row::Field<&Police::PktBurst64>(TCA_POLICE_PKTBURST64),
    Row::ReadOnly<&Police::Tm>(TCA_POLICE_TM),
    Row::ReadOnly<&Police::Rate64>(TCA_POLICE_RATE64),
    Row::ReadOnly<&Police::PeakRate64>(TCA_POLICE_PEAKRATE64),
    Row::Pad(TCA_POLICE_PAD),
};
}  // namespace

errors::Result<Bytes> marshalPolice(const Box<Police>& rec) {
  if (!rec) return errors::Wrap(errors::ErrMissingArgument, "Police");
  std::vector<tcOption> opts;
  // The error is held back so that the checks below decide first: a record with both Rate64 and Tm
  // set gives the rate64 error, whatever encodeTable answered.
  errors::Error writeErr = encodeTable<Police>(kPoliceTable, *rec, opts);
  // 64-bit rates would need the kernel's rate tables to be left out; the
  // codec sends only 32-bit rates.
  if (rec->Rate64) return errors::Wrap(errors::ErrNotImplemented, "police: rate64");
  if (rec->PeakRate64) return errors::Wrap(errors::ErrNotImplemented, "police: peakrate64");
  // Tm alone is refused without a wrapped message, and still ahead of any error from encodeTable.
  if (rec->Tm) return errors::ErrArgumentCannotBeAltered;
  if (writeErr) return writeErr;
  return marshalAttributes(opts);
}

errors::Error unmarshalPolice(Block data, Police& rec) {
  return unmarshalKind<Police>("UnmarshalPolice", kPoliceTable, data, rec);
}

}  // namespace tc
