/*
 * Relays Unix socket connections to the Engine's socket on one background thread, and lets a test
 * cut and reopen the entrance meanwhile. The thread polls the listening socket, both ends of every
 * pair and a pipe. Cut and Resume change the descriptors under mu_ and then write to the pipe, so
 * that poll returns and the next round starts from the new set.
 */
#include "support/engine_proxy.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace support {

namespace {

int connectUnix(const std::string& path) {
  sockaddr_un addr{};
  // The terminating zero must fit too: with Linux's 108-byte sun_path, 107 characters is the
  // longest path.
  if (path.size() >= sizeof addr.sun_path) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Moves what is readable on from to to; false when from is closed or broken.
bool relay(int from, int to) {
  char buf[16384];
  // The caller holds mu_, so a read with nothing waiting must return at once; that case counts as
  // still open.
  ssize_t n = ::recv(from, buf, sizeof buf, MSG_DONTWAIT);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  if (n == 0) return false;
  for (ssize_t off = 0; off < n;) {
    // A send may take only part: after 10000 of 16384 bytes the next one starts at 10000 with 6384
    // left. MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE.
    ssize_t w = ::send(to, buf + off, static_cast<size_t>(n - off), MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    off += w;
  }
  return true;
}

}  // namespace

EngineProxy::EngineProxy(std::string path, std::string engine) : path_(std::move(path)), engine_(std::move(engine)) {
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  if (!listen()) return;
  thread_ = std::thread([this] { run(); });
}

EngineProxy::~EngineProxy() {
  // Set before the wake-up byte, so the woken thread sees it. The pipe is closed only after the
  // join, as run still polls it.
  stop_.store(true);
  if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
  if (thread_.joinable()) thread_.join();
  Cut();
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

bool EngineProxy::listen() {
  std::lock_guard lock(mu_);
  sockaddr_un addr{};
  if (path_.size() >= sizeof addr.sun_path) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
  ::unlink(path_.c_str());
  // A leftover socket file would make bind fail, hence the unlink just before.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    return false;
  }
  listenFd_ = fd;
  return true;
}

// The caller must hold mu_.
void EngineProxy::closeAll() {
  for (auto [a, b] : pairs_) {
    ::close(a);
    ::close(b);
  }
  pairs_.clear();
}

void EngineProxy::Cut() {
  {
    std::lock_guard lock(mu_);
    if (listenFd_ >= 0) ::close(listenFd_);
    // Keeps run from polling the closed descriptor and a second Cut from closing it again.
    listenFd_ = -1;
    ::unlink(path_.c_str());
    closeAll();
  }
  if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
}

bool EngineProxy::Resume() {
  bool ok = listen();
  if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
  return ok;
}

void EngineProxy::run() {
  while (!stop_.load()) {
    std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}};
    {
      std::lock_guard lock(mu_);
      if (listenFd_ >= 0) fds.push_back({listenFd_, POLLIN, 0});
      for (auto [a, b] : pairs_) {
        fds.push_back({a, POLLIN, 0});
        fds.push_back({b, POLLIN, 0});
      }
    }
    if (::poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) return;
    char drain[64];
    // Wake-ups can pile up; emptying the pipe keeps the next poll from returning for old ones.
    while (::read(wake_[0], drain, sizeof drain) > 0) {
    }
    std::lock_guard lock(mu_);
    for (const auto& p : fds) {
      if (p.revents == 0 || p.fd == wake_[0]) continue;
      if (p.fd == listenFd_) {
        int c = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        int e = connectUnix(engine_);
        // Without an Engine the client is hung up on and not counted in accepted_.
        if (e < 0) {
          ::close(c);
          continue;
        }
        pairs_.emplace_back(c, e);
        accepted_.fetch_add(1);
        continue;
      }
      // a descriptor of this round may have been closed by Cut meanwhile
      for (size_t i = 0; i < pairs_.size(); ++i) {
        auto [a, b] = pairs_[i];
        if (p.fd != a && p.fd != b) continue;
        if (!relay(p.fd, p.fd == a ? b : a)) {
          ::close(a);
          ::close(b);
          pairs_.erase(pairs_.begin() + static_cast<long>(i));
        }
        // The erase has shifted the later pairs, so the search must not go on.
        break;
      }
    }
  }
}

}  // namespace support
