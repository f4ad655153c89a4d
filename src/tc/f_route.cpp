#include "tc/f_route.h"

#include "tc/f_common.h"

namespace tc {

namespace {

enum : uint16_t {
  TCA_ROUTE4_CLASSID = 1,
  TCA_ROUTE4_TO = 2,
  TCA_ROUTE4_FROM = 3,
  TCA_ROUTE4_IIF = 4,
  TCA_ROUTE4_POLICE = 5,
  TCA_ROUTE4_ACT = 6,
};

using Row = KindTable<Route4>;
constexpr Attr<Route4> kRoute4Table[] = {
    Row::Field<&Route4::ClassID>(TCA_ROUTE4_CLASSID),
    Row::Field<&Route4::To>(TCA_ROUTE4_TO),
    Row::Field<&Route4::From>(TCA_ROUTE4_FROM),
    Row::Field<&Route4::IIf>(TCA_ROUTE4_IIF),
    Row::Nested<&Route4::Police, marshalPolice, unmarshalPolice>(TCA_ROUTE4_POLICE),
    Row::Nested<&Route4::Actions, marshalActionList, unmarshalActions>(TCA_ROUTE4_ACT),
};
}  // namespace

errors::Result<Bytes> marshalRoute4(const Box<Route4>& rec) {
  return detail::marshalFilterKind<Route4>("Route4", kRoute4Table, rec);
}

errors::Error unmarshalRoute4(Block data, Route4& rec) {
  return unmarshalKind<Route4>("unmarshalRoute4", kRoute4Table, data, rec);
}

}  // namespace tc
