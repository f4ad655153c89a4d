// Requests encrypted by "openssl enc -aes-128-cbc -md md5 -salt -base64":
// base64 of "Salted__", an 8-byte salt and the AES-128-CBC ciphertext, with
// key and IV derived from the passphrase and the salt by MD5 (one round).
// Neither the passphrase nor the decrypted text is ever logged.

#include <fcntl.h>
#include <openssl/evp.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "config/fileconfig/crypto_lib.h"
#include "config/fileconfig/detail.h"
#include "logger/logger.h"
#include "util/util.h"

namespace config::fileconfig::detail {

namespace {

constexpr std::string_view kSaltMagic = "Salted__";
constexpr size_t kSaltLen = 8;
constexpr size_t kBlockLen = 16;
constexpr size_t kKeyLen = 16;
constexpr size_t kIvLen = 16;
constexpr off_t kMaxKeyFileSize = 4096;

// -1: not in the alphabet.
constexpr std::array<int8_t, 256> makeBase64Table() {
  std::array<int8_t, 256> t{};
  // Zero cannot mark a missing character, because it is the value of 'A'.
  for (auto& v : t) v = -1;
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < alphabet.size(); ++i)
    t[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto kBase64 = makeBase64Table();

// Wipes key material when it goes out of scope.
struct Secret {
  std::string bytes;
  ~Secret() { explicit_bzero(bytes.data(), bytes.size()); }
};

// The context must be freed through the same loaded table that made it, so the deleter carries a
// pointer to it; that table has to outlive the context.
struct CipherCtxFree {
  const cryptolib::Api* api;
  void operator()(EVP_CIPHER_CTX* c) const { api->cipherCtxFree(c); }
};

// Shared exit for each refusal in readPassphrase: the log line carries the path, while the
// returned error has only the reason with a prefix.
errors::Result<std::string> refuseKeyFile(const std::string& keyPath, errors::Error why) {
  logger::Errorf("refuse qos config key file, path:{}, err:{}", keyPath, why);
  return errors::Wrap(std::move(why), "qos config key");
}

// Returns the plaintext with its padding still attached; decryptRawConfig checks and strips it.
// The caller passes whole 16-byte blocks, since with padding switched off decryptFinal fails on a
// partial one.
errors::Result<std::string> decryptCbc(const cryptolib::Api& api, std::string_view ciphertext,
                                       const std::string& key, const std::string& iv) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(api.cipherCtxNew(), CipherCtxFree{&api});
  if (!ctx) return errors::New("aes: cannot allocate cipher context");
  auto k = reinterpret_cast<const unsigned char*>(key.data());
  auto v = reinterpret_cast<const unsigned char*>(iv.data());
  if (api.decryptInit(ctx.get(), api.aes128Cbc(), nullptr, k, v) != 1) {
    return errors::New("aes: cannot set up AES-128-CBC");
  }
  // The padding is checked by hand, with our own error.
  api.cipherCtxSetPadding(ctx.get(), 0);
  // EVP_DecryptUpdate may write up to one block more than its input length, hence the spare block;
  // the resize below cuts the buffer to the bytes really written.
  std::string plain(ciphertext.size() + kBlockLen, '\0');
  auto out = reinterpret_cast<unsigned char*>(plain.data());
  int n = 0;
  int tail = 0;
  if (api.decryptUpdate(ctx.get(), out, &n, reinterpret_cast<const unsigned char*>(ciphertext.data()),
                        static_cast<int>(ciphertext.size())) != 1 ||
      api.decryptFinal(ctx.get(), out + n, &tail) != 1) {
    return errors::New("aes: decryption failed");
  }
  plain.resize(static_cast<size_t>(n + tail));
  return plain;
}

}  // namespace

// Collects four characters of 6 bits into a 24-bit quantum and emits up to three bytes from it.
// Empty text decodes to an empty string, which decryptRawConfig then refuses as too short.
errors::Result<std::string> decodeBase64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t quantum = 0;
  int have = 0;     // characters in the current quantum
  int padding = 0;  // '=' seen in the current (last) quantum
  bool done = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') continue;
    auto illegal = [&] { return errors::Errorf("illegal base64 data at input byte {}", i); };
    // Line breaks were skipped above, so a final newline after the padding is accepted, while
    // anything else there is an error.
    if (done) return illegal();
    if (c == '=') {
      // Padding only fills the last one or two places of a quantum.
      if (have < 2) return illegal();
      ++padding;
      ++have;
    } else {
      int8_t v = kBase64[static_cast<unsigned char>(c)];
      // A data character after '=' in the same quantum, as in "QQ=A", is refused here.
      if (v < 0 || padding > 0) return illegal();
      quantum = quantum << 6 | static_cast<uint32_t>(v);
      ++have;
    }
    if (have == 4) {
      // Moves the data up to where a full quantum would have it. "QQ==" gives 16 << 6 | 16 = 1040,
      // shifted by 12 that is 0x410000, and the top byte 0x41 is the single output byte.
      quantum <<= 6 * padding;
      out.push_back(static_cast<char>(quantum >> 16));
      if (padding < 2) out.push_back(static_cast<char>(quantum >> 8 & 0xff));
      if (padding < 1) out.push_back(static_cast<char>(quantum & 0xff));
      done = padding > 0;
      quantum = 0;
      have = 0;
      padding = 0;
    }
  }
  // A quantum left incomplete at the end means cut-off or unpadded text; the reported position is
  // then the text's length.
  if (have != 0) return errors::Errorf("illegal base64 data at input byte {}", text.size());
  return out;
}

// Each MD5 block hashes the previous block, the passphrase and the salt; the first has no previous
// block. For a 16-byte key and 16-byte IV two blocks of 16 bytes suffice: the first becomes the
// key, the second the IV.
std::pair<std::string, std::string> evpBytesToKey(std::string_view passphrase, std::string_view salt,
                                                  size_t keyLen, size_t ivLen) {
  auto lib = cryptolib::get();
  if (!lib) return {};
  const cryptolib::Api& api = **lib;
  std::string material;
  std::string block;
  while (material.size() < keyLen + ivLen) {
    std::string input = block;
    input.append(passphrase);
    input.append(salt);
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int mdLen = 0;
    if (api.digest(input.data(), input.size(), md.data(), &mdLen, api.md5(), nullptr) != 1) {
      explicit_bzero(input.data(), input.size());
      explicit_bzero(block.data(), block.size());
      explicit_bzero(material.data(), material.size());
      return {};
    }
    explicit_bzero(input.data(), input.size());
    block.assign(reinterpret_cast<const char*>(md.data()), mdLen);
    explicit_bzero(md.data(), md.size());
    material += block;
  }
  explicit_bzero(block.data(), block.size());
  std::pair<std::string, std::string> out{material.substr(0, keyLen), material.substr(keyLen, ivLen)};
  explicit_bzero(material.data(), material.size());
  return out;
}

// O_NONBLOCK keeps the open from hanging on a FIFO with no writer, which the regular-file check
// then refuses. The size is checked twice, by fstat and by the bytes actually read.
errors::Result<std::string> readPassphrase(const std::string& keyPath) {
  // Opened without following links and checked on the open descriptor, so the
  // file checked is the file read.
  int fd = ::open(keyPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    int e = errno;
    if (e == ELOOP) return refuseKeyFile(keyPath, errors::New("not a regular file (symbolic link)"));
    return refuseKeyFile(keyPath, errors::Errno("open", e));
  }
  util::UniqueFd closer(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return refuseKeyFile(keyPath, errors::Errno("stat", errno));
  if (!S_ISREG(st.st_mode)) return refuseKeyFile(keyPath, errors::New("not a regular file"));
  if (st.st_uid != 0)
    return refuseKeyFile(keyPath, errors::Errorf("owned by uid {}, not by root", st.st_uid));
  // Mode 0600 or 0400 passes; 0640 is refused for its group read bit. Execute bits are not tested.
  if ((st.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) != 0) {
    return refuseKeyFile(
        keyPath, errors::Errorf("mode {:04o} lets group or others read or write it", st.st_mode & 07777));
  }
  if (st.st_size > kMaxKeyFileSize) return refuseKeyFile(keyPath, errors::New("too large for a passphrase"));
  Secret content;
  // One byte beyond the limit, so that a file which grew after fstat fills more than 4096 bytes
  // and is refused instead of being cut short.
  content.bytes.resize(static_cast<size_t>(kMaxKeyFileSize) + 1);
  size_t got = 0;
  while (got < content.bytes.size()) {
    ssize_t n = ::read(fd, content.bytes.data() + got, content.bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return refuseKeyFile(keyPath, errors::Errno("read", errno));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > static_cast<size_t>(kMaxKeyFileSize)) {
    return refuseKeyFile(keyPath, errors::New("too large for a passphrase"));
  }
  // Only the bytes read count; the rest of the buffer is zero fill. Trimming drops the newline
  // that an editor leaves at the end.
  std::string_view pass = util::TrimSpace(std::string_view(content.bytes).substr(0, got));
  if (pass.empty()) return refuseKeyFile(keyPath, errors::New("empty passphrase"));
  return std::string(pass);
}

// Steps run from cheap to costly: decode, check the header and block length, load libcrypto, and
// only then ask for the passphrase, derive the key, decrypt and strip the padding.
errors::Result<std::string> decryptRawConfig(std::string_view data, const PassphraseSource& passphrase) {
  auto decoded = decodeBase64(data);
  if (!decoded) return decoded.error();
  std::string_view bytes = *decoded;
  // The header takes 16 bytes, 8 of magic and 8 of salt. Exactly 16 bytes pass here with an empty
  // ciphertext, which is refused after decryption as empty plaintext.
  if (bytes.size() < kSaltMagic.size() + kSaltLen || !bytes.starts_with(kSaltMagic)) {
    return errors::ErrQosConfigMalformed;
  }
  std::string_view salt = bytes.substr(kSaltMagic.size(), kSaltLen);
  std::string_view ciphertext = bytes.substr(kSaltMagic.size() + kSaltLen);

  // Checked before the key file is touched: a torn text needs no passphrase.
  if (ciphertext.size() % kBlockLen != 0) {
    logger::Errorf("malformed text");
    return errors::ErrQosConfigMalformed;
  }

  auto lib = cryptolib::get();
  if (!lib) {
    logger::Errorf("decrypt qos config, err:{}", lib.error());
    return lib.error();
  }

  Secret pass;
  {
    auto p = passphrase ? passphrase() : errors::Result<std::string>(errors::New("no passphrase"));
    if (!p) return p.error();
    pass.bytes = std::move(*p);
  }
  Secret key;
  Secret iv;
  std::tie(key.bytes, iv.bytes) = evpBytesToKey(pass.bytes, salt, kKeyLen, kIvLen);
  // evpBytesToKey reports failure only by two empty strings, so the lengths are checked before
  // decryptCbc reads 16 bytes from each.
  if (key.bytes.size() != kKeyLen || iv.bytes.size() != kIvLen)
    return errors::New("md5: key derivation failed");

  std::string plain;
  if (!ciphertext.empty()) {
    auto p = decryptCbc(**lib, ciphertext, key.bytes, iv.bytes);
    if (!p) return p.error();
    plain = std::move(*p);
  }
  logger::Debugf("plaintext '<{} bytes>'", plain.size());

  // Must come before back(), which is undefined on an empty string.
  if (plain.empty()) return errors::ErrQosConfigMalformed;
  auto n = static_cast<unsigned char>(plain.back());
  // The last byte gives the padding length, and that many final bytes must all hold the same
  // value. Eleven bytes of text end in five bytes of value 5, so n is 5 and 16 - 5 = 11 remain. A
  // wrong passphrase usually fails here, but can pass by chance, so the result still has to
  // survive decoding.
  if (n < 1 || n > kBlockLen || n > plain.size()) return errors::ErrQosConfigMalformed;
  for (size_t i = plain.size() - n; i < plain.size(); ++i) {
    if (static_cast<unsigned char>(plain[i]) != n) return errors::ErrQosConfigMalformed;
  }
  plain.resize(plain.size() - n);
  return plain;
}

}  // namespace config::fileconfig::detail
