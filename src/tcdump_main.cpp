// tcdump: prints what the kernel holds, as the codec decodes it, as one JSON
// array (tc::DumpJSON). A companion of qos for developers and operators.
//
//   tcdump [-netns PID] qdisc [DEV]
//   tcdump [-netns PID] class DEV
//   tcdump [-netns PID] filter DEV
//
// Exit status: 0 on success, 1 when the dump or its decoding failed, 2 on a
// usage error.

#include <fcntl.h>
#include <linux/netlink.h>
#include <net/if.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tc/tc.h"
#include "tc/tcdump.h"

namespace {

constexpr size_t kFlushAt = 64 * 1024;

constexpr const char* kUsage = "usage: tcdump [-netns PID] qdisc [DEV] | class DEV | filter DEV\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// A PID: decimal digits only, 1 to INT_MAX.
bool parsePid(std::string_view s, int& pid) {
  if (s.empty() || s.size() > 10) return false;
  long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < 1 || v > 0x7FFFFFFF) return false;
  pid = static_cast<int>(v);
  return true;
}

// The tool is single-threaded: it moves itself into the namespace once.
bool enterNetns(int pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/ns/net";
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(("tcdump: " + path).c_str());
    return false;
  }
  int rc = setns(fd, CLONE_NEWNET);
  int saved = errno;
  close(fd);
  if (rc != 0) {
    errno = saved;
    std::perror("tcdump: setns");
    return false;
  }
  return true;
}

// Standard output takes the buffer as it is, without stdio's own buffer
// splitting every piece in two.
bool writeOut(std::string_view s) {
  while (!s.empty()) {
    ssize_t n = write(STDOUT_FILENO, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    s.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  int pid = 0;
  if (args.size() >= 2 && args[0] == "-netns") {
    if (!parsePid(args[1], pid)) return usage();
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty() || args.size() > 2) return usage();
  std::string_view what = args[0];
  std::string dev = args.size() == 2 ? std::string(args[1]) : std::string();
  uint16_t type = 0;
  if (what == "qdisc") {
    type = tc::RTM_GETQDISC;
  } else if (what == "class") {
    type = tc::RTM_GETTCLASS;
  } else if (what == "filter") {
    type = tc::RTM_GETTFILTER;
  } else {
    return usage();
  }
  if (type != tc::RTM_GETQDISC && dev.empty()) return usage();
  if (pid != 0 && !enterNetns(pid)) return 1;

  uint32_t ifindex = 0;
  if (!dev.empty()) {
    ifindex = if_nametoindex(dev.c_str());
    if (ifindex == 0) {
      std::fprintf(stderr, "tcdump: no interface %s\n", dev.c_str());
      return 1;
    }
  }
  auto t = tc::Open();
  if (!t) {
    std::fprintf(stderr, "tcdump: %s\n", t.error().Message().c_str());
    return 1;
  }
  // Each object is printed as soon as it is decoded: memory stays flat
  // however many objects the line holds.
  tc::Msg header;
  header.IfIndex = type == tc::RTM_GETQDISC ? 0 : ifindex;
  auto hdr = tc::marshalStruct(header);
  if (!hdr) {
    std::fprintf(stderr, "tcdump: %s\n", hdr.error().Message().c_str());
    return 1;
  }
  bool first = true;
  bool written = true;
  // Objects gather in one buffer that goes out in large writes.
  tc::JSONBuffer out;
  out.Reserve(kFlushAt + kFlushAt / 4);
  out += '[';
  errors::Error err =
      tc::queryEach(*t, type, static_cast<uint16_t>(tc::kNlmFRequest | tc::kNlmFDump), std::move(*hdr),
                    [&](const tc::NetlinkMessage& m) -> errors::Error {
                      if (m.Type < NLMSG_MIN_TYPE) return {};
                      tc::Object obj;
                      if (errors::Error e = tc::unmarshalStruct(m.Data, static_cast<tc::Msg&>(obj))) return e;
                      if (errors::Error e = tc::extractTcmsgAttributes(
                              type, tc::ByteView(m.Data).subspan(tc::wireSize<tc::Msg>()), obj))
                        return e;
                      if (type == tc::RTM_GETQDISC && ifindex != 0 && obj.IfIndex != ifindex) return {};
                      if (!first) out += ",\n";
                      first = false;
                      tc::AppendJSON(out, obj);
                      if (out.Size() >= kFlushAt) {
                        written = writeOut(out.View()) && written;
                        out.Clear();
                      }
                      return {};
                    });
  (void)t->Close();
  if (err) {
    (void)writeOut(out.View());
    std::fprintf(stderr, "\ntcdump: %s\n", err.Message().c_str());
    return 1;
  }
  out += std::string_view("]\n");
  written = writeOut(out.View()) && written;
  // Everything is written (standard error is unbuffered). The buffers go
  // with the process: unmapping them one by one first would cost a flush of
  // the address space each.
  std::_Exit(written ? 0 : 1);
}
