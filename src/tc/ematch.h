/*
 * Holds an extended-match tree in memory and declares its codec. An Ematch pairs the tree header
 * with a list of matches, and each match has its own header plus one optional slot per registered
 * kind. Hdr.Kind, not the filled slot, selects the codec, so the two have to agree when a caller
 * builds a match.
 */
#pragma once
// Extended-match trees carried by the "cgroup", "basic" and "flow" classifiers.

#include <cstdint>
#include <optional>
#include <vector>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/registry.h"
#include "tc/tcdump.h"
#include "tc_ematch_kinds.h"
#include "tc/wire.h"

namespace tc {

struct EmatchTreeHdr {
  uint16_t NMatches = 0;
  uint16_t ProgID = 0;
  TC_FIELDS(NMatches, ProgID)
  friend bool operator==(const EmatchTreeHdr&, const EmatchTreeHdr&) = default;
};

// Four 16-bit words, 8 bytes on the wire; the kind's payload starts right after them.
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
  // One member per extended-match kind (registry.h), as
  // `std::optional<::tc::CmpMatch> CmpMatch;`.
#define TC_EMATCH_MEMBER(member, record, ...) std::optional<::tc::record> member;
  TC_EMATCH_KINDS(TC_EMATCH_MEMBER)
#undef TC_EMATCH_MEMBER

  // TC_MEMBERS (tcdump.h), with the kinds' members from their list.
#define TC_MEMBER_NAME(member, ...) ", " #member
#define TC_MEMBER_REF(member, ...) , member
  static constexpr const char* tcMemberNames() { return "Hdr" TC_EMATCH_KINDS(TC_MEMBER_NAME); }
  // Names and values expand from the same kind list behind Hdr, so their order stays in step when
  // a kind is added. Each expansion brings its own leading comma, which is why none follows Hdr.
  template <class V>
  void visitMembers(V& v) const {
    v(Hdr TC_EMATCH_KINDS(TC_MEMBER_REF));
  }
#undef TC_MEMBER_NAME
#undef TC_MEMBER_REF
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
