/*
 * Binds libcrypto's functions to a table of pointers at run time: open loads the library and looks
 * up each symbol, and get passes it to util::LoadOnce.
 */
#include "config/fileconfig/crypto_lib.h"

#include "util/util.h"

namespace config::fileconfig::detail::cryptolib {

errors::Result<Api> open(const char* soname) {
  auto lib = util::Library::Open(soname);
  if (!lib) return lib.error();
  Api a;
  lib->Need("EVP_CIPHER_CTX_new", a.cipherCtxNew);
  lib->Need("EVP_CIPHER_CTX_free", a.cipherCtxFree);
  lib->Need("EVP_CIPHER_CTX_set_padding", a.cipherCtxSetPadding);
  lib->Need("EVP_DecryptInit_ex", a.decryptInit);
  lib->Need("EVP_DecryptUpdate", a.decryptUpdate);
  lib->Need("EVP_DecryptFinal_ex", a.decryptFinal);
  lib->Need("EVP_aes_128_cbc", a.aes128Cbc);
  lib->Need("EVP_md5", a.md5);
  lib->Need("EVP_Digest", a.digest);
  // The Need calls are not checked one by one; the table is handed out only when Finish returns no
  // error.
  if (auto err = lib->Finish()) return err;
  return a;
}

errors::Result<const Api*> get() {
  return util::LoadOnce<Api>([] { return open(kSoname); });
}

}  // namespace config::fileconfig::detail::cryptolib
