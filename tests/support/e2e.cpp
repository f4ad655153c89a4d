#include "support/e2e.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace support {

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool writeByRename(const std::string& path, const std::string& text) {
  std::string tmp = path + ".new";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) return false;
  }
  return ::rename(tmp.c_str(), path.c_str()) == 0;
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// A JSON text as a JSON string (the test's texts hold no backslashes).
std::string asString(const std::string& json) {
  std::string out = "\"";
  for (char c : json) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string idList(const std::vector<std::string>& ids) {
  std::vector<std::string> q;
  for (const auto& id : ids) q.push_back(quoted(id));
  return fmt::format("[{}]", fmt::join(q, ","));
}

}  // namespace

std::string RequestDocument(const std::vector<RequestLimit>& limits, const RequestApps& apps) {
  std::vector<std::string> ls;
  for (const auto& l : limits)
    ls.push_back(fmt::format(R"({{"lines":{},"ceil":{},"rate":{}}})", idList(l.Lines), l.Ceil, l.Rate));
  std::vector<std::string> spec;
  for (const auto& [app, rate] : apps.Rates)
    spec.push_back(fmt::format(R"({{"app":"{}","rate":{}}})", app, rate));
  std::string appids = fmt::format(R"({{"high":{},"mid":{},"low":{},"spec":[{}]}})", idList(apps.High),
                                   idList(apps.Mid), idList(apps.Low), fmt::join(spec, ","));
  return fmt::format(R"({{"limits":{},"appids":{},"extra":""}})",
                     asString(fmt::format("[{}]", fmt::join(ls, ","))), asString(appids));
}

E2eAgent::E2eAgent(const std::string& binary, TestNetns& ns) : ns_(ns) {
  // Outside /tmp: the daemon's /tmp is a folder of this tree.
  char tmpl[] = "/var/tmp/qose2eXXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return;
  root_ = tmpl;
  std::error_code ec;
  for (const char* d : {"/bin", "/conf", "/tmp", "/net_cls"})
    std::filesystem::create_directories(root_ + d, ec);
  std::filesystem::permissions(root_ + "/tmp",
                               std::filesystem::perms::all | std::filesystem::perms::sticky_bit, ec);
  std::filesystem::copy_file(binary, root_ + "/bin/qos", ec);
  ok_ = !ec;
  daemon_ = std::make_unique<support::Daemon>("unshare");
}

E2eAgent::~E2eAgent() {
  // The daemon (and with it its mount namespace) goes first.
  daemon_.reset();
  if (!root_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
}

bool E2eAgent::WriteRequest(const std::string& text) const {
  return writeByRename(root_ + "/conf/qos-config-raw.json", text);
}

bool E2eAgent::RemoveRequest() const { return ::unlink((root_ + "/conf/qos-config-raw.json").c_str()) == 0; }

bool E2eAgent::WriteDialStatus(const std::vector<std::pair<std::string, int>>& lines) const {
  std::vector<std::string> entries;
  for (const auto& [name, id] : lines)
    entries.push_back(fmt::format(R"({{"practicnic":"{}","lineid":{}}})", name, id));
  return writeByRename(TmpDir() + "/multidialstatus.json",
                       fmt::format(R"({{"runmode":"host","multidial":[{}]}})", fmt::join(entries, ",")));
}

bool E2eAgent::StatusExists() const { return std::filesystem::exists(TmpDir() + "/qos-status.json"); }
std::string E2eAgent::Status() const { return slurp(TmpDir() + "/qos-status.json"); }

bool E2eAgent::Start(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  if (!ok_) return false;
  // The script runs in the new mount namespace (private propagation: none
  // of its mounts reach the machine) and ends by becoming the daemon, so the
  // fixture's process id is the daemon's.
  std::string script = "set -e\n";
  for (const auto& p : keep_) {
    std::string inside = TmpDir() + "/" + std::filesystem::path(p).lexically_relative("/tmp").string();
    std::error_code ec;
    std::filesystem::create_directories(inside, ec);
    script += fmt::format("mount --bind '{}' '{}'\n", p, inside);
  }
  script += fmt::format("mount --rbind '{}' /tmp\n", TmpDir());
  // A cgroup root of its own: the net_cls hierarchy is the test's folder.
  script += "mount -t tmpfs -o mode=0755 qos-e2e /sys/fs/cgroup\nmkdir /sys/fs/cgroup/net_cls\n";
  script += fmt::format("mount --bind '{}' /sys/fs/cgroup/net_cls\n", NetClsDir());
  script += fmt::format("exec nsenter --net='{}' \"$@\"\n", ns_.Path());

  std::vector<std::string> argv = {"-m",   "--propagation",    "private",          "sh",   "-c",
                                   script, "qos-e2e",          root_ + "/bin/qos", "-log", "-",
                                   "-pid", root_ + "/qos.pid", "-level",           "debug"};
  argv.insert(argv.end(), args.begin(), args.end());
  // No Engine unless the test names one: the machine's containers are not the test's.
  std::vector<std::string> fullEnv = env;
  bool engine = false;
  for (const auto& e : env) engine = engine || e.rfind("DOCKER_HOST=", 0) == 0;
  if (!engine) fullEnv.push_back("DOCKER_HOST=unix://" + root_ + "/no-engine.sock");
  daemon_->SetEnv(fullEnv);
  return daemon_->Start(argv);
}

std::string E2eAgent::Dump() const {
  return "stdout:\n" + daemon_->Stdout() + "\nstderr:\n" + daemon_->Stderr();
}

}  // namespace support
