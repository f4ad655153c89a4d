#pragma once
// The "ipt" action, also known as "xt": run an iptables target.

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

// Two 32-bit counts, 8 bytes in all, sent as one attribute; RefCnt must stay first to match the
// kernel's tc_cnt.
struct IptCnt {
  uint32_t RefCnt = 0;
  uint32_t BindCnt = 0;
  TC_FIELDS(RefCnt, BindCnt)
  friend bool operator==(const IptCnt&, const IptCnt&) = default;
};

struct Ipt {
  std::optional<std::string> Table;
  std::optional<uint32_t> Hook;
  std::optional<uint32_t> Index;
  std::optional<IptCnt> Cnt;
  std::optional<Tcft> Tm;
  std::optional<Bytes> Targ;  // the xtables target record, as the iptables tools write it
  TC_MEMBERS(Table, Hook, Index, Cnt, Tm, Targ)
  friend bool operator==(const Ipt&, const Ipt&) = default;
};

errors::Result<Bytes> marshalIpt(const Box<Ipt>& rec);
errors::Error unmarshalIpt(Block data, Ipt& rec);

}  // namespace tc
