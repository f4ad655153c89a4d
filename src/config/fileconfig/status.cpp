// The status file: a small JSON report that shaping is in force, written
// after every pass with a configuration and removed after a pass without.
// Its fixed name lies in a directory every local user can write, so it is
// never opened by name for writing: a fresh file beside it is renamed over it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "config/fileconfig/detail.h"
#include "config/fileconfig/fileconfig.h"
#include "logger/logger.h"

namespace config::fileconfig {

namespace {

// A temporary file that is removed unless it was renamed into place.
class TempFile {
 public:
  explicit TempFile(const std::string& target) {
    auto slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    path_ = (slash == std::string::npos ? std::string() : dir) + "." + base + ".XXXXXX";
    // Created exclusively with a fresh name: an existing name or link is never opened.
    fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
    if (fd_ < 0) err_ = errors::Errno("create " + path_, errno);
  }
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!err_ && !renamed_) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  errors::Error Write(std::string_view data, mode_t mode) {
    if (err_) return err_;
    if (::fchmod(fd_, mode) != 0) return errors::Errno("chmod " + path_, errno);
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errors::Errno("write " + path_, errno);
      data.remove_prefix(static_cast<size_t>(n));
    }
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return errors::Errno("close " + path_, errno);
    return {};
  }

  errors::Error RenameTo(const std::string& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) return errors::Errno("rename " + path_, errno);
    renamed_ = true;
    return {};
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool renamed_ = false;
  errors::Error err_;
};

}  // namespace

namespace detail {

std::string responseText(int64_t code, const config::QosConfig* cfg, int64_t ts) {
  std::string limits = "null";
  if (cfg != nullptr && !cfg->Lines.empty()) {
    limits = fmt::format("[\n    {{\n      \"ceil\": {}\n    }}\n  ]",
                         cfg->Lines.front().Ceil / config::kBytesPerMbit);
  }
  return fmt::format("{{\n  \"code\": {},\n  \"msg\": \"ok\",\n  \"ts\": {},\n  \"limits\": {}\n}}", code, ts,
                     limits);
}

errors::Error setResponse(const std::string& path, int64_t code, const config::QosConfig* cfg, int64_t ts) {
  std::string text = responseText(code, cfg, ts);
  TempFile tmp(path);
  errors::Error err = tmp.Write(text, 0644);
  if (!err) err = tmp.RenameTo(path);
  if (err) {
    logger::Errorf("write qos config response file failed, err:{}", err);
    // The old file would still claim the old ceiling: better none.
    (void)::unlink(path.c_str());
    return err;
  }
  return {};
}

void cleanStatus(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  logger::Infof("remove qos status file, {}", path);
  // Removes the name itself; a planted link's target stays untouched.
  (void)::unlink(path.c_str());
}

}  // namespace detail

errors::Error SetResponse(int64_t code, const config::QosConfig* cfg) {
  return detail::setResponse(kStatusPath, code, cfg, static_cast<int64_t>(std::time(nullptr)));
}

void CleanStatus() { detail::cleanStatus(kStatusPath); }

}  // namespace config::fileconfig
