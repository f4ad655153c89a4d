#pragma once
// Records and the codec scheme shared by the action kinds.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <vector>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/kind.h"
#include "tc/wire.h"

namespace tc {

// The kernel's timestamps of an action; filled when decoding, never sent.
struct Tcft {
  uint64_t Install = 0;
  uint64_t LastUse = 0;
  uint64_t Expires = 0;
  uint64_t FirstUse = 0;
  TC_FIELDS(Install, LastUse, Expires, FirstUse)
  friend bool operator==(const Tcft&, const Tcft&) = default;
};

// The five fields every action parameter record starts with. Action is the
// kernel's verdict code, passed through unchanged.
#define TC_ACT_COMMON_FIELDS \
  uint32_t Index = 0;        \
  uint32_t Capab = 0;        \
  uint32_t Action = 0;       \
  uint32_t RefCnt = 0;       \
  uint32_t BindCnt = 0;

// A parameter record of the common five fields alone.
struct ActParms {
  TC_ACT_COMMON_FIELDS
  TC_FIELDS(Index, Capab, Action, RefCnt, BindCnt)
  friend bool operator==(const ActParms&, const ActParms&) = default;
};
static_assert(wireSize<ActParms>() == 20);

namespace detail {

// The action kinds' encoder: an absent record is "<name>: missing argument",
// timestamps are the kernel's and refused unwrapped, row errors are joined
// and returned as they are.
template <class R>
errors::Result<Bytes> marshalActKind(std::string_view name, std::span<const Attr<R>> table,
                                     const Box<R>& rec) {
  if (!rec) return errors::Wrap(errors::ErrMissingArgument, std::string(name));
  if (rec->Tm) return errors::ErrArgumentCannotBeAltered;
  std::vector<tcOption> opts;
  if (errors::Error e = encodeTable(table, *rec, opts)) return e;
  return marshalAttributes(opts);
}

// A parameter record that the kernel reads at a 4-byte multiple (the
// connmark and ife records end in a 16-bit field).
template <auto M, class R>
errors::Error encodeAlignedRecord(const R& r, uint16_t type, std::vector<tcOption>& out) {
  const auto& m = r.*M;
  if (!m) return {};
  errors::Result<Bytes> b = marshalAndAlignStruct(*m);
  if (!b) return b.error();
  out.push_back(tcOption::ByteSeq(type, std::move(*b)));
  return {};
}

// The four address bytes of an IPv4 address given as 4 bytes or in its
// IPv4-mapped IPv6 form (::ffff:a.b.c.d); nothing for any other value.
std::optional<Bytes> ipv4Bytes(const Bytes& addr);

// A 4-byte address attribute (IPv4 addresses travel in address order).
errors::Error decodeIPv4(AttrReader& ar, Bytes& addr);

}  // namespace detail

}  // namespace tc
