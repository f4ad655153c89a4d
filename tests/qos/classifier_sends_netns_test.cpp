// The built daemon sends each classifier a line needs once per pass, however
// many containers share its mark, and none at all when the line has them
// already. It runs under the kernel stand-in (ptb, fw) in a namespace that
// plays the host, asks a scripted Engine, and counts what it sent by the
// stand-in's record of the requests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qos/e2e_common.h"
#include "support/daemon.h"
#include "support/docker.h"
#include "support/e2e.h"
#include "support/standin.h"
#include "task/fake_engine.h"

namespace {

using support::CountOf;

const std::string kBinary = QOS_BINARY;

// A container of the scripted Engine: a process in the net_cls group
// "docker/<id>" on the host's network.
struct Container {
  Container(const std::string& name, uint32_t classid)
      : id(support::RandomContainerId()), name(name), group("docker/" + id, classid) {
    ok = group.Ok() && proc.Start({"600"});
    if (ok) std::ofstream(group.Dir() + "/cgroup.procs") << proc.Pid() << "\n";
  }
  std::string Entry() const {
    return R"({"Id":")" + id + R"(","Names":[")" + name + R"("],"HostConfig":{"NetworkMode":"default"}})";
  }
  std::string Inspect() const {
    return R"({"Id":")" + id + R"(","Name":")" + name + R"(","Path":"sleep","State":{"Running":true,"Pid":)" +
           std::to_string(proc.Pid()) + R"(},"Config":{"Env":[]}})";
  }

  std::string id, name;
  support::NetClsGroup group;
  support::Daemon proc{"sleep"};
  bool ok = false;
};

class ClassifierSendsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(agent_.Ok());
    ASSERT_TRUE(netCls_.Ok()) << "no net_cls hierarchy";
    ASSERT_TRUE(engine_.Ok());
    ASSERT_TRUE(ns_.AddVeth("wa", "wb"));
    ASSERT_TRUE(ns_.AddVeth("wc", "wd"));
    ASSERT_TRUE(agent_.WriteDialStatus({{"wa", 1}, {"wc", 2}}));
    agent_.KeepVisible(kernel_.Dir());
    docker_ = std::make_unique<support::NetClsGroup>("docker");
    ASSERT_TRUE(docker_->Ok());
  }
  // n containers of app, class ids counting up from classid.
  void containers(const std::string& app, int n, uint32_t classid) {
    for (int i = 0; i < n; ++i) {
      apps_.push_back(std::make_unique<Container>("/" + std::to_string(1001 + i) + "_web_" + app, classid + i));
      ASSERT_TRUE(apps_.back()->ok);
      ASSERT_TRUE(agent_.ShareNetClsGroup("docker/" + apps_.back()->id));
      engine_.On("GET /containers/" + apps_.back()->id + "/json", {200, apps_.back()->Inspect()});
    }
  }
  void start() {
    std::string body;
    for (const auto& c : apps_) body += (body.empty() ? "" : ",") + c->Entry();
    engine_.On("GET /_ping", {200, "OK"});
    engine_.On("GET /containers/json", {200, "[" + body + "]"});
    std::vector<std::string> env = kernel_.Env(true);
    env.insert(env.end(), {"QOS_TEST_TICK_MS=150", "DOCKER_HOST=" + engine_.Host()});
    ASSERT_TRUE(agent_.Start({}, env));
    ASSERT_TRUE(ticks("configs are same, ignore to do")) << agent_.Dump();
  }
  std::string out() { return agent_.Daemon().Stdout(); }
  bool ticks(const std::string& needle, int n = 1) {
    return agent_.Daemon().WaitForStdout(needle, CountOf(out(), needle) + n);
  }
  bool forcedPass() {
    int before = CountOf(out(), "do qos now");
    return agent_.Daemon().Signal(SIGHUP) && agent_.Daemon().WaitForStdout("do qos now", before + 1) &&
           ticks("configs are same, ignore to do");
  }
  // The fw classifiers the daemon sent, by line.
  std::map<std::string, int> fwSends() {
    std::map<std::string, int> out;
    for (const auto& r : kernel_.Requests()) {
      if (r.type != "newtfilter" || r.kind != "fw") continue;
      for (const char* dev : {"wa", "wc"})
        if (r.ifindex == ns_.IfIndex(dev)) ++out[dev];
    }
    return out;
  }
  int fws(const std::string& dev) {
    int n = 0;
    for (const auto& c : kernel_.Filters(ns_.Path(), ns_.IfIndex(dev)))
      if (c.kind == "fw") n += static_cast<int>(c.fw.size());
    return n;
  }

  const std::string appA_ = support::RandomAppId();
  const std::string appB_ = support::RandomAppId();
  support::TestNetns ns_{"qf"};
  standin::Kernel kernel_;
  support::NetClsMount netCls_;
  std::unique_ptr<support::NetClsGroup> docker_;
  std::vector<std::unique_ptr<Container>> apps_;
  support::E2eAgent agent_{kBinary, ns_};
  tasktest::FakeEngine engine_{agent_.Root() + "/engine.sock"};
};

// Six containers of appA and three of appB: two marks, so two fw
// classifiers per line, each sent once; the next pass finds them and sends
// none.
TEST_F(ClassifierSendsTest, EachMarkIsSentOncePerLineAndNotAgainWhenItIsThere) {
  ASSERT_TRUE(agent_.WriteRequest(support::RequestDocument({{{"1", "2"}, 100, 40}}, {{appA_}, {appB_}, {}, {}})));
  containers(appA_, 6, 0x100001);
  containers(appB_, 3, 0x100011);
  kernel_.ClearRequests();
  start();
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(fws("wa"), 2) << agent_.Dump();
  EXPECT_EQ(fws("wc"), 2);
  EXPECT_EQ(CountOf(e2e::MangleRules(ns_), "-j MARK --set-xmark"), 9) << e2e::MangleRules(ns_);
  EXPECT_EQ(fwSends(), (std::map<std::string, int>{{"wa", 2}, {"wc", 2}})) << agent_.Dump();
  EXPECT_EQ(CountOf(out(), "add qos fw filter, line:wa, netns:0, fw 0x100/0xff00"), 1) << agent_.Dump();

  kernel_.ClearRequests();
  ASSERT_TRUE(forcedPass()) << agent_.Dump();
  EXPECT_TRUE(fwSends().empty()) << agent_.Dump();
  EXPECT_EQ(fws("wa"), 2);
  EXPECT_EQ(agent_.Daemon().Stop(SIGTERM), 0);
}

}  // namespace
