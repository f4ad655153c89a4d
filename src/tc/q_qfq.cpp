/*
 * Reads the weight and maximum packet length of a qfq class through read-only rows; there is no
 * encoder, since neither is sent.
 */
#include "tc/q_qfq.h"

#include "tc/kind.h"

namespace tc {

namespace {
enum : uint16_t {
  TCA_QFQ_WEIGHT = 1,
  TCA_QFQ_LMAX = 2,
};

using Row = KindTable<Qfq>;
constexpr Attr<Qfq> kQfqTable[] = {
    Row::ReadOnly<&Qfq::Weight>(TCA_QFQ_WEIGHT),
    Row::ReadOnly<&Qfq::Lmax>(TCA_QFQ_LMAX),
};
}  // namespace

errors::Error unmarshalQfq(Block data, Qfq& rec) {
  return unmarshalKind<Qfq>("UnmarshalQfq", kQfqTable, data, rec);
}

}  // namespace tc
