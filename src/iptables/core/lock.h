#pragma once
// The xtables lock: an exclusive flock on a shared file, taken by the runner
// for programs too old to wait for the lock themselves.

#include <memory>
#include <mutex>
#include <string>

#include "errors/errors.h"
#include "util/util.h"

namespace iptables::core::detail {

class Unlocker {
 public:
  virtual ~Unlocker() = default;
  virtual errors::Error Unlock() = 0;
};

class nopUnlocker final : public Unlocker {
 public:
  errors::Error Unlock() override { return {}; }
};

class fileLock final : public Unlocker {
 public:
  explicit fileLock(util::UniqueFd fd) : fd_(std::move(fd)) {}
  ~fileLock() override;

  // Granted: the lock itself is returned and held until Unlock. Held by
  // another process: the returned unlocker only closes the file, and the
  // command is run without the lock. Any other failure is returned.
  static errors::Result<std::unique_ptr<Unlocker>> tryLock(std::unique_ptr<fileLock> lock);

  // Closes the file, which drops the flock, then releases mu.
  errors::Error Unlock() override;

 private:
  std::mutex mu_;
  util::UniqueFd fd_;
  bool held_ = false;
};

// Opens (creating with mode 0600 when missing) the lock file read-only.
errors::Result<std::unique_ptr<fileLock>> newXtablesFileLock(const std::string& path);

}  // namespace iptables::core::detail
