/*
 * Converts dsmark options to and from netlink attributes, with one table for reading and writing.
 */
#include "tc/q_dsmark.h"

#include "tc/kind.h"

namespace tc {

namespace {
enum : uint16_t {
  TCA_DSMARK_INDICES = 1,
  TCA_DSMARK_DEFAULT_INDEX = 2,
  TCA_DSMARK_SET_TC_INDEX = 3,
  TCA_DSMARK_MASK = 4,
  TCA_DSMARK_VALUE = 5,
};

// the flag goes last
using Row = KindTable<Dsmark>;
// SetTCIndex has number 3 but stands after 4 and 5, so sorting these rows by number would break
// the intended order. The number in each row, not its position, identifies the attribute.
constexpr Attr<Dsmark> kDsmarkTable[] = {
    Row::Field<&Dsmark::Indices>(TCA_DSMARK_INDICES),
    Row::Field<&Dsmark::DefaultIndex>(TCA_DSMARK_DEFAULT_INDEX),
    Row::Field<&Dsmark::Mask>(TCA_DSMARK_MASK),
    Row::Field<&Dsmark::Value>(TCA_DSMARK_VALUE),
    Row::Field<&Dsmark::SetTCIndex>(TCA_DSMARK_SET_TC_INDEX),
};
}  // namespace

errors::Result<Bytes> marshalDsmark(const Box<Dsmark>& rec) {
  return marshalKind<Dsmark>("Dsmark", kDsmarkTable, rec);
}

errors::Error unmarshalDsmark(Block data, Dsmark& rec) {
  return unmarshalKind<Dsmark>("UnmarshalDsmark", kDsmarkTable, data, rec);
}

}  // namespace tc
