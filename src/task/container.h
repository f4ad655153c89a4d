#pragma once
// Container tasks: the running containers of user applications, as the local
// Docker Engine lists them, with their cgroup class ids and the namespaces
// their traffic leaves by. Internal to the task module.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "errors/errors.h"
#include "task/docker_client.h"
#include "task/paths.h"
#include "task/task.h"

namespace task::detail {

// Time limits of the Engine calls. The exec inside a Docker-in-Docker
// container runs `docker ps` against the inner daemon, which answers in well
// under a second; a hung inner daemon must not hold up the pass for long.
inline constexpr std::chrono::milliseconds kListTimeout{60'000};
inline constexpr std::chrono::milliseconds kInspectTimeout{15'000};
inline constexpr std::chrono::milliseconds kExecCreateTimeout{15'000};
inline constexpr std::chrono::milliseconds kExecRunTimeout{30'000};

// What an application container's first name carries:
// "/<uid>_<anything>_<32-character app id>[.<suffix>]".
struct ContainerName {
  int64_t UId = 0;
  std::string AppId;
};
std::optional<ContainerName> parseContainerName(std::string_view name);

// A full container id: exactly 64 lower-case hexadecimal characters.
bool isFullContainerId(std::string_view id);

class ContainerTaskContext {
 public:
  ContainerTaskContext(Context ctx, std::unique_ptr<DockerClient> cli, Paths paths = {});

  // Releases the client's idle connections; the error is always none.
  errors::Error Close();

  // The container tasks (none unless classful) and the WAN-line container PIDs.
  errors::Result<Discovery> List(bool classful);

  errors::Result<ContainerInfo> getContainerInfo(const std::string& containerId);
  errors::Result<uint32_t> getPidNetClsId(int64_t pid);
  errors::Result<uint32_t> readNetClsId(const std::string& path);
  errors::Result<TaskList> listDindTasks(const std::string& outerId, const std::string& appId, int64_t uid);

  DockerClient& Client() { return *cli; }

 private:
  Context ctx;
  std::unique_ptr<DockerClient> cli;
  Paths paths;
};

errors::Result<std::unique_ptr<ContainerTaskContext>> NewContainerTaskClient(Context ctx, Paths paths = {});

}  // namespace task::detail
