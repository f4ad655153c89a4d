// The Engine's event stream: one HTTP/1.1 request whose answer never ends,
// read without blocking. Each event is a JSON object on a line of its own,
// usually inside chunked transfer encoding.
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "logger/logger.h"
#include "task/curl_lib.h"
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

// libcurl's connection to an Engine over TLS, made with the same settings
// as every other Engine call; only the connection and the TLS handshake
// are libcurl's, the request and its answer are read here as over a plain
// socket.
struct EngineEvents::TlsConn {
  const detail::curllib::Api* api = nullptr;
  CURL* curl = nullptr;
  int fd = -1;

  ~TlsConn() {
    if (curl) api->easyCleanup(curl);
  }

  static std::unique_ptr<TlsConn> Dial(const detail::DockerConfig& cfg) {
    auto api = detail::curllib::get();
    if (!api) return nullptr;
    auto c = std::make_unique<TlsConn>();
    c->api = *api;
    c->curl = c->api->easyInit();
    if (!c->curl) return nullptr;
    std::string url = cfg.BaseUrl + "/events";
    c->api->easySetopt(c->curl, CURLOPT_URL, url.c_str());
    c->api->easySetopt(c->curl, CURLOPT_PROTOCOLS_STR, "https");
    c->api->easySetopt(c->curl, CURLOPT_CONNECT_ONLY, 1L);
    c->api->easySetopt(c->curl, CURLOPT_NOSIGNAL, 1L);
    // as for a plain socket: the loop never waits long on an Engine
    c->api->easySetopt(c->curl, CURLOPT_CONNECTTIMEOUT_MS, 1000L);
    c->api->easySetopt(c->curl, CURLOPT_OPENSOCKETFUNCTION, &openSocket);
    detail::setTlsOptions(*c->api, c->curl, cfg);
    if (c->api->easyPerform(c->curl) != CURLE_OK) return nullptr;
    curl_socket_t s = CURL_SOCKET_BAD;
    if (c->api->easyGetinfo(c->curl, CURLINFO_ACTIVESOCKET, &s) != CURLE_OK || s == CURL_SOCKET_BAD) return nullptr;
    c->fd = static_cast<int>(s);
    return c;
  }

  bool SendAll(const char* data, size_t len) {
    auto end = Clock::now() + std::chrono::seconds(1);
    while (len > 0) {
      size_t n = 0;
      CURLcode rc = api->easySend(curl, data, len, &n);
      if (rc == CURLE_AGAIN) {
        if (Clock::now() > end) return false;
        pollfd p{fd, POLLOUT, 0};
        (void)::poll(&p, 1, 100);
        continue;
      }
      if (rc != CURLE_OK) return false;
      data += n;
      len -= n;
    }
    return true;
  }

  // As recv: bytes read, 0 at the end of the stream, -1 with errno EAGAIN
  // when nothing is pending, -1 otherwise on failure.
  ssize_t Recv(char* buf, size_t len) {
    size_t n = 0;
    CURLcode rc = api->easyRecv(curl, buf, len, &n);
    if (rc == CURLE_AGAIN) {
      errno = EAGAIN;
      return -1;
    }
    if (rc != CURLE_OK) {
      errno = EIO;
      return -1;
    }
    return static_cast<ssize_t>(n);
  }

 private:
  // Children of the agent must not inherit the connection.
  static curl_socket_t openSocket(void*, curlsocktype, struct curl_sockaddr* addr) {
    return ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
  }
};

EngineEvents::EngineEvents() : due_(Clock::now()) {}

EngineEvents::~EngineEvents() { closeStream(); }

void EngineEvents::closeStream() {
  if (tls_) {
    tls_.reset();
  } else if (fd_ >= 0) {
    ::close(fd_);
  }
  fd_ = -1;
}

std::string EngineEvents::SocketPath() {
  auto cfg = detail::dockerConfigFromEnv();
  return cfg ? cfg->SocketPath : std::string();
}

void EngineEvents::Retry(TimePoint now) {
  if (fd_ >= 0) return;
  due_ = now;
  backoff_ = kFirstBackoff;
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
  int fd = -1;
  if (cfg->Tls) {
    auto tls = TlsConn::Dial(*cfg);
    if (!tls || !tls->SendAll(kRequest, std::strlen(kRequest))) {
      lose(now);
      return;
    }
    fd = tls->fd;
    tls_ = std::move(tls);
  } else {
    fd = cfg->SocketPath.empty() ? connectTcp(cfg->BaseUrl) : connectUnix(cfg->SocketPath);
    if (fd < 0 || !sendAll(fd, kRequest, std::strlen(kRequest))) {
      if (fd >= 0) ::close(fd);
      lose(now);
      return;
    }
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
    closeStream();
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
    ssize_t n = tls_ ? tls_->Recv(buf, sizeof buf) : ::recv(fd_, buf, sizeof buf, 0);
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
