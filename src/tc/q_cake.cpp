/*
 * Converts cake options to and from netlink attributes. One table drives both directions, so a row
 * added or changed there affects reading and writing alike. Settings are carried as bare numbers;
 * what a mode number means, or whether settings fit together, is not checked in the functions
 * here.
 */
#include "tc/q_cake.h"

#include "tc/kind.h"

namespace tc {

namespace {
// These values are part of the kernel's interface, so an entry must not be renumbered or reused.
enum : uint16_t {
  TCA_CAKE_PAD = 1,
  TCA_CAKE_BASE_RATE64 = 2,
  TCA_CAKE_DIFFSERV_MODE = 3,
  TCA_CAKE_ATM = 4,
  TCA_CAKE_FLOW_MODE = 5,
  TCA_CAKE_OVERHEAD = 6,
  TCA_CAKE_RTT = 7,
  TCA_CAKE_TARGET = 8,
  TCA_CAKE_AUTORATE = 9,
  TCA_CAKE_MEMORY = 10,
  TCA_CAKE_NAT = 11,
  TCA_CAKE_RAW = 12,
  TCA_CAKE_WASH = 13,
  TCA_CAKE_MPU = 14,
  TCA_CAKE_INGRESS = 15,
  TCA_CAKE_ACK_FILTER = 16,
  TCA_CAKE_SPLIT_GSO = 17,
  TCA_CAKE_FWMARK = 18,
};

using Row = KindTable<Cake>;
// BaseRate is the one 64-bit value, the kind that netlink may precede with a padding attribute for
// alignment. The padding row gives that number a place in the table without tying it to a member.
constexpr Attr<Cake> kCakeTable[] = {
    Row::Pad(TCA_CAKE_PAD),
    Row::Field<&Cake::BaseRate>(TCA_CAKE_BASE_RATE64),
    Row::Field<&Cake::DiffServMode>(TCA_CAKE_DIFFSERV_MODE),
    Row::Field<&Cake::Atm>(TCA_CAKE_ATM),
    Row::Field<&Cake::FlowMode>(TCA_CAKE_FLOW_MODE),
    Row::Field<&Cake::Overhead>(TCA_CAKE_OVERHEAD),
    Row::Field<&Cake::Rtt>(TCA_CAKE_RTT),
    Row::Field<&Cake::Target>(TCA_CAKE_TARGET),
    Row::Field<&Cake::Autorate>(TCA_CAKE_AUTORATE),
    Row::Field<&Cake::Memory>(TCA_CAKE_MEMORY),
    Row::Field<&Cake::Nat>(TCA_CAKE_NAT),
    Row::Field<&Cake::Raw>(TCA_CAKE_RAW),
    Row::Field<&Cake::Wash>(TCA_CAKE_WASH),
    Row::Field<&Cake::Mpu>(TCA_CAKE_MPU),
    Row::Field<&Cake::Ingress>(TCA_CAKE_INGRESS),
    Row::Field<&Cake::AckFilter>(TCA_CAKE_ACK_FILTER),
    Row::Field<&Cake::SplitGso>(TCA_CAKE_SPLIT_GSO),
    Row::Field<&Cake::FwMark>(TCA_CAKE_FWMARK),
};
}  // namespace

errors::Result<Bytes> marshalCake(const Box<Cake>& rec) { return marshalKind<Cake>("Cake", kCakeTable, rec); }

errors::Error unmarshalCake(Block data, Cake& rec) {
  return unmarshalKind<Cake>("unmarshalCake", kCakeTable, data, rec);
}

}  // namespace tc
