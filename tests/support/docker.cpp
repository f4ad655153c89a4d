/*
 * Builds small Docker images, runs containers from them through the Docker command-line tool, and
 * reads or writes cgroup v1 net_cls groups as plain files. An image is made in a scratch folder,
 * imported under a fixed tag and found again by that tag later. Starting a container records its
 * id and main PID; the id drives later docker commands, while the PID leads through /proc to its
 * net_cls group. Failures are not thrown: they show as an empty string, false, or an object whose
 * Ok() is false.
 */
#include "support/docker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <random>
#include <sstream>

namespace support {

namespace {

// Bump when the image's content changes.
constexpr const char* kImageTag = "qos-test-busybox:2";
// buildImage takes an existing tag as proof that the image is current, so a changed script or
// layout reaches an Engine that already holds the tag only once the number is raised.
constexpr const char* kCliImageTag = "qos-test-dockercli:1";

// Arguments are ignored. $FAKE_DOCKER_IDS is left unquoted so that the shell splits it at blanks;
// when it is empty the script prints nothing and succeeds.
constexpr const char* kDockerStandIn = R"(#!/bin/sh
# Stand-in for the Docker command-line tool inside a Docker-in-Docker test
# container: answers "docker ps" with what the test put in the environment.
if [ -n "$FAKE_DOCKER_STDERR" ]; then
  printf '%s\n' "$FAKE_DOCKER_STDERR" >&2
  exit 1
fi
for id in $FAKE_DOCKER_IDS; do
  echo "$id"
done
)";

// With exec, sleep takes over the shell's PID instead of running as its child.
constexpr const char* kVmmStandIn = R"(#!/bin/sh
exec sleep 100000
)";

// The chmod is needed because open's mode is cut by the umask and ignored for a file that already
// exists. A short write counts as failure.
bool writeText(const std::string& path, const std::string& text, mode_t mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok && chmod(path.c_str(), mode) == 0;
}

// Cgroup files exist already and take one write.
bool writeCgroup(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The kernel reports a refused value, such as a PID that has ended, through write itself, so its
  // result is the answer.
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// A file that can't be read gives "", just like an empty one, so callers simply see no lines.
std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
  size_t b = s.find_first_not_of(" \n");
  return b == std::string::npos ? "" : s.substr(b);
}

std::string randomHex(size_t n) {
  static std::mt19937_64 rng{std::random_device{}()};
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(hex[rng() % 16]);
  return s;
}

// Returns full paths. lstat keeps links to folders out, so a recursive removal can't leave the
// tree.
std::vector<std::string> subdirs(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    struct stat st {};
    std::string p = dir + "/" + n;
    if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) out.push_back(p);
  }
  closedir(d);
  return out;
}

}  // namespace

const std::string& DockerCli() {
  static const std::string cli = access("/usr/bin/docker", X_OK) == 0 ? "/usr/bin/docker" : "docker";
  return cli;
}

bool DockerAvailable(std::string* why) {
  // Asking for the server's version forces a round trip to the Engine; the client's own version
  // would print without one.
  auto r = Run({DockerCli(), "version", "--format", "{{.Server.Version}}"});
  if (r.status == 0 && !trim(r.out).empty()) return true;
  if (why) *why = fmt::format("docker version failed ({}): {}", r.status, trim(r.err));
  return false;
}

namespace {

// Copies the real Docker CLI and the shared libraries it loads into root.
bool addRealCli(const std::string& root, std::string* why) {
  auto libs = Run({"ldd", "/usr/bin/docker"});
  if (libs.status != 0) {
    if (why) *why = "ldd /usr/bin/docker failed";
    return false;
  }
  std::istringstream lines(libs.out);
  for (std::string line; std::getline(lines, line);) {
    // "libc.so.6 => /lib/x86_64-linux-gnu/libc.so.6 (0x...)" or "/lib64/ld-linux-x86-64.so.2 (0x...)"
    auto slash = line.find('/');
    // Entries without a path, such as linux-vdso, have no file to copy.
    if (slash == std::string::npos) continue;
    // Cuts from the first slash to the next blank: "libc.so.6 => /lib/libc.so.6 (0x...)" gives
    // "/lib/libc.so.6", which keeps the same path below root.
    std::string lib = line.substr(slash, line.find(' ', slash) - slash);
    std::string dest = root + lib;
    Run({"mkdir", "-p", dest.substr(0, dest.rfind('/'))});
    // -L copies the file behind a link under the name the loader looks for; a copied link could
    // point at nothing inside the image.
    if (Run({"cp", "-L", lib, dest}).status != 0) {
      if (why) *why = "copy of " + lib + " failed";
      return false;
    }
  }
  if (Run({"cp", "/usr/bin/docker", root + "/usr/bin/docker"}).status != 0) {
    if (why) *why = "copy of /usr/bin/docker failed";
    return false;
  }
  return true;
}

std::string buildImage(const char* tag, bool realCli, std::string* why) {
  if (Run({DockerCli(), "image", "inspect", tag}).status == 0) return tag;

  char tmpl[] = "/tmp/qos-test-rootfs-XXXXXX";
  if (!mkdtemp(tmpl)) {
    if (why) *why = "mkdtemp failed";
    return "";
  }
  std::string root = tmpl;
  // Used for errors while the scratch folder exists: removes it, sets the reason and yields the
  // empty string that means failure.
  auto fail = [&](const std::string& what) {
    Run({"rm", "-rf", root});
    if (why) *why = what;
    return std::string();
  };
  // mkdir makes one level at a time, so "/usr" must come before "/usr/bin".
  for (const char* d : {"/bin", "/usr", "/usr/bin", "/tmp", "/etc"}) mkdir((root + d).c_str(), 0755);
  if (Run({"cp", "/bin/busybox", root + "/bin/busybox"}).status != 0)
    return fail("copy of /bin/busybox failed");
  auto applets = Run({"/bin/busybox", "--list"});
  if (applets.status != 0) return fail("busybox --list failed");
  std::istringstream names(applets.out);
  for (std::string a; std::getline(names, a);) {
    // busybox may list itself, and a link of that name would collide with the binary just copied.
    if (a.empty() || a == "busybox") continue;
    if (symlink("busybox", (root + "/bin/" + a).c_str()) != 0) return fail("symlink failed: " + a);
  }
  if (!writeText(root + "/usr/bin/docker", kDockerStandIn, 0755) ||
      !writeText(root + "/usr/bin/vmm", kVmmStandIn, 0755))
    return fail("writing the stand-ins failed");
  if (realCli) {
    unlink((root + "/usr/bin/docker").c_str());
    std::string err;
    if (!addRealCli(root, &err)) return fail(err);
  }
  // The archive lies beside root, not in it, so tar doesn't pack its own output. It therefore
  // needs its own unlink on each way out.
  std::string tarPath = root + ".tar";
  auto tar = Run({"tar", "-C", root, "-cf", tarPath, "."});
  if (tar.status != 0) {
    unlink(tarPath.c_str());
    return fail("tar failed: " + tar.err);
  }
  // An imported file system carries no settings, so PATH and the default command are set here; the
  // latter runs when a spec's cmd is empty.
  auto imp = Run({DockerCli(), "import", "--change", "ENV PATH=/usr/bin:/bin", "--change",
                  R"(CMD ["sleep","100000"])", tarPath, tag});
  unlink(tarPath.c_str());
  Run({"rm", "-rf", root});
  if (imp.status != 0) {
    if (why) *why = "docker import failed: " + imp.err;
    return "";
  }
  return tag;
}

}  // namespace

std::string TestImage(std::string* why) {
  static std::string built;
  // Only success is remembered: after a failure the string stays empty and the next call tries
  // again.
  if (built.empty()) built = buildImage(kImageTag, false, why);
  return built;
}

std::string CliImage(std::string* why) {
  static std::string built;
  if (built.empty()) built = buildImage(kCliImageTag, true, why);
  return built;
}

DockerContainer::DockerContainer(ContainerSpec spec) : spec_(std::move(spec)) {
  std::string image = spec_.image.empty() ? TestImage(&error_) : spec_.image;
  if (image.empty()) return;
  // A container of the same name left behind by an aborted run.
  Run({DockerCli(), "rm", "-f", spec_.name});
  // docker run reads options only before the image name and takes the rest as the container's
  // command, so image and cmd go last.
  std::vector<std::string> argv = {DockerCli(), "run", "-d", "--name", spec_.name};
  if (!spec_.network.empty()) argv.insert(argv.end(), {"--network", spec_.network});
  if (!spec_.entrypoint.empty()) argv.insert(argv.end(), {"--entrypoint", spec_.entrypoint});
  for (const auto& e : spec_.env) argv.insert(argv.end(), {"-e", e});
  for (const auto& v : spec_.volumes) argv.insert(argv.end(), {"-v", v});
  if (!spec_.cgroupParent.empty()) argv.insert(argv.end(), {"--cgroup-parent", spec_.cgroupParent});
  for (const auto& c : spec_.caps) argv.insert(argv.end(), {"--cap-add", c});
  argv.push_back(image);
  argv.insert(argv.end(), spec_.cmd.begin(), spec_.cmd.end());
  auto r = Run(argv);
  // A failed run can leave a created container holding the name. id_ is still empty, so the
  // destructor would not remove it.
  if (r.status != 0) {
    error_ = fmt::format("docker run {} failed: {}", spec_.name, trim(r.err));
    Run({DockerCli(), "rm", "-f", spec_.name});
    return;
  }
  id_ = trim(r.out);
  auto pid = Run({DockerCli(), "inspect", "-f", "{{.State.Pid}}", id_});
  // Empty output turns into 0, and an ended container also reports 0. id_ stays set, so the
  // destructor still removes the container.
  pid_ = std::atoll(trim(pid.out).c_str());
  if (pid_ <= 0) error_ = "container " + spec_.name + " has no main process";
}

DockerContainer::~DockerContainer() {
  if (!id_.empty()) Run({DockerCli(), "rm", "-f", id_});
}

std::string DockerContainer::NetClsDir() const {
  std::istringstream lines(readText(fmt::format("/proc/{}/cgroup", pid_)));
  for (std::string line; std::getline(lines, line);) {
    auto a = line.find(':');
    auto b = line.find(':', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    // For "4:net_cls:/docker/ab" the colons are at 1 and 9, so the name is the 7 characters from 2
    // and the path starts at 10. A cgroup v2 line has an empty name and is passed over.
    if (line.substr(a + 1, b - a - 1) == "net_cls") return std::string(kNetClsRoot) + line.substr(b + 1);
  }
  return "";
}

std::string DockerContainer::NetClsGroupPath() const {
  std::string dir = NetClsDir();
  // The root's 22 characters plus the slash make 23, so ".../net_cls/docker/ab" gives "docker/ab";
  // the root group itself gives "".
  size_t root = std::string(kNetClsRoot).size() + 1;
  return dir.size() > root ? dir.substr(root) : "";
}

bool DockerContainer::SetNetClsId(uint32_t classid) const {
  std::string dir = NetClsDir();
  return !dir.empty() && writeCgroup(dir + "/net_cls.classid", std::to_string(classid));
}

bool DockerContainer::Pause() const { return Run({DockerCli(), "pause", id_}).status == 0; }

std::string DockerContainer::NetworkMode() const {
  return trim(Run({DockerCli(), "inspect", "-f", "{{.HostConfig.NetworkMode}}", id_}).out);
}

bool NetClsMounted() {
  struct statfs fs {};
  if (statfs(kNetClsRoot, &fs) != 0) return false;
  // The folder can exist with nothing mounted on it; the control file appears only with the
  // hierarchy.
  return access((std::string(kNetClsRoot) + "/net_cls.classid").c_str(), F_OK) == 0;
}

NetClsMount::NetClsMount() {
  if (NetClsMounted()) return;
  // The result is ignored because the folder may already exist; the mount decides.
  mkdir(kNetClsRoot, 0755);
  if (mount("net_cls", kNetClsRoot, "cgroup", 0, "net_cls") == 0) mounted_ = true;
}

NetClsMount::~NetClsMount() {
  if (mounted_) umount(kNetClsRoot);
}

// A group that already exists is adopted: created_ stays false, so the destructor leaves it in
// place. mkdir needs the parent to exist. Class id 0 writes nothing, which keeps the inherited id.
NetClsGroup::NetClsGroup(std::string relPath, uint32_t classid)
    : dir_(std::string(kNetClsRoot) + "/" + relPath) {
  struct stat st {};
  if (stat(dir_.c_str(), &st) != 0) {
    if (mkdir(dir_.c_str(), 0755) != 0) return;
    created_ = true;
  }
  ok_ = classid == 0 || writeCgroup(dir_ + "/net_cls.classid", std::to_string(classid));
}

NetClsGroup::~NetClsGroup() {
  if (created_) RemoveNetClsTree(dir_);
}

// The order matters: the kernel refuses to remove a group that still has sub-groups or processes.
// The control files vanish with the folder.
void RemoveNetClsTree(const std::string& dir) {
  for (const auto& sub : subdirs(dir)) RemoveNetClsTree(sub);
  std::istringstream procs(readText(dir + "/cgroup.procs"));
  for (std::string pid; std::getline(procs, pid);) {
    // cgroup.procs takes one PID per write. A process that has ended in the meantime makes the
    // write fail, which is harmless here.
    if (!pid.empty()) writeCgroup(std::string(kNetClsRoot) + "/cgroup.procs", pid);
  }
  rmdir(dir.c_str());
}

// group_ is built from name_, so name_ must stay declared before it in the class.
CgroupParent::CgroupParent(uint32_t classid)
    : name_(UniqueName("qoscgp")), group_(name_, classid) {}

CgroupParent::~CgroupParent() {
  DIR* d = opendir("/sys/fs/cgroup");
  if (!d) return;
  while (struct dirent* e = readdir(d)) {
    std::string h = e->d_name;
    // net_cls is left to group_, whose destructor runs after this body and also moves out
    // remaining processes.
    if (h == "." || h == ".." || h == "net_cls") continue;
    std::string dir = "/sys/fs/cgroup/" + h + "/" + name_;
    struct stat st {};
    if (lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      // The groups directly below go first, since rmdir on the parent fails while any remain.
      for (const auto& sub : subdirs(dir)) rmdir(sub.c_str());
      rmdir(dir.c_str());
    }
  }
  closedir(d);
}

std::string RandomContainerId() { return randomHex(64); }

std::string RandomAppId() { return randomHex(32); }

}  // namespace support
