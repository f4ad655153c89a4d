#pragma once
// Internals of the request and status files, spelled out with their inputs
// (paths, passphrase source, WAN discovery, clock) for tests and fuzzing.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config.h"
#include "config/fileconfig/fileconfig.h"
#include "errors/errors.h"
#include "util/util.h"

namespace config::fileconfig::detail {

// ---- paths

// Lexically cleaned path: no "." elements, ".." resolved against the
// preceding element, single slashes, no trailing slash.
std::string cleanPath(std::string_view path);
// <dir of exePath>/../conf/qos-config-raw.json, cleaned.
std::string requestPathFor(std::string_view exePath);
// The key file in the request file's directory.
std::string keyPathFor(std::string_view requestPath);
void setRequestPath(std::string path);

// ---- reading and decrypting

// Strict standard base64 (padding required); CR and LF are skipped, any
// other character outside the alphabet is an error.
errors::Result<std::string> decodeBase64(std::string_view text);

// OpenSSL's EVP_BytesToKey with MD5 and one iteration: (key, iv); two empty
// strings when libcrypto cannot be loaded.
std::pair<std::string, std::string> evpBytesToKey(std::string_view passphrase, std::string_view salt,
                                                  size_t keyLen, size_t ivLen);

// The passphrase from a key file: a regular file owned by root that neither
// group nor others can read or write, surrounding white space stripped. A
// refused or unreadable file is logged with its path and the reason.
errors::Result<std::string> readPassphrase(const std::string& keyPath);

using PassphraseSource = std::function<errors::Result<std::string>()>;

// Decrypts an "openssl enc -aes-128-cbc -md md5 -salt -base64" text. The
// passphrase is only asked for once the data proved to be salted.
errors::Result<std::string> decryptRawConfig(std::string_view data, const PassphraseSource& passphrase);

// The request's layered JSON. secret: the text came out of decryption, so
// failures log its length instead of its content.
errors::Result<Request> decodeRequest(std::string_view data, bool secret);

// The plain pieces of the layered JSON, each without logging.
errors::Result<RawRequest> decodeRawRequest(std::string_view json);
errors::Result<std::vector<Limit>> decodeLimits(std::string_view json);
errors::Result<AppId> decodeAppId(std::string_view json);

struct RawConfig {
  Request request;
  std::string raw;         // the file's bytes as read
  bool encrypted = false;  // the request came out of decryption
};

// Reads the request at path; encrypted requests use the key file beside it.
errors::Result<RawConfig> readRawRequestConfig(const std::string& path);

// ---- normalisation

using WanLinesSource = std::function<errors::Result<std::vector<util::LineInfo>>()>;

// secret: the request was stored encrypted; the warnings that quote its
// lines and application ids are then logged at debug level only.
errors::Result<config::QosConfig> getRequestConfig(const Request& request, std::string raw,
                                                   const WanLinesSource& wanLines, bool secret = false);

struct ParsedLines {
  std::vector<int64_t> ids;
  bool ok = true;  // false: names and ids mixed
};
ParsedLines parseLines(const std::vector<std::string>& names);

void validateConflictAppId(const AppId& appIds, bool secret = false);

// ---- status file

// The status file's text for a configuration (nullptr: none) at time ts.
std::string responseText(int64_t code, const config::QosConfig* cfg, int64_t ts);
errors::Error setResponse(const std::string& path, int64_t code, const config::QosConfig* cfg, int64_t ts);
void cleanStatus(const std::string& path);

}  // namespace config::fileconfig::detail
