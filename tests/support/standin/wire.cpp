#include "wire.h"

#include <poll.h>

#include <cerrno>

namespace standin {

// The length is computed from the payload, not taken from hdr.len: a 20-byte payload gives 36.
Bytes NlMessage::Raw() const {
  Bytes out;
  PutLe<uint32_t>(out, static_cast<uint32_t>(kNlmsgHdrLen + payload.size()));
  PutLe<uint16_t>(out, hdr.type);
  PutLe<uint16_t>(out, hdr.flags);
  PutLe<uint32_t>(out, hdr.seq);
  PutLe<uint32_t>(out, hdr.pid);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::optional<std::vector<NlMessage>> SplitMessages(const uint8_t* data, size_t len) {
  std::vector<NlMessage> out;
  size_t off = 0;
  // len - off cannot wrap, because off is clamped to len at the end of each round.
  while (len - off >= kNlmsgHdrLen) {
    const uint8_t* p = data + off;
    NlMessage m;
    m.hdr.len = ReadLe<uint32_t>(p);
    m.hdr.type = ReadLe<uint16_t>(p + 4);
    m.hdr.flags = ReadLe<uint16_t>(p + 6);
    m.hdr.seq = ReadLe<uint32_t>(p + 8);
    m.hdr.pid = ReadLe<uint32_t>(p + 12);
    // A length under 16 would make the payload range run backwards, and one beyond the remaining
    // bytes would read past the datagram.
    if (m.hdr.len < kNlmsgHdrLen || m.hdr.len > len - off) return std::nullopt;
    m.payload.assign(p + kNlmsgHdrLen, p + m.hdr.len);
    out.push_back(std::move(m));
    off += Align4(m.hdr.len);
    // The last message may come without its padding: a 17-byte message in a 17-byte datagram moves
    // off to 20, which is cut back to 17.
    if (off > len) off = len;
  }
  // One to fifteen bytes left over cannot hold a header, so the whole datagram is refused.
  if (off != len) return std::nullopt;
  return out;
}

std::optional<TcHeader> ReadTcHeader(const Bytes& payload) {
  if (payload.size() < kTcmsgLen) return std::nullopt;
  TcHeader h;
  h.family = payload[0];
  h.ifindex = ReadLe<int32_t>(payload.data() + 4);
  h.handle = ReadLe<uint32_t>(payload.data() + 8);
  h.parent = ReadLe<uint32_t>(payload.data() + 12);
  h.info = ReadLe<uint32_t>(payload.data() + 16);
  return h;
}

// The three zero bytes after the family are padding that puts ifindex at offset 4, where
// ReadTcHeader looks for it.
void PutTcHeader(Bytes& out, const TcHeader& h) {
  out.push_back(h.family);
  out.push_back(0);
  PutLe<uint16_t>(out, 0);
  PutLe<int32_t>(out, h.ifindex);
  PutLe<uint32_t>(out, h.handle);
  PutLe<uint32_t>(out, h.parent);
  PutLe<uint32_t>(out, h.info);
}

// The size must match exactly, so an 8-byte attribute gives nullopt here and not its lower half.
std::optional<uint32_t> Attr::U32() const {
  if (data.size() != 4) return std::nullopt;
  return ReadLe<uint32_t>(reinterpret_cast<const uint8_t*>(data.data()));
}

std::optional<uint64_t> Attr::U64() const {
  if (data.size() != 8) return std::nullopt;
  return ReadLe<uint64_t>(reinterpret_cast<const uint8_t*>(data.data()));
}

std::optional<uint8_t> Attr::U8() const {
  if (data.size() != 1) return std::nullopt;
  return static_cast<uint8_t>(data[0]);
}

std::string Attr::String() const {
  std::string s(data);
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

std::optional<std::vector<Attr>> ParseAttrs(const uint8_t* data, size_t len) {
  std::vector<Attr> out;
  size_t off = 0;
  while (len - off >= 4) {
    uint16_t alen = ReadLe<uint16_t>(data + off);
    uint16_t type = ReadLe<uint16_t>(data + off + 2);
    if (alen < 4 || alen > len - off) return std::nullopt;
    Attr a;
    // Drops the two top bits, which netlink uses as flags: 0x8002 (a nested attribute) is reported
    // as type 2.
    a.type = type & 0x3FFF;
    a.data = std::string_view(reinterpret_cast<const char*>(data + off + 4), alen - 4u);
    out.push_back(a);
    off += Align4(alen);
  }
  // Trailing bytes shorter than an attribute header are tolerated, as the
  // kernel's own walker does.
  return out;
}

// The check keeps the size subtraction from wrapping; an offset equal to the size gives an empty
// list.
std::optional<std::vector<Attr>> ParseAttrs(const Bytes& block, size_t offset) {
  if (offset > block.size()) return std::nullopt;
  return ParseAttrs(block.data() + offset, block.size() - offset);
}

std::optional<std::vector<Attr>> ParseAttrs(std::string_view block) {
  return ParseAttrs(reinterpret_cast<const uint8_t*>(block.data()), block.size());
}

// Returns a pointer into attrs, or null when the type is absent; it is valid only while the vector
// stays unchanged.
const Attr* FindAttr(const std::vector<Attr>& attrs, uint16_t type) {
  // The kernel keeps the last of several attributes of one type.
  const Attr* found = nullptr;
  for (const auto& a : attrs)
    if (a.type == type) found = &a;
  return found;
}

// The length is written as 0 and holds no real value until Finish().
MessageWriter::MessageWriter(uint16_t type, uint16_t flags, uint32_t seq, uint32_t pid) {
  PutLe<uint32_t>(buf_, 0);
  PutLe<uint16_t>(buf_, type);
  PutLe<uint16_t>(buf_, flags);
  PutLe<uint32_t>(buf_, seq);
  PutLe<uint32_t>(buf_, pid);
}

void MessageWriter::PutRaw(const void* data, size_t len) {
  const auto* p = static_cast<const uint8_t*>(data);
  buf_.insert(buf_.end(), p, p + len);
  buf_.resize(Align4(buf_.size()), 0);
}

// The length field counts header and data but not the padding: 5 bytes of data give length 9 and
// take up 12. As the field has 16 bits, len may be at most 65531.
void MessageWriter::Attr(uint16_t type, const void* data, size_t len) {
  PutLe<uint16_t>(buf_, static_cast<uint16_t>(4 + len));
  PutLe<uint16_t>(buf_, type);
  const auto* p = static_cast<const uint8_t*>(data);
  if (len > 0) buf_.insert(buf_.end(), p, p + len);
  buf_.resize(Align4(buf_.size()), 0);
}

// Returns an offset because buf_ may move as it grows, which would leave a pointer dangling. The
// type is written as given, without a nested flag.
size_t MessageWriter::BeginNest(uint16_t type) {
  size_t start = buf_.size();
  PutLe<uint16_t>(buf_, 4);
  PutLe<uint16_t>(buf_, type);
  return start;
}

// Here the padding of the inner attributes does count: a nest around one 4-byte value has length
// 12.
void MessageWriter::EndNest(size_t start) {
  auto len = static_cast<uint16_t>(buf_.size() - start);
  std::memcpy(buf_.data() + start, &len, sizeof len);
}

Bytes MessageWriter::Finish() {
  auto len = static_cast<uint32_t>(buf_.size());
  std::memcpy(buf_.data(), &len, sizeof len);
  return buf_;
}

Bytes ErrorReply(const NlMessage& request, int error, uint32_t portid, bool capAck, bool extAck,
                 const std::string& message) {
  bool echo = error != 0 && !capAck;
  bool tlvs = extAck && error != 0 && !message.empty();
  uint16_t flags = 0;
  // An acknowledgement is marked capped as well, since it carries just the request's header.
  // ReadAck needs this flag to find where the attributes start.
  if (!echo) flags |= kFlagCapped;
  if (tlvs) flags |= kFlagAckTlvs;
  MessageWriter w(kNlmsgError, flags, request.hdr.seq, portid);
  Bytes body;
  // The wire carries the negated number, so 22 is sent as -22; ReadAck negates it again.
  PutLe<int32_t>(body, -error);
  Bytes raw = request.Raw();
  if (echo) {
    body.insert(body.end(), raw.begin(), raw.end());
  } else {
    body.insert(body.end(), raw.begin(), raw.begin() + kNlmsgHdrLen);
    // The echoed header keeps the request's length although its payload is cut.
  }
  // PutRaw pads the body, so the attributes start aligned: an echoed request of 37 bytes makes a
  // 41-byte body, padded to 44.
  w.PutRaw(body.data(), body.size());
  if (tlvs) w.AttrString(1, message);  // NLMSGERR_ATTR_MSG
  return w.Finish();
}

std::optional<std::pair<int, std::string>> ReadAck(const NlMessage& m) {
  if (m.hdr.type != kNlmsgError || m.payload.size() < 4 + kNlmsgHdrLen) return std::nullopt;
  int error = -ReadLe<int32_t>(m.payload.data());
  std::string text;
  if ((m.hdr.flags & kFlagAckTlvs) != 0) {
    // the echoed request: its header alone when capped, else all of it
    size_t echoed = kNlmsgHdrLen;
    // Offset 4 is the length field of the echoed header. For the 37-byte request this gives 40,
    // and with the error number 44, matching ErrorReply.
    if ((m.hdr.flags & kFlagCapped) == 0) echoed = Align4(ReadLe<uint32_t>(m.payload.data() + 4));
    if (4 + echoed <= m.payload.size()) {
      if (auto attrs = ParseAttrs(m.payload, 4 + echoed))
        if (const Attr* a = FindAttr(*attrs, 1)) text = a->String();  // NLMSGERR_ATTR_MSG
    }
  }
  return std::make_pair(error, text);
}

Bytes DoneReply(const NlMessage& request, uint32_t portid, int error) {
  MessageWriter w(kNlmsgDone, kFlagMulti, request.hdr.seq, portid);
  Bytes status;
  PutLe<int32_t>(status, -error);
  w.PutRaw(status.data(), status.size());
  return w.Finish();
}

std::optional<std::vector<NlMessage>> ReadReplies(int fd, uint32_t seq, const RecvFn& recv) {
  std::vector<NlMessage> out;
  std::vector<uint8_t> buf(65536);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The 5 s apply to each wait, so every datagram that arrives, even one for another request,
    // starts them afresh.
    if (poll(&p, 1, 5000) <= 0) return std::nullopt;
    long n = recv(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::nullopt;
    }
    auto msgs = SplitMessages(buf.data(), static_cast<size_t>(n));
    if (!msgs) return std::nullopt;
    for (auto& m : *msgs) {
      // Replies to other requests on the same socket are dropped, not kept for a later call.
      if (m.hdr.seq != seq) continue;
      bool last = m.hdr.type == kNlmsgError || m.hdr.type == kNlmsgDone;
      out.push_back(std::move(m));
      // An error message ends the collection even when it is an acknowledgement with error 0.
      if (last) return out;
    }
  }
}

}  // namespace standin
