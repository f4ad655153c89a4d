// The Engine's event stream: one HTTP/1.1 request whose answer never ends,
// read without blocking. Each event is a JSON object on a line of its own,
// usually inside chunked transfer encoding.
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "logger/logger.h"
#include "task/docker_client.h"
#include "task/task.h"

namespace task {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kFirstBackoff{500};
constexpr std::chrono::milliseconds kMaxBackoff{30'000};
// An answer's header, or one event, is a few hundred bytes: more is no Engine.
constexpr size_t kMaxPending = 1 << 20;

// filters={"type":["container","network"]}: a container attached to or
// detached from a network changes its bridge addresses.
constexpr const char* kRequest =
    "GET /events?filters=%7B%22type%22%3A%5B%22container%22%2C%22network%22%5D%7D HTTP/1.1\r\n"
    "Host: docker\r\nUser-Agent: qos\r\nAccept: application/json\r\n\r\n";

// The loop waits on nothing else while it connects: an Engine that does not
// take the connection at once is tried again later.
void limitConnect(int fd) {
  timeval tv{1, 0};
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

int connectUnix(const std::string& path) {
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  limitConnect(fd);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// "http://host:port" of a plain tcp Engine.
int connectTcp(const std::string& baseUrl) {
  std::string hostPort = baseUrl.substr(baseUrl.find("//") + 2);
  size_t colon = hostPort.rfind(':');
  std::string host = hostPort.substr(0, colon), port = colon == std::string::npos ? "2375" : hostPort.substr(colon + 1);
  if (!host.empty() && host.front() == '[') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = res; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd >= 0) limitConnect(fd);
    if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(res);
  return fd;
}

bool sendAll(int fd, const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

EngineEvents::EngineEvents() : due_(Clock::now()) {}

EngineEvents::~EngineEvents() {
  if (fd_ >= 0) ::close(fd_);
}

bool EngineEvents::ChangesATask(std::string_view action) {
  for (std::string_view a : {"start", "restart", "die", "destroy", "rename", "update", "connect", "disconnect"})
    if (action == a) return true;
  return false;
}

void EngineEvents::connect(TimePoint now) {
  auto cfg = detail::dockerConfigFromEnv();
  if (!cfg) {
    lose(now);
    return;
  }
  if (cfg->Tls) {
    if (!unsupported_) logger::Infof("engine events not followed over tls, host:{}", cfg->Host);
    unsupported_ = true;
    due_ = TimePoint::max();
    return;
  }
  int fd = cfg->SocketPath.empty() ? connectTcp(cfg->BaseUrl) : connectUnix(cfg->SocketPath);
  if (fd < 0 || !sendAll(fd, kRequest, std::strlen(kRequest))) {
    if (fd >= 0) ::close(fd);
    lose(now);
    return;
  }
  (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  fd_ = fd;
  due_ = TimePoint::max();
  headerDone_ = false;
  chunked_ = false;
  in_.clear();
  body_.clear();
}

void EngineEvents::lose(TimePoint now) {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
    logger::Infof("engine events lost, retry in:{}ms", backoff_.count());
  }
  if (everConnected_) lost_ = true;
  due_ = now + backoff_;
  backoff_ = std::min(backoff_ * 2, kMaxBackoff);
}

bool EngineEvents::Poll(TimePoint now) {
  if (fd_ < 0) {
    if (now < due_) return false;
    connect(now);
    if (fd_ < 0) return false;
  }
  char buf[16384];
  for (;;) {
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      lose(now);
      return false;
    }
    in_.append(buf, static_cast<size_t>(n));
    if (in_.size() > kMaxPending) {
      lose(now);
      return false;
    }
  }
  return consume();
}

// Takes the header, then the chunks, then the events they carry.
bool EngineEvents::consume() {
  auto now = Clock::now();
  bool changed = false;
  if (!headerDone_) {
    size_t end = in_.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    std::string head = in_.substr(0, end);
    in_.erase(0, end + 4);
    if (head.rfind("HTTP/1.", 0) != 0 || head.size() < 12 || head.compare(9, 3, "200") != 0) {
      logger::Infof("engine events refused, status:{}", head.substr(0, head.find("\r\n")));
      lose(now);
      return false;
    }
    std::string lower = head;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    chunked_ = lower.find("transfer-encoding: chunked") != std::string::npos;
    headerDone_ = true;
    backoff_ = kFirstBackoff;
    if (lost_) changed = true;  // what happened while the stream was away is unknown
    lost_ = false;
    everConnected_ = true;
  }
  if (chunked_) {
    for (;;) {
      size_t eol = in_.find("\r\n");
      if (eol == std::string::npos) break;
      unsigned long size = std::strtoul(in_.substr(0, eol).c_str(), nullptr, 16);
      if (in_.size() < eol + 2 + size + 2) break;
      body_.append(in_, eol + 2, size);
      in_.erase(0, eol + 2 + size + 2);
      if (size == 0) {
        lose(now);
        return changed;
      }
    }
  } else {
    body_ += in_;
    in_.clear();
  }
  for (size_t nl; (nl = body_.find('\n')) != std::string::npos;) {
    std::string line = body_.substr(0, nl);
    body_.erase(0, nl + 1);
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) continue;
    auto type = j.find("Type");
    auto action = j.find("Action");
    if (type == j.end() || !type->is_string() || *type != "container") continue;
    if (action == j.end() || !action->is_string()) continue;
    if (!ChangesATask(action->get<std::string>())) continue;
    logger::Debugf("engine event, action:{}", action->get<std::string>());
    changed = true;
  }
  if (body_.size() > kMaxPending) lose(now);
  return changed;
}

}  // namespace task
