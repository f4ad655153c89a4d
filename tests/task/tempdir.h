#pragma once
// A throwaway folder tree for fake /proc and net_cls roots.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "support/support.h"

namespace tasktest {

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/qos-task-test-XXXXXX";
    path_ = mkdtemp(tmpl) ? tmpl : "";
  }
  ~TempDir() {
    if (!path_.empty()) support::Run({"rm", "-rf", path_});
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  // Creates rel (and its parents) as folders; returns the full path.
  std::string Dir(const std::string& rel) const {
    std::string full = path_ + "/" + rel;
    support::Run({"mkdir", "-p", full});
    return full;
  }
  // Writes a file (parents created); returns the full path.
  std::string File(const std::string& rel, const std::string& content) const {
    std::string full = path_ + "/" + rel;
    auto slash = full.rfind('/');
    support::Run({"mkdir", "-p", full.substr(0, slash)});
    std::ofstream(full, std::ios::binary) << content;
    return full;
  }
  std::string Read(const std::string& rel) const {
    std::ifstream in(path_ + "/" + rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // A symbolic link rel -> target.
  void Link(const std::string& rel, const std::string& target) const {
    std::string full = path_ + "/" + rel;
    auto slash = full.rfind('/');
    support::Run({"mkdir", "-p", full.substr(0, slash)});
    if (symlink(target.c_str(), full.c_str()) != 0) std::abort();
  }

 private:
  std::string path_;
};

}  // namespace tasktest
