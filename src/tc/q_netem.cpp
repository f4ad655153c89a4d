#include "tc/q_netem.h"

#include "tc/kind.h"

namespace tc {

namespace {

errors::Error encodeDelayDist(const Netem& n, uint16_t type, std::vector<tcOption>& out) {
  if (n.DelayDist) out.push_back(detail::toOption(type, *n.DelayDist));
  return {};
}

// A trailing odd byte is not part of the table.
errors::Error decodeDelayDist(AttrReader& ar, Netem& n) {
  ByteReader r(ar.Payload());
  std::vector<int16_t> dist(ar.Payload().size() / 2);
  for (auto& d : dist) r.get(d);
  n.DelayDist = std::move(dist);
  return {};
}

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
errors::Error unmarshalLoss(ByteView data, NetemLoss& l) {
  return decodeTable<NetemLoss>(kLossTable, "unmarshalNetemLoss", data, l);
}

using Row = KindTable<Netem>;
constexpr Attr<Netem> kNetemTable[] = {
    Row::Field<&Netem::Corr>(1),
    Row::Hook(2, encodeDelayDist, decodeDelayDist),
    Row::Field<&Netem::Reorder>(3),
    Row::Field<&Netem::Corrupt>(4),
    Row::Nested<&Netem::Loss, &marshalLoss, &unmarshalLoss>(5),
    Row::Field<&Netem::Rate>(6),
    Row::Field<&Netem::Ecn>(7),
    Row::Field<&Netem::Rate64>(8),
    Row::Pad(9),
    Row::Field<&Netem::Latency64>(10),
    Row::Field<&Netem::Jitter64>(11),
    Row::Field<&Netem::Slot>(12),
    Row::Field<&Netem::PrngSeed>(14),
};

}  // namespace

errors::Result<Bytes> marshalNetem(const Box<Netem>& rec) {
  if (!rec) return errors::Wrap(errors::ErrMissingArgument, "Netem");
  std::vector<tcOption> opts;
  errors::Collector errs;
  errs.Add(encodeTable<Netem>(kNetemTable, *rec, opts));
  errors::Result<Bytes> list = marshalAttributes(opts);
  if (!list) errs.Add(list.error());
  errors::Result<Bytes> qopt = marshalStruct(rec->Qopt);
  if (!qopt) return qopt.error();
  if (errs) return errs.Take();
  Bytes out = std::move(*qopt);
  out.insert(out.end(), list->begin(), list->end());
  return out;
}

errors::Error unmarshalNetem(ByteView data, Netem& rec) {
  if (errors::Error err = unmarshalStruct(data, rec.Qopt)) return err;
  return decodeTable<Netem>(kNetemTable, "unmarshalNetem", afterRecord<NetemQopt>(data), rec);
}

}  // namespace tc
