/*
 * Speaks the Docker Engine's HTTP API over a Unix socket or TCP and turns its JSON answers and
 * exec streams into plain structs. The environment is parsed into a DockerConfig, and
 * DockerClient::New builds a client on it around one curl handle. An Engine call goes through
 * versioned, which settles the API version by a ping when none is set, then request, then a
 * decoder. A failure before the status line is a plain error; a later one travels in ReadErr.
 * Calls share the handle, version and counters without a lock, so a client serves one thread at a
 * time.
 */
#include "task/docker_client.h"

#include "errors/quote.h"
#include "task/curl_lib.h"
#include "task/paths.h"
#include "util/util.h"

#include <fmt/format.h>

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <nlohmann/json.hpp>

namespace task::detail {

namespace {

using json = nlohmann::json;
using errors::Error;
using errors::Result;

// Stands in for an empty host, so an unset DOCKER_HOST reaches the local daemon's socket.
constexpr std::string_view kDefaultHost = "unix:///var/run/docker.sock";
// Listings and inspections are small; this only stops a runaway answer.
constexpr size_t kMaxBody = 64u << 20;
// The output of `docker ps -q` inside a container: 65 bytes per container.
// Anything beyond this is not a listing.
constexpr size_t kMaxExecOutput = 1u << 20;

// At most nine digits: a version part, never a large number.
bool parseUint(std::string_view s, unsigned long& out) {
  // Nine digits reach 999999999 at most, which fits even a 32-bit unsigned long. On failure out
  // keeps its old value, and compareApiVersions relies on that.
  auto v = s.size() <= 9 ? util::ParseDecimal<unsigned long>(s) : std::nullopt;
  if (v) out = *v;
  return v.has_value();
}

// Splits at the first dot: "1.41" gives major 1 and minor 41. With a good major and a bad minor it
// returns false although major is already set.
bool splitVersion(std::string_view v, unsigned long& major, unsigned long& minor) {
  size_t dot = v.find('.');
  if (dot == std::string_view::npos) return false;
  return parseUint(v.substr(0, dot), major) && parseUint(v.substr(dot + 1), minor);
}

// Field readers: a missing or mistyped field is an error naming the field.
Error fieldError(std::string_view name, std::string_view want) {
  return errors::Errorf("field {}: missing or not {}", name, want);
}

// The result is a copy, because the reference points into the JSON tree, which is gone once the
// decoder returns.
Result<std::string> stringField(const json& obj, const char* name) {
  auto it = obj.find(name);
  if (it == obj.end() || !it->is_string()) return fieldError(name, "a string");
  return it->get_ref<const std::string&>();
}

// nullIsEmpty forgives only an explicit null; an absent field is still an error. One element that
// is not a string fails the whole list, so the caller never gets a shortened one.
Result<std::vector<std::string>> stringListField(const json& obj, const char* name, bool nullIsEmpty) {
  auto it = obj.find(name);
  std::vector<std::string> out;
  if (it != obj.end() && it->is_null() && nullIsEmpty) return out;
  if (it == obj.end() || !it->is_array()) return fieldError(name, "a list of strings");
  for (const auto& e : *it) {
    if (!e.is_string()) return fieldError(name, "a list of strings");
    out.push_back(e.get_ref<const std::string&>());
  }
  return out;
}

// The id is read first so that the later errors can name the container they belong to. An entry
// without HostConfig.NetworkMode is refused instead of being passed on with an empty mode.
Result<ContainerSummary> decodeSummary(const json& e) {
  if (!e.is_object()) return errors::New("container entry is not an object");
  ContainerSummary c;
  auto id = stringField(e, "Id");
  if (!id) return id.error();
  c.ID = *id;
  // Engines leave Names null for a container that has none.
  auto names = stringListField(e, "Names", true);
  if (!names) return errors::Wrapf(names.error(), "container {}", c.ID);
  c.Names = std::move(*names);
  auto hc = e.find("HostConfig");
  if (hc == e.end() || !hc->is_object())
    return errors::Wrapf(fieldError("HostConfig", "an object"), "container {}", c.ID);
  auto mode = stringField(*hc, "NetworkMode");
  if (!mode) return errors::Wrapf(mode.error(), "container {}", c.ID);
  c.NetworkMode = *mode;
  return c;
}

// Id, Name and Path are required. State, Config and NetworkSettings may be absent or null, and
// their part of info then keeps its default. A part that is present with the wrong type fails the
// whole decode.
Result<ContainerInfo> decodeInfo(const json& j) {
  if (!j.is_object()) return errors::New("inspect answer is not an object");
  ContainerInfo info;
  auto id = stringField(j, "Id");
  if (!id) return id.error();
  info.ID = *id;
  auto name = stringField(j, "Name");
  if (!name) return name.error();
  info.Name = *name;
  auto path = stringField(j, "Path");
  if (!path) return path.error();
  info.Path = *path;

  auto st = j.find("State");
  if (st != j.end() && !st->is_null()) {
    if (!st->is_object()) return fieldError("State", "an object");
    auto pid = st->find("Pid");
    if (pid == st->end() || !pid->is_number_integer()) return fieldError("State.Pid", "an integer");
    ContainerState s;
    // The JSON library stores parsed non-negative integers as unsigned, so an ordinary pid takes
    // this branch. A value above 9223372036854775807 does not fit int64_t and is refused before
    // the cast.
    if (pid->is_number_unsigned()) {
      uint64_t u = pid->get<uint64_t>();
      if (u > static_cast<uint64_t>(INT64_MAX)) return fieldError("State.Pid", "an integer");
      s.Pid = static_cast<int64_t>(u);
    } else {
      s.Pid = pid->get<int64_t>();
    }
    info.State = s;
  }

  auto cfg = j.find("Config");
  if (cfg != j.end() && !cfg->is_null()) {
    if (!cfg->is_object()) return fieldError("Config", "an object");
    ContainerConfig c;
    auto env = cfg->find("Env");
    // A missing Env gives an empty list, as null does, while Config itself still counts as
    // present.
    if (env != cfg->end()) {
      auto list = stringListField(*cfg, "Env", true);
      if (!list) return errors::Wrap(list.error(), "Config");
      c.Env = std::move(*list);
    }
    info.Config = std::move(c);
  }

  // Engines write null for a container without networks.
  auto ns = j.find("NetworkSettings");
  if (ns != j.end() && !ns->is_null()) {
    if (!ns->is_object()) return fieldError("NetworkSettings", "an object");
    auto nets = ns->find("Networks");
    if (nets != ns->end() && !nets->is_null()) {
      if (!nets->is_object()) return fieldError("NetworkSettings.Networks", "an object");
      for (const auto& [netName, ep] : nets->items()) {
        // A network whose endpoint is null adds no entry to Networks.
        if (ep.is_null()) continue;
        if (!ep.is_object()) return fieldError("NetworkSettings.Networks." + netName, "an object");
        ContainerEndpoint e;
        e.Network = netName;
        // Absent on old Engines or unattached endpoints: empty.
        for (auto [member, out] : {std::pair{"NetworkID", &e.NetworkID}, std::pair{"IPAddress", &e.IPAddress},
                                   std::pair{"GlobalIPv6Address", &e.GlobalIPv6Address}}) {
          // out points into e, so the members have to be filled before e is moved into the list
          // below.
          auto it = ep.find(member);
          if (it == ep.end() || it->is_null()) continue;
          if (!it->is_string())
            return fieldError(fmt::format("NetworkSettings.Networks.{}.{}", netName, member), "a string");
          *out = it->get_ref<const std::string&>();
        }
        info.Networks.push_back(std::move(e));
      }
    }
  }
  return info;
}

// Connect failures name the configured host, and time limits and stops have fixed texts. Other
// codes use the detail curl wrote to the error buffer, or curl's general text for the code when
// that buffer is empty.
Error connectError(const curllib::Api& api, const DockerConfig& cfg, CURLcode code, const char* detail) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
      return errors::Errorf("Cannot connect to the Docker daemon at {}. Is the docker daemon running?",
                            cfg.Host);
    case CURLE_OPERATION_TIMEDOUT:
      return errors::New("context deadline exceeded");
    // The code curl returns after progress has answered 1.
    case CURLE_ABORTED_BY_CALLBACK:
      return errors::New("context canceled");
    default:
      break;
  }
  std::string d = detail && *detail ? std::string(detail) : std::string(api.easyStrerror(code));
  return errors::Errorf("error during connect: {}", trimSpace(d));
}

// Tries three sources in turn: the "message" member of a JSON object, the first 512 bytes of the
// body, and the bare status. An empty body with status 502 therefore reads "status 502".
Error daemonError(long status, std::string_view body) {
  json j = json::parse(body, nullptr, false);
  std::string msg;
  if (!j.is_discarded() && j.is_object()) {
    auto it = j.find("message");
    if (it != j.end() && it->is_string()) msg = it->get_ref<const std::string&>();
  }
  if (msg.empty()) msg = trimSpace(body.substr(0, 512));
  if (msg.empty()) msg = fmt::format("status {}", status);
  return errors::Errorf("Error response from daemon: {}", msg);
}

// Where writeBody collects an answer. overflow records that the size limit ended the transfer,
// because CURLE_WRITE_ERROR alone does not say why a write was cut short.
struct Sink {
  std::string* body;
  size_t max;
  bool overflow = false;
};

size_t writeBody(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  size_t len = size * n;
  // Tested before appending, so the body never grows past max; an answer of exactly max bytes
  // still passes. Returning 0 for a non-empty piece makes curl abort the transfer.
  if (s->body->size() + len > s->max) {
    s->overflow = true;
    return 0;
  }
  s->body->append(data, len);
  return len;
}

// curl hands over one header line per call. HTTP header names are case-insensitive, hence the
// lower-casing. A status line such as "HTTP/1.1 200 OK" has no colon and is passed over. The full
// length is returned in every case, since a smaller number would abort the transfer.
size_t writeHeader(char* data, size_t size, size_t n, void* user) {
  auto* out = static_cast<std::string*>(user);
  std::string_view line(data, size * n);
  size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string key(line.substr(0, colon));
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    if (key == "api-version") *out = trimSpace(line.substr(colon + 1));
  }
  return size * n;
}

// libcurl calls this about once a second and on every transfer step; a
// stop request (SIGTERM) ends the call in flight, whatever its time limit.
int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const Context*>(user)->Cancelled() || util::StopRequested() ? 1 : 0;
}

// Replaces curl's own socket creation. The counter goes up before socket() is called, so it counts
// attempts, including failed ones; a request that reuses an open connection adds nothing.
curl_socket_t openSocket(void* user, curlsocktype, struct curl_sockaddr* addr) {
  ++*static_cast<long*>(user);
  // Children of the agent (iptables, tc) must not inherit the connection.
  return socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
}

// A std::string must not be built from a null pointer. Unset and empty variables mean the same to
// parseDockerConfig, so both become "".
std::string getEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace

bool isApiVersion(std::string_view v) {
  unsigned long a = 0, b = 0;
  return splitVersion(v, a, b);
}

// Compares the parts as numbers: 1.9 sorts before 1.41 because 9 is less than 41, where a
// comparison as text would reverse them. A part that does not parse counts as 0.
int compareApiVersions(std::string_view a, std::string_view b) {
  unsigned long am = 0, an = 0, bm = 0, bn = 0;
  splitVersion(a, am, an);
  splitVersion(b, bm, bn);
  if (am != bm) return am < bm ? -1 : 1;
  if (an != bn) return an < bn ? -1 : 1;
  return 0;
}

// Picks the lower of the daemon's version and kMaxApiVersion. An empty or malformed daemon version
// is first replaced by kFallbackApiVersion, which covers a ping answer without the header.
std::string negotiatedVersion(std::string_view daemonVersion) {
  std::string_view d = isApiVersion(daemonVersion) ? daemonVersion : kFallbackApiVersion;
  return std::string(compareApiVersions(d, kMaxApiVersion) < 0 ? d : kMaxApiVersion);
}

Result<DockerConfig> parseDockerConfig(const std::string& host, const std::string& apiVersion,
                                       const std::string& certPath, const std::string& tlsVerify,
                                       const std::string& home) {
  DockerConfig cfg;
  cfg.Host = host.empty() ? std::string(kDefaultHost) : host;
  if (!apiVersion.empty()) {
    // The version becomes part of every request path.
    if (!isApiVersion(apiVersion))
      return errors::Errorf("invalid DOCKER_API_VERSION {}", errors::Quote(apiVersion));
    cfg.Version = apiVersion;
  }
  std::string_view h = cfg.Host;
  if (h.rfind("unix://", 0) == 0) {
    cfg.SocketPath = std::string(h.substr(7));
    if (cfg.SocketPath.empty() || cfg.SocketPath[0] != '/')
      return errors::Errorf("unable to parse docker host {}: socket path must be absolute",
                            errors::Quote(cfg.Host));
    // This host only completes the URL; curl connects to the socket path that request sets.
    cfg.BaseUrl = "http://localhost";
    return cfg;
  }
  if (h.rfind("tcp://", 0) != 0)
    return errors::Errorf("unable to parse docker host {}: unsupported protocol scheme",
                          errors::Quote(cfg.Host));

  std::string_view rest = h.substr(6);
  std::string_view base;
  size_t slash = rest.find('/');
  if (slash != std::string_view::npos) {
    base = rest.substr(slash);
    rest = rest.substr(0, slash);
  }
  if (rest.empty())
    return errors::Errorf("unable to parse docker host {}: no address", errors::Quote(cfg.Host));
  // The address goes into the URL unescaped, so only the characters of names, bracketed IPv6
  // addresses and ports are let through. A space, '@' or '?' is an error here instead of changing
  // how the URL is read.
  for (char c : rest) {
    bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '[' ||
              c == ']' || c == '_';
    if (!ok)
      return errors::Errorf("unable to parse docker host {}: invalid address", errors::Quote(cfg.Host));
  }
  for (char c : base) {
    bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' || c == '-' || c == '_';
    if (!ok) return errors::Errorf("unable to parse docker host {}: invalid path", errors::Quote(cfg.Host));
  }
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);

  // Either variable turns TLS on by being non-empty, whatever it says; DOCKER_TLS_VERIFY=0 does so
  // too.
  cfg.Tls = !certPath.empty() || !tlsVerify.empty();
  std::string addr(rest);
  // An IPv6 address has colons of its own, so once there is a bracket only "]:" marks a port.
  // "[::1]" gets the default port, while "[::1]:9000" keeps 9000.
  bool hasPort = addr.find(']') != std::string::npos ? addr.rfind("]:") != std::string::npos
                                                     : addr.find(':') != std::string::npos;
  if (!hasPort) addr += cfg.Tls ? ":2376" : ":2375";
  cfg.BaseUrl = fmt::format("{}://{}{}", cfg.Tls ? "https" : "http", addr, base);
  if (cfg.Tls) {
    // An explicit certificate folder wins over the one in the home folder. With neither there is
    // no place to look for the three files, so the configuration fails here and not at the first
    // request.
    std::string dir = !certPath.empty() ? certPath : (home.empty() ? std::string() : home + "/.docker");
    if (dir.empty()) return errors::New("DOCKER_CERT_PATH is not set and there is no home folder");
    cfg.CaFile = dir + "/ca.pem";
    cfg.CertFile = dir + "/cert.pem";
    cfg.KeyFile = dir + "/key.pem";
  }
  return cfg;
}

// The value 2 for VERIFYHOST makes curl require that the server's certificate names the host being
// contacted. curl copies the three path strings, so cfg need not outlive the call for their sake.
void setTlsOptions(const curllib::Api& api, CURL* curl, const DockerConfig& cfg) {
  api.easySetopt(curl, CURLOPT_CAINFO, cfg.CaFile.c_str());
  api.easySetopt(curl, CURLOPT_SSLCERT, cfg.CertFile.c_str());
  api.easySetopt(curl, CURLOPT_SSLKEY, cfg.KeyFile.c_str());
  api.easySetopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  api.easySetopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
}

// Takes a snapshot: a variable changed later does not affect a configuration already made.
Result<DockerConfig> dockerConfigFromEnv() {
  return parseDockerConfig(getEnv("DOCKER_HOST"), getEnv("DOCKER_API_VERSION"), getEnv("DOCKER_CERT_PATH"),
                           getEnv("DOCKER_TLS_VERIFY"), getEnv("HOME"));
}

namespace {

// No answer the agent reads nests deeper than a few levels. A deeper one is
// refused as soon as the parser gets there: building (or only tracking) a
// 60 MB "[[[...]]]" costs many times its size.
constexpr int kMaxJsonDepth = 32;

// Derives from std::runtime_error so that the std::exception handlers of the decoders turn it into
// an ordinary error.
struct TooDeep : std::runtime_error {
  TooDeep() : std::runtime_error(fmt::format("answer nests deeper than {} levels", kMaxJsonDepth)) {}
};

// Parses body keeping only what keep lets through, and nothing nested
// deeper than kMaxJsonDepth (TooDeep).
template <class Keep>
json parseFiltered(std::string_view body, Keep keep) {
  // The final false turns syntax errors into a discarded value instead of an exception, but
  // TooDeep still leaves through the callback. Callers therefore need both the is_discarded test
  // and a catch. Depth is tested before keep is asked, so members that are being dropped are
  // limited too.
  return json::parse(
      body,
      [&keep](int depth, json::parse_event_t event, json& parsed) {
        if (depth > kMaxJsonDepth) throw TooDeep();
        return keep(depth, event, parsed);
      },
      false);
}

// A listing entry's members the agent reads: Id, Names, HostConfig.NetworkMode.
bool keepListMember(int depth, json::parse_event_t event, json& parsed, std::string& member) {
  // Only keys are filtered; refusing a key drops its value as well.
  if (event != json::parse_event_t::key) return true;
  // The list and the entry object enclose these keys, so they arrive at depth 2. member remembers
  // the latest one, which lets the depth 3 test tell a key of HostConfig from a key of another
  // member.
  if (depth == 2) {
    member = parsed.get<std::string>();
    return member == "Id" || member == "Names" || member == "HostConfig";
  }
  if (depth == 3 && member == "HostConfig") return parsed.get_ref<const std::string&>() == "NetworkMode";
  return true;
}

}  // namespace

// A bad entry is left out and its error collected, while the others are kept. Three entries with a
// bad second one give two containers and an error for entry 1. Err being set therefore does not
// mean that Containers is empty.
ContainerList decodeContainerList(std::string_view body) {
  ContainerList out;
  try {
    std::string member;
    json j = parseFiltered(body, [&member](int depth, json::parse_event_t event, json& parsed) {
      return keepListMember(depth, event, parsed, member);
    });
    if (j.is_discarded() || !j.is_array()) {
      out.Err = errors::New("container list: answer is not a JSON list");
      return out;
    }
    errors::Collector bad;
    size_t i = 0;
    for (const auto& e : j) {
      auto c = decodeSummary(e);
      if (c) {
        out.Containers.push_back(std::move(*c));
      } else {
        bad.Add(errors::Wrapf(c.error(), "container list entry {}", i));
      }
      // Counts bad entries too, so the index in an error is the position in the Engine's answer.
      ++i;
    }
    out.Err = bad.Take();
  } catch (const std::exception& ex) {
    out.Err = errors::Errorf("container list: {}", ex.what());
  }
  return out;
}

// An inspect answer runs to many kilobytes (network settings, mounts, host
// configuration, graph driver data); the agent reads five members of it.
// Everything else is still checked as JSON but never built into a tree.
bool keepInspectMember(int depth, json::parse_event_t event, json& parsed, std::string& top) {
  // The answer is itself an object, so its own keys come at depth 1, one level higher than in the
  // listing. top holds the latest of them and tells the deeper tests which member they are in.
  if (event != json::parse_event_t::key) return true;
  if (depth == 1) {
    top = parsed.get<std::string>();
    return top == "Id" || top == "Name" || top == "Path" || top == "State" || top == "Config" ||
           top == "NetworkSettings";
  }
  if (depth == 2) {
    const auto& key = parsed.get_ref<const std::string&>();
    if (top == "State") return key == "Pid";
    if (top == "Config") return key == "Env";
    if (top == "NetworkSettings") return key == "Networks";
  }
  // NetworkSettings.Networks.<name>.<member>
  if (depth == 4 && top == "NetworkSettings") {
    const auto& key = parsed.get_ref<const std::string&>();
    return key == "NetworkID" || key == "IPAddress" || key == "GlobalIPv6Address";
  }
  // Depth 3 ends here: under Networks those keys are the network names, which cannot be listed in
  // advance. Keys inside a dropped member may also be kept here, but they vanish with their
  // parent.
  return true;
}

namespace {

// The dots belong to the name: this is a single key of Options, not a path through nested objects.
constexpr std::string_view kBridgeNameOption = "com.docker.network.bridge.name";

bool keepNetworkMember(int depth, json::parse_event_t event, json& parsed, std::string& top) {
  if (event != json::parse_event_t::key) return true;
  if (depth == 1) {
    top = parsed.get<std::string>();
    return top == "Id" || top == "Name" || top == "Driver" || top == "Options";
  }
  if (depth == 2 && top == "Options") return parsed.get_ref<const std::string&>() == kBridgeNameOption;
  return true;
}

}  // namespace

// Id, Name and Driver are required. Options may be absent or null, and BridgeName then keeps its
// default, as it does when the options do not name a bridge.
Result<NetworkInfo> decodeNetworkInfo(std::string_view body) {
  try {
    std::string top;
    json j = parseFiltered(body, [&top](int depth, json::parse_event_t event, json& parsed) {
      return keepNetworkMember(depth, event, parsed, top);
    });
    if (j.is_discarded() || !j.is_object()) return errors::New("network inspect: answer is not a JSON object");
    NetworkInfo n;
    for (auto [member, out] : {std::pair{"Id", &n.ID}, std::pair{"Name", &n.Name}, std::pair{"Driver", &n.Driver}}) {
      auto v = stringField(j, member);
      if (!v) return errors::Wrap(v.error(), "network inspect");
      *out = std::move(*v);
    }
    auto opts = j.find("Options");
    if (opts != j.end() && !opts->is_null()) {
      if (!opts->is_object()) return errors::Wrap(fieldError("Options", "an object"), "network inspect");
      auto b = opts->find(kBridgeNameOption);
      if (b != opts->end()) {
        if (!b->is_string()) return errors::Wrap(fieldError(kBridgeNameOption, "a string"), "network inspect");
        n.BridgeName = b->get_ref<const std::string&>();
      }
    }
    return n;
  } catch (const std::exception& ex) {
    return errors::Errorf("network inspect: {}", ex.what());
  }
}

Result<ContainerInfo> decodeContainerInfo(std::string_view body) {
  try {
    std::string top;
    json j = parseFiltered(body, [&top](int depth, json::parse_event_t event, json& parsed) {
      return keepInspectMember(depth, event, parsed, top);
    });
    // There is no test for an object here because decodeInfo begins with one.
    if (j.is_discarded()) return errors::New("container inspect: answer is not JSON");
    auto info = decodeInfo(j);
    if (!info) return errors::Wrap(info.error(), "container inspect");
    return info;
  } catch (const std::exception& ex) {
    return errors::Errorf("container inspect: {}", ex.what());
  }
}

Result<std::string> decodeExecId(std::string_view body) {
  try {
    json j = json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return errors::New("exec create: answer is not a JSON object");
    auto id = stringField(j, "Id");
    // An absent, mistyped or empty id gives the same error, so a successful result can be put
    // straight into the path of the start request.
    if (!id || id->empty()) return errors::New("exec create: answer has no exec id");
    return *id;
  } catch (const std::exception& ex) {
    return errors::Errorf("exec create: {}", ex.what());
  }
}

// Each frame has an 8-byte header: the stream number, three zero bytes and the payload length with
// the high byte first. The header 01 00 00 00 00 00 00 41 announces 65 bytes of standard output,
// so the next header starts 73 bytes on. Empty input gives empty output; a cut or malformed frame
// fails the whole stream.
Result<ExecOutput> demuxStream(std::string_view raw) {
  ExecOutput out;
  size_t pos = 0;
  while (pos < raw.size()) {
    if (raw.size() - pos < 8) return errors::New("exec output: stream ends inside a frame header");
    // Reads relative to the current pos, so the stream number and length must be taken before pos
    // moves past the header.
    auto b = [&](size_t k) { return static_cast<unsigned char>(raw[pos + k]); };
    unsigned stream = b(0);
    if (b(1) != 0 || b(2) != 0 || b(3) != 0) return errors::New("exec output: malformed frame header");
    size_t len = (size_t{b(4)} << 24) | (size_t{b(5)} << 16) | (size_t{b(6)} << 8) | size_t{b(7)};
    pos += 8;
    // Comparing with what remains, instead of adding len to pos, keeps a huge length from wrapping
    // around.
    if (raw.size() - pos < len) return errors::New("exec output: stream ends inside a frame");
    std::string_view payload = raw.substr(pos, len);
    pos += len;
    switch (stream) {
      case 0:  // standard input is echoed as output
      case 1:
        out.Stdout.append(payload);
        break;
      case 2:
        out.Stderr.append(payload);
        break;
      case 3:  // the Engine's own error about the exec
        // Output gathered from earlier frames is given up, since the exec did not run properly.
        return errors::Errorf("exec output: {}", trimSpace(payload));
      default:
        return errors::Errorf("exec output: unknown stream {}", stream);
    }
  }
  return out;
}

// A version fixed in the configuration is taken over here, and negotiate then sends no ping.
DockerClient::DockerClient(DockerConfig cfg, Context ctx) : cfg_(std::move(cfg)), ctx_(std::move(ctx)) {
  version_ = cfg_.Version;
}

DockerClient::~DockerClient() { Close(); }

// Loading libcurl comes first, so its failure leaves nothing to undo. If no handle can be made,
// the unique_ptr destroys the client and Close skips the null handle.
Result<std::unique_ptr<DockerClient>> DockerClient::New(const DockerConfig& cfg, Context ctx) {
  auto api = curllib::get();
  if (!api) return api.error();
  std::unique_ptr<DockerClient> c(new DockerClient(cfg, std::move(ctx)));
  c->api_ = *api;
  c->curl_ = c->api_->easyInit();
  if (!c->curl_) return errors::New("curl init: no handle");
  return c;
}

// Cleaning up the handle closes the connections it kept open. Calling this again does nothing, and
// a later request makes a new handle while the negotiated version stays in force.
void DockerClient::Close() {
  if (curl_) {
    api_->easyCleanup(curl_);
    curl_ = nullptr;
  }
}

// Keeps an id within one path segment: "a/b" becomes "a%2Fb". The bytes are taken as unsigned
// because std::isalnum is undefined for negative values other than EOF.
std::string DockerClient::escape(const std::string& segment) {
  std::string out;
  out.reserve(segment.size());
  for (unsigned char c : segment) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// Makes one HTTP exchange, setting every option anew because the handle is reset at the end. An
// error result means no status was received; otherwise Status is set and ReadErr tells whether the
// body may be incomplete.
Result<DockerClient::Response> DockerClient::request(const char* method, const std::string& path,
                                                     const std::string* body,
                                                     std::chrono::milliseconds timeout, size_t maxBody) {
  if (ctx_.Cancelled() || util::StopRequested()) return errors::New("context canceled");
  // After Close the handle is null, so the client can be used again without being rebuilt.
  if (!curl_) {
    curl_ = api_->easyInit();
    if (!curl_) return errors::New("curl init: no handle");
  }
  Response resp;
  Sink sink{&resp.Body, maxBody};
  char errbuf[CURL_ERROR_SIZE] = {0};
  std::string url = cfg_.BaseUrl + path;
  api_->easySetopt(curl_, CURLOPT_URL, url.c_str());
  api_->easySetopt(curl_, CURLOPT_PROTOCOLS_STR, "http,https");
  api_->easySetopt(curl_, CURLOPT_NOSIGNAL, 1L);
  api_->easySetopt(curl_, CURLOPT_ERRORBUFFER, errbuf);
  api_->easySetopt(curl_, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  api_->easySetopt(curl_, CURLOPT_WRITEFUNCTION, writeBody);
  api_->easySetopt(curl_, CURLOPT_WRITEDATA, &sink);
  api_->easySetopt(curl_, CURLOPT_HEADERFUNCTION, writeHeader);
  api_->easySetopt(curl_, CURLOPT_HEADERDATA, &resp.ApiVersion);
  // curl calls the progress function only when NOPROGRESS is 0; without this line a stop request
  // would have to wait for the time limit.
  api_->easySetopt(curl_, CURLOPT_NOPROGRESS, 0L);
  api_->easySetopt(curl_, CURLOPT_XFERINFOFUNCTION, progress);
  api_->easySetopt(curl_, CURLOPT_XFERINFODATA, &ctx_);
  api_->easySetopt(curl_, CURLOPT_OPENSOCKETFUNCTION, openSocket);
  api_->easySetopt(curl_, CURLOPT_OPENSOCKETDATA, &connects_);
  api_->easySetopt(curl_, CURLOPT_FOLLOWLOCATION, 0L);
  if (!cfg_.SocketPath.empty()) api_->easySetopt(curl_, CURLOPT_UNIX_SOCKET_PATH, cfg_.SocketPath.c_str());
  if (cfg_.Tls) setTlsOptions(*api_, curl_, cfg_);
  struct curl_slist* headers = nullptr;
  headers = api_->slistAppend(headers, "User-Agent: qos-agent");
  if (body) {
    headers = api_->slistAppend(headers, "Content-Type: application/json");
    // curl keeps this pointer without copying the text, so body must stay unchanged until
    // easyPerform returns.
    api_->easySetopt(curl_, CURLOPT_POSTFIELDS, body->c_str());
    api_->easySetopt(curl_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
  }
  // Changes only the method word; it is POSTFIELDS above that makes curl send a body.
  api_->easySetopt(curl_, CURLOPT_CUSTOMREQUEST, method);
  api_->easySetopt(curl_, CURLOPT_HTTPHEADER, headers);
  CURLcode rc = api_->easyPerform(curl_);
  received_ += resp.Body.size();
  // The handle refers to this list during the transfer, so it can be freed only now.
  api_->slistFreeAll(headers);
  // Stays 0 when the transfer ended before a status line came, which is what the test further down
  // relies on.
  api_->easyGetinfo(curl_, CURLINFO_RESPONSE_CODE, &resp.Status);
  // The handle must not keep pointers to this call's buffers; the open
  // connection survives the reset.
  api_->easyReset(curl_);
  Error err;
  // The size limit gets its own message, as curl's text would only speak of a failed write.
  if (rc == CURLE_WRITE_ERROR && sink.overflow) {
    err = errors::Errorf("answer to {} {} is larger than {} bytes", method, path, maxBody);
  } else if (rc != CURLE_OK) {
    err = connectError(*api_, cfg_, rc, errbuf);
  }
  if (!err) return resp;
  // Once the status line is in, what fails is reading the answer.
  if (resp.Status == 0) return err;
  resp.ReadErr = std::move(err);
  return resp;
}

// Asks the daemon once and keeps the answer in version_; after a failure version_ stays empty, so
// the next call pings again.
Error DockerClient::negotiate(std::chrono::milliseconds timeout) {
  if (!version_.empty()) return {};
  auto r = request("GET", "/_ping", nullptr, timeout, 4096);
  if (!r) return r.error();
  // Only the header matters here, so a body that could not be read to its end is no obstacle once
  // the version has arrived.
  if (r->ReadErr && r->ApiVersion.empty()) return r->ReadErr;
  // An error answer may still name the daemon's version.
  if (r->Status >= 400 && r->ApiVersion.empty()) return daemonError(r->Status, r->Body);
  version_ = negotiatedVersion(r->ApiVersion);
  return {};
}

// The ping and the request each get the full timeout, so a first call limited to 15 seconds may
// take up to 30. Redirects are not followed, so a 3xx answer is an error like the other statuses
// outside 200 to 299.
Result<DockerClient::Response> DockerClient::versioned(const char* method, const std::string& path,
                                                       const std::string* body,
                                                       std::chrono::milliseconds timeout, size_t maxBody) {
  if (Error err = negotiate(timeout)) return err;
  auto r = request(method, "/v" + version_ + path, body, timeout, maxBody);
  if (!r) return r.error();
  if (r->Status < 200 || r->Status >= 300) return daemonError(r->Status, r->Body);
  return r;
}

// For answers that are useless when cut short: a read failure becomes the result's error.
// ExecStartAttach does without it because it reports the two kinds separately.
Result<DockerClient::Response> DockerClient::complete(Result<Response> r) {
  if (r && r->ReadErr) return r->ReadErr;
  return r;
}

// Without an "all" parameter the Engine lists running containers only.
ContainerList DockerClient::ContainerListRunning(std::chrono::milliseconds timeout) {
  auto r = complete(versioned("GET", "/containers/json", nullptr, timeout, kMaxBody));
  if (!r) return ContainerList{{}, r.error()};
  return decodeContainerList(r->Body);
}

Result<ContainerInfo> DockerClient::ContainerInspect(const std::string& id,
                                                     std::chrono::milliseconds timeout) {
  if (id.empty()) return errors::New("container inspect: empty container id");
  // Counts the attempt, so an inspection that fails is included, but an empty id is not.
  ++inspections_;
  auto r = complete(versioned("GET", "/containers/" + escape(id) + "/json", nullptr, timeout, kMaxBody));
  if (!r) return r.error();
  return decodeContainerInfo(r->Body);
}

Result<NetworkInfo> DockerClient::NetworkInspect(const std::string& id, std::chrono::milliseconds timeout) {
  if (id.empty()) return errors::New("network inspect: empty network id");
  auto r = complete(versioned("GET", "/networks/" + escape(id), nullptr, timeout, kMaxBody));
  if (!r) return r.error();
  return decodeNetworkInfo(r->Body);
}

Result<std::string> DockerClient::ExecCreate(const std::string& containerId,
                                             const std::vector<std::string>& cmd,
                                             std::chrono::milliseconds timeout) {
  if (containerId.empty()) return errors::New("exec create: empty container id");
  std::string body;
  try {
    // With Tty false the Engine frames the output, which is the form demuxStream expects. dump
    // throws on text that is not valid UTF-8, hence the handler.
    json req = {
        {"AttachStdin", false}, {"AttachStdout", true}, {"AttachStderr", true}, {"Tty", false}, {"Cmd", cmd}};
    body = req.dump();
  } catch (const std::exception& ex) {
    return errors::Errorf("exec create: {}", ex.what());
  }
  auto r =
      complete(versioned("POST", "/containers/" + escape(containerId) + "/exec", &body, timeout, kMaxBody));
  if (!r) return r.error();
  return decodeExecId(r->Body);
}

// AttachErr means the exec gave no usable start: the request failed or the Engine refused it.
// ReadErr means it started but its output was cut short, too large or malformed. Output is filled
// only when neither is set.
ExecAttach DockerClient::ExecStartAttach(const std::string& execId, std::chrono::milliseconds timeout) {
  ExecAttach out;
  if (execId.empty()) {
    out.AttachErr = errors::New("exec start: empty exec id");
    return out;
  }
  std::string body = R"({"Detach":false,"Tty":false})";
  // The Engine answers with the raw multiplexed stream and closes the
  // connection at its end.
  auto r = versioned("POST", "/exec/" + escape(execId) + "/start", &body, timeout, kMaxExecOutput);
  if (!r) {
    out.AttachErr = r.error();
    return out;
  }
  if (r->ReadErr) {
    out.ReadErr = r->ReadErr;
    return out;
  }
  auto demuxed = demuxStream(r->Body);
  if (!demuxed) {
    out.ReadErr = demuxed.error();
    return out;
  }
  out.Output = std::move(*demuxed);
  return out;
}

}  // namespace task::detail
