#pragma once
// Internal: one rtnetlink request/reply exchange over libmnl, and the fixed
// link and route records, written and read field by field.

#include <linux/netlink.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "errors/errors.h"

namespace util::detail {

// Called once per reply message (not for done/error/ack messages).
using ReplyFn = std::function<errors::Error(const nlmsghdr* msg)>;

// Sends req (a dump when it carries NLM_F_DUMP) on a fresh NETLINK_ROUTE
// socket in the calling thread's namespace and hands every reply message to
// onReply. A kernel refusal comes back as errors::Errno(op, errno).
errors::Error rtnlTalk(nlmsghdr* req, const std::string& op, const ReplyFn& onReply);

// The link record that leads RTM_*LINK messages.
struct ifInfoMsg {
  uint8_t Family = 0;
  uint16_t Type = 0;
  int32_t Index = 0;
  uint32_t Flags = 0;
  uint32_t Change = 0;
  static constexpr size_t kSize = 16;
  void encode(uint8_t* out) const;
  static bool decode(const uint8_t* in, size_t len, ifInfoMsg& out);
};

// The route record that leads RTM_*ROUTE messages.
struct rtMsg {
  uint8_t Family = 0;
  uint8_t DstLen = 0;
  uint8_t SrcLen = 0;
  uint8_t Tos = 0;
  uint8_t Table = 0;
  uint8_t Protocol = 0;
  uint8_t Scope = 0;
  uint8_t Type = 0;
  uint32_t Flags = 0;
  static constexpr size_t kSize = 12;
  void encode(uint8_t* out) const;
  static bool decode(const uint8_t* in, size_t len, rtMsg& out);
};

// The traffic-control record that leads RTM_*QDISC, RTM_*TCLASS and
// RTM_*TFILTER messages.
struct tcMsg {
  uint8_t Family = 0;
  int32_t Index = 0;
  uint32_t Handle = 0;
  uint32_t Parent = 0;
  uint32_t Info = 0;
  static constexpr size_t kSize = 20;
  static bool decode(const uint8_t* in, size_t len, tcMsg& out);
};

}  // namespace util::detail
