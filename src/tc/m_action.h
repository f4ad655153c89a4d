#pragma once
// Actions: one action's attributes and the numbered action lists that
// classifiers carry.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/box.h"
#include "tc/registry.h"
#include "tc/stats.h"
#include "tc/tcdump.h"
#include "tc/wire.h"
// The header of every action kind file (m_*.h), written by the build.
#include "tc_action_kinds.h"

namespace tc {

struct Action {
  std::string Kind;
  uint32_t Index = 0;
  std::optional<GenStats> Stats;
  std::optional<Bytes> Cookie;
  std::optional<uint64_t> Flags;
  std::optional<uint64_t> HwStats;      // read only
  std::optional<uint64_t> UsedHwStats;  // read only
  std::optional<uint32_t> InHwCount;    // read only

  // One member per action kind (registry.h), as `Box<::tc::Gact> Gact;`.
#define TC_ACTION_MEMBER(member, record, ...) Box<::tc::record> member;
  TC_ACTION_KINDS(TC_ACTION_MEMBER)
#undef TC_ACTION_MEMBER

  // TC_MEMBERS (tcdump.h), with the kinds' members from their list.
#define TC_MEMBER_NAME(member, ...) ", " #member
#define TC_MEMBER_REF(member, ...) , member
  static constexpr const char* tcMemberNames() {
    return "Kind, Index, Stats, Cookie, Flags, HwStats, UsedHwStats, InHwCount" TC_ACTION_KINDS(
        TC_MEMBER_NAME);
  }
  template <class V>
  void visitMembers(V& v) const {
    v(Kind, Index, Stats, Cookie, Flags, HwStats, UsedHwStats, InHwCount TC_ACTION_KINDS(TC_MEMBER_REF));
  }
#undef TC_MEMBER_NAME
#undef TC_MEMBER_REF
  friend bool operator==(const Action&, const Action&) = default;
};

// TCA_ACT_OPTIONS with the nested flag, as used inside an action list.
inline constexpr uint16_t kActOptionsNested = 0x8002;

errors::Result<Bytes> marshalActions(uint16_t type, const std::vector<Action>& actions);
errors::Result<Bytes> marshalAction(uint16_t type, const Box<Action>& action, uint16_t optionsType);
errors::Error unmarshalActions(Block data, std::vector<Action>& actions);
errors::Error unmarshalAction(Block data, Action& action);
errors::Error extractActOptions(Block data, Action& action, std::string_view kind);

}  // namespace tc
