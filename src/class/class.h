#pragma once
// The classes of a line, and the text reports of `-list`: the queueing
// disciplines of a namespace, then the classes and the classifiers of each
// line. Tables go to out, problems to err; nothing here is logged except by
// GetClass.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "errors/errors.h"
#include "ns/ns.h"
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

// One listing of a namespace, table by table, with the output, errors and
// log lines of the functions above. What every row would look up again is
// done once for the listing: the namespace is entered once, its interface
// list read once, and one connection serves every class and classifier dump.
// A line the interface list does not hold, or a listing that could not set
// this up, goes through the functions above line by line, so their own
// failures and texts come out unchanged.
class Listing {
 public:
  explicit Listing(int pid) : pid_(pid) {}
  ~Listing();
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;

  void ListQdisc(const std::vector<std::string>& names, std::FILE* out = stdout, std::FILE* err = stderr);
  void ListClass(const std::string& line, std::FILE* out = stdout, std::FILE* err = stderr);
  void ListFilters(const std::string& line, std::FILE* out = stdout, std::FILE* err = stderr);
  // ListClass for every line, then ListFilters for every line, with the same
  // output and logs. The classifier dumps run meanwhile on a second thread
  // with a connection of their own, so the kernel works on both tables at
  // once; their text is held until the class tables are out. Lines that
  // thread cannot list (no index, no connection, a failed dump) are listed
  // by ListFilters in their place.
  void ListClassesAndFilters(const std::vector<std::string>& lines, std::FILE* out = stdout,
                             std::FILE* err = stderr);
  // The names of every interface of the namespace in the kernel's order, as
  // InterfaceInNetPid gives them; empty when they cannot be read.
  std::vector<std::string> InterfaceNames();

 private:
  struct table {
    std::vector<util::Interface> all;
    std::unordered_map<int, size_t> byIndex;
    std::unordered_map<std::string, int> byName;
  };

  // Enters the namespace once: reads the interface list and opens the
  // shared connection. Failures are silent; the callers fall back.
  void prepare();
  void keep(std::vector<util::Interface> all);
  const table* interfaces();
  std::optional<int> indexOf(const std::string& line);
  // The shared connection, dialled again after a failed dump; null when
  // none can be had.
  const tc::Tc* connection();
  void dropConnection();
  // A new connection in the listed namespace.
  errors::Result<tc::Tc> dial() const;

  int pid_;
  bool prepared_ = false;
  ns::NetNSPtr ns_;
  std::optional<table> table_;
  std::optional<tc::Tc> conn_;
};

namespace detail {
// getClass over a connection already open in the line's namespace, for a
// resolved interface index.
errors::Result<std::vector<Class>> getClass(const tc::Tc& t, int pid, const std::string& line, int ifindex);
}  // namespace detail

}  // namespace tcclass
