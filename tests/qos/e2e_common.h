#pragma once
// Helpers shared by the end-to-end tests of the daemon's passes: reading
// what the kernel holds on a test line and putting traffic through it.

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <regex>
#include <string>

#include "support/in_netns.h"
#include "support/support.h"

namespace e2e {

// "tc -s qdisc show dev <dev> root" inside the namespace.
inline std::string RootQdisc(const support::TestNetns& ns, const std::string& dev) {
  return ns.Exec({"tc", "-s", "qdisc", "show", "dev", dev, "root"}).out;
}

// The "Sent N bytes" counter of a tc statistics text.
inline std::optional<uint64_t> SentBytes(const std::string& text) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(R"(Sent ([0-9]+) bytes)"))) return std::nullopt;
  return std::stoull(m[1].str());
}

// Sends count broadcast frames of size bytes out of dev (through its root
// queueing discipline). Returns the number sent.
inline int SendFrames(const support::TestNetns& ns, const std::string& dev, int count, size_t size = 1000) {
  int sent = 0;
  support::RunInNetns(ns.Path(), [&] {
    int fd = ::socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
    if (fd < 0) return;
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_ifindex = static_cast<int>(::if_nametoindex(dev.c_str()));
    to.sll_halen = ETH_ALEN;
    std::string frame(size, '\0');
    for (int i = 0; i < 6; ++i) frame[i] = '\xff';  // broadcast
    frame[6] = '\x02';                              // locally administered source
    frame[12] = '\x88';                             // local experimental ethertype
    frame[13] = '\xb5';
    for (int i = 0; i < count; ++i) {
      if (::sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) > 0)
        ++sent;
    }
    ::close(fd);
  });
  return sent;
}

// Text of every rule of the mangle table inside the namespace ("-S").
inline std::string MangleRules(const support::TestNetns& ns, bool v6 = false) {
  return ns.Exec({v6 ? "ip6tables" : "iptables", "-w", "-t", "mangle", "-S"}).out;
}

}  // namespace e2e
