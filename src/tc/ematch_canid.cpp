/*
 * Codes a canid match as a bare run of 8-byte rules with no count, so the payload's length alone
 * tells how many there are.
 */
#include "tc/ematch_canid.h"

namespace tc {

namespace {
// the kernel keeps at most this many rules
constexpr size_t kMaxRules = 500;
}  // namespace

errors::Result<Bytes> marshalCanIDMatch(const std::optional<CanIDMatch>& rec) {
  if (!rec) return errors::Wrap(errors::ErrMissingArgument, "marshalCanIDMatch");
  if (rec->Rules.empty() || rec->Rules.size() > kMaxRules)
    return errors::Wrapf(errors::ErrInvalidArgument, "marshalCanIDMatch: {} rules", rec->Rules.size());
  Bytes out;
  ByteWriter w(out);
  for (const auto& r : rec->Rules) w.put(r);
  return out;
}

errors::Error unmarshalCanIDMatch(Block data, CanIDMatch& rec) {
  // A 20-byte payload leaves a remainder of 4 and is refused before rec is touched. An empty
  // payload passes and gives no rules, though the encoder refuses an empty list.
  if (data.size() % wireSize<CanFilter>() != 0) {
    return errors::Wrapf(errors::ErrInvalidArgument, "unmarshalCanIDMatch: {} bytes are not whole rules",
                         data.size());
  }
  rec.Rules.clear();
  for (ByteView rest = data; !rest.empty(); rest = afterRecord<CanFilter>(rest)) {
    CanFilter f;
    if (errors::Error err = unmarshalStruct(rest, f)) return err;
    rec.Rules.push_back(f);
  }
  return {};
}

}  // namespace tc
