#pragma once
// A small Docker Engine API client on libcurl (loaded at first use): the calls container discovery
// needs (list, inspect, exec create and attach), over one kept-open
// connection to the daemon. Internal to the task module.
//
// The client environment is the standard one: DOCKER_HOST ("unix://path" or
// "tcp://host[:port]", default "unix:///var/run/docker.sock"),
// DOCKER_API_VERSION (a fixed API version; no negotiation then),
// DOCKER_CERT_PATH and DOCKER_TLS_VERIFY (TLS with ca.pem, cert.pem and
// key.pem from the certificate folder, default ~/.docker).
//
// Only the fields discovery relies on are decoded; a missing or mistyped one
// is an error for that container, never a crash.

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.h"
#include "task/task.h"

namespace task::detail {

namespace curllib {
struct Api;
}

// The newest Engine API version this client speaks. Negotiation takes the
// lower of this and the daemon's: recent Engines refuse old versions and old
// Engines refuse new ones.
inline constexpr std::string_view kMaxApiVersion = "1.45";
// What a daemon that names no version is assumed to speak.
inline constexpr std::string_view kFallbackApiVersion = "1.24";

struct DockerConfig {
  std::string Host;        // DOCKER_HOST as given (or the default)
  std::string SocketPath;  // unix sockets only
  std::string BaseUrl;     // "http://localhost", "https://host:2376", ...
  std::string Version;     // fixed API version; empty: negotiate with /_ping
  bool Tls = false;
  std::string CaFile;
  std::string CertFile;
  std::string KeyFile;
};

// Builds the client configuration from the values of the environment
// (empty string = unset). home stands in for $HOME.
errors::Result<DockerConfig> parseDockerConfig(const std::string& host, const std::string& apiVersion,
                                               const std::string& certPath, const std::string& tlsVerify,
                                               const std::string& home);
errors::Result<DockerConfig> dockerConfigFromEnv();

// Compares "major.minor" versions numerically: <0, 0, >0.
int compareApiVersions(std::string_view a, std::string_view b);
// The version to use against a daemon that answered /_ping with daemonVersion.
std::string negotiatedVersion(std::string_view daemonVersion);
bool isApiVersion(std::string_view v);

// The TLS settings of every Engine call over https: the client certificate
// and key, and the peer checked against the certificate folder's CA, name
// included.
void setTlsOptions(const curllib::Api& api, CURL* curl, const DockerConfig& cfg);

struct ContainerSummary {
  std::string ID;
  std::vector<std::string> Names;
  std::string NetworkMode;  // HostConfig.NetworkMode
};

struct ContainerState {
  int64_t Pid = 0;
};

struct ContainerConfig {
  std::vector<std::string> Env;
};

// One network a container is attached to (NetworkSettings.Networks.<name>).
struct ContainerEndpoint {
  std::string Network;            // the member's name ("bridge" for the default network)
  std::string NetworkID;
  std::string IPAddress;          // "" when none
  std::string GlobalIPv6Address;  // "" when none
};

struct ContainerInfo {
  std::string ID;
  std::string Name;
  std::string Path;  // the entrypoint path
  std::optional<ContainerState> State;
  std::optional<ContainerConfig> Config;
  std::vector<ContainerEndpoint> Networks;
};

// What the agent reads of GET /networks/<id>.
struct NetworkInfo {
  std::string ID;
  std::string Name;
  std::string Driver;
  std::string BridgeName;  // Options["com.docker.network.bridge.name"], "" when unset
};

// The well-formed entries of a listing, and an error for everything that
// went wrong (the request, or single malformed entries).
struct ContainerList {
  std::vector<ContainerSummary> Containers;
  errors::Error Err;
};

struct ExecOutput {
  std::string Stdout;
  std::string Stderr;
};

ContainerList decodeContainerList(std::string_view body);
errors::Result<ContainerInfo> decodeContainerInfo(std::string_view body);
errors::Result<std::string> decodeExecId(std::string_view body);
errors::Result<NetworkInfo> decodeNetworkInfo(std::string_view body);
// Splits a non-terminal attach stream into its standard output and standard
// error: each block is preceded by an 8-byte header (stream number, three
// zero bytes, big-endian payload length).
errors::Result<ExecOutput> demuxStream(std::string_view raw);

// Starting an exec attached: either the attach fails (no answer, or an
// error status), or reading the stream fails, or there is output.
struct ExecAttach {
  errors::Error AttachErr;
  errors::Error ReadErr;
  ExecOutput Output;
};

class DockerClient {
 public:
  static errors::Result<std::unique_ptr<DockerClient>> New(const DockerConfig& cfg, Context ctx);
  ~DockerClient();
  DockerClient(const DockerClient&) = delete;
  DockerClient& operator=(const DockerClient&) = delete;

  // Running containers only; no sizes, no filters, no limit.
  ContainerList ContainerListRunning(std::chrono::milliseconds timeout);
  errors::Result<ContainerInfo> ContainerInspect(const std::string& id, std::chrono::milliseconds timeout);
  errors::Result<NetworkInfo> NetworkInspect(const std::string& id, std::chrono::milliseconds timeout);
  // Creates an exec with standard output and error attached, no terminal,
  // no standard input; returns its id.
  errors::Result<std::string> ExecCreate(const std::string& containerId, const std::vector<std::string>& cmd,
                                         std::chrono::milliseconds timeout);
  // Starts the exec attached and reads its output to the end.
  ExecAttach ExecStartAttach(const std::string& execId, std::chrono::milliseconds timeout);

  // Closes the idle connections; a later call opens a new one.
  void Close();

  // The API version in use ("" until negotiated).
  const std::string& Version() const { return version_; }
  // Connections opened so far (for tests of connection reuse).
  long ConnectionsOpened() const { return connects_; }
  // Inspections asked so far (for tests of the WAN-line map).
  long Inspections() const { return inspections_; }
  // Bytes of answer bodies received so far.
  size_t BytesReceived() const { return received_; }

 private:
  struct Response {
    long Status = 0;
    std::string Body;
    std::string ApiVersion;  // the "Api-Version" header
    errors::Error ReadErr;   // the answer broke off after its status line
  };

  DockerClient(DockerConfig cfg, Context ctx);
  errors::Result<Response> request(const char* method, const std::string& path, const std::string* body,
                                   std::chrono::milliseconds timeout, size_t maxBody);
  errors::Result<Response> versioned(const char* method, const std::string& path, const std::string* body,
                                     std::chrono::milliseconds timeout, size_t maxBody);
  // A broken-off answer is an error for every call but the exec stream.
  static errors::Result<Response> complete(errors::Result<Response> r);
  errors::Error negotiate(std::chrono::milliseconds timeout);
  std::string escape(const std::string& segment);

  DockerConfig cfg_;
  Context ctx_;
  const curllib::Api* api_ = nullptr;  // libcurl, loaded at the first client
  CURL* curl_ = nullptr;
  std::string version_;
  long connects_ = 0;
  long inspections_ = 0;
  size_t received_ = 0;
};

}  // namespace task::detail
