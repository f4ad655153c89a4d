/*
 * Maps a MqPrio record to and from a fixed record followed by attributes. Encoding builds the two
 * parts separately and joins them; decoding reads the record first, then gives the rest to the
 * table. Traffic-class entries have their own small table, reached through the Repeated row.
 */
#include "tc/q_mqprio.h"

#include "tc/kind.h"

namespace tc {

namespace {

enum : uint16_t {
  TCA_MQPRIO_MODE = 1,
  TCA_MQPRIO_SHAPER = 2,
  TCA_MQPRIO_MIN_RATE64 = 3,
  TCA_MQPRIO_MAX_RATE64 = 4,
  TCA_MQPRIO_TC_ENTRY = 5,
};

// Numbers inside one TCA_MQPRIO_TC_ENTRY, separate from those above.
enum : uint16_t {
  TCA_MQPRIO_TC_ENTRY_INDEX = 1,
  TCA_MQPRIO_TC_ENTRY_FP = 2,
};

using TcRow = KindTable<MqPrioTcEntry>;
constexpr Attr<MqPrioTcEntry> kTcEntryTable[] = {
    TcRow::Field<&MqPrioTcEntry::Index>(TCA_MQPRIO_TC_ENTRY_INDEX),
    TcRow::Field<&MqPrioTcEntry::Fp>(TCA_MQPRIO_TC_ENTRY_FP),
};

errors::Result<Bytes> marshalTcEntry(const MqPrioTcEntry& e) {
  return marshalTable<MqPrioTcEntry>(kTcEntryTable, e);
}
errors::Error unmarshalTcEntry(Block data, MqPrioTcEntry& e) {
  return decodeTable<MqPrioTcEntry>(kTcEntryTable, "unmarshalMqPrioTcEntry", data, e);
}

using Row = KindTable<MqPrio>;
// the rates are nests of one rate per traffic class, each under the nest's
// own number; the traffic-class entries are attributes of the same number
constexpr Attr<MqPrio> kMqPrioTable[] = {
    Row::Field<&MqPrio::Mode>(TCA_MQPRIO_MODE),
    Row::Field<&MqPrio::Shaper>(TCA_MQPRIO_SHAPER),
    Row::Nested<&MqPrio::MinRate64, &marshalList<uint64_t, TCA_MQPRIO_MIN_RATE64>, &unmarshalList<uint64_t>>(
        TCA_MQPRIO_MIN_RATE64),
    Row::Nested<&MqPrio::MaxRate64, &marshalList<uint64_t, TCA_MQPRIO_MAX_RATE64>, &unmarshalList<uint64_t>>(
        TCA_MQPRIO_MAX_RATE64),
    Row::Repeated<&MqPrio::TcEntries, &marshalTcEntry, &unmarshalTcEntry>(TCA_MQPRIO_TC_ENTRY),
};

// Rounds up to a multiple of four: 82 + 3 is 85, and clearing the low two bits gives 84.
constexpr size_t kPaddedOpt = (wireSize<MqPrioQopt>() + 3) & ~size_t{3};
}  // namespace

errors::Result<Bytes> marshalMqPrio(const Box<MqPrio>& rec) {
  // Opt is checked as well as the box, since the attributes have no place to start without the
  // record.
  if (!rec || !rec->Opt) return errors::Wrap(errors::ErrMissingArgument, "MqPrio");
  // The aligned form adds the padding, so the list appended below starts on a four-byte boundary.
  errors::Result<Bytes> opt = marshalAndAlignStruct(*rec->Opt);
  if (!opt) return opt.error();
  std::vector<tcOption> opts;
  if (errors::Error err = encodeTable<MqPrio>(kMqPrioTable, *rec, opts))
    return errors::Wrap(std::move(err), "MqPrio");
  errors::Result<Bytes> list = marshalAttributes(opts);
  if (!list) return errors::Wrap(list.error(), "MqPrio");
  Bytes out = std::move(*opt);
  out.insert(out.end(), list->begin(), list->end());
  return out;
}

errors::Error unmarshalMqPrio(Block data, MqPrio& rec) {
  // emplace sets Opt before anything is read, so it stays engaged even when decoding fails.
  if (errors::Error err = unmarshalStruct(data, rec.Opt.emplace())) return err;
  // the kernel pads the record to 84 bytes and starts the attributes there
  if (data.size() < kPaddedOpt) {
    // Without this check, 82 or 83 bytes would hold the record and still make subspan below start
    // past the end.
    return errors::Wrapf(errors::ErrInvalidArgument,
                         "unmarshalMqPrio(): {} bytes of options end inside the record's {}-byte padding",
                         data.size(), kPaddedOpt);
  }
  // Exactly 84 bytes leave an empty attribute list.
  return decodeTable<MqPrio>(kMqPrioTable, "unmarshalMqPrio", data.subspan(kPaddedOpt), rec);
}

}  // namespace tc
