/*
 * Encodes and decodes the gate action, whose schedule is a list of nested entries. Gate's own
 * members go through kGateTable; its Entries row uses marshalNestedList, which runs marshalEntry
 * on a GateEntry and puts the result under TCA_GATE_ONE_ENTRY. Decoding goes the other way through
 * unmarshalNestedList and unmarshalEntry. marshalGate and unmarshalGate are the way in from
 * outside.
 */
#include "tc/m_gate.h"

namespace tc {

namespace {

enum : uint16_t {
  TCA_GATE_TM = 1,
  TCA_GATE_PARMS = 2,
  TCA_GATE_PAD = 3,
  TCA_GATE_PRIORITY = 4,
  TCA_GATE_ENTRY_LIST = 5,
  TCA_GATE_BASE_TIME = 6,
  TCA_GATE_CYCLE_TIME = 7,
  TCA_GATE_CYCLE_TIME_EXT = 8,
  TCA_GATE_FLAGS = 9,
  TCA_GATE_CLOCKID = 10,
};

// The id that wraps one schedule entry inside TCA_GATE_ENTRY_LIST. Netlink ids are scoped to their
// nesting level, so this 1 does not clash with TCA_GATE_TM or TCA_GATE_ENTRY_INDEX.
enum : uint16_t {
  TCA_GATE_ONE_ENTRY = 1,
};

enum : uint16_t {
  TCA_GATE_ENTRY_INDEX = 1,
  TCA_GATE_ENTRY_GATE = 2,
  TCA_GATE_ENTRY_INTERVAL = 3,
  TCA_GATE_ENTRY_IPV = 4,
  TCA_GATE_ENTRY_MAX_OCTETS = 5,
};

using EntryRow = KindTable<GateEntry>;
constexpr Attr<GateEntry> kEntryTable[] = {
    EntryRow::Field<&GateEntry::Index>(TCA_GATE_ENTRY_INDEX),
    EntryRow::Field<&GateEntry::Gate>(TCA_GATE_ENTRY_GATE),
    EntryRow::Field<&GateEntry::Interval>(TCA_GATE_ENTRY_INTERVAL),
    EntryRow::Field<&GateEntry::Ipv>(TCA_GATE_ENTRY_IPV),
    EntryRow::Field<&GateEntry::MaxOctets>(TCA_GATE_ENTRY_MAX_OCTETS),
};

// Gives the inside of one entry; the wrapping attribute comes from marshalNestedList, so two
// entries give two TCA_GATE_ONE_ENTRY attributes in the list.
errors::Result<Bytes> marshalEntry(const GateEntry& e) { return marshalTable<GateEntry>(kEntryTable, e); }
errors::Error unmarshalEntry(Block data, GateEntry& e) {
  return decodeTable<GateEntry>(kEntryTable, "UnmarshalGateEntry", data, e);
}

using Row = KindTable<Gate>;
// the kernel parses the options strictly: the list and its entries carry
// the nested flag
constexpr Attr<Gate> kGateTable[] = {
    Row::Field<&Gate::Parms>(TCA_GATE_PARMS),
    Row::Field<&Gate::Priority>(TCA_GATE_PRIORITY),
    Row::Nested<&Gate::Entries, &marshalNestedList<GateEntry, TCA_GATE_ONE_ENTRY, &marshalEntry, kNlaFNested>,
                &unmarshalNestedList<GateEntry, &unmarshalEntry>, kNlaFNested>(TCA_GATE_ENTRY_LIST),
    Row::Field<&Gate::BaseTime>(TCA_GATE_BASE_TIME),
    Row::Field<&Gate::CycleTime>(TCA_GATE_CYCLE_TIME),
    Row::Field<&Gate::CycleTimeExt>(TCA_GATE_CYCLE_TIME_EXT),
    Row::Field<&Gate::Flags>(TCA_GATE_FLAGS),
    Row::Field<&Gate::ClockID>(TCA_GATE_CLOCKID),
    Row::ReadOnly<&Gate::Tm>(TCA_GATE_TM),
    Row::Pad(TCA_GATE_PAD),
};
}  // namespace

errors::Result<Bytes> marshalGate(const Box<Gate>& rec) {
  return detail::marshalActKind<Gate>("Gate", kGateTable, rec);
}

errors::Error unmarshalGate(Block data, Gate& rec) {
  return unmarshalKind<Gate>("UnmarshalGate", kGateTable, data, rec);
}

}  // namespace tc
