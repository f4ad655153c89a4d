/*
 * Encodes and decodes the pedit action, whose parameter record has a fixed header followed by a
 * variable number of keys. marshalParms and unmarshalParms handle that record for both Parms and
 * ParmsEx. The extended form adds KeysEx, a nested list coded by marshalKeyEx and unmarshalKeyEx.
 * kPeditTable joins these parts for marshalPedit and unmarshalPedit.
 */
#include "tc/m_pedit.h"

namespace tc {

namespace {

enum : uint16_t {
  TCA_PEDIT_TM = 1,
  TCA_PEDIT_PARMS = 2,
  TCA_PEDIT_PAD = 3,
  TCA_PEDIT_PARMS_EX = 4,
  TCA_PEDIT_KEYS_EX = 5,
  TCA_PEDIT_KEY_EX = 6,
};

enum : uint16_t {
  TCA_PEDIT_KEY_EX_HTYPE = 1,
  TCA_PEDIT_KEY_EX_CMD = 2,
};

// The fixed part of the parameter record; nkeys keys follow it.
struct PeditSelHdr {
  TC_ACT_COMMON_FIELDS
  uint8_t NKeys = 0;
  uint8_t Flags = 0;
  uint16_t Reserved = 0;
  TC_FIELDS(Index, Capab, Action, RefCnt, BindCnt, NKeys, Flags, Reserved)
};
static_assert(wireSize<PeditSelHdr>() == 24);

errors::Result<Bytes> marshalParms(const PeditParms& p) {
  // The key count is one byte on the wire: 255 keys fit, while 256 would be cast to 0.
  if (p.Keys.size() > 0xFF) return errors::Wrapf(errors::ErrInvalidArgument, "Pedit: {} keys", p.Keys.size());
  // The values are positional and must follow the member order of PeditSelHdr; Reserved is sent as
  // zero. With two keys the result is 24 + 2 * 24 = 72 bytes.
  PeditSelHdr h{p.Index, p.Capab, p.Action, p.RefCnt, p.BindCnt, static_cast<uint8_t>(p.Keys.size()), p.Flags, 0};
  Bytes out = writeRecord(h);
  ByteWriter w(out);
  for (const auto& k : p.Keys) w.put(k);
  return out;
}

errors::Error unmarshalParms(Block data, PeditParms& p) {
  PeditSelHdr h;
  if (errors::Error err = unmarshalStruct(data, h)) return err;
  p.Index = h.Index;
  p.Capab = h.Capab;
  p.Action = h.Action;
  p.RefCnt = h.RefCnt;
  p.BindCnt = h.BindCnt;
  p.Flags = h.Flags;
  ByteView keys = afterRecord<PeditSelHdr>(data);
  // Drops keys left from an earlier use of the record, since the loop below appends.
  p.Keys.clear();
  // The header's count drives the loop, not the data length: with NKeys 3 and bytes for two keys,
  // the third read fails and p.Keys keeps the first two. Bytes after the last counted key are not
  // looked at.
  for (uint8_t i = 0; i < h.NKeys; ++i) {
    PeditKey k;
    if (errors::Error err = unmarshalStruct(keys, k)) return err;
    p.Keys.push_back(k);
    keys = afterRecord<PeditKey>(keys);
  }
  return {};
}

using KeyExRow = KindTable<PeditKeyEx>;
constexpr Attr<PeditKeyEx> kKeyExTable[] = {
    KeyExRow::Field<&PeditKeyEx::HType>(TCA_PEDIT_KEY_EX_HTYPE),
    KeyExRow::Field<&PeditKeyEx::Cmd>(TCA_PEDIT_KEY_EX_CMD),
};

errors::Result<Bytes> marshalKeyEx(const PeditKeyEx& k) { return marshalTable<PeditKeyEx>(kKeyExTable, k); }
errors::Error unmarshalKeyEx(Block data, PeditKeyEx& k) {
  return decodeTable<PeditKeyEx>(kKeyExTable, "unmarshalPeditKeyEx", data, k);
}

using Row = KindTable<Pedit>;
constexpr Attr<Pedit> kPeditTable[] = {
    Row::Nested<&Pedit::Parms, &marshalParms, &unmarshalParms>(TCA_PEDIT_PARMS),
    Row::Nested<&Pedit::ParmsEx, &marshalParms, &unmarshalParms>(TCA_PEDIT_PARMS_EX),
    Row::Nested<&Pedit::KeysEx, &marshalNestedList<PeditKeyEx, TCA_PEDIT_KEY_EX, &marshalKeyEx>,
                &unmarshalNestedList<PeditKeyEx, &unmarshalKeyEx>>(TCA_PEDIT_KEYS_EX),
    Row::ReadOnly<&Pedit::Tm>(TCA_PEDIT_TM),
    Row::Pad(TCA_PEDIT_PAD),
};

}  // namespace

errors::Result<Bytes> marshalPedit(const Box<Pedit>& rec) {
  return detail::marshalActKind<Pedit>("Pedit", kPeditTable, rec);
}

errors::Error unmarshalPedit(Block data, Pedit& rec) {
  return unmarshalKind<Pedit>("unmarshalPedit", kPeditTable, data, rec);
}

}  // namespace tc
