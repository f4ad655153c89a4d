/*
 * Maps the Cake record's members to attribute types 2 to 18 and uses that one table in both
 * directions, for encoding and decoding.
 */
#include "tc/q_cake.h"

#include "tc/kind.h"

namespace tc {

namespace {
using Row = KindTable<Cake>;
// Type 1 is padding with no member behind it. A row names just a member and a number, so the
// payload's width follows the member's type: 8 bytes for BaseRate, 4 for the others.
constexpr Attr<Cake> kCakeTable[] = {
    Row::Pad(1),
    Row::Field<&Cake::BaseRate>(2),
    Row::Field<&Cake::DiffServMode>(3),
    Row::Field<&Cake::Atm>(4),
    Row::Field<&Cake::FlowMode>(5),
    Row::Field<&Cake::Overhead>(6),
    Row::Field<&Cake::Rtt>(7),
    Row::Field<&Cake::Target>(8),
    Row::Field<&Cake::Autorate>(9),
    Row::Field<&Cake::Memory>(10),
    Row::Field<&Cake::Nat>(11),
    Row::Field<&Cake::Raw>(12),
    Row::Field<&Cake::Wash>(13),
    Row::Field<&Cake::Mpu>(14),
    Row::Field<&Cake::Ingress>(15),
    Row::Field<&Cake::AckFilter>(16),
    Row::Field<&Cake::SplitGso>(17),
    Row::Field<&Cake::FwMark>(18),
};
}  // namespace

errors::Result<Bytes> marshalCake(const Box<Cake>& rec) { return marshalKind<Cake>("Cake", kCakeTable, rec); }

errors::Error unmarshalCake(ByteView data, Cake& rec) {
  return unmarshalKind<Cake>("unmarshalCake", kCakeTable, data, rec);
}

}  // namespace tc
