#pragma once
// Docker fixtures for tests against the real Engine: a local test image made
// with `docker import` (nothing is pulled), named containers that are always
// removed, and cgroup v1 net_cls helpers. Everything a fixture makes it
// removes in its destructor, also when the test fails.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/support.h"

namespace support {

// The Docker command-line tool used to drive the Engine.
const std::string& DockerCli();

// Whether an Engine answers at the default socket; *why says what is wrong.
bool DockerAvailable(std::string* why = nullptr);

// The test image: a busybox-static root file system whose busybox applets
// are linked under /bin, with two stand-ins:
//   /usr/bin/vmm     sleeps (an entrypoint for VM-like containers);
//   /usr/bin/docker  prints $FAKE_DOCKER_IDS one per line on standard
//                    output, or $FAKE_DOCKER_STDERR on standard error (and
//                    fails), like `docker ps -q` against an inner daemon.
// Built once per Engine (the tag names the image's layout); returns the tag,
// or "" with *why on failure.
std::string TestImage(std::string* why = nullptr);

struct ContainerSpec {
  ContainerSpec(std::string name, std::string network = "", std::string entrypoint = "",
                std::vector<std::string> env = {}, std::vector<std::string> cmd = {"sleep", "100000"})
      : name(std::move(name)),
        network(std::move(network)),
        entrypoint(std::move(entrypoint)),
        env(std::move(env)),
        cmd(std::move(cmd)) {}
  std::string name;                  // without "/"
  std::string network;               // "--network" value; empty: default bridge
  std::string entrypoint;            // "--entrypoint" value; empty: none
  std::vector<std::string> env;      // "KEY=value"
  std::vector<std::string> cmd;      // empty: the image's command
  std::string image;                 // empty: TestImage()
  std::vector<std::string> volumes;  // "-v" values
  std::string cgroupParent;          // "--cgroup-parent" value (e.g. "/qosx"); empty: the Engine's
  std::vector<std::string> caps;     // "--cap-add" values
};

// The test image plus the real Docker command-line tool of this machine
// (/usr/bin/docker with the shared libraries it needs) as /usr/bin/docker:
// a container of it with the Engine's socket mounted lists the Engine's
// containers with the real `docker ps`. Returns the tag, or "" with *why.
std::string CliImage(std::string* why = nullptr);

// A running container, removed ("docker rm -f") on destruction.
class DockerContainer {
 public:
  explicit DockerContainer(ContainerSpec spec);
  explicit DockerContainer(std::string name, std::string network = "", std::string entrypoint = "",
                           std::vector<std::string> env = {},
                           std::vector<std::string> cmd = {"sleep", "100000"})
      : DockerContainer(ContainerSpec(std::move(name), std::move(network), std::move(entrypoint),
                                      std::move(env), std::move(cmd))) {}
  ~DockerContainer();
  DockerContainer(const DockerContainer&) = delete;
  DockerContainer& operator=(const DockerContainer&) = delete;

  bool Ok() const { return !id_.empty() && pid_ > 0; }
  // What went wrong when !Ok().
  const std::string& Error() const { return error_; }
  const std::string& Id() const { return id_; }
  const std::string& Name() const { return spec_.name; }
  int64_t Pid() const { return pid_; }
  // The container's net_cls group folder (from /proc/<pid>/cgroup), or "".
  std::string NetClsDir() const;
  // The same below the hierarchy's root ("docker/<id>"), for NetClsGroup.
  std::string NetClsGroupPath() const;
  // Writes classid into the container's own net_cls group.
  bool SetNetClsId(uint32_t classid) const;
  // Freezes the container ("docker pause"); removal still works.
  bool Pause() const;
  // The network mode the Engine recorded ("docker inspect").
  std::string NetworkMode() const;

 private:
  ContainerSpec spec_;
  std::string id_;
  int64_t pid_ = 0;
  std::string error_;
};

// The root of the cgroup v1 net_cls hierarchy.
inline constexpr const char* kNetClsRoot = "/sys/fs/cgroup/net_cls";

// Whether a cgroup v1 net_cls hierarchy is mounted at kNetClsRoot.
bool NetClsMounted();

// Mounts the net_cls hierarchy when it is not mounted, and unmounts it on
// destruction if it mounted it.
class NetClsMount {
 public:
  NetClsMount();
  ~NetClsMount();
  NetClsMount(const NetClsMount&) = delete;
  NetClsMount& operator=(const NetClsMount&) = delete;
  bool Ok() const { return NetClsMounted(); }

 private:
  bool mounted_ = false;
};

// A net_cls group made by a test (any depth below the root, e.g.
// "docker/<id>"), with an optional class id. Removed on destruction, with
// any sub-groups; processes left in it are moved back to the root group.
class NetClsGroup {
 public:
  explicit NetClsGroup(std::string relPath, uint32_t classid = 0);
  ~NetClsGroup();
  NetClsGroup(const NetClsGroup&) = delete;
  NetClsGroup& operator=(const NetClsGroup&) = delete;
  bool Ok() const { return ok_; }
  const std::string& Dir() const { return dir_; }

 private:
  std::string dir_;
  bool created_ = false;
  bool ok_ = false;
};

// Moves every process of dir (and sub-groups) to the root group, then removes
// the folders bottom-up.
void RemoveNetClsTree(const std::string& dir);

// A cgroup parent for containers ("--cgroup-parent"): a net_cls group with a
// class id, which the groups the Engine makes below it for its containers
// inherit, so a container is classified from its first moment. The Engine
// makes the parent in every hierarchy and leaves it there; on destruction
// (after the containers are gone) it is removed from every hierarchy.
class CgroupParent {
 public:
  explicit CgroupParent(uint32_t classid);
  ~CgroupParent();
  CgroupParent(const CgroupParent&) = delete;
  CgroupParent& operator=(const CgroupParent&) = delete;
  bool Ok() const { return group_.Ok(); }
  const std::string& Name() const { return name_; }  // below every hierarchy's root
  std::string Path() const { return "/" + name_; }   // the "--cgroup-parent" value

 private:
  std::string name_;
  NetClsGroup group_;
};

// A random id that looks like a full container id (64 lower-case hex).
std::string RandomContainerId();

// A random 32-character application id (lower-case hex).
std::string RandomAppId();

}  // namespace support
