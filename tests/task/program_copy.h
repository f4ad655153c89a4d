#pragma once
// A copy of a harmless program (sleep) installed at a given path, folders
// made as needed, and processes started from it. Everything is killed and
// removed again on destruction, folders only if this fixture made them.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/support.h"

namespace tasktest {

class ProgramCopy {
 public:
  explicit ProgramCopy(std::string path) : path_(std::move(path)) {
    struct stat st {};
    if (stat(path_.c_str(), &st) == 0) return;  // never touch a real program
    std::string dir = path_.substr(0, path_.rfind('/'));
    for (std::string d = dir; !d.empty() && stat(d.c_str(), &st) != 0; d = d.substr(0, d.rfind('/')))
      made_.insert(made_.begin(), d);
    for (const auto& d : made_) mkdir(d.c_str(), 0755);
    ok_ = support::Run({"cp", "/bin/sleep", path_}).status == 0;
  }
  ~ProgramCopy() {
    while (!pids_.empty()) Stop(pids_.back());
    if (ok_) unlink(path_.c_str());
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) rmdir(it->c_str());
  }
  ProgramCopy(const ProgramCopy&) = delete;
  ProgramCopy& operator=(const ProgramCopy&) = delete;

  bool Ok() const { return ok_; }
  const std::string& Path() const { return path_; }

  // Starts the copy; returns its process id, or -1.
  pid_t Start() {
    pid_t p = fork();
    if (p == 0) {
      execl(path_.c_str(), path_.c_str(), "100000", static_cast<char*>(nullptr));
      _exit(127);
    }
    if (p > 0) {
      pids_.push_back(p);
      // Wait until the exec has happened.
      std::string link = "/proc/" + std::to_string(p) + "/exe";
      for (int i = 0; i < 500; ++i) {
        char buf[4096];
        ssize_t n = readlink(link.c_str(), buf, sizeof buf);
        if (n > 0 && std::string(buf, static_cast<size_t>(n)) == path_) break;
        usleep(2000);
      }
    }
    return p;
  }
  // Kills and reaps a started process.
  void Stop(pid_t p) {
    for (auto it = pids_.begin(); it != pids_.end(); ++it) {
      if (*it != p) continue;
      kill(p, SIGKILL);
      waitpid(p, nullptr, 0);
      pids_.erase(it);
      return;
    }
  }

 private:
  support::TablePathsTurn turn_;  // declared first: taken before the path is looked at
  std::string path_;
  std::vector<std::string> made_;
  std::vector<pid_t> pids_;
  bool ok_ = false;
};

}  // namespace tasktest
