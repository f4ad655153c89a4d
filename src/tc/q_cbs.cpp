#include "tc/q_cbs.h"

#include "tc/kind.h"

namespace tc {

namespace {
enum : uint16_t {
  TCA_CBS_PARMS = 1,
};

using Row = KindTable<Cbs>;
constexpr Attr<Cbs> kCbsTable[] = {
    Row::Field<&Cbs::Parms>(TCA_CBS_PARMS),
};
}  // namespace

errors::Result<Bytes> marshalCbs(const Box<Cbs>& rec) {
  if (!rec) return errors::Wrap(errors::ErrMissingArgument, "Cbs");
  // the parameters are required; their absence is the writer's own error, not wrapped again
  if (!rec->Parms) return errors::Wrap(errors::ErrMissingArgument, "CbsOpt");
  return marshalKind<Cbs>("Cbs", kCbsTable, rec);
}

errors::Error unmarshalCbs(Block data, Cbs& rec) {
  return unmarshalKind<Cbs>("unmarshalCbs", kCbsTable, data, rec);
}

}  // namespace tc
