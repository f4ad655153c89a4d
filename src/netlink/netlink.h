#pragma once
// rtnetlink: the one connection the agent talks to the kernel through
// (links, addresses, routes and traffic control), the fixed records that
// lead those messages, and the attribute blocks that follow them
// (netlink/attribute.h), all written and read field by field.
//
//   auto con = netlink::Open();          // the calling thread's namespace
//   if (!con) return con.error();
//   auto replies = netlink::Query(**con, RTM_GETLINK, netlink::kNlmFRequest | netlink::kNlmFDump,
//                                 netlink::writeRecord(netlink::IfInfoMsg{}));
//   for (const auto& m : *replies) { ... unmarshalStruct(m.Data, ifi) ... AttrReader ... }

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "errors/errors.h"
#include "netlink/attribute.h"
#include "netlink/wire.h"

namespace netlink {

// Request flags.
inline constexpr uint16_t kNlmFRequest = 0x1;
inline constexpr uint16_t kNlmFAck = 0x4;
inline constexpr uint16_t kNlmFReplace = 0x100;
inline constexpr uint16_t kNlmFExcl = 0x200;
inline constexpr uint16_t kNlmFCreate = 0x400;
inline constexpr uint16_t kNlmFDump = 0x300;

// One netlink message as sent or received.
struct Message {
  uint32_t Length = 0;  // filled in when received
  uint16_t Type = 0;
  uint16_t Flags = 0;
  uint32_t Sequence = 0;
  uint32_t PID = 0;
  Bytes Data;
};

// "netlink.Message{Header:...{Length:36, Type:2, ...}, Data:[]byte{0x..}}"
std::string formatMessage(const Message& m);

// A NETLINK_ROUTE socket. Receive gathers all messages of one reply (every
// part of a dump), drops the end-of-dump marker and turns a kernel error
// reply into an error carrying the kernel's errno and, when it sent one,
// its extended acknowledgement text. A request that asks neither a dump nor
// an acknowledgement ends with its one reply.
class Conn {
 public:
  virtual ~Conn() = default;
  // Numbers the message and sends it; returns it as sent.
  virtual errors::Result<Message> Send(Message m) = 0;
  virtual errors::Result<std::vector<Message>> Receive() = 0;
  // Like Receive, but hands each message to fn as it is read instead of
  // gathering them. fn's first error is returned once the reply is read.
  using MessageFn = std::function<errors::Error(const Message&)>;
  virtual errors::Error ReceiveEach(const MessageFn& fn);
  virtual errors::Error Close() = 0;
  virtual errors::Error SetOption(int option, bool enabled) = 0;
};

// Dials NETLINK_ROUTE, in the network namespace of the open descriptor
// netns when it is not 0 (the calling thread's own namespace otherwise; the
// calling thread never changes namespace). Every Open makes a socket of its
// own; the connection closes it when it goes.
errors::Result<std::shared_ptr<Conn>> Open(int netns = 0);

// The agent's own traffic-control changes, told apart from other programs'. The kernel's
// notification of a change carries the port id of the socket that asked for
// it, and port ids are unique within a namespace. While remembering is on,
// every socket that sends a traffic-control change (not a read) is noted by the inode of its
// namespace and its port id; IsOwnPort then says whether a notification came
// from one of them. A watcher forgets the noted ports once it has read the
// notifications they can have caused. A request the kernel never saw (no
// port was ever bound) is not noted: port 0 is the kernel's own.
// The inode of the network namespace the socket fd lives in (0 when the
// kernel cannot say).
uint64_t SocketNetNSInode(int fd);

void RememberOwnPorts(bool on);
bool IsOwnPort(uint64_t netnsInode, uint32_t portId);
void ForgetOwnPorts();

// Sends one request (type, flags, payload) and reads its whole reply.
errors::Result<std::vector<Message>> Query(Conn& con, uint16_t type, uint16_t flags, Bytes payload);
// Query, with each reply message handed to fn as it is read.
errors::Error QueryEach(Conn& con, uint16_t type, uint16_t flags, Bytes payload, const Conn::MessageFn& fn);

// ---- the fixed records that lead rtnetlink messages ----

// Message types below this carry no object (errors, the end of a dump).
inline constexpr uint16_t kMinObjectType = 0x10;

// RTM_*LINK.
struct IfInfoMsg {
  uint8_t Family = 0;
  uint8_t Pad = 0;
  uint16_t Type = 0;
  int32_t Index = 0;
  uint32_t Flags = 0;
  uint32_t Change = 0;
  NL_FIELDS(Family, Pad, Type, Index, Flags, Change)
};
static_assert(wireSize<IfInfoMsg>() == 16);

// RTM_*ADDR.
struct IfAddrMsg {
  uint8_t Family = 0;
  uint8_t PrefixLen = 0;
  uint8_t Flags = 0;
  uint8_t Scope = 0;
  uint32_t Index = 0;
  NL_FIELDS(Family, PrefixLen, Flags, Scope, Index)
};
static_assert(wireSize<IfAddrMsg>() == 8);

// RTM_*ROUTE.
struct RtMsg {
  uint8_t Family = 0;
  uint8_t DstLen = 0;
  uint8_t SrcLen = 0;
  uint8_t Tos = 0;
  uint8_t Table = 0;
  uint8_t Protocol = 0;
  uint8_t Scope = 0;
  uint8_t Type = 0;
  uint32_t Flags = 0;
  NL_FIELDS(Family, DstLen, SrcLen, Tos, Table, Protocol, Scope, Type, Flags)
};
static_assert(wireSize<RtMsg>() == 12);

// One next hop of a multipath route (RTA_MULTIPATH): its length (record and
// attributes), then its own attributes.
struct RtNextHop {
  uint16_t Len = 0;
  uint8_t Flags = 0;
  uint8_t Hops = 0;
  int32_t IfIndex = 0;
  NL_FIELDS(Len, Flags, Hops, IfIndex)
};
static_assert(wireSize<RtNextHop>() == 8);

// RTM_*QDISC, RTM_*TCLASS and RTM_*TFILTER. The kernel reads the first
// byte of Family and treats the next three as padding.
struct TcMsg {
  uint32_t Family = 0;
  uint32_t IfIndex = 0;
  uint32_t Handle = 0;
  uint32_t Parent = 0;
  uint32_t Info = 0;  // classifiers: priority << 16 | protocol (network order)
  NL_FIELDS(Family, IfIndex, Handle, Parent, Info)
  friend bool operator==(const TcMsg&, const TcMsg&) = default;
};
static_assert(wireSize<TcMsg>() == 20);

}  // namespace netlink
