#pragma once
// The built agent installed into a throwaway tree and run as a daemon the
// way a device runs it, but isolated from this machine:
//   <root>/bin/qos            a copy of the built executable
//   <root>/conf/qos-config-raw.json   the request (written by the test)
//   <root>/tmp                the daemon's /tmp (status and dialler files)
//   <root>/net_cls            the daemon's /sys/fs/cgroup/net_cls
//   <root>/host_net_cls       the machine's net_cls hierarchy, for the daemon
//                             only (groups shared with ShareNetClsGroup)
//   <root>/qos.pid
// The daemon runs in a private mount namespace (so the two folders above
// replace /tmp and the net_cls hierarchy for it alone) and in a test network
// namespace that plays the host, so the machine's links and iptables are
// never touched. It logs to standard output ("-log -"). Everything is
// stopped and removed on destruction, also when the test fails.
//
//   support::TestNetns ns;
//   support::E2eAgent agent(QOS_BINARY, ns);
//   agent.WriteDialStatus({{"wa", 1}});
//   agent.WriteRequest(support::RequestDocument({{{"1"}, 100, 50}}, {}));
//   ASSERT_TRUE(agent.Start());
//   ASSERT_TRUE(agent.Daemon().WaitForStdout("do qos now"));

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/daemon.h"
#include "support/support.h"

namespace support {

// One entry of the request's "limits": line ids, ceiling and rate in Mbit/s.
struct RequestLimit {
  std::vector<std::string> Lines;
  uint64_t Ceil = 0;
  uint64_t Rate = 0;
};

// One line of the dialler's status file; a netns inode of 0 leaves the
// line's "netns" out (the agent's own namespace).
struct DialLine {
  std::string Name;
  int LineId = 0;
  int64_t NetNSInode = 0;
};

// The request's application ids: classes and per-application rates (Mbit/s).
struct RequestApps {
  std::vector<std::string> High, Mid, Low;
  std::vector<std::pair<std::string, uint64_t>> Rates;
};

// The request file's text, stored in the clear.
std::string RequestDocument(const std::vector<RequestLimit>& limits, const RequestApps& apps);

class E2eAgent {
 public:
  E2eAgent(const std::string& binary, TestNetns& ns);
  ~E2eAgent();
  E2eAgent(const E2eAgent&) = delete;
  E2eAgent& operator=(const E2eAgent&) = delete;

  const std::string& Root() const { return root_; }
  bool Ok() const { return ok_; }
  // Where the daemon's "/tmp" and "/sys/fs/cgroup/net_cls" really are.
  std::string TmpDir() const { return root_ + "/tmp"; }
  std::string NetClsDir() const { return root_ + "/net_cls"; }

  // Writes (by rename, so the daemon never reads half a file) or removes the request.
  bool WriteRequest(const std::string& text) const;
  bool RemoveRequest() const;
  // The dialler's status file: lines (name, line id) in the agent's own namespace.
  bool WriteDialStatus(const std::vector<std::pair<std::string, int>>& lines) const;
  // The same with lines that may live in other namespaces ("netns":"NS(net:<inode>)").
  bool WriteDialLines(const std::vector<DialLine>& lines) const;
  // The status file the daemon writes; nullopt-like "" with exists false when absent.
  bool StatusExists() const;
  std::string Status() const;

  // A path below the machine's /tmp that the daemon must still see there
  // (e.g. the kernel stand-in's state folder). Call before Start.
  void KeepVisible(const std::string& tmpPath) { keep_.push_back(tmpPath); }

  // Shows the daemon the machine's real net_cls group relPath (e.g.
  // "docker/<container id>") at its own /sys/fs/cgroup/net_cls/<relPath>, so
  // a container's class id reads as the kernel holds it. Works before Start
  // and while the daemon runs; false when the group or the machine's net_cls
  // hierarchy is missing or the bind fails.
  bool ShareNetClsGroup(const std::string& relPath);
  // Takes a shared group away from the daemon again (while it runs).
  bool UnshareNetClsGroup(const std::string& relPath);

  // Starts the daemon ("-log - -pid <root>/qos.pid -level debug", -metrics
  // naming a directory that does not exist, and args).
  bool Start(const std::vector<std::string>& args = {}, const std::vector<std::string>& env = {});
  support::Daemon& Daemon() { return *daemon_; }
  // Log (standard output) and standard error, for failure messages.
  std::string Dump() const;

 private:
  TestNetns& ns_;
  std::string root_;
  bool ok_ = false;
  std::vector<std::string> keep_;
  std::vector<std::string> shared_;
  std::unique_ptr<support::Daemon> daemon_;
};

// A host program of the agent's built-in table ("/quorlen/bin/fernlink"): a
// copy of sleep installed at that path on this machine (only when /quorlen
// does not exist; removed again) and run from it, so that it is the very
// file the agent finds at the path, holding a TablePathsTurn. Stopped on
// destruction.
class TableProgram {
 public:
  TableProgram();
  ~TableProgram();
  TableProgram(const TableProgram&) = delete;
  TableProgram& operator=(const TableProgram&) = delete;
  // True once the program runs under its table path.
  bool Ready();
  pid_t Pid() const { return proc_.Pid(); }

 private:
  TablePathsTurn turn_;
  bool made_ = false;
  bool ok_ = false;
  support::Daemon proc_{"/quorlen/bin/fernlink"};
};

// What any local user can do: a copy of sleep at the table path as the root
// of a user and mount namespace of its own (as uid 65534), so that its
// /proc/<pid>/exe reads "/quorlen/bin/fernlink" from outside while the file
// is not the one at that path. Stopped on destruction.
class MountNsImpostor {
 public:
  MountNsImpostor();
  ~MountNsImpostor();
  MountNsImpostor(const MountNsImpostor&) = delete;
  MountNsImpostor& operator=(const MountNsImpostor&) = delete;
  bool Ready();
  pid_t Pid() const { return proc_.Pid(); }

 private:
  std::string dir_;
  bool ok_ = false;
  support::Daemon proc_{"setpriv"};
};

}  // namespace support
