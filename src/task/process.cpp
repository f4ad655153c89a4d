/*
 * Finds the running processes whose executable is in a fixed table of programs and moves them into
 * net_cls cgroups by priority. List walks the process table and makes a Task for each match; Do
 * prepares the group folders and their class ids, then writes each task's pid into the group of
 * its priority. Both rely on runsTableProgram, so a pid is checked once when listed and again just
 * before it is moved. The table and the group folders come from a setup that is probed once and
 * then copied into each client.
 */
#include "task/process.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <fmt/format.h>
#include <vector>

#include "logger/logger.h"
#include "util/util.h"

namespace task::detail {

namespace {

using errors::Error;
using errors::Result;

// The order matters: probeNetCls copies it into Groups, which Do indexes with the priority minus
// one.
constexpr std::array<const char*, 3> kGroupNames = {"qos_high", "qos_mid", "qos_low"};

// Each path must equal the target of the process's exe link character for character, once a
// configured Root prefix is removed.
constexpr std::array<const char*, 12> kTablePaths = {
    "/app/system/tavel.plugin-alder.ipk/bin/alder_agent",
    "/app/system/tavel.plugin-aldersafe.ipk/bin/alder_agent_safe",
    "/app/system/tavel.plugin-bramble.ipk/bin/bramble_go",
    "/app/system/tavel.plugin-cedar.ipk/bin/cedar",
    "/app/system/tavel.plugin-dogwood.ipk/bin/dogwood",
    "/app/system/tavel.plugin-elm.ipk/bin/elmscan",
    "/app/system/tavel.plugin-elm.ipk/bin/elmwalk",
    "/app/system/tavel.plugin-elm.ipk/bin/elmback",
    "/app/system/tavel.plugin-elm.ipk/bin/elmecho",
    "/quorlen/bin/fernlink",
    "/dunerock_base/quorlen/bin/fernlink",
    "/app/system/tavel.plugin-hazel.ipk/bin/hazelroute",
};

// The ids of all processes, ascending.
Result<std::vector<int64_t>> listPids(const std::string& procRoot) {
  DIR* dir = opendir(procRoot.c_str());
  if (!dir) return errors::Errno("open " + procRoot, errno);
  std::vector<int64_t> pids;
  // readdir returns null both at the end and on failure; only errno tells them apart, so it has to
  // start at zero.
  errno = 0;
  while (struct dirent* e = readdir(dir)) {
    std::string_view name = e->d_name;
    // digits only, at most 18 of them
    auto pid = name.size() <= 18 ? util::ParseDecimal<uint64_t>(name) : std::nullopt;
    if (!pid) continue;
    // Eighteen digits stay below 10^18, which fits int64_t, so the cast cannot turn a pid
    // negative.
    pids.push_back(static_cast<int64_t>(*pid));
  }
  // Saved first because closedir may overwrite errno.
  int err = errno;
  closedir(dir);
  if (err != 0) return errors::Errno("readdir " + procRoot, err);
  std::sort(pids.begin(), pids.end());
  return pids;
}

// The target of /proc/<pid>/exe.
Result<std::string> exePath(const std::string& procRoot, int64_t pid) {
  std::string link = fmt::format("{}/{}/exe", procRoot, pid);
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = readlink(link.c_str(), buf.data(), buf.size());
    if (n < 0) return errors::Errno("readlink " + link, errno);
    // readlink cuts a long target without an error, so a result that fills the buffer may be
    // incomplete and is read again into a doubled one. A 300-byte target fills 256 bytes, then
    // fits in 512.
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    if (buf.size() >= 65536) return errors::Errorf("readlink {}: target too long", link);
    buf.resize(buf.size() * 2);
  }
}

// A file by its identity, not its name.
struct FileId {
  // Inode numbers are unique only within one device, so both values are needed.
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

// The file at a table path as the agent's own mount namespace sees it. Only
// root's own, unwritable to everyone else, may give a process High.
Result<FileId> tableFileId(const std::string& path) {
  // stat follows symbolic links, so the type, owner and mode tested below are those of the final
  // target.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return errors::Errno("stat " + path, errno);
  if (!S_ISREG(st.st_mode)) return errors::Errorf("{}: not a regular file", path);
  if (st.st_uid != 0) return errors::Errorf("{}: owned by uid {}, not by root", path, st.st_uid);
  // Mode 0755 passes; 0775 is refused for its group write bit.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return errors::Errorf("{}: mode {:04o} lets group or others write it", path, st.st_mode & 07777);
  return FileId{st.st_dev, st.st_ino};
}

// The file a process runs. The kernel names it relative to the process's
// own mount namespace, so the text of /proc/<pid>/exe proves nothing; the
// file it leads to does.
Result<FileId> exeFileId(const std::string& procRoot, int64_t pid) {
  std::string link = fmt::format("{}/{}/exe", procRoot, pid);
  struct stat st {};
  // The link has to be followed here: lstat would give the identity of the link instead of the
  // program.
  if (stat(link.c_str(), &st) != 0) return errors::Errno("stat " + link, errno);
  return FileId{st.st_dev, st.st_ino};
}

}  // namespace

// The row a process runs: its executable path names a row, and the file it
// runs is that row's file in the agent's own namespace. The table files'
// identities are looked up once per cache.
Result<std::string> ProcessTaskContext::runsTableProgram(int64_t pid, TableFiles& files) const {
  auto exe = exePath(paths.Proc, pid);
  if (!exe) return exe.error();
  std::string_view text = *exe;
  if (!paths.Root.empty()) {
    // With Root "/host", "/host/quorlen/bin/fernlink" becomes "/quorlen/bin/fernlink", the form
    // the table uses; tableFileId gets the prefix put back.
    if (text.substr(0, paths.Root.size()) != paths.Root) return errors::New("not a listed program");
    text.remove_prefix(paths.Root.size());
  }
  // The text is looked up before any stat, so a process with an unlisted path costs no more than a
  // readlink.
  auto row = setup.Table.find(std::string(text));
  if (row == setup.Table.end()) return errors::New("not a listed program");
  auto cached = files.find(row->first);
  if (cached == files.end()) {
    auto id = tableFileId(paths.Root + row->first);
    if (!id) logger::Warnf("refuse host program, exe:{}, err:{}", row->first, id.error());
    // A refused file is stored as an empty optional, so it is examined and logged once per cache,
    // not once for each process that names it.
    cached = files.emplace(row->first, id ? std::optional<std::pair<dev_t, ino_t>>({id->dev, id->ino})
                                          : std::nullopt)
                 .first;
  }
  if (!cached->second) return errors::Errorf("{} is refused", row->first);
  auto running = exeFileId(paths.Proc, pid);
  if (!running) return running.error();
  // A container can have its own file at a listed path: the text matches, but the device and inode
  // differ.
  if (running->dev != cached->second->first || running->ino != cached->second->second) {
    return errors::Errorf("runs another file than {}", row->first);
  }
  // The table's key, without Root, so callers can look it up again or compare it with a TaskName.
  return row->first;
}

// Fills the table without touching the file system; Available and Groups keep their defaults.
NetClsSetup tableOnly() {
  NetClsSetup s;
  auto high = std::make_shared<const ProcessInfo>(ProcessInfo{"", 1});
  for (const char* p : kTablePaths) s.Table.emplace(p, high);
  return s;
}

NetClsSetup probeNetCls(const Paths& paths) {
  NetClsSetup s;
  struct stat st {};
  // Without the hierarchy no rows are added to the table, so a later List matches no process.
  if (stat(paths.NetCls.c_str(), &st) != 0) return s;
  s.Available = true;
  for (size_t i = 0; i < kGroupNames.size(); ++i) s.Groups[i] = paths.NetCls + "/" + kGroupNames[i];
  auto high = std::make_shared<const ProcessInfo>(ProcessInfo{"", 1});
  for (const char* p : kTablePaths) s.Table.emplace(p, high);
  return s;
}

const NetClsSetup& netClsSetup() {
  // Initialized on the first call, even with several threads; a hierarchy mounted later goes
  // unnoticed until the agent restarts.
  static const NetClsSetup setup = probeNetCls(Paths{});
  return setup;
}

ProcessTaskContext::ProcessTaskContext(Context ctx, NetClsSetup setup, Paths paths)
    : ctx(std::move(ctx)), setup(std::move(setup)), paths(std::move(paths)) {}

Result<TaskList> ProcessTaskContext::List() {
  auto pids = listPids(paths.Proc);
  if (!pids) {
    logger::Errorf("list processes failed, err:{}", pids.error());
    return pids.error();
  }
  TaskList tasks;
  TableFiles files;
  for (int64_t pid : *pids) {
    auto exe = runsTableProgram(pid, files);
    // A process that exited during the scan ends up here like an unlisted one; only an unreadable
    // process table fails the whole listing.
    if (!exe) continue;
    // No end check is needed, as runsTableProgram returned a key of this same table.
    auto row = setup.Table.find(*exe);
    int64_t prio = row->second->Priority;
    logger::Debugf("add task, type:{}, pid:{}, priority:{}, exe:{}", String(TaskTypeProcess), pid, prio,
                   *exe);
    auto t = std::make_shared<Task>();
    t->Type = TaskTypeProcess;
    t->Pid = pid;
    t->Priority = static_cast<uint32_t>(prio);
    t->TaskName = *exe;
    tasks.push_back(std::move(t));
  }
  return tasks;
}

// A group that cannot be prepared ends the call before any process is moved. A process that cannot
// be moved is only logged, and the call still returns success.
Error ProcessTaskContext::Do(const TaskList& tasks, uint16_t major) {
  for (size_t i = 0; i < setup.Groups.size(); ++i) {
    const std::string& dir = setup.Groups[i];
    int rc;
    do {
      rc = mkdir(dir.c_str(), 0755);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno != EEXIST) {
      Error err = errors::Errno("mkdir " + dir, errno);
      logger::Errorf("mkdir cgroup failed, dir:{}, err:{}", dir, err);
      return err;
    }
    // Written on every call, also for a folder that already existed, so a new major takes effect.
    // The format gives hexadecimal with its prefix: 65537 becomes "0x10001".
    if (Error err = writeFile(dir + "/net_cls.classid", fmt::format("{:#x}", groupClassId(i, major)))) {
      logger::Errorf("write cgroup net_cls.classid failed, err:{}", err);
      return err;
    }
  }
  for (const auto& t : tasks) {
    // Pid 0 must not reach cgroup.procs, where the kernel takes it as the writing process itself.
    if (!t || t->Type != TaskTypeProcess || t->Pid == 0) continue;
    // The built-in table holds priorities 1 to 3 only; anything else has no group.
    if (t->Priority < 1 || t->Priority > setup.Groups.size()) {
      logger::Errorf("process priority has no cgroup, pid:{}, prio:{}, process:{}", t->Pid, t->Priority,
                     t->TaskName);
      continue;
    }
    // Priority 1 gives index 0 and priority 3 index 2; the range check above keeps 0 from indexing
    // outside the array.
    const std::string& dir = setup.Groups[t->Priority - 1];
    logger::Debugf("add process to cgroup net_cls, pid:{}, cgroup:{}, prio:{}, process:{}", t->Pid, dir,
                   t->Priority, t->TaskName);
    // The PID may have passed to another process since the listing: it is
    // moved only if it runs the listed program right now.
    TableFiles files;
    // The cache is new for each task, so the owner, mode and identity of the table file are read
    // afresh too.
    auto now = runsTableProgram(t->Pid, files);
    Error err;
    if (!now) {
      err = errors::Wrap(now.error(), "the process no longer runs the listed program");
    } else if (*now != t->TaskName) {
      // The pid may now run a different listed program; the task's name and priority were not
      // taken from that one.
      err = errors::Errorf("the process no longer runs the listed program: it runs {}", *now);
    } else {
      // Writing to cgroup.procs moves all threads of the process together.
      err = writeFile(dir + "/cgroup.procs", fmt::format("{}", t->Pid));
    }
    if (err) {
      logger::Errorf("add process to cgroup net_cls failed, pid:{}, cgroup:{}, process:{}, err:{}", t->Pid,
                     dir, t->TaskName, err);
    }
  }
  return {};
}

std::shared_ptr<ProcessTaskContext> NewProcessTaskClient(Context ctx) {
  // netClsSetup returns a reference to the shared setup; the constructor takes it by value, so
  // each client keeps its own copy.
  return std::make_shared<ProcessTaskContext>(std::move(ctx), netClsSetup());
}

}  // namespace task::detail
