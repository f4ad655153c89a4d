#include "tc/f_u32.h"

#include "tc/f_common.h"

namespace tc {

namespace {

// The selector's fixed head as the kernel lays it out.
struct U32SelHead {
  uint8_t Flags = 0;
  uint8_t Offshift = 0;
  uint8_t NKeys = 0;
  uint8_t Reserved = 0;
  uint16_t OffMaskBe = 0;
  uint16_t Off = 0;
  uint16_t Offoff = 0;
  uint16_t Hoff = 0;
  uint32_t HmaskBe = 0;
  TC_FIELDS(Flags, Offshift, NKeys, Reserved, OffMaskBe, Off, Offoff, Hoff, HmaskBe)
};
static_assert(wireSize<U32SelHead>() == 16);

// The cast drops the bits that the shift pushes above 16: 0x1234 gives 0x123412 before it and
// 0x3412 after.
uint16_t swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
uint32_t swap32(uint32_t v) { return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24); }

errors::Error encodeSel(const U32& r, uint16_t type, std::vector<tcOption>& out) {
  if (!r.Sel) return {};
  errors::Result<Bytes> b = validateU32SelOptions(*r.Sel);
  if (!b) return b.error();
  // Rounds the length up to a multiple of 4; a head with two keys is already 48 bytes, so nothing
  // is added.
  b->resize((b->size() + 3) & ~size_t{3}, 0);
  out.push_back(tcOption::ByteSeq(type, std::move(*b)));
  return {};
}

errors::Error decodeSel(AttrReader& ar, U32& r) {
  U32Sel s;
  errors::Error err = extractU32Sel(ar.Payload(), s);
  // Stored even on error, so Sel may hold a head without its keys; callers must check the returned
  // error before using it.
  r.Sel = std::move(s);
  return err;
}

errors::Error decodePcnt(AttrReader& ar, U32& r) {
  U32Pcnt p;
  errors::Error err = extractU32Pcnt(ar.Payload(), p);
  r.Pcnt = std::move(p);
  return err;
}

enum : uint16_t {
  TCA_U32_CLASSID = 1,
  TCA_U32_HASH = 2,
  TCA_U32_LINK = 3,
  TCA_U32_DIVISOR = 4,
  TCA_U32_SEL = 5,
  TCA_U32_POLICE = 6,
  TCA_U32_ACT = 7,
  TCA_U32_INDEV = 8,
  TCA_U32_PCNT = 9,
  TCA_U32_MARK = 10,
  TCA_U32_FLAGS = 11,
  TCA_U32_PAD = 12,
};

using Row = KindTable<U32>;
constexpr Attr<U32> kU32Table[] = {
    Row::Hook(TCA_U32_SEL, &encodeSel, &decodeSel),
    Row::Field<&U32::Mark>(TCA_U32_MARK),
    Row::Field<&U32::ClassID>(TCA_U32_CLASSID),
    Row::Nested<&U32::Police, marshalPolice, unmarshalPolice>(TCA_U32_POLICE),
    Row::Field<&U32::Flags>(TCA_U32_FLAGS),
    Row::Nested<&U32::Actions, marshalActionList, unmarshalActions>(TCA_U32_ACT),
    Row::Field<&U32::Divisor>(TCA_U32_DIVISOR),
    Row::Field<&U32::Link>(TCA_U32_LINK),
    Row::Field<&U32::Hash>(TCA_U32_HASH),
    Row::Field<&U32::InDev>(TCA_U32_INDEV),
    Row::Hook(TCA_U32_PCNT, nullptr, &decodePcnt),
    Row::Pad(TCA_U32_PAD),
};
}  // namespace

errors::Result<Bytes> marshalU32(const Box<U32>& rec) {
  return detail::marshalFilterKind<U32>("U32", kU32Table, rec);
}

errors::Error unmarshalU32(Block data, U32& rec) {
  return unmarshalKind<U32>("unmarshalU32", kU32Table, data, rec);
}

errors::Result<Bytes> validateU32SelOptions(const U32Sel& sel) {
  // NKeys is 8 bits wide, so a list of more than 255 keys can't match and is refused here.
  if (sel.NKeys != sel.Keys.size()) {
    return errors::Wrap(errors::ErrInvalidArgument,
                        "number of expected keys matches not number of provided keys");
  }
  Bytes out = writeRecord(U32SelHead{sel.Flags, sel.Offshift, sel.NKeys, 0, swap16(sel.OffMask), sel.Off,
                                     sel.Offoff, sel.Hoff, swap32(sel.Hmask)});
  ByteWriter w(out);
  for (const auto& k : sel.Keys) w.put(k);
  return out;
}

errors::Error extractU32Sel(Block data, U32Sel& sel) {
  U32SelHead h;
  if (unmarshalStruct(data, h)) return errors::New("not enough bytes for U32Sel");
  sel.Flags = h.Flags;
  sel.Offshift = h.Offshift;
  sel.NKeys = h.NKeys;
  sel.OffMask = swap16(h.OffMaskBe);
  sel.Off = h.Off;
  sel.Offoff = h.Offoff;
  sel.Hoff = h.Hoff;
  sel.Hmask = swap32(h.HmaskBe);
  ByteView keys = data.subspan(wireSize<U32SelHead>());
  if (keys.size() < wireSize<U32Key>() * h.NKeys) return errors::New("not enough bytes for U32Keys");
  sel.Keys.clear();
  sel.Keys.reserve(h.NKeys);
  for (size_t i = 0; i < h.NKeys; ++i) {
    U32Key k;
    (void)unmarshalStruct(keys.subspan(i * wireSize<U32Key>()), k);  // length checked above
    sel.Keys.push_back(k);
  }
  return {};
}

errors::Error extractU32Pcnt(Block data, U32Pcnt& pcnt) {
  if (data.size() < 16) return errors::New("not enough bytes for U32Pcnt");
  ByteReader r(data);
  r(pcnt.RCnt, pcnt.RHit);
  return r.err();
}

}  // namespace tc
