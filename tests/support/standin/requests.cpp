#include "requests.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace standin {

namespace {

// The directory's lock for the two files, held for one request.
class DirLock {
 public:
  explicit DirLock(const std::string& dir) {
    fd_ = ::open((dir + "/requests.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~DirLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;

 private:
  int fd_ = -1;
};

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// "<type>[:<kind>][@<ifindex>][#<handle>]"
bool matches(std::string what, const RequestRecord& r) {
  if (auto hash = what.find('#'); hash != std::string::npos) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", r.handle);
    if (what.substr(hash + 1) != buf) return false;
    what.resize(hash);
  }
  if (auto at = what.find('@'); at != std::string::npos) {
    if (what.substr(at + 1) != std::to_string(r.ifindex)) return false;
    what.resize(at);
  }
  return what == r.type || what == r.type + ":" + r.kind;
}

void append(const std::string& path, const std::string& line) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t n = ::write(fd, line.data(), line.size());
  (void)n;
  ::close(fd);
}

}  // namespace

std::string RequestRecord::String() const {
  char buf[160];
  std::snprintf(buf, sizeof buf, "%s %s %d %08x %08x %04x", type.c_str(), kind.c_str(), ifindex, handle, parent,
                flags);
  return buf;
}

std::string RequestTypeName(uint16_t type) {
  switch (type) {
    case kRtmNewQdisc:
      return "newqdisc";
    case kRtmDelQdisc:
      return "delqdisc";
    case kRtmGetQdisc:
      return "getqdisc";
    case kRtmNewTclass:
      return "newtclass";
    case kRtmDelTclass:
      return "deltclass";
    case kRtmGetTclass:
      return "gettclass";
    case kRtmNewTfilter:
      return "newtfilter";
    case kRtmDelTfilter:
      return "deltfilter";
    case kRtmGetTfilter:
      return "gettfilter";
    default:
      return "tc" + std::to_string(type);
  }
}

std::optional<RequestRecord> RecordOf(const NlMessage& m) {
  auto tc = ReadTcHeader(m.payload);
  if (!tc) return std::nullopt;
  RequestRecord r;
  r.type = RequestTypeName(m.hdr.type);
  r.kind = "-";
  if (auto attrs = ParseAttrs(m.payload, kTcmsgLen)) {
    if (const Attr* k = FindAttr(*attrs, kTcaKind)) {
      std::string kind = k->String();
      if (!kind.empty() && kind.find_first_of(" \n") == std::string::npos) r.kind = kind;
    }
  }
  r.ifindex = tc->ifindex;
  r.handle = tc->handle;
  r.parent = tc->parent;
  r.flags = m.hdr.flags;
  return r;
}

std::optional<int> NoteRequest(const std::string& dir, const RequestRecord& r) {
  DirLock lock(dir);
  append(dir + "/requests", r.String() + "\n");
  std::string refusePath = dir + "/refuse";
  std::istringstream in(readAll(refusePath));
  std::string what;
  int nth = 0, error = EBUSY, times = 1;
  if (!(in >> what >> nth) || !matches(what, r)) return std::nullopt;
  if (!(in >> error)) error = EBUSY;
  if (!(in >> times)) times = 1;
  if (nth > 1 || times > 1) {
    bool now = nth <= 1;
    std::ofstream(refusePath, std::ios::trunc)
        << what << " " << (now ? 1 : nth - 1) << " " << error << " " << (now ? times - 1 : times) << "\n";
    if (!now) return std::nullopt;
    return error;
  }
  ::unlink(refusePath.c_str());
  return error;
}

std::vector<RequestRecord> ReadRequests(const std::string& dir) {
  std::string text;
  {
    DirLock lock(dir);
    text = readAll(dir + "/requests");
  }
  std::vector<RequestRecord> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    RequestRecord r;
    std::string handle, parent, flags;
    if (!(f >> r.type >> r.kind >> r.ifindex >> handle >> parent >> flags)) continue;
    r.handle = static_cast<uint32_t>(std::stoul(handle, nullptr, 16));
    r.parent = static_cast<uint32_t>(std::stoul(parent, nullptr, 16));
    r.flags = static_cast<uint16_t>(std::stoul(flags, nullptr, 16));
    out.push_back(r);
  }
  return out;
}

void ClearRequests(const std::string& dir) {
  DirLock lock(dir);
  ::unlink((dir + "/requests").c_str());
}

bool RefuseRequest(const std::string& dir, const std::string& what, int nth, int error, int times) {
  DirLock lock(dir);
  std::ofstream out(dir + "/refuse", std::ios::trunc);
  out << what << " " << nth << " " << error << " " << times << "\n";
  return static_cast<bool>(out.flush());
}

void StopRefusing(const std::string& dir) {
  DirLock lock(dir);
  ::unlink((dir + "/refuse").c_str());
}

bool RefusalPending(const std::string& dir) {
  DirLock lock(dir);
  return ::access((dir + "/refuse").c_str(), F_OK) == 0;
}

}  // namespace standin
