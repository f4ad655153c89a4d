/*
 * Resolves the libcurl functions the Docker client calls into a table of pointers, then runs
 * libcurl's global initialisation through that same table before handing it out.
 */
#include "task/curl_lib.h"

#include "util/util.h"

namespace task::detail::curllib {

errors::Result<Api> open(const char* soname) {
  auto lib = util::Library::Open(soname);
  if (!lib) return lib.error();
  Api a;
  lib->Need("curl_global_init", a.globalInit);
  lib->Need("curl_easy_init", a.easyInit);
  lib->Need("curl_easy_setopt", a.easySetopt);
  lib->Need("curl_easy_perform", a.easyPerform);
  lib->Need("curl_easy_getinfo", a.easyGetinfo);
  lib->Need("curl_easy_reset", a.easyReset);
  lib->Need("curl_easy_cleanup", a.easyCleanup);
  lib->Need("curl_easy_strerror", a.easyStrerror);
  lib->Need("curl_slist_append", a.slistAppend);
  lib->Need("curl_slist_free_all", a.slistFreeAll);
  lib->Need("curl_easy_send", a.easySend);
  lib->Need("curl_easy_recv", a.easyRecv);
  if (auto err = lib->Finish()) return err;
  return a;
}

errors::Result<const Api*> get() {
  return util::LoadOnce<Api>([]() -> errors::Result<Api> {
    auto a = open(kSoname);
    if (!a) return a;
    // Global initialisation comes before any handle is made. If it fails, callers get the error in
    // place of the table, so they have no function to call by mistake.
    CURLcode rc = a->globalInit(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK) return errors::Errorf("curl init: {}", a->easyStrerror(rc));
    return a;
  });
}

}  // namespace task::detail::curllib
