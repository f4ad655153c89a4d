#pragma once
// The "pedit" action: edit packet bytes by offset, mask and value.

#include <cstdint>
#include <optional>
#include <vector>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/box.h"
#include "tc/m_common.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

// One edit: the 32-bit word at Off (plus, when OffMask is set, a value read
// at At, masked and shifted) becomes (word & Mask) ^ Val.
struct PeditKey {
  uint32_t Mask = 0;
  uint32_t Val = 0;
  uint32_t Off = 0;
  uint32_t At = 0;
  uint32_t OffMask = 0;
  uint32_t Shift = 0;
  TC_FIELDS(Mask, Val, Off, At, OffMask, Shift)
  friend bool operator==(const PeditKey&, const PeditKey&) = default;
};
static_assert(wireSize<PeditKey>() == 24);

// The parameter record with its keys; the key count on the wire is the
// length of Keys.
struct PeditParms {
  TC_ACT_COMMON_FIELDS
  uint8_t Flags = 0;
  std::vector<PeditKey> Keys;
  TC_MEMBERS(Index, Capab, Action, RefCnt, BindCnt, Flags, Keys)
  friend bool operator==(const PeditParms&, const PeditParms&) = default;
};

// The header a key of the extended form is relative to, and its operation.
struct PeditKeyEx {
  std::optional<uint16_t> HType;  // 0 network, 1 Ethernet, 2 IPv4, 3 IPv6, 4 TCP, 5 UDP
  std::optional<uint16_t> Cmd;    // 0 set, 1 add
  TC_MEMBERS(HType, Cmd)
  friend bool operator==(const PeditKeyEx&, const PeditKeyEx&) = default;
};

struct Pedit {
  std::optional<Tcft> Tm;
  std::optional<PeditParms> Parms;
  std::optional<PeditParms> ParmsEx;  // the same record, with KeysEx: one per key
  std::optional<std::vector<PeditKeyEx>> KeysEx;
  TC_MEMBERS(Tm, Parms, ParmsEx, KeysEx)
  friend bool operator==(const Pedit&, const Pedit&) = default;
};

errors::Result<Bytes> marshalPedit(const Box<Pedit>& rec);
errors::Error unmarshalPedit(Block data, Pedit& rec);

}  // namespace tc
