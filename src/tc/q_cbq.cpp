/*
 * Converts cbq options to and from netlink attributes through one table used in both directions.
 */
#include "tc/q_cbq.h"

#include "tc/kind.h"

namespace tc {

namespace {
enum : uint16_t {
  TCA_CBQ_LSSOPT = 1,
  TCA_CBQ_WRROPT = 2,
  TCA_CBQ_FOPT = 3,
  TCA_CBQ_OVL_STRATEGY = 4,
  TCA_CBQ_RATE = 5,
  TCA_CBQ_RTAB = 6,
  TCA_CBQ_POLICE = 7,
};

using Row = KindTable<Cbq>;
// Rate and RTab are filled when reading but left out when writing. A record read from the kernel
// and marshalled again therefore loses them, and what is decoded from that result need not equal
// the first record.
constexpr Attr<Cbq> kCbqTable[] = {
    Row::Field<&Cbq::LssOpt>(TCA_CBQ_LSSOPT), Row::Field<&Cbq::WrrOpt>(TCA_CBQ_WRROPT),
    Row::Field<&Cbq::FOpt>(TCA_CBQ_FOPT),     Row::Field<&Cbq::OVLStrategy>(TCA_CBQ_OVL_STRATEGY),
    Row::ReadOnly<&Cbq::Rate>(TCA_CBQ_RATE),  Row::ReadOnly<&Cbq::RTab>(TCA_CBQ_RTAB),
    Row::Field<&Cbq::Police>(TCA_CBQ_POLICE),
};
}  // namespace

errors::Result<Bytes> marshalCbq(const Box<Cbq>& rec) { return marshalKind<Cbq>("Cbq", kCbqTable, rec); }

errors::Error unmarshalCbq(Block data, Cbq& rec) {
  return unmarshalKind<Cbq>("unmarshalCbq", kCbqTable, data, rec);
}

}  // namespace tc
