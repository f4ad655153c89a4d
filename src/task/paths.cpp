/*
 * Writes a string to a file in one write call, and reports a failed open, a failed write or a
 * short write as an error.
 */
#include "task/paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace task::detail {

namespace {

// Closes the descriptor on every path.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

errors::Error writeFile(const std::string& path, const std::string& data) {
  Fd f;
  do {
    f.fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
  } while (f.fd < 0 && errno == EINTR);
  if (f.fd < 0) return errors::Errno("open " + path, errno);
  ssize_t n;
  do {
    n = write(f.fd, data.data(), data.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return errors::Errno("write " + path, errno);
  // A short write is not continued, since a cgroup file would take the rest as a value of its own.
  if (static_cast<size_t>(n) != data.size()) return errors::Errorf("write {}: short write", path);
  return {};
}

}  // namespace task::detail
