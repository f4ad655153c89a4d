// The small owners and readers of util.h that the modules above share.
#include <dlfcn.h>
#include <unistd.h>

#include <string>

#include "util/util.h"

namespace util {

namespace {

std::string dlReason() {
  const char* e = dlerror();
  return e ? std::string(e) : std::string("unknown reason");
}

}  // namespace

int UniqueFd::reset(int fd) {
  int rc = 0;
  if (fd_ >= 0) rc = ::close(fd_);
  fd_ = fd;
  return rc;
}

errors::Result<Library> Library::Open(const char* soname) {
  void* h = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!h) return errors::Errorf("load {} failed: {}", soname, dlReason());
  return Library(h, soname);
}

void* Library::symbol(const char* name) const { return dlsym(handle_, name); }

errors::Error Library::Finish() {
  if (!missing_) return {};
  // dlerror still holds the reason of the dlsym that failed: nothing was
  // looked up after it.
  auto err = errors::Errorf("load {} failed: {}", soname_, dlReason());
  dlclose(handle_);
  return err;
}

std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view ws = " \t\n\v\f\r";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

}  // namespace util
