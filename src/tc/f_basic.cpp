/*
 * Encodes and decodes the basic classifier through one attribute table, with a hook for the packet
 * counter, which is decoded but refused on encoding.
 */
#include "tc/f_basic.h"

#include "tc/f_common.h"

namespace tc {

namespace {

errors::Error decodePcnt(AttrReader& ar, Basic& r) {
  // A 16-byte payload holds two 64-bit counters, and just the first 8 bytes are read; any other
  // size goes through the plain 64-bit read.
  if (ar.Payload().size() == 16) {
    uint64_t seen = 0;
    ByteReader br(ar.Payload());
    br.get(seen);
    r.Pcnt = seen;
    return {};
  }
  r.Pcnt = ar.Uint64();
  return {};
}

using Row = KindTable<Basic>;
constexpr Attr<Basic> kBasicTable[] = {
    Row::Field<&Basic::ClassID>(1),
    Row::Nested<&Basic::Ematch, marshalEmatch, unmarshalEmatch>(2),
    Row::Nested<&Basic::Police, marshalPolice, unmarshalPolice>(4),
    Row::Nested<&Basic::Actions, marshalActionList, unmarshalActions>(3),
    Row::Hook(5, nullptr, &decodePcnt),
    Row::Pad(6),
};

}  // namespace

errors::Result<Bytes> marshalBasic(const Box<Basic>& rec) {
  // The counter's row has no encode hook, so a set Pcnt is refused before the table is walked.
  if (rec && rec->Pcnt) return errors::ErrArgumentCannotBeAltered;
  return detail::marshalFilterKind<Basic>("Basic", kBasicTable, rec);
}

errors::Error unmarshalBasic(ByteView data, Basic& rec) {
  return unmarshalKind<Basic>("unmarshalBasic", kBasicTable, data, rec);
}

}  // namespace tc
