/*
 * Takes an exclusive flock on a lock file without waiting and hands back an Unlocker that closes
 * the file, which gives the lock up. newXtablesFileLock opens the file; tryLock then consumes that
 * fileLock, returning it as the Unlocker or moving its descriptor into one that only closes.
 */
#include "iptables/core/lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace iptables::core::detail {

namespace {

// Used when another process holds the lock: closing is all that is left to do.
class fileCloser final : public Unlocker {
 public:
  explicit fileCloser(util::UniqueFd fd) : fd_(std::move(fd)) {}
  errors::Error Unlock() override {
    if (fd_.reset() != 0) return errors::Errno("close", errno);
    return {};
  }

 private:
  util::UniqueFd fd_;
};

}  // namespace

errors::Result<std::unique_ptr<fileLock>> newXtablesFileLock(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return errors::Errno("open " + path, errno);
  return std::make_unique<fileLock>(util::UniqueFd(fd));
}

fileLock::~fileLock() {
  if (held_) (void)Unlock();
}

errors::Result<std::unique_ptr<Unlocker>> fileLock::tryLock(std::unique_ptr<fileLock> lock) {
  lock->mu_.lock();
  int rc;
  do {
    rc = flock(lock->fd_.get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    lock->held_ = true;
    return std::unique_ptr<Unlocker>(std::move(lock));
  }
  // Saved first, as unlocking the mutex may overwrite errno.
  int err = errno;
  lock->mu_.unlock();
  if (err == EWOULDBLOCK)
    return std::unique_ptr<Unlocker>(std::make_unique<fileCloser>(std::move(lock->fd_)));
  // lock goes out of scope here and closes the file.
  return errors::Errno("flock", err);
}

errors::Error fileLock::Unlock() {
  // Makes a second call, or the destructor after Unlock, do nothing, so the mutex is unlocked once
  // per lock.
  if (!held_) return {};
  held_ = false;
  errors::Error err;
  if (fd_.reset() != 0) err = errors::Errno("close", errno);
  mu_.unlock();
  return err;
}

}  // namespace iptables::core::detail
