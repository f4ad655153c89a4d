// tcdump: prints what the kernel holds, as the codec decodes it, as one JSON
// array (tc::DumpJSON). A companion of qos for developers and operators.
//
//   tcdump [-netns PID] [-strict] qdisc [DEV]
//   tcdump [-netns PID] [-strict] class DEV
//   tcdump [-netns PID] [-strict] filter DEV
//
// An object the codec cannot read whole is printed with its raw parts
// ("Raw") or its "DecodeError". Exit status: 0 on success, 1 when the dump
// failed (or, with -strict, an object was not read whole), 2 on a usage
// error.

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "tc/tc.h"
#include "tc/tcdump.h"

namespace {

constexpr size_t kFlushAt = 64 * 1024;

constexpr const char* kUsage =
    "usage: tcdump [-netns PID] [-strict] qdisc [DEV] | class DEV | filter DEV\n";

// A PID: decimal digits only, 1 to INT_MAX.
bool parsePid(std::string_view s, int& pid) {
  const char* end = s.data() + s.size();
  auto [stop, ec] = std::from_chars(s.data(), end, pid);
  return ec == std::errc() && stop == end && pid >= 1;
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

struct Request {
  int pid = 0;        // 0: our own namespace
  uint16_t type = 0;  // RTM_GETQDISC, RTM_GETTCLASS or RTM_GETTFILTER
  std::string dev;    // empty: every line (queueing disciplines only)
  bool strict = false;  // an object not read whole fails the run
};

// The command line, or nothing when it is not one.
std::optional<Request> parseArgs(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  Request r;
  if (args.size() >= 2 && args[0] == "-netns") {
    if (!parsePid(args[1], r.pid)) return std::nullopt;
    args.erase(args.begin(), args.begin() + 2);
  }
  if (!args.empty() && args[0] == "-strict") {
    r.strict = true;
    args.erase(args.begin());
  }
  if (args.empty() || args.size() > 2) return std::nullopt;
  if (args[0] == "qdisc") {
    r.type = tc::RTM_GETQDISC;
  } else if (args[0] == "class") {
    r.type = tc::RTM_GETTCLASS;
  } else if (args[0] == "filter") {
    r.type = tc::RTM_GETTFILTER;
  } else {
    return std::nullopt;
  }
  if (args.size() == 2) r.dev = std::string(args[1]);
  if (r.type != tc::RTM_GETQDISC && r.dev.empty()) return std::nullopt;
  return r;
}

// The interface index of dev, 0 for none; false (reported) when there is
// no such interface.
bool lookUpLine(const std::string& dev, uint32_t& ifindex) {
  ifindex = 0;
  if (dev.empty()) return true;
  ifindex = if_nametoindex(dev.c_str());
  if (ifindex != 0) return true;
  std::fprintf(stderr, "tcdump: no interface %s\n", dev.c_str());
  return false;
}

// Prints the objects as one JSON array, each as soon as it is decoded:
// memory stays flat however many objects the line holds, and the text goes
// out in large writes. A classifier or class dump asks the kernel for the
// line; a queueing discipline dump is filtered here.
int dump(const Request& req, uint32_t ifindex) {
  auto t = tc::Open();
  if (!t) {
    std::fprintf(stderr, "tcdump: %s\n", t.error().Message().c_str());
    return 1;
  }
  tc::Msg header;
  header.IfIndex = req.type == tc::RTM_GETQDISC ? 0 : ifindex;
  bool first = true;
  bool written = true;
  size_t incomplete = 0;
  std::string out = "[";
  out.reserve(kFlushAt + kFlushAt / 4);
  errors::Error err = tc::getEach(*t, req.type, header, [&](const tc::Object& obj) -> errors::Error {
    if (req.type == tc::RTM_GETQDISC && ifindex != 0 && obj.IfIndex != ifindex) return {};
    if (req.strict && obj.Incomplete()) {
      ++incomplete;
      std::fprintf(stderr, "tcdump: %s %s dev %u: %s\n", obj.Kind.c_str(),
                   fmt::format("{:x}:{:x}", obj.Handle >> 16, obj.Handle & 0xFFFF).c_str(), obj.IfIndex,
                   tc::CheckComplete(obj).Message().c_str());
    }
    if (!first) out += ",\n";
    first = false;
    tc::AppendJSON(out, obj);
    if (out.size() >= kFlushAt) {
      written = writeOut(out) && written;
      out.clear();
    }
    return {};
  });
  if (err) {
    (void)writeOut(out);
    std::fprintf(stderr, "\ntcdump: %s\n", err.Message().c_str());
    return 1;
  }
  out += "]\n";
  written = writeOut(out) && written;
  return written && incomplete == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<Request> req = parseArgs(argc, argv);
  if (!req) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (req->pid != 0 && !enterNetns(req->pid)) return 1;
  uint32_t ifindex = 0;
  if (!lookUpLine(req->dev, ifindex)) return 1;
  return dump(*req, ifindex);
}
