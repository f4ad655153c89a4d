// Container discovery against a scripted Engine: the answers a real Engine
// does not give on demand.

#include <gtest/gtest.h>

#include <algorithm>

#include "fake_engine.h"
#include "log_capture.h"
#include "task/container.h"
#include "tempdir.h"

namespace {

using namespace task::detail;
using tasktest::Count;
using tasktest::FakeAnswer;

// The ids have the full lengths that discovery demands: 32 hex digits for the application and 64
// for each container. Shorter ones would be dropped before the tested code is reached.
const std::string kApp = "0123456789abcdef0123456789abcdef";
const std::string kId1 = std::string(63, '1') + "a";
const std::string kId2 = std::string(63, '2') + "b";
const std::string kInner1 = std::string(64, 'c');
const std::string kInner2 = std::string(64, 'd');

// Builds one listing entry. The name is passed with its leading slash, as the Engine reports it,
// and the mode decides how discovery treats the container's network.
std::string entry(const std::string& id, const std::string& name, const std::string& mode) {
  return R"({"Id":")" + id + R"(","Names":[")" + name + R"("],"HostConfig":{"NetworkMode":")" + mode +
         R"("}})";
}

// Builds an inspection answer. The env argument is pasted in as raw JSON, so it has to be a
// complete array and not a plain string.
std::string inspect(const std::string& id, const std::string& name, int pid, const std::string& env = "[]",
                    const std::string& path = "sleep") {
  return R"({"Id":")" + id + R"(","Name":")" + name + R"(","Path":")" + path + R"(","State":{"Pid":)" +
         std::to_string(pid) + R"(},"Config":{"Env":)" + env + "}}";
}

// Builds one block of Docker's multiplexed output: an 8-byte header with the stream number first
// and the payload length, big-endian, in the last four bytes. Only the two lowest length bytes are
// filled, so a payload must stay below 65536 bytes; 60000 becomes 0xEA 0x60. Stream 1 is standard
// output and 2 is standard error.
std::string frame(unsigned char stream, const std::string& payload) {
  std::string h(8, '\0');
  h[0] = static_cast<char>(stream);
  h[6] = static_cast<char>(payload.size() >> 8);
  h[7] = static_cast<char>(payload.size() & 0xff);
  return h + payload;
}

// Gives each test a scripted Engine and a directory that takes the place of /proc and the net_cls
// hierarchy. A test scripts the answers, writes the cgroup files, builds a context and runs List;
// process 100 is ready for containers that only need a valid class id.
class FakeEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(engine.Ok());
    paths.Proc = dir.Path() + "/proc";
    paths.NetCls = dir.Path() + "/net_cls";
    // Process 100 sits in net_cls group /docker/app with class id 0x10001.
    dir.File("proc/100/cgroup", "10:net_cls:/docker/app\n");
    // 65537 is 0x10001. The kernel shows the class id in decimal with a line feed, and the files
    // here do the same.
    dir.File("net_cls/docker/app/net_cls.classid", "65537\n");
  }
  // The paths are handed over when the context is built, but the files below them can be written
  // before or after that, as long as they exist when List runs.
  std::unique_ptr<ContainerTaskContext> Context(const std::string& apiVersion = "") {
    auto cfg = parseDockerConfig(engine.Host(), apiVersion, "", "", "");
    // EXPECT is used because a gtest ASSERT does not compile in a function that returns a value.
    EXPECT_TRUE(cfg.has_value());
    auto cli = DockerClient::New(*cfg, task::Context{});
    EXPECT_TRUE(cli.has_value());
    return std::make_unique<ContainerTaskContext>(task::Context{}, std::move(*cli), paths);
  }

  tasktest::FakeEngine engine;
  tasktest::TempDir dir;
  Paths paths;
};

// A successful HTTP answer can still lack the state that holds the process id. The container is
// then skipped, and the listing as a whole succeeds.
TEST_F(FakeEngineTest, InspectionWithoutStateSkipsTheContainer) {
  engine.On("GET /_ping", {200, "OK"});
  engine.On("GET /containers/json", {200, "[" + entry(kId1, "/12_web_" + kApp, "default") + "]"});
  engine.On("GET /containers/" + kId1 + "/json", {200, R"({"Id":")" + kId1 + R"(","Name":"/12_web_)" + kApp +
                                                           R"(","Path":"sleep","State":null})"});
  auto ctx = Context();
  tasktest::LogCapture log;
  auto r = ctx->List(true);
  std::string text = log.Take();
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->Tasks.empty());
  EXPECT_EQ(Count(text, "container inspect success, but response state is nil"), 1u) << text;
  // The name is logged here without the slash it has in the Engine's answer.
  EXPECT_EQ(Count(text, "get container pid failed, id:" + kId1 + ", name:12_web_" + kApp +
                            ", err:get container failed"),
            1u)
      << text;
}

// One bad entry in the list must not cost the others: its error is logged, and the entries that
// could be decoded are used.
TEST_F(FakeEngineTest, PartialListingIsUsed) {
  engine.On("GET /_ping", {200, "OK"});
  engine.On("GET /containers/json", {200, "[" + entry(kId1, "/12_web_" + kApp, "default") +
                                              R"(,{"Id":"broken","Names":["/13_web_)" + kApp + R"("]}])"});
  engine.On("GET /containers/" + kId1 + "/json", {200, inspect(kId1, "/12_web_" + kApp, 100)});
  auto ctx = Context();
  tasktest::LogCapture log;
  auto r = ctx->List(true);
  std::string text = log.Take();
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->Tasks.size(), 1u);
  EXPECT_EQ(r->Tasks[0]->TaskId, kId1);
  EXPECT_EQ(r->Tasks[0]->NetClsId, 65537u);
  EXPECT_EQ(r->Tasks[0]->Pid, 100);
  EXPECT_EQ(
      Count(text,
            "list all container failed, err:container list entry 1: container broken: field HostConfig"),
      1u)
      << text;
  // The count covers decoded entries only, so it is 1 although the Engine sent two. The entry
  // number in the error is zero-based.
  EXPECT_EQ(Count(text, "container count:1"), 1u) << text;
}

// Here the listing yields no entry at all, so the error is returned to the caller. An empty
// success would look like a host without containers.
TEST_F(FakeEngineTest, FailedListingWithNothingFails) {
  engine.On("GET /_ping", {200, "OK"});
  engine.On("GET /containers/json", {500, R"({"message":"boom"})"});
  auto ctx = Context();
  tasktest::LogCapture log;
  auto r = ctx->List(true);
  std::string text = log.Take();
  ASSERT_FALSE(r.has_value());
  // The text is taken from the "message" field of the JSON body, not from the status code.
  EXPECT_EQ(r.error().Message(), "Error response from daemon: boom");
  EXPECT_EQ(Count(text, "list all container failed, err:Error response from daemon: boom"), 1u) << text;
}

// Neither the WAN line nor the container "gone" has a scripted inspection, so both lookups fail
// with the fake Engine's error. One is the container's own entry, the other the network target of
// an application.
TEST_F(FakeEngineTest, UninspectableWanLineAndNetworkContainers) {
  engine.On("GET /_ping", {200, "OK"});
  engine.On("GET /containers/json", {200, "[" + entry(kId1, "/wanlinker1", "default") + "," +
                                              entry(kId2, "/12_web_" + kApp, "container:gone") + "]"});
  engine.On("GET /containers/" + kId2 + "/json", {200, inspect(kId2, "/12_web_" + kApp, 100)});
  auto ctx = Context();
  tasktest::LogCapture log;
  auto r = ctx->List(true);
  std::string text = log.Take();
  ASSERT_TRUE(r.has_value());
  // The application's own inspection works, but without its network container's process id it
  // cannot become a task.
  EXPECT_TRUE(r->Tasks.empty());
  EXPECT_TRUE(r->NetNSPids.empty());
  EXPECT_EQ(Count(text, "container inspect failed, container_id:" + kId1 +
                            ", err:Error response from daemon: no such thing"),
            1u)
      << text;
  EXPECT_EQ(Count(text, "get net container pid failed, id:" + kId1 + ", err:Error response from daemon"), 1u)
      << text;
  EXPECT_EQ(Count(text, "get net container pid failed, id:gone, err:Error response from daemon"), 1u) << text;
}

TEST_F(FakeEngineTest, VersionIsTheLowerOfDaemonAndClient) {
  struct Case {
    std::string daemon;
    std::string fixed;
    std::string want;
  };
  // A daemon older than the client sets the version, a newer one is capped at 1.45, and a ping
  // without a version means 1.24. A fixed version is used as it stands, even when the daemon could
  // do more.
  const Case cases[] = {
      {"1.30", "", "/v1.30/"}, {"1.99", "", "/v1.45/"}, {"", "", "/v1.24/"}, {"1.41", "1.38", "/v1.38/"}};
  for (const auto& c : cases) {
    tasktest::FakeEngine e;
    e.On("GET /_ping", {200, "OK", false, c.daemon});
    e.On("GET /containers/json", {200, "[]"});
    auto cfg = parseDockerConfig(e.Host(), c.fixed, "", "", "");
    ASSERT_TRUE(cfg.has_value());
    auto cli = DockerClient::New(*cfg, task::Context{});
    ASSERT_TRUE(cli.has_value());
    // Two calls, so that a ping repeated for each request would be counted below.
    EXPECT_FALSE((*cli)->ContainerListRunning(kListTimeout).Err);
    EXPECT_FALSE((*cli)->ContainerListRunning(kListTimeout).Err);
    auto seen = e.Seen();
    ASSERT_FALSE(seen.empty());
    // One ping at most, then the version in every path.
    EXPECT_EQ(seen.back(), "GET " + c.want + "containers/json") << c.daemon;
    // A fixed version leaves nothing to negotiate, so no ping is sent.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "GET /_ping"), c.fixed.empty() ? 1 : 0) << c.daemon;
  }
}

// Scripts one host-network container in Docker-in-Docker mode. A test chooses the answers to
// creating and starting the exec, and Run performs the listing and keeps the tasks for inspection.
class FakeDind : public FakeEngineTest {
 protected:
  void Script(FakeAnswer create, FakeAnswer start) {
    engine.On("GET /_ping", {200, "OK"});
    engine.On("GET /containers/json", {200, "[" + entry(kId1, "/12_web_" + kApp, "host") + "]"});
    engine.On("GET /containers/" + kId1 + "/json",
              {200, inspect(kId1, "/12_web_" + kApp, 100, R"(["KV_DID_MODE=1"])")});
    // Exec is a two-step exchange: the create answer names an exec id, and that id is part of the
    // path of the start request. Tests that want the second step must therefore answer with "e1".
    engine.On("POST /containers/" + kId1 + "/exec", std::move(create));
    engine.On("POST /exec/e1/start", std::move(start));
    // the inner daemon's containers sit below the outer container's group
    dir.File("net_cls/docker/app/docker/" + kInner1 + "/net_cls.classid", "131073\n");
    dir.File("net_cls/docker/app/docker/" + kInner2 + "/net_cls.classid", "131074\n");
  }
  // Returns the log and stores the tasks in the fixture. Failures inside the exec must not fail
  // the listing, so success is expected for each script.
  std::string Run() {
    auto ctx = Context();
    tasktest::LogCapture log;
    auto r = ctx->List(true);
    std::string text = log.Take();
    EXPECT_TRUE(r.has_value());
    if (r) found = std::move(*r);
    return text;
  }
  task::Discovery found;
};

// The first id is cut after 30 of its 64 characters, with a block of standard error in between.
// The two halves have to be joined within their own stream, or neither would be a valid id.
TEST_F(FakeDind, IdsSplitAcrossBlocksAndMixedWithErrors) {
  // Blocks need not end at line ends, and error blocks come in between: the
  // stream is taken apart by its frame headers, not by guessing.
  std::string raw = frame(1, kInner1.substr(0, 30)) + frame(2, "warning: something\n") +
                    frame(1, kInner1.substr(30) + "\n" + kInner2 + "\n");
  Script({201, R"({"Id":"e1"})"}, {200, raw, true});
  std::string text = Run();
  ASSERT_EQ(found.Tasks.size(), 3u) << text;
  EXPECT_EQ(found.Tasks[0]->TaskId, kInner1);
  EXPECT_EQ(found.Tasks[0]->NetClsId, 131073u);
  EXPECT_EQ(found.Tasks[1]->TaskId, kInner2);
  EXPECT_EQ(found.Tasks[2]->TaskId, kId1);
  EXPECT_EQ(Count(text, "skip invalid inner container id, outCid:" + kId1 + R"(, data:"warning: something")"),
            1u)
      << text;
}

// An application floods the exec's output (900 KiB of ids and junk): a bounded
// number of lines is weighed and logged, and one line counts the rest.
TEST_F(FakeDind, AFloodOfOutputIsWeighedAndLoggedOnlyUpToALimit) {
  // The real id stands first, inside the part of the output that is still examined, so it has to
  // survive the flood.
  std::string raw = frame(1, kInner1 + "\n");
  // One block has 200 lines and 7000 bytes. With its header it takes 7008, so 132 blocks reach 900
  // KiB, which is about 26,400 lines.
  std::string block;
  for (int i = 0; i < 100; ++i) {
    block += std::string(64, 'f') + "\n";  // ids of no inner container: an error line each
    block += "junk\n";                       // no id: a warning each
  }
  while (raw.size() < 900u * 1024) raw += frame(1, block);
  // The output stays below the 1 MiB at which the answer would be refused outright, so it is the
  // limit on lines that is tested.
  Script({201, R"({"Id":"e1"})"}, {200, raw, true});
  std::string text = Run();
  // On failure only the start of the log is printed, because without the limit it would be huge.
  ASSERT_GE(found.Tasks.size(), 2u) << text.substr(0, 2000);
  EXPECT_EQ(found.Tasks[0]->TaskId, kInner1);
  EXPECT_LT(text.size(), 128u * 1024) << "the log took " << text.size() << " bytes";
  // About 13,200 junk lines may cause at most eight warnings; one summary line stands for what was
  // left out.
  EXPECT_LE(Count(text, "skip invalid inner container id, outCid:" + kId1), 8u);
  EXPECT_EQ(Count(text, "skip inner container output past the limit, outCid:" + kId1), 1u) << text.substr(0, 2000);
}

// The header promises 65 bytes and the cut leaves 12 of them. No partial id is used; the exec
// fails as a whole, and the outer container remains.
TEST_F(FakeDind, BrokenStreamIsAReadFailure) {
  Script({201, R"({"Id":"e1"})"}, {200, frame(1, kInner1 + "\n").substr(0, 20), true});
  std::string text = Run();
  ASSERT_EQ(found.Tasks.size(), 1u) << text;
  EXPECT_EQ(found.Tasks[0]->TaskId, kId1);
  // The reading step and its caller each log the same cause, so both messages are counted.
  EXPECT_EQ(Count(text, "read exec failed, err:exec output: stream ends inside a frame"), 1u) << text;
  EXPECT_EQ(Count(text, "get docker in docker task failed, err:exec output: stream ends inside a frame"), 1u)
      << text;
}

// Creating the exec succeeds and starting it is answered with 409. The message comes from the
// Engine's JSON, even though a raw stream was expected.
TEST_F(FakeDind, AttachRefused) {
  Script({201, R"({"Id":"e1"})"}, {409, R"({"message":"container is paused"})"});
  std::string text = Run();
  ASSERT_EQ(found.Tasks.size(), 1u) << text;
  EXPECT_EQ(Count(text, "attach exec failed, err:Error response from daemon: container is paused"), 1u)
      << text;
  EXPECT_EQ(
      Count(text, "get docker in docker task failed, err:Error response from daemon: container is paused"),
      1u)
      << text;
}

// Status 201 alone is not enough: without an id there is no start request to send, so the step
// fails on the answer's content.
TEST_F(FakeDind, ExecIdMissing) {
  Script({201, R"({"Warnings":[]})"}, {200, "", true});
  std::string text = Run();
  ASSERT_EQ(found.Tasks.size(), 1u) << text;
  EXPECT_EQ(Count(text, "create exec failed, err:exec create: answer has no exec id"), 1u) << text;
}

TEST_F(FakeDind, OversizedOutputIsRefused) {
  // Eighteen frames of 60008 bytes are needed to pass 1 MiB plus 100 bytes. Each frame is valid in
  // itself, so only the total size can be the reason for the refusal.
  std::string big;
  while (big.size() < (1u << 20) + 100) big += frame(1, std::string(60000, 'x'));
  Script({201, R"({"Id":"e1"})"}, {200, big, true});
  std::string text = Run();
  ASSERT_EQ(found.Tasks.size(), 1u) << text;
  // The error names the POST answer: the size is checked while the body is received, before frames
  // are taken apart.
  EXPECT_EQ(Count(text, "read exec failed, err:answer to POST"), 1u) << text;
}

// A Docker-in-Docker application prints another application's full id: the
// agent must not read the victim's group (at the hierarchy's top, where the
// host's containers are) nor give it a second mark.
TEST_F(FakeDind, AnotherApplicationsContainerIdIsRefused) {
  const std::string victimApp = "fedcba9876543210fedcba9876543210";
  // Script has to run first, because the lines after it replace some of what it set up: the list
  // of containers and the class id of the second inner group.
  Script({201, R"({"Id":"e1"})"}, {200, frame(1, kId2 + "\n" + kInner1 + "\n" + kInner2 + "\n"), true});
  // an inner group given the class id of the agent's qos_mid
  dir.File("net_cls/docker/app/docker/" + kInner2 + "/net_cls.classid", "4294901762\n");
  // The victim is an ordinary listed container with class id 65538. Its own listing must go on
  // unharmed while its id is refused as an inner one.
  engine.On("GET /containers/json", {200, "[" + entry(kId1, "/12_web_" + kApp, "host") + "," +
                                              entry(kId2, "/13_db_" + victimApp, "default") + "]"});
  engine.On("GET /containers/" + kId2 + "/json", {200, inspect(kId2, "/13_db_" + victimApp, 200)});
  dir.File("proc/200/cgroup", "10:net_cls:/docker/" + kId2 + "\n");
  dir.File("net_cls/docker/" + kId2 + "/net_cls.classid", "65538\n");
  // where a careless agent would look for the printed id, under the outer group too
  dir.File("net_cls/docker/app/docker/" + kId2 + "/net_cls.classid", "131075\n");
  std::string text = Run();
  // Of the three printed ids only kInner1 is accepted, and the other two tasks are the host's
  // containers. 4294901762 is 0xFFFF0002, one of the agent's own class ids, which keeps kInner2
  // out.
  ASSERT_EQ(found.Tasks.size(), 3u) << text;
  EXPECT_EQ(found.Tasks[0]->TaskId, kInner1);
  EXPECT_EQ(found.Tasks[0]->Type, task::TaskTypeDockerInDocker);
  EXPECT_EQ(found.Tasks[1]->TaskId, kId1);
  EXPECT_EQ(found.Tasks[2]->TaskId, kId2);
  EXPECT_EQ(found.Tasks[2]->Type, task::TaskTypeContainer);
  EXPECT_EQ(found.Tasks[2]->AppId, victimApp);
  EXPECT_EQ(Count(text, "skip inner container id of a host container, outCid:" + kId1 + ", innerCid:" + kId2),
            1u)
      << text;
  EXPECT_EQ(Count(text, "refuse net_cls id of the agent's own group, outCid:" + kId1 + ", innerCid:" + kInner2),
            1u)
      << text;
}

// Inner groups are looked for below the outer container's group. If that is the root, the search
// would start at the top, where the host's containers are, so no inner container is listed.
TEST_F(FakeDind, AnOuterContainerWithoutAGroupOfItsOwnListsNoInnerContainer) {
  Script({201, R"({"Id":"e1"})"}, {200, frame(1, kInner1 + "\n"), true});
  dir.File("proc/100/cgroup", "10:net_cls:/\n");
  // The root has a class id here, so the outer container still qualifies as a task; only its inner
  // listing fails.
  dir.File("net_cls/net_cls.classid", "65537\n");
  // The group exists at the place where the search would look, so the missing task is due to the
  // refusal and not to a missing file.
  dir.File("net_cls/docker/" + kInner1 + "/net_cls.classid", "131073\n");
  std::string text = Run();
  ASSERT_EQ(found.Tasks.size(), 1u) << text;
  EXPECT_EQ(found.Tasks[0]->TaskId, kId1);
  EXPECT_EQ(Count(text, "list docker in docker tasks failed, outCid:" + kId1 +
                            ", err:the container has no net_cls group of its own"),
            1u)
      << text;
}

// A container reported with a process in the agent's own group (or a
// group given the same class id) would re-mark every listed host program.
TEST_F(FakeEngineTest, AContainerWithTheClassIdOfTheAgentsOwnGroupsIsRefused) {
  // Class ids are written in decimal as in the kernel's file. 4294901761 is 0xFFFF0001, the major
  // number in the upper 16 bits and the minor in the lower. The last row has a reserved major
  // number but an unused minor, and shows that the exact ids are refused, not the whole range.
  struct Case {
    const char* group;
    const char* classid;
    bool refused;
  } cases[] = {
      {"/qos_high", "4294901761", true},   // ffff:1
      {"/qos_low", "4294901763", true},    // ffff:3
      {"/docker/x", "4293787650", true},   // ffee:2, the groups under an htb root
      {"/docker/y", "4294901764", false},  // ffff:4 is no group of the agent's
  };
  for (const auto& c : cases) {
    engine.On("GET /_ping", {200, "OK"});
    engine.On("GET /containers/json", {200, "[" + entry(kId1, "/12_web_" + kApp, "default") + "]"});
    // Process 101 is used so that the fixture's files for process 100 stay out of the way; its
    // cgroup file is rewritten for each row.
    engine.On("GET /containers/" + kId1 + "/json", {200, inspect(kId1, "/12_web_" + kApp, 101)});
    dir.File("proc/101/cgroup", std::string("10:net_cls:") + c.group + "\n");
    dir.File(std::string("net_cls") + c.group + "/net_cls.classid", std::string(c.classid) + "\n");
    auto ctx = Context();
    tasktest::LogCapture log;
    auto r = ctx->List(true);
    std::string text = log.Take();
    ASSERT_TRUE(r.has_value());
    // A refused container is dropped on its own, while the listing still succeeds.
    EXPECT_EQ(r->Tasks.empty(), c.refused) << c.group << "\n" << text;
    EXPECT_EQ(Count(text, "refuse net_cls id of the agent's own group, name:12_web_" + kApp + ", id:" + kId1 +
                              ", netclsid:" + c.classid),
              c.refused ? 1u : 0u)
        << text;
  }
}

}  // namespace

namespace {

// With htb, a host-network container whose net_cls id is 0 is matched by
// its own cgroup v2 group; a shared group, a hostile path or a group missing
// from the hierarchy leaves it out as before; without htb nothing changes.
TEST_F(FakeEngineTest, HtbMatchesHostNetworkContainersByTheirOwnV2Group) {
  // The group name contains the container's own id, which is what makes it acceptable as a match.
  const std::string own = "/system.slice/docker-" + kId1 + ".scope";
  // The net_cls line puts each of these processes in the root group, whose class id is 0 below.
  // Only then is the v2 group considered at all.
  dir.File("proc/200/cgroup", "10:net_cls:/\n0::" + own + "\n");
  dir.File("proc/201/cgroup", "10:net_cls:/\n0::/system.slice/docker.service\n");
  dir.File("proc/202/cgroup", "10:net_cls:/\n0::/docker/" + kId1 + " (deleted)\n");
  dir.File("unified" + own + "/cgroup.procs", "");
  // The shared group exists in the hierarchy, so this row can only fail because the group is not
  // the container's own.
  dir.File("unified/system.slice/docker.service/cgroup.procs", "");
  dir.File("net_cls/net_cls.classid", "0\n");
  struct Case {
    const char* name;
    int pid;
    bool htb;
    std::string want;  // "" for no task
  };
  const Case cases[] = {
      {"own group", 200, true, own},
      {"without htb", 200, false, ""},
      {"shared group", 201, true, ""},
      {"hostile path", 202, true, ""},
  };
  for (const auto& c : cases) {
    engine.On("GET /_ping", {200, "OK"});
    engine.On("GET /containers/json", {200, "[" + entry(kId1, "/12_web_" + kApp, "host") + "]"});
    engine.On("GET /containers/" + kId1 + "/json", {200, inspect(kId1, "/12_web_" + kApp, c.pid)});
    auto ctx = Context();
    // The mount layout is set by hand, since the v2 root of the test is a plain directory that no
    // mount table mentions.
    CgroupWorld w;
    w.V2 = true;
    w.V2Root = dir.Path() + "/unified";
    ctx->SetWorld(w);
    tasktest::LogCapture log;
    auto r = ctx->List(true, c.htb);
    std::string text = log.Take();
    ASSERT_TRUE(r.has_value()) << c.name;
    if (c.want.empty()) {
      EXPECT_TRUE(r->Tasks.empty()) << c.name << "\n" << text;
      // Where the v2 match is not possible, the old outcome remains: the zero class id is logged
      // and the container ignored.
      EXPECT_EQ(Count(text, "cgroup net_class.id is zero, ignore task"), 1u) << c.name << "\n" << text;
      continue;
    }
    ASSERT_EQ(r->Tasks.size(), 1u) << c.name << "\n" << text;
    EXPECT_EQ(r->Tasks[0]->CgroupPath, c.want) << c.name;
    // The class id stays 0, so the path is what later steps have to match by.
    EXPECT_EQ(r->Tasks[0]->NetClsId, 0u) << c.name;
    EXPECT_EQ(Count(text, "match:path:" + own), 1u) << c.name << "\n" << text;
  }
  // The group gone from the hierarchy: no rule the kernel would refuse.
  ASSERT_EQ(system(("rm -r '" + dir.Path() + "/unified'").c_str()), 0);
  engine.On("GET /_ping", {200, "OK"});
  engine.On("GET /containers/json", {200, "[" + entry(kId1, "/12_web_" + kApp, "host") + "]"});
  // Process 200 was matched in the first row above. The same answers now give no task, because
  // only the directory of its group is gone.
  engine.On("GET /containers/" + kId1 + "/json", {200, inspect(kId1, "/12_web_" + kApp, 200)});
  auto ctx = Context();
  CgroupWorld w;
  w.V2 = true;
  w.V2Root = dir.Path() + "/unified";
  ctx->SetWorld(w);
  auto r = ctx->List(true, true);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->Tasks.empty());
}

}  // namespace

namespace {

// Full 64-digit network ids. The web network's starts with the twelve digits that reappear in its
// derived bridge name.
const std::string kNetDefault = std::string(64, 'e');
const std::string kNetWeb = "3f9a0c2b1d4e" + std::string(52, 'f');
const std::string kNetMacvlan = std::string(64, '9');

// The container is on three networks: one with only IPv4, one with both families, and a macvlan
// one that has an address but no usable bridge.
std::string bridgedInspect(int pid) {
  return R"({"Id":")" + kId1 + R"(","Name":"/12_web_)" + kApp + R"(","Path":"sleep","State":{"Pid":)" +
         std::to_string(pid) + R"(},"Config":{"Env":[]},"NetworkSettings":{"Networks":{)" +
         R"("bridge":{"NetworkID":")" + kNetDefault + R"(","IPAddress":"172.17.0.2","GlobalIPv6Address":""},)" +
         R"("web":{"NetworkID":")" + kNetWeb + R"(","IPAddress":"172.18.0.3","GlobalIPv6Address":"fd00:1::3"},)" +
         R"("mv":{"NetworkID":")" + kNetMacvlan + R"(","IPAddress":"192.168.7.9"}}}})";
}

// With htb a bridged container whose net_cls id is 0 is matched by its
// addresses on its bridge networks; other drivers give none.
TEST_F(FakeEngineTest, HtbMatchesBridgedContainersByTheirAddresses) {
  // The process does have a v2 group of its own, but for a bridged container the addresses are
  // used and CgroupPath stays empty.
  dir.File("proc/300/cgroup", "10:net_cls:/\n0::/docker/" + kId1 + "\n");
  dir.File("net_cls/net_cls.classid", "0\n");
  engine.On("GET /_ping", {200, "OK"});
  engine.On("GET /containers/json", {200, "[" + entry(kId1, "/12_web_" + kApp, "web") + "]"});
  engine.On("GET /containers/" + kId1 + "/json", {200, bridgedInspect(300)});
  engine.On("GET /networks/" + kNetDefault,
            {200, R"({"Name":"bridge","Id":")" + kNetDefault +
                      R"(","Driver":"bridge","Options":{"com.docker.network.bridge.name":"docker0"}})"});
  // The web network has no options, so its bridge name comes from the id, while the default one
  // gets "docker0" from its option.
  engine.On("GET /networks/" + kNetWeb, {200, R"({"Name":"web","Id":")" + kNetWeb + R"(","Driver":"bridge"})"});
  engine.On("GET /networks/" + kNetMacvlan,
            {200, R"({"Name":"mv","Id":")" + kNetMacvlan + R"(","Driver":"macvlan","Options":{}})"});
  auto ctx = Context();
  tasktest::LogCapture log;
  auto r = ctx->List(true, true);
  std::string text = log.Take();
  ASSERT_TRUE(r.has_value());
  // All three networks were answered for, so the result counts as a complete view. A network
  // without a bridge does not change that.
  EXPECT_TRUE(r->Whole);
  ASSERT_EQ(r->Tasks.size(), 1u) << text;
  const task::Task& t = *r->Tasks[0];
  EXPECT_TRUE(t.CgroupPath.empty());
  EXPECT_EQ(t.NetNSPid, 0);
  // One entry per address, not per network: one for "bridge", whose IPv6 address is empty, two for
  // "web", and none for "mv".
  ASSERT_EQ(t.Bridges.size(), 3u);
  EXPECT_EQ(t.Bridges[0].Bridge, "docker0");
  EXPECT_EQ(t.Bridges[0].Addr, "172.17.0.2/32");
  EXPECT_EQ(t.Bridges[1].Bridge, "br-3f9a0c2b1d4e");
  EXPECT_EQ(t.Bridges[1].Addr, "172.18.0.3/32");
  EXPECT_FALSE(t.Bridges[1].V6);
  EXPECT_EQ(t.Bridges[2].Addr, "fd00:1::3/128");
  EXPECT_TRUE(t.Bridges[2].V6);
  // The log shows all networks, the macvlan one included; the match line after it lists only what
  // can be used in rules.
  EXPECT_EQ(Count(text, "networks:[bridge mv web]"), 1u) << text;
  EXPECT_EQ(Count(text, "match:bridge:[docker0:172.17.0.2/32 br-3f9a0c2b1d4e:172.18.0.3/32 "
                        "br-3f9a0c2b1d4e:fd00:1::3/128]"),
            1u)
      << text;

  // Without htb nothing changes: the container has no class id.
  r = ctx->List(true, false);
  // The same context is used again, and the addresses are ignored as soon as the second argument
  // is false.
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->Tasks.empty());
}

// A network the Engine does not answer for: the view is not whole, so no
// rule is deleted for lack of its address.
TEST_F(FakeEngineTest, UnansweredNetworkMakesTheListingPartial) {
  // There is no net_cls line at all, as on a host with only cgroup v2, and the container is still
  // matched by its addresses.
  dir.File("proc/300/cgroup", "0::/docker/" + kId1 + "\n");
  engine.On("GET /_ping", {200, "OK"});
  engine.On("GET /containers/json", {200, "[" + entry(kId1, "/12_web_" + kApp, "default") + "]"});
  engine.On("GET /containers/" + kId1 + "/json", {200, bridgedInspect(300)});
  // The failed answer is for the default network, so docker0 and its address are missing from the
  // task.
  engine.On("GET /networks/" + kNetDefault, {500, R"({"message":"boom"})"});
  engine.On("GET /networks/" + kNetWeb, {200, R"({"Name":"web","Id":")" + kNetWeb + R"(","Driver":"bridge"})"});
  engine.On("GET /networks/" + kNetMacvlan, {404, R"({"message":"no such network"})"});
  auto ctx = Context();
  tasktest::LogCapture log;
  auto r = ctx->List(true, true);
  std::string text = log.Take();
  ASSERT_TRUE(r.has_value());
  // List succeeds and still returns the task; the incompleteness is told only by this flag, which
  // callers must check before they delete rules.
  EXPECT_FALSE(r->Whole);
  ASSERT_EQ(r->Tasks.size(), 1u);
  // The IPv4 and the IPv6 address on the web network remain, so one failed lookup does not cost
  // the container its other matches.
  EXPECT_EQ(r->Tasks[0]->Bridges.size(), 2u);
  EXPECT_EQ(Count(text, "network inspect failed, network:bridge, id:" + kNetDefault), 1u) << text;
}

}  // namespace
