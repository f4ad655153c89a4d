/*
 * Defines the value types for the counters and declares the functions that fill them. A type with
 * TC_FIELDS describes one fixed kernel record, its list giving the fields in wire order. Stats2,
 * GenStats, FqCodelXStats and XStats use TC_MEMBERS instead: they are put together from separate
 * records or alternatives and are not read as one fixed block. The dumps take their field names
 * from the same lists. Attribute in tc.h carries Stats, Stats2 and XStats as parts of a decoded
 * object, and the defaulted comparisons compare whole records by value.
 */
#pragma once
// Statistics the kernel reports with every object: TCA_STATS, TCA_STATS2,
// the kind-specific TCA_XSTATS records and the nested generic statistics of
// actions. All of them are read only.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/q_ptb.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

// Moving a field in the list shifts the bytes read for those after it. The order differs from
// Stats2: Qlen and Backlog come last here but directly after Packets there, so the two cannot
// stand in for each other.
struct Stats {
  uint64_t Bytes = 0;
  uint32_t Packets = 0;
  uint32_t Drops = 0;
  uint32_t Overlimits = 0;
  uint32_t Bps = 0;
  uint32_t Pps = 0;
  uint32_t Qlen = 0;
  uint32_t Backlog = 0;
  TC_FIELDS(Bytes, Packets, Drops, Overlimits, Bps, Pps, Qlen, Backlog)
  friend bool operator==(const Stats&, const Stats&) = default;
};
// 8 bytes for Bytes and 7 * 4 for the other fields make 36. sizeof can be 40 where uint64_t is
// aligned to 8, so lengths must come from wireSize.
static_assert(wireSize<Stats>() == 36);

// Bytes and Packets come from a GenBasic, the other five from a GenQueue. The fields are not
// optional, so in a fresh Stats2 a record that did not arrive looks the same as one full of zeros.
// unmarshalStats2 does not reset s first, and a repeated record overwrites the earlier one.
struct Stats2 {
  uint64_t Bytes = 0;
  uint32_t Packets = 0;
  uint32_t Qlen = 0;
  uint32_t Backlog = 0;
  uint32_t Drops = 0;
  uint32_t Requeues = 0;
  uint32_t Overlimits = 0;
  TC_MEMBERS(Bytes, Packets, Qlen, Backlog, Drops, Requeues, Overlimits)
  friend bool operator==(const Stats2&, const Stats2&) = default;
};

// 8 + 4 = 12 bytes on the wire. One layout serves three places: the basic half of Stats2, and both
// Basic and BasicHw in GenStats.
struct GenBasic {
  uint64_t Bytes = 0;
  uint32_t Packets = 0;
  TC_FIELDS(Bytes, Packets)
  friend bool operator==(const GenBasic&, const GenBasic&) = default;
};

// Two 32-bit rates, 8 bytes. GenRateEst64 has the same field names at twice the width, 16 bytes,
// so the attribute number has to tell which one to decode.
struct GenRateEst {
  uint32_t BytePerSecond = 0;
  uint32_t PacketPerSecond = 0;
  TC_FIELDS(BytePerSecond, PacketPerSecond)
  friend bool operator==(const GenRateEst&, const GenRateEst&) = default;
};

// Five 32-bit words, 20 bytes. unmarshalStats2 copies them one by one into Stats2, so a field
// added here reaches Stats2 only if it is copied there too.
struct GenQueue {
  uint32_t QueueLen = 0;
  uint32_t Backlog = 0;
  uint32_t Drops = 0;
  uint32_t Requeues = 0;
  uint32_t Overlimits = 0;
  TC_FIELDS(QueueLen, Backlog, Drops, Requeues, Overlimits)
  friend bool operator==(const GenQueue&, const GenQueue&) = default;
};

struct GenRateEst64 {
  uint64_t BytePerSecond = 0;
  uint64_t PacketPerSecond = 0;
  TC_FIELDS(BytePerSecond, PacketPerSecond)
  friend bool operator==(const GenRateEst64&, const GenRateEst64&) = default;
};

// Each member is optional, so an absent record stays distinct from one whose counters are zero.
// The 32-bit and 64-bit rates are kept side by side; neither is converted into the other. A new
// member needs a row in kGenStatsTable to be decoded and a place in TC_MEMBERS to be dumped.
struct GenStats {
  std::optional<GenBasic> Basic;
  std::optional<GenRateEst> RateEst;
  std::optional<GenQueue> Queue;
  std::optional<GenRateEst64> RateEst64;
  std::optional<GenBasic> BasicHw;
  TC_MEMBERS(Basic, RateEst, Queue, RateEst64, BasicHw)
  friend bool operator==(const GenStats&, const GenStats&) = default;
};

struct HtbXStats {
  uint32_t Lends = 0;
  uint32_t Borrows = 0;
  uint32_t Giants = 0;
  uint32_t Tokens = 0;
  uint32_t CTokens = 0;
  TC_FIELDS(Lends, Borrows, Giants, Tokens, CTokens)
  friend bool operator==(const HtbXStats&, const HtbXStats&) = default;
};

struct SfbXStats {
  uint32_t EarlyDrop = 0, PenaltyDrop = 0, BucketDrop = 0, QueueDrop = 0, ChildDrop = 0, Marked = 0,
           MaxQlen = 0, MaxProb = 0, AvgProb = 0;
  TC_FIELDS(EarlyDrop, PenaltyDrop, BucketDrop, QueueDrop, ChildDrop, Marked, MaxQlen, MaxProb, AvgProb)
  friend bool operator==(const SfbXStats&, const SfbXStats&) = default;
};

// Signed, so the word 0xFFFFFFFF reads as -1 and not as 4294967295.
struct SfqXStats {
  int32_t Allot = 0;
  TC_FIELDS(Allot)
  friend bool operator==(const SfqXStats&, const SfqXStats&) = default;
};

struct RedXStats {
  uint32_t Early = 0, PDrop = 0, Other = 0, Marked = 0;
  TC_FIELDS(Early, PDrop, Other, Marked)
  friend bool operator==(const RedXStats&, const RedXStats&) = default;
};

// The first four fields match RedXStats in order and type; Matched adds a fifth word, making 20
// bytes instead of 16.
struct ChokeXStats {
  uint32_t Early = 0, PDrop = 0, Other = 0, Marked = 0, Matched = 0;
  TC_FIELDS(Early, PDrop, Other, Marked, Matched)
  friend bool operator==(const ChokeXStats&, const ChokeXStats&) = default;
};

// The first two words are unsigned counters, the last two signed, so the types must stay paired
// with their positions.
struct CbqXStats {
  uint32_t Borrows = 0;
  uint32_t Overactions = 0;
  int32_t AvgIdle = 0;
  int32_t Undertime = 0;
  TC_FIELDS(Borrows, Overactions, AvgIdle, Undertime)
  friend bool operator==(const CbqXStats&, const CbqXStats&) = default;
};

// Nine 32-bit words, 36 bytes. DropNext is the one signed field and sits in the middle, which is
// why the declarations are split around it: they keep the order of the list.
struct CodelXStats {
  uint32_t MaxPacket = 0, Count = 0, LastCount = 0, LDelay = 0;
  int32_t DropNext = 0;
  uint32_t DropOverlimit = 0, EcnMark = 0, Dropping = 0, CeMark = 0;
  TC_FIELDS(MaxPacket, Count, LastCount, LDelay, DropNext, DropOverlimit, EcnMark, Dropping, CeMark)
  friend bool operator==(const CodelXStats&, const CodelXStats&) = default;
};

struct HhfXStats {
  uint32_t DropOverlimit = 0, HhOverlimit = 0, HhTotCount = 0, HhCurCount = 0;
  TC_FIELDS(DropOverlimit, HhOverlimit, HhTotCount, HhCurCount)
  friend bool operator==(const HhfXStats&, const HhfXStats&) = default;
};

// Prob is 64 bits wide and comes first; with seven 32-bit words after it the record takes 8 + 7 *
// 4 = 36 bytes.
struct PieXStats {
  uint64_t Prob = 0;
  uint32_t Delay = 0, AvgDqRate = 0, PacketsIn = 0, Dropped = 0, Overlimit = 0, Maxq = 0, EcnMark = 0;
  TC_FIELDS(Prob, Delay, AvgDqRate, PacketsIn, Dropped, Overlimit, Maxq, EcnMark)
  friend bool operator==(const PieXStats&, const PieXStats&) = default;
};

struct HfscXStats {
  uint64_t Work = 0;
  uint64_t RtWork = 0;
  uint32_t Period = 0;
  uint32_t Level = 0;
  TC_FIELDS(Work, RtWork, Period, Level)
  friend bool operator==(const HfscXStats&, const HfscXStats&) = default;
};

// A "drr" class's deficit.
struct DrrXStats {
  uint32_t Deficit = 0;
  TC_FIELDS(Deficit)
  friend bool operator==(const DrrXStats&, const DrrXStats&) = default;
};

// A "qfq" class's weight and maximum packet length.
struct QfqXStats {
  uint32_t Weight = 0;
  uint32_t Lmax = 0;
  TC_FIELDS(Weight, Lmax)
  friend bool operator==(const QfqXStats&, const QfqXStats&) = default;
};

struct FqPieXStats {
  uint32_t PacketsIn = 0;
  uint32_t Dropped = 0;
  uint32_t Overlimit = 0;
  uint32_t Overmemory = 0;
  uint32_t EcnMark = 0;
  uint32_t NewFlowCount = 0;
  uint32_t NewFlowsLen = 0;
  uint32_t OldFlowsLen = 0;
  uint32_t MemoryUsage = 0;
  TC_FIELDS(PacketsIn, Dropped, Overlimit, Overmemory, EcnMark, NewFlowCount, NewFlowsLen, OldFlowsLen,
            MemoryUsage)
  friend bool operator==(const FqPieXStats&, const FqPieXStats&) = default;
};

// The per-band arrays have three entries each and count as 3 * 8 and 3 * 4 bytes.
// TimeNextDelayedFlow is the only signed field.
struct FqQdStats {
  uint64_t GcFlows = 0, HighPrioPackets = 0, TCPRetrans = 0, Throttled = 0, FlowsPlimit = 0, PktsTooLong = 0,
           AllocationErrors = 0;
  int64_t TimeNextDelayedFlow = 0;
  uint32_t Flows = 0, InactiveFlows = 0, ThrottledFlows = 0, UnthrottleLatencyNs = 0;
  uint64_t CEMark = 0, HorizonDrops = 0, HorizonCaps = 0, FastpathPackets = 0;
  std::array<uint64_t, 3> BandDrops{};
  std::array<uint32_t, 3> BandPktCount{};
  // Fills the last word: the fields before it end at byte 148, and 148 + 4 gives the 152 checked
  // below. It has to stay in TC_FIELDS for that size to hold.
  uint32_t Reserved = 0;
  TC_FIELDS(GcFlows, HighPrioPackets, TCPRetrans, Throttled, FlowsPlimit, PktsTooLong, AllocationErrors,
            TimeNextDelayedFlow, Flows, InactiveFlows, ThrottledFlows, UnthrottleLatencyNs, CEMark,
            HorizonDrops, HorizonCaps, FastpathPackets, BandDrops, BandPktCount, Reserved)
  friend bool operator==(const FqQdStats&, const FqQdStats&) = default;
};
static_assert(wireSize<FqQdStats>() == 152);

struct FqCodelQdStats {
  uint32_t MaxPacket = 0, DropOverlimit = 0, EcnMark = 0, NewFlowCount = 0, NewFlowsLen = 0, OldFlowsLen = 0,
           CeMark = 0, MemoryUsage = 0, DropOvermemory = 0;
  TC_FIELDS(MaxPacket, DropOverlimit, EcnMark, NewFlowCount, NewFlowsLen, OldFlowsLen, CeMark, MemoryUsage,
            DropOvermemory)
  friend bool operator==(const FqCodelQdStats&, const FqCodelQdStats&) = default;
};

// The per-class form, six words or 24 bytes against the 36 of FqCodelQdStats. Deficit and DropNext
// are signed.
struct FqCodelClStats {
  int32_t Deficit = 0;
  uint32_t LDelay = 0, Count = 0, LastCount = 0, Dropping = 0;
  int32_t DropNext = 0;
  TC_FIELDS(Deficit, LDelay, Count, LastCount, Dropping, DropNext)
  friend bool operator==(const FqCodelClStats&, const FqCodelClStats&) = default;
};

// A tagged choice: Type says which of the two members was decoded. With the type word the input is
// 4 + 36 = 40 bytes for Qd and 4 + 24 = 28 for Cl. Start from a fresh value, since decoding one
// member does not clear the other.
struct FqCodelXStats {
  uint32_t Type = 0;  // 0: Qd, 1: Cl
  std::optional<FqCodelQdStats> Qd;
  std::optional<FqCodelClStats> Cl;
  TC_MEMBERS(Type, Qd, Cl)
  friend bool operator==(const FqCodelXStats&, const FqCodelXStats&) = default;
};

// Extended statistics; only the member of the object's kind is set.
struct XStats {
  std::optional<SfbXStats> Sfb;
  std::optional<SfqXStats> Sfq;
  std::optional<RedXStats> Red;
  std::optional<ChokeXStats> Choke;
  std::optional<HtbXStats> Htb;
  std::optional<CbqXStats> Cbq;
  std::optional<CodelXStats> Codel;
  std::optional<HhfXStats> Hhf;
  std::optional<PieXStats> Pie;
  std::optional<FqCodelXStats> FqCodel;
  std::optional<FqQdStats> Fq;
  std::optional<HfscXStats> Hfsc;
  // Declared in tc/q_ptb.h with the rest of its kind, hence that include above.
  std::optional<PtbXStats> Ptb;
  std::optional<DrrXStats> Drr;
  std::optional<QfqXStats> Qfq;
  std::optional<FqPieXStats> FqPie;
  // A member left out of this list is still compared by operator== but does not show up in either
  // dump.
  TC_MEMBERS(Sfb, Sfq, Red, Choke, Htb, Cbq, Codel, Hhf, Pie, FqCodel, Fq, Hfsc, Ptb, Drr, Qfq, FqPie)
  friend bool operator==(const XStats&, const XStats&) = default;
};

// TCA_STATS2: the basic and queue records of the nested list.
errors::Error unmarshalStats2(Block data, Stats2& s);

// TCA_XSTATS of an object of the given kind.
errors::Error extractXStats(Block data, XStats& x, std::string_view kind);
// Stores Type before looking at it, so after an unsupported type, such as 2, x.Type holds 2, both
// members are untouched and the result is ErrInvalidArgument.
errors::Error unmarshalFqCodelXStats(Block data, FqCodelXStats& x);

errors::Error unmarshalGenStats(Block data, GenStats& g);
errors::Result<Bytes> marshalGenStats(const std::optional<GenStats>& g);

}  // namespace tc
