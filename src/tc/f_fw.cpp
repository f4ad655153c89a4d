#include "tc/f_fw.h"

#include "tc/f_common.h"

namespace tc {

namespace {
enum : uint16_t {
  TCA_FW_CLASSID = 1,
  TCA_FW_POLICE = 2,
  TCA_FW_INDEV = 3,
  TCA_FW_ACT = 4,
  TCA_FW_MASK = 5,
};

using Row = KindTable<Fw>;
constexpr Attr<Fw> kFwTable[] = {
    Row::Field<&Fw::ClassID>(TCA_FW_CLASSID),
    Row::Field<&Fw::Mask>(TCA_FW_MASK),
    Row::Field<&Fw::InDev>(TCA_FW_INDEV),
    Row::Nested<&Fw::Police, marshalPolice, unmarshalPolice>(TCA_FW_POLICE),
    Row::Nested<&Fw::Actions, marshalActionList, unmarshalActions>(TCA_FW_ACT),
};
}  // namespace

errors::Result<Bytes> marshalFw(const Box<Fw>& rec) {
  return detail::marshalFilterKind<Fw>("Fw", kFwTable, rec);
}

errors::Error unmarshalFw(Block data, Fw& rec) {
  return unmarshalKind<Fw>("unmarshalFw", kFwTable, data, rec);
}

}  // namespace tc
