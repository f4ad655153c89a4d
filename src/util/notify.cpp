/*
 * Reports service state as a single datagram to the socket named in NOTIFY_SOCKET. NotifyReloading
 * only builds a message text; passing it to Notify is up to the caller.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "util/util.h"

namespace util {

errors::Error Notify(const std::string& state) {
  const char* name = std::getenv("NOTIFY_SOCKET");
  // With no socket configured there is nobody to tell, which counts as success.
  if (name == nullptr || *name == '\0') return {};
  std::string path = name;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // "@name" is the abstract name "\0name"; only absolute paths otherwise.
  if ((path[0] != '/' && path[0] != '@') || path.size() > sizeof addr.sun_path) {
    return errors::Errorf("notify socket {}: not an absolute path or abstract name", path);
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  if (path[0] == '@') addr.sun_path[0] = '\0';
  // An abstract name is delimited by this length alone, so a padding byte would change it: "@ab"
  // counts exactly 3 bytes after the offset, while "/ab" counts 4 with its NUL.
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
  if (path[0] == '/' && path.size() < sizeof addr.sun_path) ++len;  // the terminating NUL

  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errors::Errno("notify socket", errno);
  ssize_t n = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), len);
  // Saved because close may overwrite errno.
  int e = errno;
  ::close(fd);
  if (n < 0) return errors::Errno("notify " + path, e);
  if (static_cast<size_t>(n) != state.size()) return errors::Errorf("notify {}: short send", path);
  return {};
}

std::string NotifyReloading() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // Whole microseconds, rounded down: 2 s and 5999 ns give 2000005.
  uint64_t usec = static_cast<uint64_t>(ts.tv_sec) * 1'000'000 + static_cast<uint64_t>(ts.tv_nsec) / 1000;
  return "RELOADING=1\nMONOTONIC_USEC=" + std::to_string(usec);
}

}  // namespace util
