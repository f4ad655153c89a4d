/*
 * Converts the ife action between its record and attributes, with a second table for the nested
 * metadata. Parms goes through a hook instead of a plain row, because its record is 22 bytes but
 * is sent padded to 24 and so has its own encoder and decoder. MetaList runs through marshalMeta
 * and unmarshalMeta, which work from kMetaTable.
 */
#include "tc/m_ife.h"

namespace tc {

namespace {

enum : uint16_t {
  TCA_IFE_PARMS = 1,
  TCA_IFE_TM = 2,
  TCA_IFE_DMAC = 3,
  TCA_IFE_SMAC = 4,
  TCA_IFE_TYPE = 5,
  TCA_IFE_METALST = 6,
  TCA_IFE_PAD = 7,
};

// The kernel's metadata ids, used as attribute types inside TCA_IFE_METALST; 2 and 4 have no
// member in IfeMeta.
enum : uint16_t {
  IFE_META_SKBMARK = 1,
  IFE_META_PRIO = 3,
  IFE_META_TCINDEX = 5,
};

using MetaRow = KindTable<IfeMeta>;
constexpr Attr<IfeMeta> kMetaTable[] = {
    MetaRow::Field<&IfeMeta::SkbMark>(IFE_META_SKBMARK),
    MetaRow::Field<&IfeMeta::Prio>(IFE_META_PRIO),
    MetaRow::Field<&IfeMeta::TcIndex>(IFE_META_TCINDEX),
};

errors::Result<Bytes> marshalMeta(const IfeMeta& m) { return marshalTable<IfeMeta>(kMetaTable, m); }
errors::Error unmarshalMeta(Block data, IfeMeta& m) {
  return decodeTable<IfeMeta>(kMetaTable, "unmarshalIfeMeta", data, m);
}

using Row = KindTable<Ife>;

// Parms is stored even when unmarshalStruct fails, so a caller must look at the returned error
// before using it.
errors::Error decodeParms(AttrReader& ar, Ife& r) {
  IfeParms p;
  errors::Error err = unmarshalStruct(ar.Payload(), p);
  r.Parms = p;
  return err;
}

constexpr Attr<Ife> kIfeTable[] = {
    Row::Hook(TCA_IFE_PARMS, &detail::encodeAlignedRecord<&Ife::Parms, Ife>, &decodeParms),
    Row::Field<&Ife::SMac>(TCA_IFE_SMAC),
    Row::Field<&Ife::DMac>(TCA_IFE_DMAC),
    Row::Field<&Ife::Type>(TCA_IFE_TYPE),
    Row::Nested<&Ife::MetaList, &marshalMeta, &unmarshalMeta>(TCA_IFE_METALST),
    Row::ReadOnly<&Ife::Tm>(TCA_IFE_TM),
    Row::Pad(TCA_IFE_PAD),
};
}  // namespace

errors::Result<Bytes> marshalIfe(const Box<Ife>& rec) {
  return detail::marshalActKind<Ife>("Ife", kIfeTable, rec);
}

errors::Error unmarshalIfe(Block data, Ife& rec) {
  return unmarshalKind<Ife>("unmarshalIfe", kIfeTable, data, rec);
}

}  // namespace tc
