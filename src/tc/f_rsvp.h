#pragma once
// The "rsvp" classifier: by RSVP session and sender.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/box.h"
#include "tc/m_police.h"
#include "tc/m_action.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

struct RsvpGpi {
  uint32_t Key = 0;
  uint32_t Mask = 0;
  uint32_t Offset = 0;
  TC_FIELDS(Key, Mask, Offset)
  friend bool operator==(const RsvpGpi&, const RsvpGpi&) = default;
};

struct RsvpPInfo {
  RsvpGpi Dpi;
  RsvpGpi Spi;
  uint8_t Protocol = 0;
  uint8_t TunnelID = 0;
  uint8_t TunnelHdr = 0;
  uint8_t Pad = 0;
  TC_FIELDS(Dpi, Spi, Protocol, TunnelID, TunnelHdr, Pad)
  friend bool operator==(const RsvpPInfo&, const RsvpPInfo&) = default;
};
// Two 12-byte RsvpGpi blocks and four single bytes, Pad included, make 28. A field added or
// resized stops the build here instead of shifting the wire layout.
static_assert(wireSize<RsvpPInfo>() == 28);

struct Rsvp {
  std::optional<uint32_t> ClassID;
  std::optional<Bytes> Dst;  // address bytes
  std::optional<Bytes> Src;
  std::optional<RsvpPInfo> PInfo;
  Box<::tc::Police> Police;
  std::optional<std::vector<Action>> Actions;
  TC_MEMBERS(ClassID, Dst, Src, PInfo, Police, Actions)
  friend bool operator==(const Rsvp&, const Rsvp&) = default;
};

errors::Result<Bytes> marshalRsvp(const Box<Rsvp>& rec);
errors::Error unmarshalRsvp(Block data, Rsvp& rec);

}  // namespace tc
