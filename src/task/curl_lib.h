#pragma once
// libcurl, loaded at the first Engine request instead of at program start:
// the one-shot commands never talk to the Engine, and libcurl with its TLS,
// Kerberos, LDAP and SSH libraries is most of what such a process would
// otherwise map and initialise. The header still supplies types and
// constants; every call goes through the table below.

#include <curl/curl.h>

#include "errors/errors.h"

namespace task::detail::curllib {

inline constexpr const char* kSoname = "libcurl.so.4";

struct Api {
  decltype(&::curl_global_init) globalInit = nullptr;
  decltype(&::curl_easy_init) easyInit = nullptr;
  decltype(&::curl_easy_setopt) easySetopt = nullptr;
  decltype(&::curl_easy_perform) easyPerform = nullptr;
  decltype(&::curl_easy_getinfo) easyGetinfo = nullptr;
  decltype(&::curl_easy_reset) easyReset = nullptr;
  decltype(&::curl_easy_cleanup) easyCleanup = nullptr;
  decltype(&::curl_easy_strerror) easyStrerror = nullptr;
  decltype(&::curl_slist_append) slistAppend = nullptr;
  decltype(&::curl_slist_free_all) slistFreeAll = nullptr;
  decltype(&::curl_easy_send) easySend = nullptr;
  decltype(&::curl_easy_recv) easyRecv = nullptr;
};

// Opens soname by the loader's usual search and resolves every function of
// Api; the library stays loaded for the life of the process. No global
// initialisation. Error: "load <soname> failed: <reason>".
errors::Result<Api> open(const char* soname);

// The process's libcurl, opened and globally initialised once; later calls
// return the same table (or the same error).
errors::Result<const Api*> get();

}  // namespace task::detail::curllib
