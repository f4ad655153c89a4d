#pragma once
// Netlink framing as the kernel stand-in speaks it: its own small reader and
// writer, independent of the agent's codec so that it can catch codec faults.
// All numbers are host order (little-endian), records are packed.

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace standin {

using Bytes = std::vector<uint8_t>;

// Netlink and rtnetlink numbers used here.
inline constexpr uint16_t kNlmsgError = 2;
inline constexpr uint16_t kNlmsgDone = 3;
inline constexpr uint16_t kNlmsgOverrun = 4;
inline constexpr uint16_t kFlagRequest = 0x1;
inline constexpr uint16_t kFlagMulti = 0x2;
inline constexpr uint16_t kFlagAck = 0x4;
inline constexpr uint16_t kFlagEcho = 0x8;
inline constexpr uint16_t kFlagRoot = 0x100;
inline constexpr uint16_t kFlagMatch = 0x200;
inline constexpr uint16_t kFlagDump = kFlagRoot | kFlagMatch;
inline constexpr uint16_t kFlagReplace = 0x100;
inline constexpr uint16_t kFlagExcl = 0x200;
inline constexpr uint16_t kFlagCreate = 0x400;
inline constexpr uint16_t kFlagCapped = 0x100;   // in an ack: the request is not echoed
inline constexpr uint16_t kFlagAckTlvs = 0x200;  // in an ack: extended-ack attributes follow

inline constexpr uint16_t kRtmNewLink = 16;
inline constexpr uint16_t kRtmGetLink = 18;
inline constexpr uint16_t kRtmNewQdisc = 36;
inline constexpr uint16_t kRtmDelQdisc = 37;
inline constexpr uint16_t kRtmGetQdisc = 38;
inline constexpr uint16_t kRtmNewTclass = 40;
inline constexpr uint16_t kRtmDelTclass = 41;
inline constexpr uint16_t kRtmGetTclass = 42;
inline constexpr uint16_t kRtmNewTfilter = 44;
inline constexpr uint16_t kRtmDelTfilter = 45;
inline constexpr uint16_t kRtmGetTfilter = 46;

inline constexpr uint32_t kRootHandle = 0xFFFFFFFFu;
inline constexpr uint32_t kIngressParent = 0xFFFFFFF1u;

// TCA_* attribute numbers of a traffic-control message.
inline constexpr uint16_t kTcaKind = 1;
inline constexpr uint16_t kTcaOptions = 2;
inline constexpr uint16_t kTcaStats = 3;
inline constexpr uint16_t kTcaXstats = 4;
inline constexpr uint16_t kTcaStats2 = 7;
inline constexpr uint16_t kTcaChain = 11;
inline constexpr uint16_t kTcaHwOffload = 12;
// Nested statistics (TCA_STATS2).
inline constexpr uint16_t kStatsBasic = 1;
inline constexpr uint16_t kStatsQueue = 3;
inline constexpr uint16_t kStatsApp = 4;

inline constexpr size_t kNlmsgHdrLen = 16;
inline constexpr size_t kTcmsgLen = 20;

inline constexpr size_t Align4(size_t n) { return (n + 3) & ~size_t{3}; }

inline uint16_t Major(uint32_t handle) { return static_cast<uint16_t>(handle >> 16); }
inline uint16_t Minor(uint32_t handle) { return static_cast<uint16_t>(handle & 0xFFFF); }

template <typename T>
T ReadLe(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename T>
void PutLe(Bytes& out, T v) {
  uint8_t raw[sizeof v];
  std::memcpy(raw, &v, sizeof v);
  out.insert(out.end(), raw, raw + sizeof v);
}

struct NlHeader {
  uint32_t len = 0;
  uint16_t type = 0;
  uint16_t flags = 0;
  uint32_t seq = 0;
  uint32_t pid = 0;
};

// One message of a datagram: its header and its payload (without padding).
struct NlMessage {
  NlHeader hdr;
  Bytes payload;
  // The message as it was on the wire (header and payload, unpadded).
  Bytes Raw() const;
};

// Splits a datagram into messages; nullopt when a length is inconsistent.
std::optional<std::vector<NlMessage>> SplitMessages(const uint8_t* data, size_t len);

// Reads one datagram from a socket, as recv() does.
using RecvFn = std::function<long(int fd, void* buf, size_t len)>;

// Collects the replies to the request with this sequence number from a
// netlink socket, up to and including its error or done message; nullopt when
// the socket stays silent for 5 s, a read fails or a datagram is malformed.
std::optional<std::vector<NlMessage>> ReadReplies(int fd, uint32_t seq, const RecvFn& recv);

// The 20-byte traffic-control header.
struct TcHeader {
  uint8_t family = 0;
  int32_t ifindex = 0;
  uint32_t handle = 0;
  uint32_t parent = 0;
  uint32_t info = 0;
};

std::optional<TcHeader> ReadTcHeader(const Bytes& payload);
void PutTcHeader(Bytes& out, const TcHeader& h);

struct Attr {
  uint16_t type = 0;      // flag bits masked off
  std::string_view data;  // payload without padding

  std::optional<uint32_t> U32() const;
  std::optional<uint64_t> U64() const;
  std::optional<uint8_t> U8() const;
  std::string String() const;  // trailing zero bytes removed
  Bytes Copy() const { return Bytes(data.begin(), data.end()); }
};

// Walks an attribute block; nullopt when the block is malformed (a length
// shorter than the header or running past the end).
std::optional<std::vector<Attr>> ParseAttrs(const uint8_t* data, size_t len);
std::optional<std::vector<Attr>> ParseAttrs(const Bytes& block, size_t offset = 0);
std::optional<std::vector<Attr>> ParseAttrs(std::string_view block);
const Attr* FindAttr(const std::vector<Attr>& attrs, uint16_t type);

// Builds one netlink message.
class MessageWriter {
 public:
  MessageWriter(uint16_t type, uint16_t flags, uint32_t seq, uint32_t pid);
  void PutTc(const TcHeader& h) { PutTcHeader(buf_, h); }
  void PutRaw(const void* data, size_t len);
  void Attr(uint16_t type, const void* data, size_t len);
  void Attr(uint16_t type, const Bytes& data) { Attr(type, data.data(), data.size()); }
  void AttrString(uint16_t type, const std::string& s) { Attr(type, s.c_str(), s.size() + 1); }
  template <typename T>
  void AttrLe(uint16_t type, T v) {
    uint8_t raw[sizeof v];
    std::memcpy(raw, &v, sizeof v);
    Attr(type, raw, sizeof v);
  }
  // Returns the offset of the nest's header, to be passed to EndNest.
  size_t BeginNest(uint16_t type);
  void EndNest(size_t start);
  Bytes Finish();

 private:
  Bytes buf_;
};

// An NLMSG_ERROR reply to request: error 0 is the acknowledgement. The request
// is echoed in full for an error unless capAck; with extAck a message text
// is attached as the kernel's extended acknowledgement does it.
Bytes ErrorReply(const NlMessage& request, int error, uint32_t portid, bool capAck, bool extAck,
                 const std::string& message);
// The error number (0 for an acknowledgement) and the extended-ack text of an
// NLMSG_ERROR message; nullopt for other messages.
std::optional<std::pair<int, std::string>> ReadAck(const NlMessage& m);
// The NLMSG_DONE that ends a dump; error is what a dump cut short reports.
Bytes DoneReply(const NlMessage& request, uint32_t portid, int error = 0);

}  // namespace standin
