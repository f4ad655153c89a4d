#pragma once
// The request file (plain or OpenSSL-encrypted JSON) that tells the agent
// what to shape, its normalisation into a config::QosConfig against the WAN
// lines of the moment, and the status file written after each pass.
//
// Files, all beside the executable's directory:
//   <exe dir>/../conf/qos-config-raw.json   the request
//   <exe dir>/../conf/qos-config.key        passphrase of encrypted requests
//                                           (root-owned, mode 0600 or 0400)
// and the status file /tmp/qos-status.json.

#include <cstdint>
#include <string>
#include <vector>

#include "config/config.h"
#include "errors/errors.h"

namespace config::fileconfig {

inline constexpr const char* kRequestFileName = "qos-config-raw.json";
// A request is a few KiB; a request file larger than this is refused as
// invalid before it is read.
inline constexpr size_t kMaxRequestFile = 1 << 20;
inline constexpr const char* kKeyFileName = "qos-config.key";
inline constexpr const char* kStatusPath = "/tmp/qos-status.json";

// The outer document: "limits" and "appids" are JSON texts of their own.
struct RawRequest {
  std::string Limits;
  std::string AppIds;
  std::string Extra;  // accepted and ignored
};

struct Limit {
  std::vector<std::string> Lines;  // interface names, or WAN line ids as decimal text
  uint64_t Ceil = 0;               // Mbit/s; 0 means not set
  bool CeilZero = false;
  uint64_t Rate = 0;  // Mbit/s; 0 means not set
  bool RateZero = false;

  bool operator==(const Limit&) const = default;
};

// A per-application rate of the request.
struct Spec {
  std::string App;
  uint64_t Rate = 0;  // Mbit/s
  int64_t Pri = 0;    // not used

  bool operator==(const Spec&) const = default;
};

// The application ids of the request, by class.
struct AppId {
  std::vector<std::string> High;
  std::vector<std::string> Mid;
  std::vector<std::string> Low;
  std::vector<fileconfig::Spec> Spec;

  bool operator==(const AppId&) const = default;
};

struct Request {
  std::vector<Limit> Limits;
  AppId AppIds;

  bool operator==(const Request&) const = default;
};

// Finds the request file from the executable's own path and remembers it.
// Logs and returns the error when the executable's path cannot be read.
errors::Error Init();

// The request file path stored by Init (empty before).
const std::string& RequestPath();

// Reads, decrypts and decodes the request at the stored path and normalises
// it against the WAN lines of the moment. Errors: the lookup error of a
// missing file (errors::IsNotExist), errors::ErrQosConfigEmpty (remove all
// shaping), errors::ErrQosConfigInvalid (leave everything as it is), or a
// read/decode error. No configuration comes with an error.
errors::Result<config::QosConfig> GetRequestConfig();

// Writes the status file for the configuration just applied (nullptr: none).
// The file is replaced atomically, never written through a link.
errors::Error SetResponse(int64_t code, const config::QosConfig* cfg);

// Removes the status file when there is one.
void CleanStatus();

}  // namespace config::fileconfig
