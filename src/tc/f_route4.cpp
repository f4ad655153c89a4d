/*
 * Encodes and decodes the route4 classifier through one attribute table; number 5 has no row, and
 * the actions go through the nested list codec under number 6.
 */
#include "tc/f_route4.h"

#include "tc/f_common.h"

namespace tc {

namespace {
using Row = KindTable<Route4>;
constexpr Attr<Route4> kRoute4Table[] = {
    Row::Field<&Route4::ClassID>(1),
    Row::Field<&Route4::To>(2),
    Row::Field<&Route4::From>(3),
    Row::Field<&Route4::IIf>(4),
    Row::Nested<&Route4::Actions, marshalActionList, unmarshalActions>(6),
};
}  // namespace

errors::Result<Bytes> marshalRoute4(const Box<Route4>& rec) {
  return detail::marshalFilterKind<Route4>("Route4", kRoute4Table, rec);
}

errors::Error unmarshalRoute4(ByteView data, Route4& rec) {
  return unmarshalKind<Route4>("unmarshalRoute4", kRoute4Table, data, rec);
}

}  // namespace tc
