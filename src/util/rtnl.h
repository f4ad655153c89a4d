#pragma once
// Internal: this module's link, address and route requests, over the
// agent's one rtnetlink connection (netlink/netlink.h).

#include <cstdint>
#include <functional>
#include <string>

#include "errors/errors.h"
#include "netlink/netlink.h"

namespace util::detail {

// Called once per reply message that carries an object (not for the end of
// a dump or an acknowledgement).
using ReplyFn = std::function<errors::Error(const netlink::Message& msg)>;

// Sends one request (a dump when flags carry kNlmFDump) on a fresh
// connection in the calling thread's namespace and hands every reply
// message to onReply. A failure of the connection or a kernel refusal comes
// back as errors::Errno(op, errno); an error of onReply as it is.
errors::Error rtnlTalk(const std::string& op, uint16_t type, uint16_t flags, netlink::Bytes payload,
                       const ReplyFn& onReply);

// The text of a zero-terminated string attribute (up to its first zero
// byte); false when the payload does not end in one.
bool nulString(netlink::ByteView payload, std::string& out);

// A 32-bit number attribute: the first four bytes of a payload at least that
// long; false for a shorter one.
bool leastUint32(netlink::ByteView payload, uint32_t& out);

}  // namespace util::detail
