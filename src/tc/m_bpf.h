/*
 * Declares the bpf action's record, where an unset member means an attribute that is not sent or
 * was not received.
 */
#pragma once
// The "bpf" action: a classic or eBPF program run on the packet.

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

using ActBpfParms = ActParms;

struct ActBpf {
  // marshalActBpf refuses a record with this set, so reset it before sending a decoded action
  // back.
  std::optional<Tcft> Tm;
  std::optional<ActBpfParms> Parms;
  // Written as given and not derived from Ops, so the caller sets both.
  std::optional<uint16_t> OpsLen;
  std::optional<Bytes> Ops;
  std::optional<uint32_t> FD;
  std::optional<std::string> Name;
  std::optional<Bytes> Tag;
  std::optional<uint32_t> ID;
  TC_MEMBERS(Tm, Parms, OpsLen, Ops, FD, Name, Tag, ID)
  friend bool operator==(const ActBpf&, const ActBpf&) = default;
};

errors::Result<Bytes> marshalActBpf(const Box<ActBpf>& rec);
errors::Error unmarshalActBpf(Block data, ActBpf& rec);

}  // namespace tc
