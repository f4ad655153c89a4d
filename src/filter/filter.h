#pragma once
// The classifiers that steer a line's traffic into the classes of the
// agent's root (ffee:0): one fw classifier per firewall mark, one cgroup
// classifier per line.
//
// Operations that take a namespace PID check it (negative: "netns pid
// invalid"; 0: the agent's own namespace) and run the lower-case form in the
// namespace with ns::RunInNetNSPid. An interface index of 0 or less is resolved from
// the line name in that namespace ("interface index invalid" when missing).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "errors/errors.h"
#include "tc/tc.h"

namespace filter {

// The agent's root on a line (ffee:0), which the qdisc module installs and
// every classifier of the agent hangs under.
inline constexpr uint32_t kRootHandle = 0xFFEE0000;
// Protocol "all" (ETH_P_ALL) in network byte order, as the low 16 bits of Info.
inline constexpr uint32_t kProtocolAll = 0x0300;
// The cgroup classifier's handle and priority.
inline constexpr uint32_t kCgroupHandle = 1;
inline constexpr uint32_t kCgroupPriority = 256;

// One classifier as read from the kernel, with the PID that named the
// namespace it was read in (0: the agent's own).
struct Filter : tc::Object {
  int NetNS = 0;
};

// The classifiers of the line's root queueing discipline.
errors::Result<std::vector<Filter>> GetFilters(int pid, const std::string& line, int ifindex);
errors::Result<std::vector<Filter>> getFilters(int pid, const std::string& line, int ifindex);
// getFilters without holding the dump: each classifier goes to fn as it is
// decoded. Errors and log lines are getFilters'.
errors::Error eachFilter(int pid, const std::string& line, int ifindex,
                         const std::function<void(const Filter&)>& fn);

namespace detail {
// getFilters over a connection already open in the line's namespace, for a
// resolved interface index (a listing of many lines shares one connection).
errors::Result<std::vector<Filter>> getFilters(const tc::Tc& t, int pid, const std::string& line,
                                               int ifindex);
// eachFilter over such a connection.
errors::Error eachFilter(const tc::Tc& t, int pid, const std::string& line, int ifindex,
                         const std::function<void(const Filter&)>& fn);
}  // namespace detail

// The marks of the agent's tasks: the classification byte (bits 8 to 15)
// holds the priority, under kAgentFwMask.
inline constexpr uint32_t kAgentFwMask = 0xFF00;
inline constexpr uint32_t AgentFwMark(uint32_t priority) { return priority << 8; }

// The fw classifier for mark/mask at priority: handle = mark, class
// ffee:priority, filter priority = priority, every protocol.
tc::Object fwFilter(uint32_t ifindex, uint32_t mark, uint32_t mask, uint32_t priority);
// fwFilter, logged for the line it is made for.
tc::Object createFwFilter(const std::string& line, uint32_t ifindex, uint32_t mark, uint32_t mask,
                          uint32_t priority);
// Creates it, or changes the one with the same priority, protocol and handle.
errors::Error ReplaceFwFilter(int pid, const std::string& line, int ifindex, uint32_t mark, uint32_t mask,
                              uint32_t priority);
errors::Error replaceFwFilter(int pid, const std::string& line, int ifindex, uint32_t mark, uint32_t mask,
                              uint32_t priority);

// Whether f is the classifier createFwFilter makes for mark/mask at priority,
// read whole.
bool IsAgentFw(const tc::Object& f, uint32_t mark, uint32_t mask, uint32_t priority);

// The cgroup classifier (handle 1, priority 256, an empty match tree).
tc::Object cgroupFilter(uint32_t ifindex);
// cgroupFilter, logged for the line it is made for.
tc::Object createCgroupFilter(const std::string& line, uint32_t ifindex);
// Whether f is the agent's cgroup classifier (by parent and handle), read
// whole.
bool IsAgentCgroup(const tc::Object& f);
errors::Error AddCgroupFilter(int pid, const std::string& line, int ifindex);
errors::Error addCgroupFilter(int pid, const std::string& line, int ifindex);

// Removes a classifier read with GetFilters (its own interface index is used).
errors::Error DeleteFilter(int pid, const std::string& line, const tc::Object& obj);
errors::Error deleteFilter(int pid, const std::string& line, const tc::Object& obj);

}  // namespace filter
