/*
 * Converts mqprio options, which join a fixed record to an attribute list. Encoding builds the
 * padded record first and appends the attributes; decoding reads the record, skips its padding and
 * hands the rest to the table. Opt has no row in the table because it travels without an attribute
 * header.
 */
#include "tc/q_mqPrio.h"

#include "tc/kind.h"

namespace tc {

namespace {
using Row = KindTable<MqPrio>;
constexpr Attr<MqPrio> kMqPrioTable[] = {
    Row::Field<&MqPrio::Mode>(1),
    Row::Field<&MqPrio::Shaper>(2),
    Row::Field<&MqPrio::MinRate64>(3),
    Row::Field<&MqPrio::MaxRate64>(4),
};

// Rounds up to a multiple of 4: 82 + 3 = 85, and clearing the low two bits gives 84.
constexpr size_t kPaddedOpt = (wireSize<MqPrioQopt>() + 3) & ~size_t{3};
}  // namespace

errors::Result<Bytes> marshalMqPrio(const Box<MqPrio>& rec) {
  if (!rec || !rec->Opt) return errors::Wrap(errors::ErrMissingArgument, "MqPrio");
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

errors::Error unmarshalMqPrio(ByteView data, MqPrio& rec) {
  // Opt is created before the read, so it stays set even when the read fails.
  if (errors::Error err = unmarshalStruct(data, rec.Opt.emplace())) return err;
  // the kernel pads the record to 84 bytes and starts the attributes there
  if (data.size() < kPaddedOpt) {
    // With 82 bytes, for example, the subspan below would start past the end of data; exactly 84
    // bytes leave an empty attribute list.
    return errors::Wrapf(errors::ErrInvalidArgument,
                         "unmarshalMqPrio(): {} bytes of options end inside the record's {}-byte padding",
                         data.size(), kPaddedOpt);
  }
  return decodeTable<MqPrio>(kMqPrioTable, "unmarshalMqPrio", data.subspan(kPaddedOpt), rec);
}

}  // namespace tc
