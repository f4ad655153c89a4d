#pragma once
// Container tasks: the running containers of user applications, as the local
// Docker Engine lists them, with their cgroup class ids and the namespaces
// their traffic leaves by. Internal to the task module.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "errors/errors.h"
#include "task/cgroup.h"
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

// The Linux bridge of a Docker network: the bridge.name option, "docker0"
// for the default network "bridge", else "br-" and the first 12 characters
// of the network id. nullopt for another driver (macvlan, ipvlan, overlay,
// host, null) or a name that is not a plain interface name.
std::optional<std::string> bridgeOfNetwork(const NetworkInfo& n);

// An address of an inspection as a host subnet of its family in the form
// iptables prints it ("172.17.0.2/32", "fd00::2/128"); nullopt unless it is
// an address of that family.
std::optional<std::string> hostSubnet(const std::string& addr, bool v6);

// The WAN-line containers of one listing (container.cpp).
class WanLineMap;

class ContainerTaskContext {
 public:
  // world: the host's cgroup hierarchies when the caller knows them, else
  // read from paths.Proc.
  ContainerTaskContext(Context ctx, std::unique_ptr<DockerClient> cli, Paths paths = {},
                       std::optional<CgroupWorld> world = std::nullopt);

  // Releases the client's idle connections; the error is always none.
  errors::Error Close();

  // The container tasks (none unless classful) and the WAN-line container
  // PIDs; not Whole when the listing or an inspection failed.
  // htb: a container whose net_cls id is 0 is matched by its cgroup v2
  // group (host and container: networking) instead of being left out.
  errors::Result<Discovery> List(bool classful, bool htb = false);

  errors::Result<ContainerInfo> getContainerInfo(const std::string& containerId);
  errors::Result<uint32_t> getPidNetClsId(int64_t pid);
  errors::Result<uint32_t> readNetClsId(const std::string& path);
  // The group of the process's net_cls hierarchy ("" when it has none).
  errors::Result<std::string> netClsGroupOf(int64_t pid);
  // The inner containers of a Docker-in-Docker container whose own net_cls
  // group is outerGroup; ids of the Engine's own containers are refused.
  errors::Result<TaskList> listDindTasks(const std::string& outerId, const std::string& appId, int64_t uid,
                                         const std::string& outerGroup);

  // The cgroup v2 group of a container's process when it is the
  // container's own and present in the mounted v2 hierarchy; "" otherwise.
  // ino: the inode of the group's directory.
  std::string containerV2Group(int64_t pid, const std::string& containerId, uint64_t& ino);

  DockerClient& Client() { return *cli; }
  // What the host mounts (probed when the context is made; tests set it).
  const CgroupWorld& World() const { return world; }
  void SetWorld(CgroupWorld w) { world = std::move(w); }

 private:
  // The steps of List. A WAN-line container's namespace PID, noted once.
  void addWanLine(const std::string& id, WanLineMap& wanLines);
  // An application container as a task: its process, cgroup class id, kind
  // and the namespace its traffic leaves by; none when it is not a task.
  // The tasks of a Docker-in-Docker container's inner daemon go to tasks.
  std::shared_ptr<Task> containerTask(const ContainerSummary& c, const ContainerName& name,
                                      WanLineMap& wanLines, TaskList& tasks);
  // A container on the host's network: a VM, Docker-in-Docker, or plain.
  void onHostNetwork(const ContainerSummary& c, const ContainerInfo& info, Task& t,
                     const std::string& netClsGroup, TaskList& tasks);
  // The bridges and addresses of a bridged container's networks; false when
  // a network could not be asked about.
  bool bridgeSources(const ContainerInfo& info, Task& t);
  // A container on the network of container net: it leaves by a WAN line's
  // namespace or is a hub relay's; false when it is no task.
  bool onContainerNetwork(const std::string& net, WanLineMap& wanLines, Task& t);

  Context ctx;
  std::unique_ptr<DockerClient> cli;
  Paths paths;
  // The ids of the listing under way: no inner container may name one.
  std::set<std::string> hostIds_;
  // The listing under way met a failed call: not every container is known.
  bool partial = false;
  bool htb = false;
  CgroupWorld world;
  // The networks asked about in the listing under way: id -> bridge (nullopt: no bridge).
  std::map<std::string, std::optional<std::string>> bridges_;
};

errors::Result<std::unique_ptr<ContainerTaskContext>> NewContainerTaskClient(
    Context ctx, Paths paths = {}, std::optional<CgroupWorld> world = std::nullopt);

}  // namespace task::detail
