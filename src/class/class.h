#pragma once
// The classes of a line, and the text reports of `-list`: the queueing
// disciplines of a namespace, then the classes and the classifiers of each
// line. Tables go to out, problems to err; nothing here is logged except by
// GetClass.

#include <cstdint>
#include <cstdio>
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

namespace detail {
// getClass over a connection already open in the line's namespace, for a
// resolved interface index.
errors::Result<std::vector<Class>> getClass(const tc::Tc& t, int pid, const std::string& line, int ifindex);
}  // namespace detail

}  // namespace tcclass
