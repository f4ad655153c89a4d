/*
 * Loads libcurl at run time and hands out a table of its functions. open() maps the library, fills
 * the table symbol by symbol and fails at the first one missing; get() wraps it with global
 * initialisation and keeps a single outcome, table or error, for the process.
 */
#include "task/curl_lib.h"

#include <dlfcn.h>

#include <string>

namespace task::detail::curllib {

namespace {

std::string dlReason() {
  const char* e = dlerror();
  return e ? std::string(e) : std::string("unknown reason");
}

template <typename Fn>
bool resolve(void* handle, const char* name, Fn& out) {
  out = reinterpret_cast<Fn>(dlsym(handle, name));
  return out != nullptr;
}

}  // namespace

errors::Result<Api> open(const char* soname) {
  // A bare soname: ld.so searches its usual trusted places only.
  void* h = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!h) return errors::Errorf("load {} failed: {}", soname, dlReason());
  Api a;
  const char* missing = nullptr;
  // Once one symbol is missing, later lookups are skipped, so the pending dlerror text still
  // belongs to the name that failed.
  auto need = [&](const char* name, auto& fn) {
    if (!missing && !resolve(h, name, fn)) missing = name;
  };
  need("curl_global_init", a.globalInit);
  need("curl_easy_init", a.easyInit);
  need("curl_easy_setopt", a.easySetopt);
  need("curl_easy_perform", a.easyPerform);
  need("curl_easy_getinfo", a.easyGetinfo);
  need("curl_easy_reset", a.easyReset);
  need("curl_easy_cleanup", a.easyCleanup);
  need("curl_easy_strerror", a.easyStrerror);
  need("curl_slist_append", a.slistAppend);
  need("curl_slist_free_all", a.slistFreeAll);
  if (missing) {
    // The reason is read before dlclose, which may replace the loader's error text.
    auto err = errors::Errorf("load {} failed: {}", soname, dlReason());
    dlclose(h);
    return err;
  }
  return a;
}

errors::Result<const Api*> get() {
  static Api api;
  // A static initialiser runs once even with concurrent first callers.
  static const errors::Error failed = []() -> errors::Error {
    auto a = open(kSoname);
    if (!a) return a.error();
    CURLcode rc = a->globalInit(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK) return errors::Errorf("curl init: {}", a->easyStrerror(rc));
    api = *a;
    return {};
  }();
  if (failed) return failed;
  return &api;
}

}  // namespace task::detail::curllib
