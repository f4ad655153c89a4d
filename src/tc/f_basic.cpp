/*
 * Codes the basic classifier through one attribute table, handing the match tree, policing and
 * actions to their own codecs. The packet counter only travels inwards: it has a decoder but no
 * encoder.
 */
#include "tc/f_basic.h"

#include "tc/f_common.h"

namespace tc {

namespace {

// A 16-byte payload holds two 64-bit counters, of which the first is kept; other sizes are read as
// a single number.
errors::Error decodePcnt(AttrReader& ar, Basic& r) {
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

enum : uint16_t {
  TCA_BASIC_CLASSID = 1,
  TCA_BASIC_EMATCHES = 2,
  TCA_BASIC_ACT = 3,
  TCA_BASIC_POLICE = 4,
  TCA_BASIC_PCNT = 5,
  TCA_BASIC_PAD = 6,
};

using Row = KindTable<Basic>;
constexpr Attr<Basic> kBasicTable[] = {
    Row::Field<&Basic::ClassID>(TCA_BASIC_CLASSID),
    Row::Nested<&Basic::Ematch, marshalEmatch, unmarshalEmatch>(TCA_BASIC_EMATCHES),
    Row::Nested<&Basic::Police, marshalPolice, unmarshalPolice>(TCA_BASIC_POLICE),
    Row::Nested<&Basic::Actions, marshalActionList, unmarshalActions>(TCA_BASIC_ACT),
    Row::Hook(TCA_BASIC_PCNT, nullptr, &decodePcnt),
    Row::Pad(TCA_BASIC_PAD),
};

}  // namespace

errors::Result<Bytes> marshalBasic(const Box<Basic>& rec) {
  // A record read back with its counter set must have Pcnt cleared before it is sent again.
  if (rec && rec->Pcnt) return errors::ErrArgumentCannotBeAltered;
  return detail::marshalFilterKind<Basic>("Basic", kBasicTable, rec);
}

errors::Error unmarshalBasic(Block data, Basic& rec) {
  return unmarshalKind<Basic>("unmarshalBasic", kBasicTable, data, rec);
}

}  // namespace tc
