#pragma once
// The "bpf" classifier: a classic BPF program or a loaded eBPF program.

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

struct Bpf {
  Box<::tc::Action> Action;  // carried as an action list of one
  Box<::tc::Police> Police;  // read only
  std::optional<uint32_t> ClassID;
  std::optional<uint16_t> OpsLen;  // number of classic BPF instructions
  std::optional<Bytes> Ops;        // the instructions, 8 bytes each
  std::optional<uint32_t> FD;
  std::optional<std::string> Name;
  std::optional<uint32_t> Flags;
  std::optional<uint32_t> FlagsGen;
  std::optional<Bytes> Tag;
  std::optional<uint32_t> ID;
  TC_MEMBERS(Action, Police, ClassID, OpsLen, Ops, FD, Name, Flags, FlagsGen, Tag, ID)
  friend bool operator==(const Bpf&, const Bpf&) = default;
};

errors::Result<Bytes> marshalBpf(const Box<Bpf>& rec);
errors::Error unmarshalBpf(Block data, Bpf& rec);

}  // namespace tc
