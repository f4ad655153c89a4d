/*
 * Turns the kernel's statistics attributes into the records of stats.h, and writes the generic
 * ones back. unmarshalStats2 walks its block itself and flattens two nested records into one
 * struct, while GenStats passes through a table. Kind-specific records are chosen by kind name
 * through findXStatsKind, and a kind it does not find is an error. The FqCodel record starts with
 * a type word that selects one of two layouts.
 */
#include "tc/stats.h"

#include "tc/attribute.h"
#include "tc/kind.h"
#include "tc/registry.h"

namespace tc {

namespace {

enum : uint16_t {
  TCA_STATS_BASIC = 1,
  TCA_STATS_RATE_EST = 2,
  TCA_STATS_QUEUE = 3,
  TCA_STATS_APP = 4,
  TCA_STATS_RATE_EST64 = 5,
  TCA_STATS_PAD = 6,
  TCA_STATS_BASIC_HW = 7,
};

using Row = KindTable<GenStats>;
// Decoding and encoding both use this table, so a row added here takes effect in both directions.
// TCA_STATS_APP has no row.
constexpr Attr<GenStats> kGenStatsTable[] = {
    Row::Field<&GenStats::Basic>(TCA_STATS_BASIC),
    Row::Field<&GenStats::RateEst>(TCA_STATS_RATE_EST),
    Row::Field<&GenStats::Queue>(TCA_STATS_QUEUE),
    Row::Field<&GenStats::RateEst64>(TCA_STATS_RATE_EST64),
    Row::Field<&GenStats::BasicHw>(TCA_STATS_BASIC_HW),
    Row::Pad(TCA_STATS_PAD),
};

}  // namespace

errors::Error unmarshalStats2(Block data, Stats2& s) {
  AttrReader ar(data);
  errors::Collector errs;
  while (ar.Next()) {
    switch (ar.Type()) {
      case TCA_STATS_BASIC: {
        GenBasic b;
        // The error is collected, not returned, so a bad basic record does not keep a later queue
        // record from being read.
        errs.Add(unmarshalStruct(ar.Payload(), b));
        s.Bytes = b.Bytes;
        s.Packets = b.Packets;
        break;
      }
      case TCA_STATS_QUEUE: {
        GenQueue q;
        errs.Add(unmarshalStruct(ar.Payload(), q));
        s.Qlen = q.QueueLen;
        s.Backlog = q.Backlog;
        s.Drops = q.Drops;
        s.Requeues = q.Requeues;
        s.Overlimits = q.Overlimits;
        break;
      }
      default:
        // rate estimators, application statistics, filler: not kept
        break;
    }
  }
  errs.Add(ar.Err());
  return errs.Take();
}

errors::Error unmarshalFqCodelXStats(Block data, FqCodelXStats& x) {
  ByteReader r(data);
  r.get(x.Type);
  if (r.err()) return r.err();
  switch (x.Type) {
    case 0:
      // rest() starts after the 4-byte type word. emplace() runs before the decoding, so Qd is set
      // even when that fails.
      return unmarshalStruct(r.rest(), x.Qd.emplace());
    case 1:
      return unmarshalStruct(r.rest(), x.Cl.emplace());
    default:
      return errors::Wrapf(errors::ErrInvalidArgument, "extractFqCodelXStats(): unsupported type: {}",
                           x.Type);
  }
}

errors::Error extractXStats(Block data, XStats& x, std::string_view kind) {
  if (const XStatsKind* k = findXStatsKind(kind)) return k->Decode(data, x);
  return errors::Errorf("extractXStats(): unsupported kind: {}", kind);
}

errors::Error unmarshalGenStats(Block data, GenStats& g) {
  return decodeTable<GenStats>(kGenStatsTable, "unmarshalGenStats", data, g);
}

errors::Result<Bytes> marshalGenStats(const std::optional<GenStats>& g) {
  return marshalKind<GenStats>("GenStats", kGenStatsTable, g);
}

}  // namespace tc
