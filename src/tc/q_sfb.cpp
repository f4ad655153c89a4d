/*
 * Encodes and decodes sfb options, a single fixed parameter record carried in one attribute, by
 * way of the shared table codec.
 */
#include "tc/q_sfb.h"

#include "tc/kind.h"

namespace tc {

namespace {
enum : uint16_t {
  TCA_SFB_PARMS = 1,
};

using Row = KindTable<Sfb>;
constexpr Attr<Sfb> kSfbTable[] = {
    Row::Field<&Sfb::Parms>(TCA_SFB_PARMS),
};
}  // namespace

errors::Result<Bytes> marshalSfb(const Box<Sfb>& rec) { return marshalKind<Sfb>("Sfb", kSfbTable, rec); }

errors::Error unmarshalSfb(Block data, Sfb& rec) {
  return unmarshalKind<Sfb>("extractSfbOptions", kSfbTable, data, rec);
}

}  // namespace tc
