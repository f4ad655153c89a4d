#pragma once
// The agent's root on a line as the codec tests send it: ptb at ffee:0.

#include "tc/core/core.h"
#include "tc/tc.h"

namespace tc {

inline Object ptbRoot() {
  Object o;
  o.IfIndex = 3;
  o.Handle = core::BuildHandle(0xFFEE, 0);
  o.Parent = 0xFFFFFFFF;
  o.Kind = "ptb";
  o.Ptb.emplace();
  o.Ptb->Parms.emplace();
  o.Ptb->Parms->Rate.Rate = 12500000;
  o.Ptb->Parms->Ceil.Rate = 25000000;
  o.Ptb->Burst = 131072;
  return o;
}

}  // namespace tc
