#pragma once
// The "mpls" action: push, pop or modify MPLS labels.

#include <cstdint>
#include <optional>
#include <string>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/box.h"
#include "tc/m_common.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

// The kernel's MPLS operation codes, passed through unchanged.
enum class MPLSAction : int32_t {};

struct MPLSParam {
  TC_ACT_COMMON_FIELDS
  MPLSAction MAction{};
  TC_FIELDS(Index, Capab, Action, RefCnt, BindCnt, MAction)
  friend bool operator==(const MPLSParam&, const MPLSParam&) = default;
};
static_assert(wireSize<MPLSParam>() == 24);

struct MPLS {
  std::optional<Tcft> Tm;
  std::optional<MPLSParam> Parms;
  std::optional<int16_t> Proto;  // held in host order
  std::optional<uint32_t> Label;
  std::optional<uint8_t> TC;
  std::optional<uint8_t> TTL;
  std::optional<uint8_t> BOS;
  TC_MEMBERS(Tm, Parms, Proto, Label, TC, TTL, BOS)
  friend bool operator==(const MPLS&, const MPLS&) = default;
};

errors::Result<Bytes> marshalMPLS(const Box<MPLS>& rec);
errors::Error unmarshalMPLS(Block data, MPLS& rec);

}  // namespace tc
