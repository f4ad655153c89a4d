// Cost of reading one request per pass: decryption, layered JSON decoding,
// normalisation and the log table.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "config/fileconfig/detail.h"
#include "logger/logger.h"

namespace fc = config::fileconfig::detail;

namespace {

// Times the stages of reading a request one at a time: decoding a plain document, decrypting an
// encrypted one, normalising a decoded one against two WAN lines, and rendering the result as
// text. The stages share one literal document, and each benchmark prepares its input before its
// loop so that only its own stage is measured. The encrypted input is made here with OpenSSL,
// under the same passphrase that the decryption callback returns.
const std::string kPass = "qos-bench-key";

std::string plainRequest() {
  // The values of limits and appids are strings that themselves hold JSON, hence the escaped
  // quotes: a reader has to decode twice.
  return R"({"limits":"[{\"lines\":[\"1\",\"2\"],\"ceil\":100,\"rate\":50}]","appids":"{\"high\":[\"appA\",\"appC\",\"appD\"],\"mid\":[\"appE\"],\"low\":[\"appB\",\"appF\"],\"spec\":[{\"app\":\"appA\",\"rate\":10},{\"app\":\"appB\",\"rate\":5}]}","extra":""})";
}

std::string base64(const std::string& in) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock appends. For 16 bytes that is 4 * 6 + 1 = 25; the call returns 24 and the
  // resize drops the NUL.
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// What "openssl enc -aes-128-cbc -md md5 -salt -base64 -A" writes.
std::string encryptedRequest() {
  const std::string salt = "12345678";
  auto [key, iv] = fc::evpBytesToKey(kPass, salt, 16, 16);
  std::string plain = plainRequest();
  // CBC padding adds 1 to 16 bytes, so one spare block is enough: 20 bytes of text become 32, 16
  // from the update and 16 from the final call.
  std::string cipher(plain.size() + 16, '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  int tail = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                     reinterpret_cast<const unsigned char*>(iv.data()));
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(cipher.data()), &n,
                    reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(cipher.data()) + n, &tail);
  EVP_CIPHER_CTX_free(ctx);
  cipher.resize(static_cast<size_t>(n + tail));
  // The salt travels in clear behind the eight-byte marker, because the reader needs it to derive
  // the same key and IV.
  return base64("Salted__" + salt + cipher);
}

const std::vector<util::LineInfo> kWans = {{"eth0", 1, 4026532001}, {"eth1", 2, 4026532002}};

// The per-call debug lines would otherwise flood the report.
void silenceLog() {
  // The initialiser of a static local runs once per process, so each benchmark can call this
  // without installing the logger again.
  static bool done = [] {
    std::string path = "/tmp/qos-config-bench-" + std::to_string(::getpid()) + ".log";
    logger::LogInit(false, "fatal", path);
    ::unlink(path.c_str());
    return true;
  }();
  (void)done;
}

void BM_DecodePlainRequest(benchmark::State& state) {
  silenceLog();
  std::string doc = plainRequest();
  for (auto _ : state) {
    auto r = fc::decodeRequest(doc, false);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_DecodePlainRequest);

void BM_DecryptRequest(benchmark::State& state) {
  silenceLog();
  std::string enc = encryptedRequest();
  for (auto _ : state) {
    auto r = fc::decryptRawConfig(enc, [] { return errors::Result<std::string>(kPass); });
    if (!r) state.SkipWithError("decryption failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_DecryptRequest);

void BM_NormaliseRequest(benchmark::State& state) {
  silenceLog();
  auto req = fc::decodeRequest(plainRequest(), false);
  if (!req) {
    state.SkipWithError("decode failed");
    return;
  }
  for (auto _ : state) {
    auto cfg =
        fc::getRequestConfig(*req, "raw", [] { return errors::Result<std::vector<util::LineInfo>>(kWans); });
    benchmark::DoNotOptimize(cfg);
  }
}
BENCHMARK(BM_NormaliseRequest);

void BM_ConfigString(benchmark::State& state) {
  silenceLog();
  auto req = fc::decodeRequest(plainRequest(), false);
  auto cfg =
      fc::getRequestConfig(*req, "raw", [] { return errors::Result<std::vector<util::LineInfo>>(kWans); });
  if (!cfg) {
    state.SkipWithError("normalise failed");
    return;
  }
  for (auto _ : state) {
    std::string s = cfg->String();
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_ConfigString);

}  // namespace
