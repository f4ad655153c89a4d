#pragma once
// Actions: one action's attributes and the numbered action lists that
// classifiers carry.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "errors/errors.h"
#include "tc/box.h"
#include "tc/m_bpf.h"
#include "tc/m_connmark.h"
#include "tc/m_csum.h"
#include "tc/m_ct.h"
#include "tc/m_ctinfo.h"
#include "tc/m_gact.h"
#include "tc/m_gate.h"
#include "tc/m_ife.h"
#include "tc/m_ipt.h"
#include "tc/m_mirred.h"
#include "tc/m_mpls.h"
#include "tc/m_nat.h"
#include "tc/m_pedit.h"
#include "tc/m_police.h"
#include "tc/m_sample.h"
#include "tc/m_simple.h"
#include "tc/m_skbedit.h"
#include "tc/m_skbmod.h"
#include "tc/m_tunnel_key.h"
#include "tc/m_vlan.h"
#include "tc/stats.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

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

  Box<::tc::ActBpf> Bpf;
  Box<::tc::Connmark> ConnMark;
  Box<::tc::Csum> CSum;
  Box<::tc::Ct> Ct;
  Box<::tc::CtInfo> CtInfo;
  Box<::tc::Defact> Defact;
  Box<::tc::Gact> Gact;
  Box<::tc::Gate> Gate;
  Box<::tc::Ife> Ife;
  Box<::tc::Ipt> Ipt;
  Box<::tc::Mirred> Mirred;
  Box<::tc::Nat> Nat;
  Box<::tc::Sample> Sample;
  Box<::tc::VLan> VLan;
  Box<::tc::Police> Police;
  Box<::tc::TunnelKey> TunnelKey;
  Box<::tc::MPLS> MPLS;
  Box<::tc::SkbEdit> SkbEdit;
  Box<::tc::SkbMod> SkbMod;
  Box<::tc::Pedit> Pedit;

  TC_MEMBERS(Kind, Index, Stats, Cookie, Flags, HwStats, UsedHwStats, InHwCount, Bpf, ConnMark, CSum, Ct,
             CtInfo, Defact, Gact, Gate, Ife, Ipt, Mirred, Nat, Sample, VLan, Police, TunnelKey, MPLS,
             SkbEdit, SkbMod, Pedit)
  friend bool operator==(const Action&, const Action&) = default;
};

// TCA_ACT_OPTIONS with the nested flag, as used inside an action list.
inline constexpr uint16_t kActOptionsNested = 0x8002;

errors::Result<Bytes> marshalActions(uint16_t type, const std::vector<Action>& actions);
errors::Result<Bytes> marshalAction(uint16_t type, const Box<Action>& action, uint16_t optionsType);
errors::Error unmarshalActions(ByteView data, std::vector<Action>& actions);
errors::Error unmarshalAction(ByteView data, Action& action);
errors::Error extractActOptions(ByteView data, Action& action, std::string_view kind);

}  // namespace tc
