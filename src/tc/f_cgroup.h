#pragma once
// The "cgroup" classifier: packets go to the class named by the net_cls
// class id of the sending task's cgroup.

#include <optional>

#include "errors/errors.h"
#include "tc/box.h"
#include "tc/ematch.h"
#include "tc/m_action.h"
#include "tc/tcdump.h"
#include "tc/wire.h"

namespace tc {

struct Cgroup {
  Box<::tc::Action> Action;
  std::optional<::tc::Ematch> Ematch;
  TC_MEMBERS(Action, Ematch)
  friend bool operator==(const Cgroup&, const Cgroup&) = default;
};

errors::Result<Bytes> marshalCgroup(const Box<Cgroup>& rec);
errors::Error unmarshalCgroup(ByteView data, Cgroup& rec);

}  // namespace tc
