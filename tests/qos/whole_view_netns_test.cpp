// The built daemon acts only on a whole view: an Engine that blinks, or
// that names one namespace twice, must not cost a container its MARK rule or
// its fw classifier. The daemon runs under the kernel stand-in (ptb, fw) in a
// namespace that plays the host, asks a scripted Engine, and its container
// is a real process in a net_cls group of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>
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
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kBinary = QOS_BINARY;

// A container of the scripted Engine: a process in the net_cls group
// "docker/<id>"; network: its network mode ("default", "container:<id>").
struct Container {
  Container(const std::string& name, uint32_t classid)
      : id(support::RandomContainerId()), name(name), group("docker/" + id, classid) {
    ok = group.Ok() && proc.Start({"600"});
    if (ok) std::ofstream(group.Dir() + "/cgroup.procs") << proc.Pid() << "\n";
  }
  std::string Entry(const std::string& network = "default") const {
    return R"({"Id":")" + id + R"(","Names":[")" + name + R"("],"HostConfig":{"NetworkMode":")" + network +
           R"("}})";
  }
  std::string Inspect(int64_t pid) const {
    return R"({"Id":")" + id + R"(","Name":")" + name + R"(","Path":"sleep","State":{"Running":true,"Pid":)" +
           std::to_string(pid) + R"(},"Config":{"Env":[]}})";
  }

  std::string id, name;
  support::NetClsGroup group;
  support::Daemon proc{"sleep"};
  bool ok = false;
};

class WholeViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(agent_.Ok());
    ASSERT_TRUE(netCls_.Ok()) << "no net_cls hierarchy";
    ASSERT_TRUE(engine_.Ok());
    ASSERT_TRUE(ns_.AddVeth("wa", "wb"));
    ASSERT_TRUE(agent_.WriteDialStatus({{"wa", 1}}));
    agent_.KeepVisible(kernel_.Dir());
    docker_ = std::make_unique<support::NetClsGroup>("docker");
    ASSERT_TRUE(docker_->Ok());
    app_ = std::make_unique<Container>("/1001_web_" + appId_, 0x100001);
    ASSERT_TRUE(app_->ok);
    ASSERT_TRUE(agent_.ShareNetClsGroup("docker/" + app_->id));
    engine_.On("GET /_ping", {200, "OK"});
    engine_.On("GET /containers/" + app_->id + "/json", {200, app_->Inspect(app_->proc.Pid())});
    ASSERT_TRUE(agent_.WriteRequest(support::RequestDocument({{{"1"}, 100, 40}}, {{appId_}, {}, {}, {}})));
  }
  void list(const std::vector<std::string>& entries) {
    std::string body;
    for (const auto& e : entries) body += (body.empty() ? "" : ",") + e;
    engine_.On("GET /containers/json", {200, "[" + body + "]"});
  }
  void start() {
    std::vector<std::string> env = kernel_.Env(true);
    env.insert(env.end(), {"QOS_TEST_TICK_MS=150", "DOCKER_HOST=" + engine_.Host()});
    ASSERT_TRUE(agent_.Start({}, env));
    ASSERT_TRUE(ticks("configs are same, ignore to do")) << agent_.Dump();
  }
  std::string out() { return agent_.Daemon().Stdout(); }
  bool ticks(const std::string& needle, int n = 1) {
    return agent_.Daemon().WaitForStdout(needle, CountOf(out(), needle) + n);
  }
  // A forced pass, and the tick after it: the pass has ended.
  bool forcedPass() {
    int before = CountOf(out(), "do qos now");
    return agent_.Daemon().Signal(SIGHUP) && agent_.Daemon().WaitForStdout("do qos now", before + 1) &&
           ticks("configs are same, ignore to do");
  }
  int markRules() { return CountOf(e2e::MangleRules(ns_), "-j MARK --set-xmark 0x100/0xff00"); }
  int fws() {
    int n = 0;
    for (const auto& c : kernel_.Filters(ns_.Path(), ns_.IfIndex("wa")))
      if (c.kind == "fw") n += static_cast<int>(c.fw.size());
    return n;
  }

  const std::string appId_ = support::RandomAppId();
  support::TestNetns ns_{"qw"};
  standin::Kernel kernel_;
  support::NetClsMount netCls_;
  // Declared before the agent: they outlive the daemon that was shown them.
  std::unique_ptr<support::NetClsGroup> docker_;
  std::unique_ptr<Container> app_;
  support::E2eAgent agent_{kBinary, ns_};
  tasktest::FakeEngine engine_{agent_.Root() + "/engine.sock"};
};

TEST_F(WholeViewTest, AnEngineThatBlinksDeletesNoRuleAndNoClassifier) {
  list({app_->Entry()});
  start();
  ASSERT_EQ(markRules(), 1) << agent_.Dump();
  ASSERT_EQ(fws(), 1) << agent_.Dump();

  struct Blink {
    const char* what;
    std::string path;
    tasktest::FakeAnswer answer;
  };
  const std::vector<Blink> blinks = {
      {"listing refused", "GET /containers/json", {500, R"({"message":"engine restarting"})"}},
      {"listing garbled", "GET /containers/json", {200, "[{\"Id\":"}},
      {"inspection refused", "GET /containers/" + app_->id + "/json", {500, R"({"message":"busy"})"}},
  };
  for (const auto& b : blinks) {
    engine_.On(b.path, b.answer);
    for (int pass = 0; pass < 2; ++pass) ASSERT_TRUE(forcedPass()) << b.what << agent_.Dump();
    EXPECT_EQ(markRules(), 1) << b.what << agent_.Dump();
    EXPECT_EQ(fws(), 1) << b.what;
    // the Engine answers again
    list({app_->Entry()});
    engine_.On("GET /containers/" + app_->id + "/json", {200, app_->Inspect(app_->proc.Pid())});
  }
  EXPECT_THAT(out(), HasSubstr("container listing not whole, keep the last known"));
  EXPECT_THAT(out(), Not(HasSubstr("delete invalid filter")));

  // a daemon that starts while the Engine is away knows no container at all
  ASSERT_EQ(agent_.Daemon().Stop(SIGTERM), 0);
  engine_.On("GET /containers/json", {500, R"({"message":"engine restarting"})"});
  start();
  ASSERT_TRUE(forcedPass()) << agent_.Dump();
  EXPECT_EQ(markRules(), 1) << agent_.Dump();
  EXPECT_EQ(fws(), 1);
  EXPECT_THAT(out(), HasSubstr("task view not whole, delete no rule or filter"));
  list({app_->Entry()});

  // and what is really gone still goes once the view is whole again
  list({});
  ASSERT_TRUE(forcedPass()) << agent_.Dump();
  EXPECT_EQ(markRules(), 0) << agent_.Dump();
  EXPECT_EQ(fws(), 0);
}

TEST_F(WholeViewTest, AnEngineAwayDeletesNothingAndItsEventsResume) {
  using namespace std::chrono_literals;
  list({app_->Entry()});
  start();
  ASSERT_EQ(markRules(), 1) << agent_.Dump();
  auto streams = [&](int n) {
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
      if (engine_.EventStreams() >= n) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };
  auto eventPasses = [&] { return CountOf(out(), "pass trigger:event"); };
  ASSERT_TRUE(streams(1)) << agent_.Dump();

  // a container that starts: a pass; an exec in one: none
  int before = eventPasses();
  auto t = std::chrono::steady_clock::now();
  engine_.PushEvent(R"({"Type":"container","Action":"start","Actor":{"ID":")" + app_->id + R"("}})");
  ASSERT_TRUE(agent_.Daemon().WaitForStdout("pass trigger:event", before + 1, 2s)) << agent_.Dump();
  std::printf("[reaction] container start event to its pass: %.0f ms\n",
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
  before = eventPasses();
  engine_.PushEvent(R"({"Type":"container","Action":"exec_start: sh","Actor":{"ID":")" + app_->id + R"("}})");
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(eventPasses(), before);

  // the Engine goes away for a while: passes run, nothing is deleted
  engine_.SetDown(true);
  for (int pass = 0; pass < 3; ++pass) ASSERT_TRUE(forcedPass()) << agent_.Dump();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(markRules(), 1) << agent_.Dump();
  EXPECT_EQ(fws(), 1);
  // it comes back: the stream is opened again, with a pass for what it missed
  before = eventPasses();
  int opened = engine_.EventStreams();
  engine_.SetDown(false);
  ASSERT_TRUE(streams(opened + 1)) << agent_.Dump();
  EXPECT_TRUE(agent_.Daemon().WaitForStdout("pass trigger:event", before + 1, 3s)) << agent_.Dump();
  before = eventPasses();
  engine_.PushEvent(R"({"Type":"container","Action":"die","Actor":{"ID":")" + app_->id + R"("}})");
  EXPECT_TRUE(agent_.Daemon().WaitForStdout("pass trigger:event", before + 1, 2s)) << agent_.Dump();
  EXPECT_EQ(markRules(), 1);
  EXPECT_THAT(out(), Not(HasSubstr("delete invalid filter")));
}

TEST_F(WholeViewTest, ANamespaceNamedTwiceKeepsItsRules) {
  // a process in the agent's own namespace, as a WAN-line container on the
  // host's network has
  support::Daemon inHost("sleep");
  inHost.SetNetns(ns_.Name());
  ASSERT_TRUE(inHost.Start({"600"}));
  Container wanA("/wanlinker1", 0), wanB("/wanlinker2", 0);
  ASSERT_TRUE(wanA.ok && wanB.ok);

  struct Case {
    const char* what;
    int64_t pidA, pidB;
  };
  // PID 0: a container that stopped between the listing and its inspection
  const std::vector<Case> cases = {
      {"PID 0", 0, 0},
      {"the agent's own namespace", inHost.Pid(), inHost.Pid()},
      {"two WAN-line containers in one namespace", inHost.Pid(), 0},
  };
  list({});
  start();
  for (const auto& c : cases) {
    engine_.On("GET /containers/" + wanA.id + "/json", {200, wanA.Inspect(c.pidA)});
    engine_.On("GET /containers/" + wanB.id + "/json", {200, wanB.Inspect(c.pidB)});
    list({wanA.Entry(), wanB.Entry(), app_->Entry()});
    for (int pass = 0; pass < 3; ++pass) {
      ASSERT_TRUE(forcedPass()) << c.what << agent_.Dump();
      EXPECT_EQ(markRules(), 1) << c.what << ", pass " << pass << "\n" << e2e::MangleRules(ns_);
    }
  }
  EXPECT_EQ(fws(), 1);
  EXPECT_THAT(out(), Not(HasSubstr("delete invalid filter")));
}

}  // namespace
