#pragma once
// The kernel stand-in for tests: a library loaded with LD_PRELOAD that makes
// this machine's kernel appear to offer the ptb qdisc and the fw and cgroup
// classifiers (tests/support/standin/). Link qos_standin_helper to use it.
//
// Child processes run under it through Kernel::Command (or Env). A test that
// must itself run under it re-runs itself in a child:
//
//   TEST(Probe, FindsPtb) {
//     standin::Kernel kernel;
//     if (!standin::Loaded()) {
//       auto r = kernel.RunCurrentTest();
//       EXPECT_EQ(r.status, 0) << r.out << r.err;
//       return;
//     }
//     ... runs in the child, under the stand-in ...
//   }
//
// QOS_STANDIN_NO_PTB=1 (Kernel::Command(argv, false)) makes the stand-in pass
// everything through: the bare kernel, without ptb, fw and cgroup.
//
// On a kernel that has fw and cgroup (a stock kernel with their modules) the
// stand-in emulates ptb alone and leaves the classifiers to the kernel; a
// test reads them with Filters, and tells the two apart with Classifiers.
// QOS_STANDIN_CLASSIFIER_MODE=emulated makes it emulate them there too.
//
// The built agent under the stand-in, inside a test namespace (the
// environment passes through ip):
//   kernel.Run({"ip", "netns", "exec", ns.Name(), QOS_BINARY, "-list"});
// Every process run with the same Kernel sees the same emulated objects; the
// state is kept per network namespace, so a namespace's objects are seen from
// any process whose socket lives in it.

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/standin/direct.h"
#include "support/standin/requests.h"
#include "support/standin/state.h"
#include "support/support.h"

namespace standin {

// Path of the built stand-in library.
std::string LibraryPath();

// True when this process runs under the stand-in with ptb enabled.
bool Active();
// True when the stand-in is loaded into this process, enabled or not.
bool Loaded();

// The cookie of the network namespace at nsPath ("" for this thread's own),
// which names the stand-in's state of that namespace; nullopt when it cannot
// be read.
std::optional<uint64_t> NetnsCookie(const std::string& nsPath);

// One emulated kernel: a state directory of its own, removed on destruction.
// Under the stand-in (in a re-run child) it adopts the directory it runs with.
class Kernel {
 public:
  Kernel();
  ~Kernel();
  Kernel(const Kernel&) = delete;
  Kernel& operator=(const Kernel&) = delete;

  const std::string& Dir() const { return dir_; }
  // "LD_PRELOAD=...", "QOS_STANDIN_DIR=..." and, without ptb, "QOS_STANDIN_NO_PTB=1".
  std::vector<std::string> Env(bool withPtb = true) const;
  // argv run through env(1) under the stand-in.
  std::vector<std::string> Command(const std::vector<std::string>& argv, bool withPtb = true) const;
  support::CommandResult Run(const std::vector<std::string>& argv, bool withPtb = true) const;
  // Re-runs the current test alone in a child of this test binary under the stand-in.
  support::CommandResult RunCurrentTest(bool withPtb = true) const;
  // A kernel without ptb whose fw and cgroup classifiers are emulated on
  // the real roots (QOS_STANDIN_NO_PTB=1 QOS_STANDIN_CLASSIFIERS=1): real
  // qdiscs and classes, as on a kernel that has htb but lacks fw and cgroup.
  std::vector<std::string> ClassifierEnv() const;
  std::vector<std::string> ClassifierCommand(const std::vector<std::string>& argv) const;
  // A kernel without ptb, fw and cgroup, whatever this one has
  // (QOS_STANDIN_NO_PTB=1 QOS_STANDIN_NO_CLASSIFIERS=1): fw and cgroup
  // classifiers are refused as such a kernel refuses them, the rest is real.
  std::vector<std::string> BareEnv() const;

  // What the stand-in holds for the namespace at nsPath ("" for this thread's own).
  NetnsState State(const std::string& nsPath) const;
  // Who runs the fw and cgroup classifiers for the processes of this
  // kernel: the stand-in (this machine) or the running kernel (a stock
  // kernel with cls_fw and cls_cgroup).
  ClassifierMode Classifiers() const;
  // The classifiers of an interface in the namespace at nsPath, from
  // whichever holds them; empty when there are none or they cannot be read.
  std::vector<Classifier> Filters(const std::string& nsPath, int ifindex) const;
  // Sets the counters that class minor of the ptb root on ifindex reports.
  // False when the stand-in holds no ptb root there.
  bool SetClassStats(const std::string& nsPath, int ifindex, uint16_t minor, const ClassStats& stats) const;

  // The traffic-control requests of every process run with this kernel,
  // in order, whoever answered them (also without ptb: Env(false)).
  std::vector<RequestRecord> Requests() const { return ReadRequests(dir_); }
  void ClearRequests() const { standin::ClearRequests(dir_); }
  // The nth request from now on that matches what ("newtclass",
  // "newtfilter:fw", "newqdisc:ptb@<ifindex>", "newtclass#ffee0011") fails
  // with error, as the kernel would refuse it, and times-1 after it too.
  bool Refuse(const std::string& what, int nth, int error = EBUSY, int times = 1) const {
    return RefuseRequest(dir_, what, nth, error, times);
  }
  void StopRefusing() const { standin::StopRefusing(dir_); }
  bool RefusalPending() const { return standin::RefusalPending(dir_); }

 private:
  std::string dir_;
  bool owned_ = false;
};

}  // namespace standin
