// Finding and reading the request file, and its layered decoding.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "config/fileconfig/detail.h"
#include "config/fileconfig/fileconfig.h"
#include "logger/logger.h"
#include "util/util.h"

namespace config::fileconfig {

namespace {

// One process-wide path, created on first use and empty until Init or setRequestPath writes it.
// RequestPath hands out a reference to this same string, so a later write changes what earlier
// callers see.
std::string& storedRequestPath() {
  static std::string path;
  return path;
}

errors::Result<std::string> executablePath() {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return errors::Errno("readlink /proc/self/exe", errno);
    // readlink cuts a long target without an error and adds no terminator, so only a count below
    // the buffer size proves the path is whole. A count of 256 in 256 bytes leads to a retry with
    // 512.
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      break;
    }
    buf.resize(buf.size() * 2);
  }
  // The kernel marks a replaced executable; its directory is still the one we ran from.
  constexpr std::string_view deleted = " (deleted)";
  if (buf.ends_with(deleted)) buf.resize(buf.size() - deleted.size());
  return buf;
}

// A decoder error for the log: a bounded, escaped prefix of the text, or only
// its length when it came out of decryption.
std::string shown(std::string_view data, bool secret) {
  if (secret) return fmt::format("<{} bytes>", data.size());
  return logger::Escape(data);
}

}  // namespace

namespace detail {

// Works on the text alone and never asks the file system, so symbolic links are not resolved.
// "/opt/a/bin/../conf/r" becomes "/opt/a/conf/r".
std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // ".." cancels the last real part. With nothing to cancel it is kept in a relative path
      // ("../../a" stays as it is) and dropped in a rooted one ("/../a" becomes "/a").
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string requestPathFor(std::string_view exePath) {
  auto slash = exePath.rfind('/');
  std::string dir = slash == std::string_view::npos ? "." : std::string(exePath.substr(0, slash));
  if (dir.empty()) dir = "/";
  return cleanPath(dir + "/../conf/" + kRequestFileName);
}

// The key file lies in the request file's own directory, so moving the request path moves the key
// path with it.
std::string keyPathFor(std::string_view requestPath) {
  auto slash = requestPath.rfind('/');
  std::string dir = slash == std::string_view::npos ? "." : std::string(requestPath.substr(0, slash));
  if (dir.empty()) dir = "/";
  return cleanPath(dir + "/" + kKeyFileName);
}

void setRequestPath(std::string path) { storedRequestPath() = std::move(path); }

// The outer object carries limits and appids as strings that are themselves JSON, hence a second
// decoding for each. A failure in either one fails the whole request; no partial result is
// returned.
errors::Result<Request> decodeRequest(std::string_view data, bool secret) {
  auto raw = decodeRawRequest(data);
  if (!raw) {
    logger::Errorf("unmarshal qos raw config failed, err:{}", raw.error());
    return raw.error();
  }
  // A missing key, a null and "" all arrive here as empty text. The test looks at the text, not
  // the list: "[]" passes and yields a request with no limits.
  if (raw->Limits.empty()) return errors::ErrQosConfigEmpty;
  Request req;
  auto limits = decodeLimits(raw->Limits);
  if (!limits) {
    logger::Errorf("unmarshal qos raw config's limits failed, data:{}, err:{}", shown(raw->Limits, secret),
                   limits.error());
    return limits.error();
  }
  req.Limits = std::move(*limits);
  // Application ids are optional: limits alone make a complete request.
  if (raw->AppIds.empty()) return req;
  auto appIds = decodeAppId(raw->AppIds);
  if (!appIds) {
    logger::Errorf("unmarshal qos raw config's appids failed, data:{}, err:{}", shown(raw->AppIds, secret),
                   appIds.error());
    return appIds.error();
  }
  req.AppIds = std::move(*appIds);
  return req;
}

errors::Result<RawConfig> readRawRequestConfig(const std::string& path) {
  // A request is a few KiB; a larger file is refused before it is read.
  auto content = util::ReadFileBounded(path, kMaxRequestFile, util::Links::Follow);
  if (!content) {
    errors::Error err = content.error();
    // A missing file is the ordinary absence of a request: no log here.
    if (errors::IsNotExist(err)) return err;
    // Puts the size error in the class callers test for: the result matches ErrQosConfigInvalid
    // and keeps only the message text of ErrFileTooLarge, as a prefix.
    if (errors::Is(err, util::ErrFileTooLarge))
      err = errors::Wrap(errors::ErrQosConfigInvalid, err.Message());
    logger::Errorf("read qos raw config file failed, err:{}", err);
    return err;
  }
  if (content->empty()) return errors::ErrQosConfigEmpty;

  std::string keyPath = keyPathFor(path);
  // The passphrase is passed as a callable, so the key file is read only if decryption asks for
  // it. A failure here is not an error of the request, since the file may be plain text.
  auto plain = decryptRawConfig(*content, [&] { return readPassphrase(keyPath); });
  if (plain) {
    logger::Debugf("decrypt text [<{} bytes>]", plain->size());
  } else {
    logger::Debugf("fallback to raw config, err:{}", plain.error());
  }
  // Successful decryption settles the choice: if the decrypted text then fails to decode, the raw
  // bytes are not tried.
  auto req = plain ? decodeRequest(*plain, true) : decodeRequest(*content, false);
  if (!req) return req.error();
  // Keeps the bytes as they were in the file, still encrypted if they came that way. They are
  // moved only now because decodeRequest may have been reading them.
  return RawConfig{std::move(*req), std::move(*content), plain.has_value()};
}

}  // namespace detail

// Run this before relying on RequestPath. On failure the stored path keeps its previous value; on
// success it replaces one given to setRequestPath earlier.
errors::Error Init() {
  auto exe = executablePath();
  if (!exe) {
    logger::Errorf("get exePath failed, err:{}", exe.error());
    return exe.error();
  }
  storedRequestPath() = detail::requestPathFor(*exe);
  return {};
}

const std::string& RequestPath() { return storedRequestPath(); }

}  // namespace config::fileconfig
