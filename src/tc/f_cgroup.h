#pragma once
// The "cgroup" classifier: packets go to the class named by the net_cls
// class id of the sending task's cgroup.

#include <optional>
#include <vector>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/box.h"
#include "tc/ematch.h"
#include "tc/m_action.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

struct Cgroup {
  std::optional<std::vector<::tc::Action>> Actions;
  std::optional<::tc::Ematch> Ematch;
  TC_MEMBERS(Actions, Ematch)
  friend bool operator==(const Cgroup&, const Cgroup&) = default;
};

errors::Result<Bytes> marshalCgroup(const Box<Cgroup>& rec);
errors::Error unmarshalCgroup(Block data, Cgroup& rec);

}  // namespace tc
