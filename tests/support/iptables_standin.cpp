/*
 * Puts generated shell scripts first on PATH, so code that runs an iptables program by name
 * reaches a recording fake. Test and scripts talk only through files in one temporary directory:
 * the setters write what the scripts look up on each run, and the scripts append records that
 * Calls parses. A setting therefore holds for later calls until it is replaced.
 */
#include "support/iptables_standin.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace support {

namespace {

// A free lock and the argument -L are recorded as the lines iptables, free, -L and a closing line
// with the byte \036. Without a status file the exit code is 0.
constexpr const char* kScript = R"SH(#!/bin/sh
d='@DIR@'
if [ "$1" = "--version" ]; then cat "$d/version"; exit 0; fi
if flock -n -E 99 "$d/xtables.lock" true 2>/dev/null; then l=free; else l=held; fi
{ printf '%s\n' "$(basename "$0")" "$l"; for a in "$@"; do printf '%s\n' "$a"; done; printf '\036\n'; } >> "$d/calls"
case "$(basename "$0")" in *-restore) cat > "$d/input";; esac
if [ -f "$d/hang" ]; then sleep 1000 & echo $! > "$d/helper"; exec sleep 1000; fi
[ -f "$d/stdout" ] && cat "$d/stdout"
[ -f "$d/stderr" ] && cat "$d/stderr" >&2
exit "$(cat "$d/status" 2>/dev/null || echo 0)"
)SH";

}  // namespace

IptablesStandIn::IptablesStandIn(const std::string& versionText) {
  char tmpl[] = "/tmp/qos-iptables-standin-XXXXXX";
  const char* made = mkdtemp(tmpl);
  dir_ = made != nullptr ? made : "/tmp/qos-iptables-standin-failed";
  writeFile("version", versionText + "\n");
  std::string script = kScript;
  script.replace(script.find("@DIR@"), 5, dir_);
  for (const char* prog : {"iptables", "ip6tables", "iptables-save", "ip6tables-save", "iptables-restore",
                           "ip6tables-restore"}) {
    writeFile(prog, script);
    chmod((dir_ + "/" + prog).c_str(), 0755);
  }
  const char* path = std::getenv("PATH");
  hadPath_ = path != nullptr;
  // Copied before setenv changes the variable; hadPath_ keeps an unset PATH apart from an empty
  // one.
  oldPath_ = hadPath_ ? path : "";
  setenv("PATH", (dir_ + ":" + oldPath_).c_str(), 1);
}

IptablesStandIn::~IptablesStandIn() {
  if (hadPath_) {
    setenv("PATH", oldPath_.c_str(), 1);
  } else {
    unsetenv("PATH");
  }
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void IptablesStandIn::writeFile(const std::string& name, const std::string& text) const {
  std::ofstream(dir_ + "/" + name, std::ios::trunc) << text;
}

void IptablesStandIn::SetStdout(const std::string& text) const { writeFile("stdout", text); }
void IptablesStandIn::SetStderr(const std::string& text) const { writeFile("stderr", text); }
void IptablesStandIn::SetStatus(int status) const { writeFile("status", std::to_string(status)); }
// The script tests only whether the file exists, and no method removes it, so hanging lasts until
// destruction.
void IptablesStandIn::SetHang() const { writeFile("hang", ""); }
// Gives 0 as long as no hanging call has written its helper's id.
int IptablesStandIn::HelperPid() const {
  std::ifstream in(dir_ + "/helper");
  int pid = 0;
  in >> pid;
  return pid;
}

std::vector<IptablesStandIn::Call> IptablesStandIn::Calls() const {
  std::ifstream in(dir_ + "/calls");
  std::vector<Call> calls;
  std::string line;
  Call cur;
  int field = 0;
  while (std::getline(in, line)) {
    // A record is added only at its closing line, so a call still being written is left out.
    if (line == "\036") {
      calls.push_back(std::move(cur));
      cur = Call{};
      field = 0;
      continue;
    }
    if (field == 0) {
      cur.program = line;
    } else if (field == 1) {
      cur.lockHeld = line == "held";
    } else {
      cur.args.push_back(line);
    }
    ++field;
  }
  return calls;
}

std::string IptablesStandIn::Input() const {
  std::ifstream in(dir_ + "/input");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Removing a missing file is no error here, and the next call creates it afresh.
void IptablesStandIn::ClearCalls() const { std::filesystem::remove(dir_ + "/calls"); }

}  // namespace support
