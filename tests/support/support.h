#pragma once
// Shared test fixtures. Everything a fixture makes it removes again in its
// destructor, also when the test fails.

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace support {

struct CommandResult {
  int status = -1;  // exit status, or -1 when the program could not run
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs argv (no shell) and waits for it.
CommandResult Run(const std::vector<std::string>& argv, const std::string& input = "");

// Polls pred until it holds; false when the deadline passes first. Tests
// wait for the event they expect with this, never for a fixed time.
template <typename Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A name unique to this process and call: "<prefix><pid>x<n>".
std::string UniqueName(const std::string& prefix);

// A throwaway network namespace ("ip netns add"), deleted on destruction.
class TestNetns {
 public:
  explicit TestNetns(const std::string& prefix = "qt");
  ~TestNetns();
  TestNetns(const TestNetns&) = delete;
  TestNetns& operator=(const TestNetns&) = delete;

  const std::string& Name() const { return name_; }
  // "/var/run/netns/<name>"
  std::string Path() const;
  // Runs argv inside the namespace ("ip netns exec <name> ...").
  CommandResult Exec(const std::vector<std::string>& argv) const;
  // Creates a veth pair a<->b inside the namespace, both up. Returns false on failure.
  bool AddVeth(const std::string& a, const std::string& b) const;
  // Interface index of name inside the namespace, or 0.
  int IfIndex(const std::string& name) const;
  // PID of a long-lived process ("sleep") started inside the namespace, for
  // code that addresses namespaces by PID. Started on first call, killed on destruction.
  int Pid();

 private:
  std::string name_;
  int pid_ = 0;
};

// Whether the running kernel offers the qdisc kind (tried on a throwaway
// veth pair in a namespace of its own).
bool KernelHasQdisc(const std::string& kind);

// The host programs' table paths (/quorlen/...) are one for every test on
// this machine: a fixture that installs a program there holds a turn for as
// long as it lives. Turns of one process nest; other processes wait.
class TablePathsTurn {
 public:
  TablePathsTurn();
  ~TablePathsTurn();
  TablePathsTurn(const TablePathsTurn&) = delete;
  TablePathsTurn& operator=(const TablePathsTurn&) = delete;
};

}  // namespace support
