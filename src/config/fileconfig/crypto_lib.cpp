/*
 * Loads libcrypto at run time and hands out its functions as a table of pointers. open loads the
 * library and looks up each symbol, succeeding only when all are found; get does this once and
 * keeps the table or the error for later callers.
 */
#include "config/fileconfig/crypto_lib.h"

#include <dlfcn.h>

#include <string>
#include <type_traits>

namespace config::fileconfig::detail::cryptolib {

namespace {

std::string dlReason() {
  const char* e = dlerror();
  return e ? std::string(e) : std::string("unknown reason");
}

}  // namespace

errors::Result<Api> open(const char* soname) {
  // A bare soname: ld.so searches its usual trusted places only.
  void* h = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!h) return errors::Errorf("load {} failed: {}", soname, dlReason());
  Api a;
  bool ok = true;
  // After the first missing symbol the remaining lookups are skipped, so dlerror still describes
  // that one.
  auto need = [&](const char* name, auto& fn) {
    if (!ok) return;
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(h, name));
    ok = fn != nullptr;
  };
  need("EVP_CIPHER_CTX_new", a.cipherCtxNew);
  need("EVP_CIPHER_CTX_free", a.cipherCtxFree);
  need("EVP_CIPHER_CTX_set_padding", a.cipherCtxSetPadding);
  need("EVP_DecryptInit_ex", a.decryptInit);
  need("EVP_DecryptUpdate", a.decryptUpdate);
  need("EVP_DecryptFinal_ex", a.decryptFinal);
  need("EVP_aes_128_cbc", a.aes128Cbc);
  need("EVP_md5", a.md5);
  need("EVP_Digest", a.digest);
  if (!ok) {
    // The reason is fetched before dlclose, which may replace the dlerror text.
    auto err = errors::Errorf("load {} failed: {}", soname, dlReason());
    dlclose(h);
    return err;
  }
  return a;
}

errors::Result<const Api*> get() {
  static Api api;
  // A local static is initialised once even with concurrent first callers, so api is filled before
  // its address is returned.
  static const errors::Error failed = []() -> errors::Error {
    auto a = open(kSoname);
    if (!a) return a.error();
    api = *a;
    return {};
  }();
  if (failed) return failed;
  return &api;
}

}  // namespace config::fileconfig::detail::cryptolib
