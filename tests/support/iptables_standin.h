#pragma once
// Stand-in "iptables" and "ip6tables" programs (and their "-save" and
// "-restore" companions) for version-specific
// behaviour that cannot be installed: small shell scripts in a temporary
// directory placed first on PATH. They print a given "--version" text and
// record every other call (program name, arguments, whether the lock file
// was held while they ran). Everything is removed and PATH restored on
// destruction.

#include <string>
#include <vector>

namespace support {

class IptablesStandIn {
 public:
  struct Call {
    std::string program;    // "iptables" or "ip6tables"
    bool lockHeld = false;  // the lock file was flock-ed by someone while it ran
    std::vector<std::string> args;
  };

  // versionText: what "--version" prints, e.g. "iptables v1.4.10".
  explicit IptablesStandIn(const std::string& versionText);
  ~IptablesStandIn();
  IptablesStandIn(const IptablesStandIn&) = delete;
  IptablesStandIn& operator=(const IptablesStandIn&) = delete;

  const std::string& Dir() const { return dir_; }
  // A lock file inside the temporary directory, for the runner's LockFile option.
  std::string LockPath() const { return dir_ + "/xtables.lock"; }
  // Absolute path of the stand-in for program ("iptables" or "ip6tables").
  std::string Program(const std::string& program) const { return dir_ + "/" + program; }

  // What later calls (not "--version") print and return.
  void SetStdout(const std::string& text) const;
  void SetStderr(const std::string& text) const;
  void SetStatus(int status) const;
  // Later calls never return: each starts a helper that keeps the output
  // open (its PID in HelperPid) and then sleeps.
  void SetHang() const;
  int HelperPid() const;

  std::vector<Call> Calls() const;
  void ClearCalls() const;
  // What the last "-restore" call read on standard input.
  std::string Input() const;

 private:
  void writeFile(const std::string& name, const std::string& text) const;

  std::string dir_;
  std::string oldPath_;
  bool hadPath_ = false;
};

}  // namespace support
