#include "support/standin.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#ifndef SO_NETNS_COOKIE
#define SO_NETNS_COOKIE 71
#endif

namespace standin {

namespace {

// A socket belongs to the namespace of the thread that makes it, so the answer depends on the
// calling thread.
std::optional<uint64_t> cookieHere() {
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  uint64_t cookie = 0;
  socklen_t len = sizeof cookie;
  int rc = getsockopt(fd, SOL_SOCKET, SO_NETNS_COOKIE, &cookie, &len);
  close(fd);
  if (rc != 0) return std::nullopt;
  return cookie;
}

}  // namespace

std::string LibraryPath() { return QOS_STANDIN_LIBRARY; }

// The library answers 2 when ptb is switched off, so a process can be Loaded without being Active.
bool Active() {
  using ActiveFn = int (*)();
  auto fn = reinterpret_cast<ActiveFn>(dlsym(RTLD_DEFAULT, "qos_standin_active"));
  return fn != nullptr && fn() == 1;
}

bool Loaded() { return dlsym(RTLD_DEFAULT, "qos_standin_active") != nullptr; }

// Gives nullopt when the path cannot be opened or entered; the join must come before cookie is
// read.
std::optional<uint64_t> NetnsCookie(const std::string& nsPath) {
  if (nsPath.empty()) return cookieHere();
  std::optional<uint64_t> cookie;
  std::thread worker([&] {
    int fd = open(nsPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    int rc = setns(fd, CLONE_NEWNET);
    close(fd);
    if (rc == 0) cookie = cookieHere();
  });
  worker.join();
  return cookie;
}

Kernel::Kernel() {
  const char* inherited = std::getenv("QOS_STANDIN_DIR");
  if (Loaded() && inherited != nullptr && *inherited != '\0') {
    dir_ = inherited;
    return;
  }
  std::string tmpl = (std::filesystem::temp_directory_path() / "qos-standin-XXXXXX").string();
  if (mkdtemp(tmpl.data()) != nullptr) {
    dir_ = tmpl;
    owned_ = true;
  }
}

Kernel::~Kernel() {
  if (!owned_) return;
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

// The library treats an empty value as unset, so "QOS_STANDIN_NO_PTB=" also overrides a 1
// inherited from the caller.
std::vector<std::string> Kernel::Env(bool withPtb) const {
  std::vector<std::string> env = {"LD_PRELOAD=" + LibraryPath(), "QOS_STANDIN_DIR=" + dir_};
  env.push_back(withPtb ? "QOS_STANDIN_NO_PTB=" : "QOS_STANDIN_NO_PTB=1");
  return env;
}

// Starts from Env(false) because the library heeds this switch only with ptb off.
std::vector<std::string> Kernel::ClassifierEnv() const {
  std::vector<std::string> env = Env(false);
  env.push_back("QOS_STANDIN_CLASSIFIERS=1");
  return env;
}

std::vector<std::string> Kernel::BareEnv() const {
  std::vector<std::string> env = Env(false);
  env.push_back("QOS_STANDIN_NO_CLASSIFIERS=1");
  return env;
}

std::vector<std::string> Kernel::ClassifierCommand(const std::vector<std::string>& argv) const {
  std::vector<std::string> cmd = {"env"};
  for (auto& e : ClassifierEnv()) cmd.push_back(e);
  cmd.insert(cmd.end(), argv.begin(), argv.end());
  return cmd;
}

std::vector<std::string> Kernel::Command(const std::vector<std::string>& argv, bool withPtb) const {
  std::vector<std::string> cmd = {"env"};
  for (auto& e : Env(withPtb)) cmd.push_back(e);
  cmd.insert(cmd.end(), argv.begin(), argv.end());
  return cmd;
}

support::CommandResult Kernel::Run(const std::vector<std::string>& argv, bool withPtb) const {
  return support::Run(Command(argv, withPtb));
}

// Must be called inside a running test, as gtest has no current test elsewhere. The child runs the
// same test body, which has to branch on Active or Loaded or it would launch itself again.
support::CommandResult Kernel::RunCurrentTest(bool withPtb) const {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter = std::string(info->test_suite_name()) + "." + info->name();
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  return Run({self, "--gtest_filter=" + filter}, withPtb);
}

NetnsState Kernel::State(const std::string& nsPath) const {
  auto cookie = NetnsCookie(nsPath);
  if (!cookie) return {};
  StateFile file(dir_, *cookie);
  return file.State();
}

ClassifierMode Kernel::Classifiers() const { return standin::Classifiers(dir_); }

// Emulated classifiers are read from the state file, the others from the kernel inside the
// namespace; failures give an empty list.
std::vector<Classifier> Kernel::Filters(const std::string& nsPath, int ifindex) const {
  if (Classifiers() == ClassifierMode::Emulated) {
    NetnsState s = State(nsPath);
    auto it = s.links.find(ifindex);
    return it == s.links.end() ? std::vector<Classifier>{} : it->second.classifiers;
  }
  if (nsPath.empty()) return KernelClassifiers(ifindex).value_or(std::vector<Classifier>{});
  std::vector<Classifier> out;
  std::thread worker([&] {
    int fd = open(nsPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    int rc = setns(fd, CLONE_NEWNET);
    close(fd);
    if (rc == 0) out = KernelClassifiers(ifindex).value_or(std::vector<Classifier>{});
  });
  worker.join();
  return out;
}

// Replaces the whole record of that minor, and only for a link already in the state.
bool Kernel::SetClassStats(const std::string& nsPath, int ifindex, uint16_t minor,
                           const ClassStats& stats) const {
  auto cookie = NetnsCookie(nsPath);
  if (!cookie) return false;
  StateFile file(dir_, *cookie);
  auto it = file.State().links.find(ifindex);
  if (!file.Ok() || it == file.State().links.end()) return false;
  it->second.stats[minor] = stats;
  return file.Save();
}

}  // namespace standin
