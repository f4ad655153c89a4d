/*
 * Builds a disposable directory tree around a copy of the agent, then launches it through unshare
 * and a generated shell script that rearranges mounts before turning into the agent. Tests feed it
 * by replacing JSON files in the tree and read its status file and output back. The constructor
 * prepares the tree, Start consumes what KeepVisible and ShareNetClsGroup queued, and the
 * destructor ends the daemon before deleting. Two more fixtures run a copy of sleep whose /proc
 * exe link reads as the table path, one installed there and one inside its own mount namespace.
 */
#include "support/e2e.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace support {

namespace {

// A file that cannot be opened also gives "", so callers that must tell absent from empty check
// existence separately.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool writeByRename(const std::string& path, const std::string& text) {
  // The temporary file lies in the target's own folder, because rename cannot cross filesystems.
  std::string tmp = path + ".new";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) return false;
  }
  return ::rename(tmp.c_str(), path.c_str()) == 0;
}

constexpr const char* kHostNetCls = "/sys/fs/cgroup/net_cls";

// A group path below the net_cls root: relative, no "." or ".." steps.
bool plainGroupPath(const std::string& rel) {
  // Iterating a path with a trailing slash yields an empty last part, so "docker/" is refused
  // while "docker/abc" passes.
  if (rel.empty() || rel.front() == '/') return false;
  for (const auto& part : std::filesystem::path(rel)) {
    if (part == "." || part == ".." || part.empty()) return false;
  }
  // Start puts the path between single quotes in its shell script, where a quote would end the
  // string early.
  return rel.find('\'') == std::string::npos;
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// A JSON text as a JSON string (the test's texts hold no backslashes).
std::string asString(const std::string& json) {
  std::string out = "\"";
  for (char c : json) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string idList(const std::vector<std::string>& ids) {
  std::vector<std::string> q;
  for (const auto& id : ids) q.push_back(quoted(id));
  return fmt::format("[{}]", fmt::join(q, ","));
}

}  // namespace

// The limits and appids texts are rendered as JSON first and then embedded as strings, so a reader
// parses twice. Line "1" with Ceil 100 and Rate 50 gives
// "limits":"[{\"lines\":[\"1\"],\"ceil\":100,\"rate\":50}]".
std::string RequestDocument(const std::vector<RequestLimit>& limits, const RequestApps& apps) {
  std::vector<std::string> ls;
  for (const auto& l : limits)
    ls.push_back(fmt::format(R"({{"lines":{},"ceil":{},"rate":{}}})", idList(l.Lines), l.Ceil, l.Rate));
  std::vector<std::string> spec;
  for (const auto& [app, rate] : apps.Rates)
    spec.push_back(fmt::format(R"({{"app":"{}","rate":{}}})", app, rate));
  std::string appids = fmt::format(R"({{"high":{},"mid":{},"low":{},"spec":[{}]}})", idList(apps.High),
                                   idList(apps.Mid), idList(apps.Low), fmt::join(spec, ","));
  return fmt::format(R"({{"limits":{},"appids":{},"extra":""}})",
                     asString(fmt::format("[{}]", fmt::join(ls, ","))), asString(appids));
}

E2eAgent::E2eAgent(const std::string& binary, TestNetns& ns) : ns_(ns) {
  // Outside /tmp: the daemon's /tmp is a folder of this tree.
  char tmpl[] = "/var/tmp/qose2eXXXXXX";
  // On failure root_ stays empty and daemon_ null, which is why Start and the group methods test
  // ok_ before using daemon_.
  if (::mkdtemp(tmpl) == nullptr) return;
  root_ = tmpl;
  std::error_code ec;
  for (const char* d : {"/bin", "/conf", "/tmp", "/net_cls"})
    std::filesystem::create_directories(root_ + d, ec);
  std::filesystem::permissions(root_ + "/tmp",
                               std::filesystem::perms::all | std::filesystem::perms::sticky_bit, ec);
  std::filesystem::copy_file(binary, root_ + "/bin/qos", ec);
  // The copy needs the bin folder made above, so its result decides whether the tree is usable.
  ok_ = !ec;
  daemon_ = std::make_unique<support::Daemon>("unshare");
}

E2eAgent::~E2eAgent() {
  // The daemon (and with it its mount namespace) goes first.
  daemon_.reset();
  if (!root_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
}

bool E2eAgent::WriteRequest(const std::string& text) const {
  return writeByRename(root_ + "/conf/qos-config-raw.json", text);
}

// Also false when there is no request file to remove.
bool E2eAgent::RemoveRequest() const { return ::unlink((root_ + "/conf/qos-config-raw.json").c_str()) == 0; }

bool E2eAgent::WriteDialStatus(const std::vector<std::pair<std::string, int>>& lines) const {
  std::vector<std::string> entries;
  for (const auto& [name, id] : lines)
    entries.push_back(fmt::format(R"({{"practicnic":"{}","lineid":{}}})", name, id));
  return writeByRename(TmpDir() + "/multidialstatus.json",
                       fmt::format(R"({{"runmode":"host","multidial":[{}]}})", fmt::join(entries, ",")));
}

bool E2eAgent::WriteDialLines(const std::vector<DialLine>& lines) const {
  std::vector<std::string> entries;
  for (const auto& l : lines) {
    // The comma belongs to the optional part, so leaving it out keeps the object valid. The x
    // delimiter is needed because the text itself contains )", which would end a plain raw string.
    std::string netns = l.NetNSInode == 0 ? "" : fmt::format(R"x(,"netns":"NS(net:{})")x", l.NetNSInode);
    entries.push_back(fmt::format(R"({{"practicnic":"{}","lineid":{}{}}})", l.Name, l.LineId, netns));
  }
  return writeByRename(TmpDir() + "/multidialstatus.json",
                       fmt::format(R"({{"runmode":"host","multidial":[{}]}})", fmt::join(entries, ",")));
}

bool E2eAgent::ShareNetClsGroup(const std::string& relPath) {
  if (!ok_ || !plainGroupPath(relPath)) return false;
  std::string source = std::string(kHostNetCls) + "/" + relPath;
  // Each group of a net_cls hierarchy has this file, so a plain folder or a missing hierarchy is
  // turned down here.
  if (!std::filesystem::exists(source + "/net_cls.classid")) return false;
  std::error_code ec;
  // This folder is the mount point; the daemon sees it below /sys/fs/cgroup/net_cls through the
  // bind made in Start.
  std::filesystem::create_directories(NetClsDir() + "/" + relPath, ec);
  if (ec) return false;
  // With no process yet there is no namespace to enter, so the group is queued and Start writes
  // its mount into the script.
  if (daemon_->Pid() <= 0) {
    shared_.push_back(relPath);
    return true;
  }
  // The daemon's mount namespace sees the machine's hierarchy only at the mirror.
  auto r = Run({"nsenter", fmt::format("--mount=/proc/{}/ns/mnt", daemon_->Pid()), "mount", "--bind",
                root_ + "/host_net_cls/" + relPath, "/sys/fs/cgroup/net_cls/" + relPath});
  return r.status == 0;
}

bool E2eAgent::UnshareNetClsGroup(const std::string& relPath) {
  if (!ok_ || !plainGroupPath(relPath) || daemon_->Pid() <= 0) return false;
  // Unmounting uncovers the folder ShareNetClsGroup made in the tree, so the path itself stays
  // visible to the daemon.
  auto r = Run({"nsenter", fmt::format("--mount=/proc/{}/ns/mnt", daemon_->Pid()), "umount",
                "/sys/fs/cgroup/net_cls/" + relPath});
  return r.status == 0;
}

bool E2eAgent::StatusExists() const { return std::filesystem::exists(TmpDir() + "/qos-status.json"); }
std::string E2eAgent::Status() const { return slurp(TmpDir() + "/qos-status.json"); }

// The order of the script's lines matters: kept paths are bound into the tree's tmp folder before
// it covers /tmp, and the net_cls mirror is made before the tmpfs hides the cgroup root. Under set
// -e a failing mount ends the shell before the agent is run.
bool E2eAgent::Start(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  if (!ok_) return false;
  // The script runs in the new mount namespace (private propagation: none
  // of its mounts reach the machine) and ends by becoming the daemon, so the
  // fixture's process id is the daemon's.
  std::string script = "set -e\n";
  // A preloaded library in a checkout under /tmp must stay reachable too.
  // LD_PRELOAD lists its libraries separated by spaces or colons.
  std::vector<std::string> keep = keep_;
  for (const auto& e : env) {
    if (e.rfind("LD_PRELOAD=", 0) != 0) continue;
    std::string list = e.substr(11);
    // For "/tmp/a/x.so:/usr/lib/y.so" the first piece adds /tmp/a to keep and the second is
    // skipped. Two separators in a row give an empty piece, which fails the prefix test.
    for (size_t at = 0; at < list.size();) {
      size_t end = list.find_first_of(" :", at);
      if (end == std::string::npos) end = list.size();
      std::string lib = list.substr(at, end - at);
      if (lib.rfind("/tmp/", 0) == 0) keep.push_back(std::filesystem::path(lib).parent_path().string());
      at = end + 1;
    }
  }
  for (const auto& p : keep) {
    // /tmp/a/b becomes <root>/tmp/a/b, which shows up as /tmp/a/b again once the tree's folder
    // covers /tmp.
    std::string inside = TmpDir() + "/" + std::filesystem::path(p).lexically_relative("/tmp").string();
    std::error_code ec;
    std::filesystem::create_directories(inside, ec);
    script += fmt::format("mount --bind '{}' '{}'\n", p, inside);
  }
  // The recursive bind carries along the mounts just made below the folder; a plain --bind would
  // show only their bare mount points.
  script += fmt::format("mount --rbind '{}' /tmp\n", TmpDir());
  // The machine's net_cls hierarchy stays reachable at the mirror, before the
  // cgroup root is covered, so that single groups can be shared later.
  script += fmt::format(
      "if [ -e {0}/net_cls.classid ]; then mkdir -p '{1}/host_net_cls'; mount --bind {0} '{1}/host_net_cls'; "
      "fi\n",
      kHostNetCls, root_);
  // A cgroup root of its own: the net_cls hierarchy is the test's folder.
  script += "mount -t tmpfs -o mode=0755 qos-e2e /sys/fs/cgroup\nmkdir /sys/fs/cgroup/net_cls\n";
  script += fmt::format("mount --bind '{}' /sys/fs/cgroup/net_cls\n", NetClsDir());
  // The sources are taken from the mirror because the machine's own cgroup path is covered by now.
  for (const auto& rel : shared_)
    script += fmt::format("mount --bind '{0}/host_net_cls/{1}' '/sys/fs/cgroup/net_cls/{1}'\n", root_, rel);
  script += fmt::format("exec nsenter --net='{}' \"$@\"\n", ns_.Path());

  // With sh -c the word after the script becomes $0, so "$@" starts at the agent's path and not at
  // qos-e2e.
  std::vector<std::string> argv = {"-m",   "--propagation",    "private",          "sh",   "-c",
                                   script, "qos-e2e",          root_ + "/bin/qos", "-log", "-",
                                   "-pid", root_ + "/qos.pid", "-level",           "debug"};
  // No metrics unless the test asks: the machine's own collector
  // directory is never written.
  argv.insert(argv.end(), {"-metrics", root_ + "/no-metrics"});
  argv.insert(argv.end(), args.begin(), args.end());
  // No Engine unless the test names one: the machine's containers are not the test's.
  std::vector<std::string> fullEnv = env;
  bool engine = false;
  for (const auto& e : env) engine = engine || e.rfind("DOCKER_HOST=", 0) == 0;
  // Nothing in this class creates that socket, so the agent finds no Engine behind it.
  if (!engine) fullEnv.push_back("DOCKER_HOST=unix://" + root_ + "/no-engine.sock");
  daemon_->SetEnv(fullEnv);
  return daemon_->Start(argv);
}

std::string E2eAgent::Dump() const {
  return "stdout:\n" + daemon_->Stdout() + "\nstderr:\n" + daemon_->Stderr();
}

namespace {

// MountNsImpostor's script and TableProgram's proc_ spell this path out again; all of them must
// agree, or Ready never matches.
constexpr const char* kTablePath = "/quorlen/bin/fernlink";

}  // namespace

TableProgram::TableProgram() {
  std::error_code ec;
  // never touch a real program
  if (std::filesystem::exists("/quorlen", ec)) return;
  std::filesystem::create_directories("/quorlen/bin", ec);
  // Set even when creating the folders failed part way, so the destructor clears up the remains.
  // It stays false when /quorlen was there before, which keeps the destructor away from it.
  made_ = true;
  // The error from create_directories is tested first, since copy_file overwrites ec.
  if (ec || !std::filesystem::copy_file("/bin/sleep", kTablePath, ec) || ec) return;
  ::chmod(kTablePath, 0755);
  ok_ = proc_.Start({"600"});
}

TableProgram::~TableProgram() {
  proc_.Stop(SIGKILL);
  if (made_) {
    std::error_code ec;
    std::filesystem::remove_all("/quorlen", ec);
  }
}

// A started process may not have reached its final exec yet, so the exe link is polled: 3000
// rounds of 10 ms, about 30 seconds. An unreadable link gives an empty path, which does not match.
bool TableProgram::Ready() {
  for (int i = 0; ok_ && i < 3000; ++i) {
    std::error_code ec;
    if (std::filesystem::read_symlink("/proc/" + std::to_string(proc_.Pid()) + "/exe", ec) == kTablePath)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

MountNsImpostor::MountNsImpostor() {
  char tmpl[] = "/var/tmp/qosimpostorXXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return;
  dir_ = tmpl;
  // mkdtemp makes the folder accessible to its owner only, so uid 65534 must own it to work
  // inside.
  if (::chown(dir_.c_str(), 65534, 65534) != 0) return;
  // The copied sleep needs its shared libraries, hence the bound /usr and the lib links. After
  // pivot_root the tmpfs is the namespace's root, so the exe link reads from there and not from
  // below dir_.
  std::string script =
      "set -e\n"
      "mount -t tmpfs none \"$1\"\n"
      "mkdir -p \"$1/quorlen/bin\" \"$1/old\" \"$1/usr\"\n"
      "mount --rbind /usr \"$1/usr\"\n"
      "for d in lib lib64; do ln -s usr/$d \"$1/$d\"; done\n"
      "cp /bin/sleep \"$1/quorlen/bin/fernlink\"\n"
      "cd \"$1\"\n"
      "pivot_root . old\n"
      "exec /quorlen/bin/fernlink 600\n";
  // an unprivileged user: its own user namespace, in which it is root
  ok_ = proc_.Start({"--reuid=65534", "--regid=65534", "--clear-groups", "unshare", "-r", "-m",
                     "--propagation", "private", "sh", "-c", script, "impostor", dir_});
}

MountNsImpostor::~MountNsImpostor() {
  proc_.Stop(SIGKILL);
  // The tmpfs was mounted in the private namespace only, so here the folder is still empty and
  // rmdir is enough.
  if (!dir_.empty()) ::rmdir(dir_.c_str());
}

bool MountNsImpostor::Ready() {
  for (int i = 0; ok_ && i < 3000; ++i) {
    std::error_code ec;
    if (std::filesystem::read_symlink("/proc/" + std::to_string(proc_.Pid()) + "/exe", ec) == kTablePath)
      return true;
    // A failed script step ends the process under set -e, and then there is nothing left to wait
    // for.
    if (!proc_.Running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace support
