#pragma once
// Talk with the running kernel that bypasses the stand-in's interposed calls
// (raw system calls), in the calling thread's network namespace: the probe
// for the kernel's own fw and cgroup classifiers, and a filter listing read
// straight from the kernel.

#include <optional>
#include <string>
#include <vector>

#include "state.h"
#include "wire.h"

namespace standin {

// Who answers for the fw and cgroup classifiers.
enum class ClassifierMode {
  Emulated,  // the stand-in, under its emulated ptb roots
  Kernel,    // the kernel's own code, under a real root standing behind each emulated ptb
};

// The mode for the processes of one state directory. QOS_STANDIN_CLASSIFIER_MODE
// ("emulated" or "kernel") decides when set; otherwise the first process
// probes the kernel and records the answer in the directory, so that every
// process of a test sees the same kernel. A process that cannot probe
// emulates them, and records nothing.
ClassifierMode Classifiers(const std::string& stateDir);

// Whether this kernel takes fw and cgroup classifiers under an htb root,
// tried in a scratch network namespace of a helper thread; nullopt when no
// such namespace could be made (no privilege). Loads nothing.
std::optional<bool> ProbeClassifiers();

// The real qdisc that stands behind an emulated ptb root when the kernel
// runs the classifiers: it attaches them, and with no classes and no default
// class it passes traffic on unshaped.
inline constexpr const char* kBackingKind = "htb";
// The request that makes (or replaces) it as the root of ifindex.
NlMessage BackingRootRequest(int ifindex, uint32_t handle);

// A private rtnetlink socket of the calling thread's namespace.
class DirectRtnl {
 public:
  DirectRtnl();
  ~DirectRtnl();
  DirectRtnl(const DirectRtnl&) = delete;
  DirectRtnl& operator=(const DirectRtnl&) = delete;

  bool Ok() const { return fd_ >= 0; }
  // Sends one request (sequence number and port are set here) and returns
  // its replies up to its NLMSG_ERROR or NLMSG_DONE; nullopt on failure.
  std::optional<std::vector<NlMessage>> Talk(NlMessage request);

 private:
  int fd_ = -1;
  uint32_t seq_ = 0x44697200;
};

// The error number of a reply list's NLMSG_ERROR (0 for an ack), or nullopt.
std::optional<int> AckError(const std::vector<NlMessage>& replies);

// The classifiers the kernel lists for an interface, as the stand-in's
// records (fw filters in the kernel's order, serials counting up).
std::optional<std::vector<Classifier>> KernelClassifiers(int ifindex);

// Classifier records from the messages of a filter dump.
std::vector<Classifier> ClassifiersOf(const std::vector<NlMessage>& dump);

}  // namespace standin
