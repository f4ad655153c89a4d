/*
 * Joining the worker before returning means whatever fn stored by reference is ready for the
 * caller.
 */
#include "support/in_netns.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <thread>

namespace support {

bool RunInNetns(const std::string& nsPath, const std::function<void()>& fn) {
  bool entered = false;
  std::thread worker([&] {
    int fd = open(nsPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    int rc = setns(fd, CLONE_NEWNET);
    close(fd);
    if (rc != 0) return;
    // Set before fn runs, so true says nothing about fn's own outcome.
    entered = true;
    fn();
  });
  worker.join();
  return entered;
}

}  // namespace support
