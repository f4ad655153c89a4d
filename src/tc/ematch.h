#pragma once
// Extended-match trees carried by the "cgroup", "basic" and "flow" classifiers.

#include <cstdint>
#include <optional>
#include <vector>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/ematch_canid.h"
#include "tc/ematch_cmp.h"
#include "tc/ematch_container.h"
#include "tc/ematch_ipset.h"
#include "tc/ematch_ipt.h"
#include "tc/ematch_meta.h"
#include "tc/ematch_nbyte.h"
#include "tc/ematch_text.h"
#include "tc/ematch_u32.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

struct EmatchTreeHdr {
  uint16_t NMatches = 0;
  uint16_t ProgID = 0;
  TC_FIELDS(NMatches, ProgID)
  friend bool operator==(const EmatchTreeHdr&, const EmatchTreeHdr&) = default;
};

struct EmatchHdr {
  uint16_t MatchID = 0;
  uint16_t Kind = 0;
  uint16_t Flags = 0;
  uint16_t Pad = 0;
  TC_FIELDS(MatchID, Kind, Flags, Pad)
  friend bool operator==(const EmatchHdr&, const EmatchHdr&) = default;
};

struct EmatchMatch {
  EmatchHdr Hdr;
  std::optional<::tc::U32Match> U32Match;
  std::optional<::tc::CmpMatch> CmpMatch;
  std::optional<::tc::IPSetMatch> IPSetMatch;
  std::optional<::tc::IptMatch> IptMatch;
  std::optional<::tc::ContainerMatch> ContainerMatch;
  std::optional<::tc::NByteMatch> NByteMatch;
  std::optional<::tc::CanIDMatch> CanIDMatch;
  std::optional<::tc::MetaMatch> MetaMatch;
  std::optional<::tc::TextMatch> TextMatch;
  TC_MEMBERS(Hdr, U32Match, CmpMatch, IPSetMatch, IptMatch, ContainerMatch, NByteMatch, CanIDMatch, MetaMatch,
             TextMatch)
  friend bool operator==(const EmatchMatch&, const EmatchMatch&) = default;
};

struct Ematch {
  std::optional<EmatchTreeHdr> Hdr;
  std::optional<std::vector<EmatchMatch>> Matches;  // empty and absent differ
  TC_MEMBERS(Hdr, Matches)
  friend bool operator==(const Ematch&, const Ematch&) = default;
};

errors::Result<Bytes> marshalEmatch(const std::optional<Ematch>& e);
errors::Error unmarshalEmatch(Block data, Ematch& e);
errors::Result<Bytes> marshalEmatchTreeList(const std::vector<EmatchMatch>& list);
errors::Error unmarshalEmatchTreeList(Block data, std::vector<EmatchMatch>& list);

}  // namespace tc
