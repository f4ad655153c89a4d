#pragma once
// The classes of a line, and the text reports of `-list`: the queueing
// disciplines of a namespace, then the classes and the classifiers of each
// line. Tables go to out, problems to err; nothing here is logged except by
// GetClass.

#include <cstdint>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "errors/errors.h"
#include "tc/tc.h"
#include "util/util.h"

namespace tcclass {

// One traffic class as read from the kernel, with the PID that named the
// namespace it was read in (0: the agent's own).
struct Class : tc::Object {
  int NetNSPid = 0;
};

// "netns invalid": GetClass of a negative PID.
extern const errors::Error ErrNetnsInvalid;

// The classes of a line in the namespace of pid (0: the agent's own); an
// interface index below 1 is resolved from the line name in the namespace.
errors::Result<std::vector<Class>> GetClass(int pid, const std::string& line, int ifindex);
errors::Result<std::vector<Class>> getClass(int pid, const std::string& line, int ifindex);
// getClass without holding the dump: each class goes to fn as it is decoded.
// Errors and log lines are getClass's.
errors::Error eachClass(int pid, const std::string& line, int ifindex,
                        const std::function<void(const Class&)>& fn);

// The queueing-discipline table of the namespace; an empty names list means
// every interface.
void ListQdisc(int pid, const std::vector<std::string>& names, std::FILE* out = stdout,
               std::FILE* err = stderr);
// The class table of one line (nothing when it has no classes).
void ListClass(int pid, const std::string& line, std::FILE* out = stdout, std::FILE* err = stderr);
// The classifier table of one line (nothing when it has none).
void ListFilters(int pid, const std::string& line, std::FILE* out = stdout, std::FILE* err = stderr);

// The whole report of `-list`: the queueing-discipline table, then the class
// table of each line, then the classifier table of each line (every
// interface of the namespace when names is empty), with the output and log
// lines of the three functions above. The namespace is entered once and one
// connection serves every dump.
void List(int pid, const std::vector<std::string>& names, std::FILE* out = stdout, std::FILE* err = stderr);

// ---- Live counters (the daemon's metrics and `-top`)

// The counters of one queueing discipline or class.
struct Counters {
  uint64_t Bytes = 0;
  uint64_t Packets = 0;
  uint64_t Drops = 0;
  uint64_t Overlimits = 0;
  uint64_t Backlog = 0;  // bytes
};

// One queueing discipline or class of a sample: what it is and its
// counters (none when the kernel reported none). Apps: a ptb class's
// per-application counters, slot j + 1 at position j.
struct ObjectSample {
  std::string Kind;
  uint32_t Handle = 0;
  uint32_t Parent = 0;
  std::optional<Counters> Stats;
  std::vector<Counters> Apps;
};

// What one line holds at one moment: its root queueing discipline and its
// classes, in dump order. Err: why the line could not be read.
struct LineSample {
  std::string Line;
  int IfIndex = 0;
  std::optional<ObjectSample> Root;
  std::vector<ObjectSample> Classes;
  errors::Error Err;
};

// The lines names (every interface of the namespace when names is empty) of
// the namespace of pid, read with one entry into the namespace and one
// connection. The error: the namespace or the queueing disciplines could
// not be read.
errors::Result<std::vector<LineSample>> SampleLines(int pid, const std::vector<std::string>& names);

// Where a class of the agent's tree (a ptb or htb class under ffee:) sits:
// its priority ("high", "mid", "low"; empty for a class above them or not
// the agent's) and its application slot (0: none).
struct ClassPlace {
  std::string Priority;
  int Slot = 0;
};
ClassPlace PlaceOf(const std::string& kind, uint32_t handle);

// Bytes per second between two readings of a byte counter; a counter that
// went down started again and counts from zero.
double RateOf(uint64_t previous, uint64_t current, double seconds);

// The `-top` table of the samples, with rates against prev (none: the first
// snapshot, no rates) over seconds.
std::string TopTable(const std::vector<LineSample>& cur, const std::vector<LineSample>* prev, double seconds);

namespace detail {
// getClass over a connection already open in the line's namespace, for a
// resolved interface index.
errors::Result<std::vector<Class>> getClass(const tc::Tc& t, int pid, const std::string& line, int ifindex);
// eachClass over such a connection.
errors::Error eachClass(const tc::Tc& t, int pid, const std::string& line, int ifindex,
                        const std::function<void(const Class&)>& fn);
}  // namespace detail

}  // namespace tcclass
