#pragma once
// A bare rtnetlink client for the stand-in's tests: raw requests built with
// the stand-in's own writer, replies split into messages.

#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/standin/wire.h"

namespace standin::test {

class Rtnl {
 public:
  Rtnl() {
    fd_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    sockaddr_nl any{};
    any.nl_family = AF_NETLINK;
    if (fd_ >= 0) bind(fd_, reinterpret_cast<sockaddr*>(&any), sizeof any);
    // an answer that never comes fails the test instead of hanging it
    timeval wait{10, 0};
    if (fd_ >= 0) setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  }
  ~Rtnl() {
    if (fd_ >= 0) close(fd_);
  }
  Rtnl(const Rtnl&) = delete;
  Rtnl& operator=(const Rtnl&) = delete;

  bool Ok() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  uint32_t NextSeq() { return ++seq_; }

  // Sends one message and collects its replies up to the ack or the end of
  // the dump. senderOk turns false when a reply did not come from port 0.
  std::vector<NlMessage> Talk(const Bytes& message) {
    std::vector<NlMessage> out;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd_, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) <
        0)
      return out;
    uint32_t seq = ReadLe<uint32_t>(message.data() + 8);
    std::vector<uint8_t> buf(65536);
    for (;;) {
      sockaddr_nl from{};
      socklen_t fromLen = sizeof from;
      ssize_t n = recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
      if (n < 0) {
        if (errno == EINTR) continue;
        return out;
      }
      if (from.nl_pid != 0) senderOk = false;
      auto msgs = SplitMessages(buf.data(), static_cast<size_t>(n));
      if (!msgs) return out;
      for (auto& m : *msgs) {
        if (m.hdr.seq != seq) continue;
        bool last = m.hdr.type == kNlmsgError || m.hdr.type == kNlmsgDone;
        out.push_back(std::move(m));
        if (last) return out;
      }
    }
  }

  // Asks for extended acknowledgements (error texts) on this socket.
  void ExtAck() {
    int on = 1;
    setsockopt(fd_, SOL_NETLINK, NETLINK_EXT_ACK, &on, sizeof on);
  }

  // The error number of a change request's ack (0 for success), or -1 when
  // no ack came.
  int Request(const Bytes& message) {
    for (const auto& m : Talk(message))
      if (m.hdr.type == kNlmsgError && m.payload.size() >= 4) return -ReadLe<int32_t>(m.payload.data());
    return -1;
  }

  bool senderOk = true;

 private:
  int fd_ = -1;
  uint32_t seq_ = 100;
};

}  // namespace standin::test
