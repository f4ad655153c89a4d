#pragma once
// One traffic-control request as the emulator's handlers see it.

#include <optional>
#include <string>
#include <vector>

#include "emulator.h"

namespace standin {

struct Emulator::Request {
  const NlMessage& msg;
  TcHeader tc;
  std::vector<Attr> attrs;
  std::optional<std::string> kind;

  bool dump() const { return (msg.hdr.flags & kFlagDump) != 0; }
  bool has(uint16_t flag) const { return (msg.hdr.flags & flag) != 0; }
  bool kindIs(const std::string& k) const { return kind && *kind == k; }
  const Attr* attr(uint16_t type) const { return FindAttr(attrs, type); }
};

}  // namespace standin
