/*
 * Maps a Netem record to and from a fixed record followed directly by attributes. One table drives
 * both directions; the loss model is a nest with its own table, and the delay distribution uses a
 * pair of hooks. Decoding fills Qopt first, then passes the bytes after it to the table.
 */
#include "tc/q_netem.h"

#include "tc/kind.h"

namespace tc {

namespace {

// An unset distribution adds no attribute and still counts as success.
errors::Error encodeDelayDist(const Netem& n, uint16_t type, std::vector<tcOption>& out) {
  if (n.DelayDist) out.push_back(detail::toOption(type, *n.DelayDist));
  return {};
}

// A trailing odd byte is not part of the table.
errors::Error decodeDelayDist(AttrReader& ar, Netem& n) {
  ByteReader r(ar.Payload());
  // The division rounds down, so 7 bytes give 3 entries and the loop reads 6. An empty payload
  // leaves DelayDist set to an empty vector, not unset.
  std::vector<int16_t> dist(ar.Payload().size() / 2);
  for (auto& d : dist) r.get(d);
  n.DelayDist = std::move(dist);
  return {};
}

// Numbers inside the TCA_NETEM_LOSS nest, one per loss model.
enum : uint16_t {
  NETEM_LOSS_GI = 1,
  NETEM_LOSS_GE = 2,
};

using LossRow = KindTable<NetemLoss>;
constexpr Attr<NetemLoss> kLossTable[] = {
    LossRow::Field<&NetemLoss::GI>(NETEM_LOSS_GI),
    LossRow::Field<&NetemLoss::GE>(NETEM_LOSS_GE),
};

errors::Result<Bytes> marshalLoss(const NetemLoss& l) { return marshalTable<NetemLoss>(kLossTable, l); }
errors::Error unmarshalLoss(Block data, NetemLoss& l) {
  return decodeTable<NetemLoss>(kLossTable, "unmarshalNetemLoss", data, l);
}

enum : uint16_t {
  TCA_NETEM_CORR = 1,
  TCA_NETEM_DELAY_DIST = 2,
  TCA_NETEM_REORDER = 3,
  TCA_NETEM_CORRUPT = 4,
  TCA_NETEM_LOSS = 5,
  TCA_NETEM_RATE = 6,
  TCA_NETEM_ECN = 7,
  TCA_NETEM_RATE64 = 8,
  TCA_NETEM_PAD = 9,
  TCA_NETEM_LATENCY64 = 10,
  TCA_NETEM_JITTER64 = 11,
  TCA_NETEM_SLOT = 12,
  // The explicit value matters: 13 is skipped, and counting on from the line above would send the
  // seed under the wrong type.
  TCA_NETEM_PRNG_SEED = 14,
};

using Row = KindTable<Netem>;
constexpr Attr<Netem> kNetemTable[] = {
    Row::Field<&Netem::Corr>(TCA_NETEM_CORR),
    Row::Hook(TCA_NETEM_DELAY_DIST, encodeDelayDist, decodeDelayDist),
    Row::Field<&Netem::Reorder>(TCA_NETEM_REORDER),
    Row::Field<&Netem::Corrupt>(TCA_NETEM_CORRUPT),
    Row::Nested<&Netem::Loss, &marshalLoss, &unmarshalLoss>(TCA_NETEM_LOSS),
    Row::Field<&Netem::Rate>(TCA_NETEM_RATE),
    Row::Field<&Netem::Ecn>(TCA_NETEM_ECN),
    Row::Field<&Netem::Rate64>(TCA_NETEM_RATE64),
    Row::Pad(TCA_NETEM_PAD),
    Row::Field<&Netem::Latency64>(TCA_NETEM_LATENCY64),
    Row::Field<&Netem::Jitter64>(TCA_NETEM_JITTER64),
    Row::Field<&Netem::Slot>(TCA_NETEM_SLOT),
    Row::Field<&Netem::PrngSeed>(TCA_NETEM_PRNG_SEED),
};

}  // namespace

errors::Result<Bytes> marshalNetem(const Box<Netem>& rec) {
  if (!rec) return errors::Wrap(errors::ErrMissingArgument, "Netem");
  std::vector<tcOption> opts;
  errors::Collector errs;
  // Failures of the table and of the list are collected, so both can be reported together.
  errs.Add(encodeTable<Netem>(kNetemTable, *rec, opts));
  errors::Result<Bytes> list = marshalAttributes(opts);
  if (!list) errs.Add(list.error());
  errors::Result<Bytes> qopt = marshalStruct(rec->Qopt);
  // A failure in the fixed record returns at once and takes precedence over the collected errors.
  if (!qopt) return qopt.error();
  // Must stay ahead of the use of list below: if marshalAttributes failed, its error is in errs
  // and list holds no bytes.
  if (errs) return errs.Take();
  Bytes out = std::move(*qopt);
  out.insert(out.end(), list->begin(), list->end());
  return out;
}

errors::Error unmarshalNetem(Block data, Netem& rec) {
  if (errors::Error err = unmarshalStruct(data, rec.Qopt)) return err;
  return decodeTable<Netem>(kNetemTable, "unmarshalNetem", afterRecord<NetemQopt>(data), rec);
}

}  // namespace tc
