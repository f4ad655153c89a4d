#pragma once
// libcrypto, loaded when the first encrypted request is read instead of at
// program start: plain requests and the one-shot commands never need it. The
// header still supplies types and constants; every call goes through the
// table below.

#include <openssl/evp.h>

#include "errors/errors.h"

namespace config::fileconfig::detail::cryptolib {

inline constexpr const char* kSoname = "libcrypto.so.3";

struct Api {
  decltype(&::EVP_CIPHER_CTX_new) cipherCtxNew = nullptr;
  decltype(&::EVP_CIPHER_CTX_free) cipherCtxFree = nullptr;
  decltype(&::EVP_CIPHER_CTX_set_padding) cipherCtxSetPadding = nullptr;
  decltype(&::EVP_DecryptInit_ex) decryptInit = nullptr;
  decltype(&::EVP_DecryptUpdate) decryptUpdate = nullptr;
  decltype(&::EVP_DecryptFinal_ex) decryptFinal = nullptr;
  decltype(&::EVP_aes_128_cbc) aes128Cbc = nullptr;
  decltype(&::EVP_md5) md5 = nullptr;
  decltype(&::EVP_Digest) digest = nullptr;
};

// Opens soname by the loader's usual search and resolves every function of
// Api; the library stays loaded for the life of the process.
// Error: "load <soname> failed: <reason>".
errors::Result<Api> open(const char* soname);

// The process's libcrypto, opened once; later calls return the same table
// (or the same error).
errors::Result<const Api*> get();

}  // namespace config::fileconfig::detail::cryptolib
