/*
 * Encodes and decodes taprio options, which nest up to three levels deep: the options, a schedule
 * waiting to take over, and the gate entries of a schedule. Each level has its own attribute table
 * and a marshal and unmarshal pair built on it, and the outer tables name the inner pairs. The
 * definitions therefore run from the innermost level outwards, since a table can only name
 * functions already declared.
 */
#include "tc/q_taprio.h"

#include "tc/kind.h"

namespace tc {

namespace {

// Used at two levels: the options themselves and the nest under ADMIN_SCHED, which reuses the
// entry list, base time and cycle numbers. Number 4 is not used here.
enum : uint16_t {
  TCA_TAPRIO_ATTR_PRIOMAP = 1,
  TCA_TAPRIO_ATTR_SCHED_ENTRY_LIST = 2,
  TCA_TAPRIO_ATTR_SCHED_BASE_TIME = 3,
  TCA_TAPRIO_ATTR_SCHED_CLOCKID = 5,
  TCA_TAPRIO_ATTR_PAD = 6,
  TCA_TAPRIO_ATTR_ADMIN_SCHED = 7,
  TCA_TAPRIO_ATTR_SCHED_CYCLE_TIME = 8,
  TCA_TAPRIO_ATTR_SCHED_CYCLE_TIME_EXTENSION = 9,
  TCA_TAPRIO_ATTR_FLAGS = 10,
  TCA_TAPRIO_ATTR_TXTIME_DELAY = 11,
  TCA_TAPRIO_ATTR_TC_ENTRY = 12,
};

// The one element type inside an entry list; it shares the value 1 with other enums here, so the
// enclosing nest decides what a 1 means.
enum : uint16_t {
  TCA_TAPRIO_SCHED_ENTRY = 1,
};

enum : uint16_t {
  TCA_TAPRIO_SCHED_ENTRY_INDEX = 1,
  TCA_TAPRIO_SCHED_ENTRY_CMD = 2,
  TCA_TAPRIO_SCHED_ENTRY_GATE_MASK = 3,
  TCA_TAPRIO_SCHED_ENTRY_INTERVAL = 4,
};

enum : uint16_t {
  TCA_TAPRIO_TC_ENTRY_INDEX = 1,
  TCA_TAPRIO_TC_ENTRY_MAX_SDU = 2,
  TCA_TAPRIO_TC_ENTRY_FP = 3,
};

using EntryRow = KindTable<TaPrioSchedEntry>;
constexpr Attr<TaPrioSchedEntry> kEntryTable[] = {
    EntryRow::Field<&TaPrioSchedEntry::Index>(TCA_TAPRIO_SCHED_ENTRY_INDEX),
    EntryRow::Field<&TaPrioSchedEntry::Cmd>(TCA_TAPRIO_SCHED_ENTRY_CMD),
    EntryRow::Field<&TaPrioSchedEntry::GateMask>(TCA_TAPRIO_SCHED_ENTRY_GATE_MASK),
    EntryRow::Field<&TaPrioSchedEntry::Interval>(TCA_TAPRIO_SCHED_ENTRY_INTERVAL),
};

// Encodes the contents of one entry; marshalEntries adds the attribute around it.
errors::Result<Bytes> marshalEntry(const TaPrioSchedEntry& e) {
  return marshalTable<TaPrioSchedEntry>(kEntryTable, e);
}
errors::Error unmarshalEntry(Block data, TaPrioSchedEntry& e) {
  return decodeTable<TaPrioSchedEntry>(kEntryTable, "unmarshalTaPrioSchedEntry", data, e);
}

// Fixes the element type and functions so that the pair can serve as template arguments in both
// kSchedTable and kTaPrioTable. Two entries become one list attribute holding two
// TCA_TAPRIO_SCHED_ENTRY attributes.
constexpr auto marshalEntries = &marshalNestedList<TaPrioSchedEntry, TCA_TAPRIO_SCHED_ENTRY, &marshalEntry>;
constexpr auto unmarshalEntries = &unmarshalNestedList<TaPrioSchedEntry, &unmarshalEntry>;

using SchedRow = KindTable<TaPrioSched>;
// Covers just what a waiting schedule carries; clock, flags and priority map belong to the options
// as a whole and appear in kTaPrioTable alone.
constexpr Attr<TaPrioSched> kSchedTable[] = {
    SchedRow::Field<&TaPrioSched::BaseTime>(TCA_TAPRIO_ATTR_SCHED_BASE_TIME),
    SchedRow::Nested<&TaPrioSched::Entries, marshalEntries, unmarshalEntries>(
        TCA_TAPRIO_ATTR_SCHED_ENTRY_LIST),
    SchedRow::Field<&TaPrioSched::CycleTime>(TCA_TAPRIO_ATTR_SCHED_CYCLE_TIME),
    SchedRow::Field<&TaPrioSched::CycleTimeExtension>(TCA_TAPRIO_ATTR_SCHED_CYCLE_TIME_EXTENSION),
    SchedRow::Pad(TCA_TAPRIO_ATTR_PAD),
};

errors::Result<Bytes> marshalSched(const TaPrioSched& s) { return marshalTable<TaPrioSched>(kSchedTable, s); }
errors::Error unmarshalSched(Block data, TaPrioSched& s) {
  return decodeTable<TaPrioSched>(kSchedTable, "unmarshalTaPrioSched", data, s);
}

using TcRow = KindTable<TaPrioTcEntry>;
constexpr Attr<TaPrioTcEntry> kTcEntryTable[] = {
    TcRow::Field<&TaPrioTcEntry::Index>(TCA_TAPRIO_TC_ENTRY_INDEX),
    TcRow::Field<&TaPrioTcEntry::MaxSdu>(TCA_TAPRIO_TC_ENTRY_MAX_SDU),
    TcRow::Field<&TaPrioTcEntry::Fp>(TCA_TAPRIO_TC_ENTRY_FP),
};

errors::Result<Bytes> marshalTcEntry(const TaPrioTcEntry& e) {
  return marshalTable<TaPrioTcEntry>(kTcEntryTable, e);
}
errors::Error unmarshalTcEntry(Block data, TaPrioTcEntry& e) {
  return decodeTable<TaPrioTcEntry>(kTcEntryTable, "unmarshalTaPrioTcEntry", data, e);
}

using Row = KindTable<TaPrio>;
// SchedEntries is a list inside one attribute, but TcEntries is repeated: two traffic classes give
// two TCA_TAPRIO_ATTR_TC_ENTRY attributes side by side with no list around them. That is why its
// row takes the functions for a single element.
constexpr Attr<TaPrio> kTaPrioTable[] = {
    Row::Field<&TaPrio::PrioMap>(TCA_TAPRIO_ATTR_PRIOMAP),
    Row::Nested<&TaPrio::SchedEntries, marshalEntries, unmarshalEntries>(TCA_TAPRIO_ATTR_SCHED_ENTRY_LIST),
    Row::Field<&TaPrio::SchedBaseTime>(TCA_TAPRIO_ATTR_SCHED_BASE_TIME),
    Row::Field<&TaPrio::SchedClockID>(TCA_TAPRIO_ATTR_SCHED_CLOCKID),
    Row::Pad(TCA_TAPRIO_ATTR_PAD),
    Row::Field<&TaPrio::SchedCycleTime>(TCA_TAPRIO_ATTR_SCHED_CYCLE_TIME),
    Row::Field<&TaPrio::SchedCycleTimeExtension>(TCA_TAPRIO_ATTR_SCHED_CYCLE_TIME_EXTENSION),
    Row::Field<&TaPrio::Flags>(TCA_TAPRIO_ATTR_FLAGS),
    Row::Field<&TaPrio::TxTimeDelay>(TCA_TAPRIO_ATTR_TXTIME_DELAY),
    Row::Nested<&TaPrio::AdminSched, &marshalSched, &unmarshalSched>(TCA_TAPRIO_ATTR_ADMIN_SCHED),
    Row::Repeated<&TaPrio::TcEntries, &marshalTcEntry, &unmarshalTcEntry>(TCA_TAPRIO_ATTR_TC_ENTRY),
};

}  // namespace

errors::Result<Bytes> marshalTaPrio(const Box<TaPrio>& rec) {
  return marshalKind<TaPrio>("TaPrio", kTaPrioTable, rec);
}

errors::Error unmarshalTaPrio(Block data, TaPrio& rec) {
  return unmarshalKind<TaPrio>("unmarshalTaPrio", kTaPrioTable, data, rec);
}

}  // namespace tc
