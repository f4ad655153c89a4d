// Container discovery against the real Docker Engine.

#include <gtest/gtest.h>

#include <fstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>

#include "docker_env.h"
#include "log_capture.h"
#include "support/docker.h"
#include "task/container.h"

namespace {

using namespace task::detail;
using support::ContainerSpec;
using support::DockerContainer;
using tasktest::Count;

std::string unique(const std::string& prefix) { return support::UniqueName(prefix); }

// "<uid>_<middle>_<app id>[<suffix>]"
std::string appName(int uid, const std::string& appId, const std::string& suffix = "") {
  // The unique middle piece keeps names apart when several containers in a test carry the same
  // application id.
  return std::to_string(uid) + "_" + unique("m") + "_" + appId + suffix;
}

// Holds what a test needs after the client is closed: the result or the error, the captured log,
// and the client's counters. The tasks are shared pointers and outlive the context that made them.
struct Listing {
  task::Discovery found;
  errors::Error err;
  std::string log;
  long inspections = 0;
  long connections = 0;

  // Returns the first match of any type, or null. If an inner task had the same id as a host
  // container it would be found first, which is why IndexOf exists.
  std::shared_ptr<task::Task> ById(const std::string& id) const {
    for (const auto& t : found.Tasks)
      if (t->TaskId == id) return t;
    return nullptr;
  }
  // Position of the task of a container (not of an inner one with the same id).
  size_t IndexOf(const std::string& id) const {
    // The number of tasks stands for "not found", so callers assert that the index is below the
    // size before they use it.
    for (size_t i = 0; i < found.Tasks.size(); ++i)
      if (found.Tasks[i]->TaskId == id && found.Tasks[i]->Type != task::TaskTypeDockerInDocker) return i;
    return found.Tasks.size();
  }
};

// Runs one complete discovery with a client of its own, so the counters start afresh for each
// call. Both outcomes are returned, and the test decides whether an error is expected.
Listing list(bool classful) {
  Listing l;
  // Capturing begins before the client is made, so that messages from its creation are in the log
  // too.
  tasktest::LogCapture log;
  auto ctx = NewContainerTaskClient(task::Context{});
  if (!ctx) {
    l.err = ctx.error();
    l.log = log.Take();
    return l;
  }
  auto r = (*ctx)->List(classful);
  // The counters belong to the client and are read while it is still open, whether or not the
  // listing succeeded.
  l.inspections = (*ctx)->Client().Inspections();
  l.connections = (*ctx)->Client().ConnectionsOpened();
  // An error object converts to true when it holds an error, so false here means that closing
  // worked.
  EXPECT_FALSE((*ctx)->Close());
  l.log = log.Take();
  if (r) {
    l.found = std::move(*r);
  } else {
    l.err = r.error();
  }
  return l;
}

// A macro and not a function, because a gtest ASSERT only returns from the function it stands in;
// inside a helper the test would go on with a container that never started.
#define ASSERT_RUNNING(c) ASSERT_TRUE((c).Ok()) << (c).Error()

// Six containers differ in one respect each: two follow the convention and have a class id, three
// break the naming rule, and one is named well but has no class id.
TEST(ContainerDocker, ApplicationContainersByTheNamingConvention) {
  std::string app1 = support::RandomAppId(), app2 = support::RandomAppId(), app3 = support::RandomAppId();
  DockerContainer plain(appName(12, app1));
  DockerContainer suffixed(appName(13, app2, ".1"));
  // The extra "a" piece makes at least four pieces between underscores, although the first is a
  // valid user id and the last a valid application id.
  DockerContainer fourPieces("12_a_" + unique("b") + "_" + app1);
  DockerContainer userZero(appName(0, app1));
  // The last piece is 33 characters long, 20 of the id and 13 of suffix, so a check of its total
  // length would accept it; only the part before the dot shows that the id is too short.
  DockerContainer shortApp("12_" + unique("w") + "_" + app1.substr(0, 20) + ".123456789012");
  DockerContainer noClassId(appName(14, app3));
  for (auto* c : {&plain, &suffixed, &fourPieces, &userZero, &shortApp, &noClassId}) ASSERT_RUNNING(*c);
  // The badly named containers get a class id as well, so their absence from the result can only
  // come from their names. noClassId is left out on purpose.
  for (auto* c : {&plain, &suffixed, &fourPieces, &userZero, &shortApp}) ASSERT_TRUE(c->SetNetClsId(0x10010));
  // A value different from the others shows that each task gets the class id of its own container.
  ASSERT_TRUE(suffixed.SetNetClsId(0x10011));

  Listing l = list(true);
  ASSERT_FALSE(l.err) << l.err.Message() << l.log;

  auto t = l.ById(plain.Id());
  ASSERT_TRUE(t) << l.log;
  EXPECT_EQ(t->Type, task::TaskTypeContainer);
  EXPECT_EQ(t->UId, 12);
  EXPECT_EQ(t->AppId, app1);
  EXPECT_EQ(t->TaskName, plain.Name());
  EXPECT_EQ(t->Pid, plain.Pid());
  // Zero means that the container joins no other network namespace, and -1 below means no hub
  // relay. Zero would not do for the latter, because 0 is a valid hub relay id.
  EXPECT_EQ(t->NetNSPid, 0);
  EXPECT_EQ(t->NetClsId, 0x10010u);
  EXPECT_EQ(t->HrId, -1);
  EXPECT_EQ(t->Priority, 0u);
  EXPECT_EQ(t->FwValue, 0u);

  auto s = l.ById(suffixed.Id());
  ASSERT_TRUE(s) << l.log;
  EXPECT_EQ(s->UId, 13);
  EXPECT_EQ(s->AppId, app2);
  EXPECT_EQ(s->NetClsId, 0x10011u);

  for (auto* c : {&fourPieces, &userZero, &shortApp, &noClassId}) EXPECT_FALSE(l.ById(c->Id())) << c->Name();
  // Not following the convention is silent; a zero class id is not.
  EXPECT_EQ(Count(l.log, "task type:container, name:" + fourPieces.Name()), 0u);
  EXPECT_NE(l.log.find("task type:container, name:" + noClassId.Name() + ", id:" + noClassId.Id() +
                       ", appid:" + app3 + ", cgroup net_class.id is zero, ignore task"),
            std::string::npos)
      << l.log;
  // The listing is logged container by container with a zero-based index, and names appear there
  // as the Engine gives them, with the leading slash.
  EXPECT_NE(l.log.find("containers[0], id:"), std::string::npos) << l.log;
  EXPECT_NE(l.log.find("names:[/" + plain.Name() + "]"), std::string::npos) << l.log;
  // The whole discovery runs over one kept-open connection.
  EXPECT_EQ(l.connections, 1) << l.log;
}

// Two applications join the network namespace of one WAN-line container. Each becomes a task that
// points at the WAN line's process, and the WAN line itself becomes none.
TEST(ContainerDocker, WanLineContainerSharedByTwoApplications) {
  DockerContainer wan(unique("wanlinker"));
  ASSERT_RUNNING(wan);
  std::string app = support::RandomAppId();
  DockerContainer a(appName(21, app), "container:" + wan.Name());
  DockerContainer b(appName(22, app, ".2"), "container:" + wan.Name());
  ASSERT_RUNNING(a);
  ASSERT_RUNNING(b);
  // The containers were started with the WAN line's name, but the Engine reports its full id.
  // Discovery therefore has to resolve an id here, not a name.
  ASSERT_EQ(a.NetworkMode(), "container:" + wan.Id());
  ASSERT_TRUE(a.SetNetClsId(0x10021));
  ASSERT_TRUE(b.SetNetClsId(0x10022));

  Listing l = list(true);
  ASSERT_FALSE(l.err) << l.err.Message();
  for (auto* c : {&a, &b}) {
    auto t = l.ById(c->Id());
    ASSERT_TRUE(t) << c->Name() << l.log;
    EXPECT_EQ(t->Type, task::TaskTypeContainer);
    EXPECT_EQ(t->NetNSPid, wan.Pid());
    EXPECT_EQ(t->HrId, -1);
  }
  EXPECT_FALSE(l.ById(wan.Id()));
  // The process id is reported once, although it is met three times: through each application and
  // through the WAN-line container's own entry.
  EXPECT_EQ(std::count(l.found.NetNSPids.begin(), l.found.NetNSPids.end(), wan.Pid()), 1);
  // The Engine lists newest first: both applications come before the WAN-line
  // container, which is inspected once, through the first application.
  EXPECT_EQ(l.inspections, 3) << l.log;
}

TEST(ContainerDocker, ClassfulFalseReportsOnlyWanLines) {
  DockerContainer wan(unique("wanlinker"));
  ASSERT_RUNNING(wan);
  DockerContainer app(appName(31, support::RandomAppId()));
  ASSERT_RUNNING(app);
  // The application would be a valid task in a classful listing, so its absence shows the effect
  // of the flag alone.
  ASSERT_TRUE(app.SetNetClsId(0x10031));
  Listing l = list(false);
  ASSERT_FALSE(l.err) << l.err.Message();
  EXPECT_TRUE(l.found.Tasks.empty());
  EXPECT_EQ(std::count(l.found.NetNSPids.begin(), l.found.NetNSPids.end(), wan.Pid()), 1);
  // Only the WAN line is inspected: the application is passed over before any request is spent on
  // it.
  EXPECT_EQ(l.inspections, 1);
  EXPECT_NE(l.log.find("netns pids ["), std::string::npos) << l.log;
}

TEST(ContainerDocker, HubRelayContainers) {
  std::string app = support::RandomAppId();
  // These names are fixed, because the relay id is read from the name. Container names are unique
  // within an Engine, so two runs of this test against one Engine at the same time would collide.
  DockerContainer hr3("hubrelay3");
  DockerContainer hr0("hubrelay0");
  // The two bad names fail at different steps: "-1" parses as a number and is refused for its
  // value, while "x" does not parse at all. Each step has its own log line, checked below.
  DockerContainer hrNeg("hubrelay-1");
  DockerContainer hrBad("hubrelayx");
  DockerContainer other(unique("plainnet"));
  for (auto* c : {&hr3, &hr0, &hrNeg, &hrBad, &other}) ASSERT_RUNNING(*c);
  DockerContainer in3(appName(41, app), "container:hubrelay3");
  DockerContainer in0(appName(42, app), "container:hubrelay0");
  DockerContainer inNeg(appName(43, app), "container:hubrelay-1");
  DockerContainer inBad(appName(44, app), "container:hubrelayx");
  // Joins a container that is neither a WAN line nor a hub relay. It has a class id, so it is the
  // network mode that leaves it out.
  DockerContainer inOther(appName(45, app), "container:" + other.Name());
  for (auto* c : {&in3, &in0, &inNeg, &inBad, &inOther}) ASSERT_RUNNING(*c);
  // Hub-relay tasks are matched by subnet: no class id needed.
  ASSERT_TRUE(inOther.SetNetClsId(0x10045));

  Listing l = list(true);
  ASSERT_FALSE(l.err) << l.err.Message();
  auto t3 = l.ById(in3.Id());
  ASSERT_TRUE(t3) << l.log;
  EXPECT_EQ(t3->Type, task::TaskTypeContainerHR);
  EXPECT_EQ(t3->HrId, 3);
  // The namespace process id stays 0 even though the container does join another one's namespace;
  // that field is filled for WAN lines only, and the relay is given by HrId.
  EXPECT_EQ(t3->NetNSPid, 0);
  EXPECT_EQ(t3->NetClsId, 0u);
  EXPECT_EQ(t3->Pid, in3.Pid());
  auto t0 = l.ById(in0.Id());
  ASSERT_TRUE(t0) << l.log;
  // Zero is the lowest valid relay id and must not be taken for "none".
  EXPECT_EQ(t0->HrId, 0);
  EXPECT_FALSE(l.ById(inNeg.Id()));
  EXPECT_FALSE(l.ById(inBad.Id()));
  EXPECT_FALSE(l.ById(inOther.Id()));
  for (auto* c : {&hr3, &hr0, &hrNeg, &hrBad, &other}) EXPECT_FALSE(l.ById(c->Id()));
  // Each message appears once, since a single application refers to each of the bad relays.
  EXPECT_EQ(Count(l.log, "hubrelay id is invalid, id:-1"), 1u) << l.log;
  EXPECT_EQ(Count(l.log, "get hubrelay id failed, name:/hubrelayx, err:"), 1u) << l.log;
  // Joining some other container's network is no error, so it is left out without a word.
  EXPECT_EQ(Count(l.log, "name:" + inOther.Name()), 0u) << l.log;
}

TEST(ContainerDocker, VirtualMachineContainers) {
  std::string app = support::RandomAppId();
  // The virtual machine type needs both the vmm entrypoint and KV_DID_MODE=3. The two containers
  // after it have one of these each and must come out as plain containers.
  DockerContainer vm(appName(51, app), "host", "/usr/bin/vmm", {"KV_DID_MODE=3"}, {});
  // The VM entrypoint rules out Docker-in-Docker.
  DockerContainer vmDind(appName(52, app), "host", "/usr/bin/vmm", {"KV_DID_MODE=1"}, {});
  DockerContainer hostPlain(appName(53, app), "host", "", {"KV_DID_MODE=3"});
  for (auto* c : {&vm, &vmDind, &hostPlain}) ASSERT_RUNNING(*c);
  // Plain containers need a class id to be listed. The virtual machine gets none, and is still
  // expected as a task with class id 0.
  ASSERT_TRUE(vmDind.SetNetClsId(0x10052));
  ASSERT_TRUE(hostPlain.SetNetClsId(0x10053));

  Listing l = list(true);
  ASSERT_FALSE(l.err) << l.err.Message();
  auto t = l.ById(vm.Id());
  ASSERT_TRUE(t) << l.log;
  EXPECT_EQ(t->Type, task::TaskTypeContainerVM);
  EXPECT_EQ(t->NetClsId, 0u);
  EXPECT_EQ(t->HrId, -1);
  EXPECT_EQ(t->NetNSPid, 0);
  EXPECT_NE(l.log.find("docker in vm, name:" + vm.Name()), std::string::npos) << l.log;

  auto d = l.ById(vmDind.Id());
  ASSERT_TRUE(d) << l.log;
  EXPECT_EQ(d->Type, task::TaskTypeContainer);
  // The type alone would not show whether the agent had tried to list inner containers, so the log
  // is checked for the attempt.
  EXPECT_EQ(Count(l.log, "docker in docker container, name:" + vmDind.Name()), 0u) << l.log;
  EXPECT_EQ(Count(l.log, "docker in vm, name:" + vmDind.Name()), 0u) << l.log;

  auto h = l.ById(hostPlain.Id());
  ASSERT_TRUE(h) << l.log;
  EXPECT_EQ(h->Type, task::TaskTypeContainer);
}

// The random ids are members and not constants: gtest builds a new fixture for each test, so the
// groups of one test never have the names of another's.
class DindDocker : public ::testing::Test {
 protected:
  std::string app = support::RandomAppId();
  std::string inner1 = support::RandomContainerId();
  std::string inner2 = support::RandomContainerId();
  std::string innerZero = support::RandomContainerId();
  std::string innerNoGroup = support::RandomContainerId();
  std::string travName = unique("qos-test-trav");
};

// Inner tasks are placed directly before their outer container, in the order in which the inner
// docker command printed them. Ids without a usable group are dropped without disturbing the
// others.
TEST_F(DindDocker, InnerContainersPrecedeTheOuterOne) {
  // Seven words in one output: two good ids, one whose group has class id 0, one without a group,
  // two paths that climb out of the hierarchy, and 64 capital letters, which have the right length
  // but the wrong alphabet.
  std::string ids = inner1 + " " + innerZero + " ../" + travName + " " + inner2 + " " + innerNoGroup +
                    " ../../../../../../etc/passwd " + std::string(64, 'A');
  DockerContainer dind(appName(61, app), "host", "", {"KV_DID_MODE=1", "FAKE_DOCKER_IDS=" + ids});
  ASSERT_RUNNING(dind);
  ASSERT_TRUE(dind.SetNetClsId(0x10061));
  // The inner daemon's containers sit below the outer container's group.
  std::string outerGroup = dind.NetClsGroupPath();
  ASSERT_FALSE(outerGroup.empty());
  // The parent group is declared first because a cgroup directory can only be created below an
  // existing one. Locals are destroyed in reverse order, so the inner groups go before their
  // parent.
  support::NetClsGroup innerRoot(outerGroup + "/docker");
  support::NetClsGroup g1(outerGroup + "/docker/" + inner1, 0x20001);
  support::NetClsGroup g2(outerGroup + "/docker/" + inner2, 0x20002);
  support::NetClsGroup gz(outerGroup + "/docker/" + innerZero, 0);
  // a new group copies its parent's class id: this one is set back to 0
  std::ofstream(gz.Dir() + "/net_cls.classid") << "0";
  // What a hostile container would like the agent to read.
  support::NetClsGroup trav(travName, 0x20099);
  for (auto* g : {&g1, &g2, &gz, &trav}) ASSERT_TRUE(g->Ok()) << g->Dir();

  Listing l = list(true);
  ASSERT_FALSE(l.err) << l.err.Message();
  size_t outer = l.IndexOf(dind.Id());
  ASSERT_LT(outer, l.found.Tasks.size()) << l.log;
  // Keeps the subtraction below from wrapping around, since the index is unsigned.
  ASSERT_GE(outer, 2u) << l.log;
  // The zero-class id was printed between these two but takes no place, so the two good ids are
  // neighbours.
  const auto& a = l.found.Tasks[outer - 2];
  const auto& b = l.found.Tasks[outer - 1];
  EXPECT_EQ(a->TaskId, inner1);
  EXPECT_EQ(b->TaskId, inner2);
  for (const auto& t : {a, b}) {
    EXPECT_EQ(t->Type, task::TaskTypeDockerInDocker);
    // The agent does not know an inner container's process or name, hence -1 and the empty string.
    // The application id and user id are inherited from the outer container's name.
    EXPECT_EQ(t->Pid, -1);
    EXPECT_EQ(t->NetNSPid, 0);
    EXPECT_EQ(t->TaskName, "");
    EXPECT_EQ(t->AppId, app);
    EXPECT_EQ(t->UId, 61);
    EXPECT_EQ(t->HrId, -1);
  }
  EXPECT_EQ(a->NetClsId, 0x20001u);
  EXPECT_EQ(b->NetClsId, 0x20002u);
  EXPECT_EQ(l.found.Tasks[outer]->Type, task::TaskTypeContainer);
  EXPECT_EQ(l.found.Tasks[outer]->NetClsId, 0x10061u);
  // Unlike a host container, an inner one gets no fallback: class id 0 or a missing group simply
  // yields no task.
  EXPECT_FALSE(l.ById(innerZero));
  EXPECT_FALSE(l.ById(innerNoGroup));
  EXPECT_NE(l.log.find("docker in docker container, name:" + dind.Name()), std::string::npos) << l.log;
  // Class ids are logged in decimal, so 0x20001 appears as 131073.
  EXPECT_NE(l.log.find("dind task, outCid:" + dind.Id() + ", innerCid:" + inner1 +
                       ", netclsid:" + std::to_string(0x20001)),
            std::string::npos)
      << l.log;
  // An id without a group is read and fails like any class id file.
  EXPECT_NE(
      l.log.find("read pid cgroup net_cls id failed, path:" + dind.NetClsDir() + "/docker/" + innerNoGroup),
      std::string::npos)
      << l.log;
  // Anything that is not a full id is never turned into a path.
  EXPECT_EQ(Count(l.log, "skip invalid inner container id, outCid:" + dind.Id()), 3u) << l.log;
  // The three refused words are the two paths and the capital letters. Here the log shows that
  // neither path was even tried as a class id file.
  EXPECT_EQ(Count(l.log, travName + "/net_cls.classid"), 0u) << l.log;
  EXPECT_EQ(Count(l.log, "/etc/passwd/net_cls.classid"), 0u) << l.log;
  // 0x20099 exists only in the group outside the container's subtree, so finding it in a task
  // would prove that the relative path had been followed.
  for (const auto& t : l.found.Tasks) EXPECT_NE(t->NetClsId, 0x20099u) << t->TaskId;
}

// The inner command may fail and still produce output. Its error text has to be handled as lines
// that are no ids, and the outer container stays a task.
TEST_F(DindDocker, ErrorTextInsteadOfIds) {
  DockerContainer dind(
      appName(62, app), "host", "",
      {"KV_DID_MODE=1",
       "FAKE_DOCKER_STDERR=Cannot connect to the Docker daemon at unix:///var/run/docker.sock. "
       "Is the docker daemon running?"});
  ASSERT_RUNNING(dind);
  ASSERT_TRUE(dind.SetNetClsId(0x10062));
  Listing l = list(true);
  ASSERT_FALSE(l.err) << l.err.Message();
  size_t outer = l.IndexOf(dind.Id());
  ASSERT_LT(outer, l.found.Tasks.size()) << l.log;
  // Index 0 has no predecessor, and subtracting one from the unsigned value would wrap around.
  if (outer > 0) {
    EXPECT_NE(l.found.Tasks[outer - 1]->Type, task::TaskTypeDockerInDocker);
  }
  // Output is judged line by line. The message is a single line, so it gives one warning and not
  // one for each word.
  EXPECT_EQ(Count(l.log, "skip invalid inner container id, outCid:" + dind.Id()), 1u) << l.log;
  EXPECT_EQ(Count(l.log, "get docker in docker task failed"), 0u) << l.log;
}

// With PATH pointing nowhere the docker command cannot be found, while the container itself still
// starts because its own command is given as an absolute path.
TEST_F(DindDocker, CommandMissingInsideIsOutputNotIds) {
  // The Engine reports a command it cannot start inside the stream itself.
  DockerContainer dind(appName(63, app), "host", "", {"KV_DID_MODE=1", "PATH=/nowhere"},
                       {"/bin/sleep", "100000"});
  ASSERT_RUNNING(dind);
  ASSERT_TRUE(dind.SetNetClsId(0x10063));
  Listing l = list(true);
  ASSERT_FALSE(l.err) << l.err.Message();
  EXPECT_TRUE(l.ById(dind.Id())) << l.log;
  EXPECT_EQ(Count(l.log, "skip invalid inner container id, outCid:" + dind.Id()), 1u) << l.log;
}

TEST_F(DindDocker, ExecFailureKeepsTheOuterContainer) {
  // A paused container is listed as running, but refuses execs.
  DockerContainer dind(appName(64, app), "host", "", {"KV_DID_MODE=1", "FAKE_DOCKER_IDS=" + inner1});
  ASSERT_RUNNING(dind);
  ASSERT_TRUE(dind.SetNetClsId(0x10064));
  // Pausing comes last, after the container is known to run and has its class id; the listing must
  // then meet a container that is valid in every other way.
  ASSERT_TRUE(dind.Pause());
  Listing l = list(true);
  ASSERT_FALSE(l.err) << l.err.Message();
  auto outer = l.ById(dind.Id());
  ASSERT_TRUE(outer) << l.log;
  // The class id is read from the host's cgroup files, which works without the container's help.
  EXPECT_EQ(outer->NetClsId, 0x10064u);
  EXPECT_FALSE(l.ById(inner1));
  // The failure is logged twice: by the step that creates the exec, and by the caller that goes on
  // without the inner containers.
  EXPECT_NE(l.log.find("create exec failed, err:Error response from daemon:"), std::string::npos) << l.log;
  EXPECT_NE(l.log.find("get docker in docker task failed, err:Error response from daemon:"),
            std::string::npos)
      << l.log;
}

TEST_F(DindDocker, RealDockerCliListingTheHostsEngineMarksNoneOfItsContainers) {
  // The outer container runs the real `docker ps --no-trunc -q` against the
  // Engine's socket: the inner ids are the Engine's own containers, with the
  // net_cls groups runc gave them.
  std::string why;
  std::string image = support::CliImage(&why);
  ASSERT_FALSE(image.empty()) << why;
  DockerContainer innerA(unique("innera"));
  DockerContainer innerB(unique("innerb"));
  ASSERT_RUNNING(innerA);
  ASSERT_RUNNING(innerB);
  // With class ids of their own, the two containers could not be dropped for having none; what
  // keeps them out must be that they are the host's.
  ASSERT_TRUE(innerA.SetNetClsId(0x40001));
  ASSERT_TRUE(innerB.SetNetClsId(0x40002));
  support::ContainerSpec spec(appName(65, app), "host", "", {"KV_DID_MODE=1"});
  spec.image = image;
  spec.volumes = {"/var/run/docker.sock:/var/run/docker.sock"};
  DockerContainer dind(spec);
  ASSERT_RUNNING(dind);
  ASSERT_TRUE(dind.SetNetClsId(0x10065));

  Listing l = list(true);
  ASSERT_FALSE(l.err) << l.err.Message();
  size_t outer = l.IndexOf(dind.Id());
  ASSERT_LT(outer, l.found.Tasks.size()) << l.log;
  // With the host's Engine socket the "inner" daemon is the host's own: every
  // id it prints is a host container (the outer one too), and an
  // application must not mark another application's containers.
  for (const auto& t : l.found.Tasks) EXPECT_NE(t->Type, task::TaskTypeDockerInDocker) << t->TaskId;
  // Each host container is refused once by name, the outer one included, since it is in the
  // listing it prints.
  for (const auto* c : {&innerA, &innerB, &dind}) {
    EXPECT_EQ(Count(l.log, "skip inner container id of a host container, outCid:" + dind.Id() +
                               ", innerCid:" + c->Id()),
              1u)
        << l.log;
  }
  // The ids are well-formed, so they have to be refused as host containers and not as invalid
  // text.
  EXPECT_EQ(Count(l.log, "skip invalid inner container id"), 0u) << l.log;
}

TEST(ContainerDocker, EngineNotRunning) {
  // A socket file nobody listens on, as a stopped Engine leaves it.
  std::string path = "/tmp/" + unique("qos-dead-engine") + ".sock";
  // The socket is bound but never listened on, and closing it leaves the file in place. Connecting
  // to such a file is refused, which differs from a missing path.
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(fd);
  // The host is replaced before the client is made, because the client takes its address at
  // creation. The file must stay until the listing is over, so unlink comes after it.
  tasktest::ScopedDockerHost host("unix://" + path);
  Listing l = list(true);
  unlink(path.c_str());
  EXPECT_TRUE(l.err);
  EXPECT_TRUE(l.found.Tasks.empty());
  EXPECT_NE(
      l.log.find("list all container failed, err:Cannot connect to the Docker daemon at unix://" + path),
      std::string::npos)
      << l.log;
}

TEST(ContainerDocker, ApiVersionNegotiatedOrFixed) {
  auto ctx = NewContainerTaskClient(task::Context{});
  ASSERT_TRUE(ctx.has_value());
  // Negotiation happens with the first request, so the version is only meaningful after one call.
  ASSERT_FALSE((*ctx)->Client().ContainerListRunning(kListTimeout).Err);
  std::string negotiated = (*ctx)->Client().Version();
  EXPECT_TRUE(isApiVersion(negotiated)) << negotiated;
  EXPECT_LE(compareApiVersions(negotiated, kMaxApiVersion), 0);

  // The variable is read when a client is created. Both clients are made first and used after
  // unsetenv, so a correct version below shows that each kept its own.
  setenv("DOCKER_API_VERSION", "1.40", 1);
  auto fixed = NewContainerTaskClient(task::Context{});
  setenv("DOCKER_API_VERSION", "1.5", 1);
  auto tooOld = NewContainerTaskClient(task::Context{});
  unsetenv("DOCKER_API_VERSION");
  ASSERT_TRUE(fixed.has_value());
  EXPECT_FALSE((*fixed)->Client().ContainerListRunning(kListTimeout).Err);
  EXPECT_EQ((*fixed)->Client().Version(), "1.40");
  ASSERT_TRUE(tooOld.has_value());
  // Creating a client with 1.5 succeeds, because the value is well-formed; it is the Engine that
  // rejects the first request.
  auto refused = (*tooOld)->Client().ContainerListRunning(kListTimeout);
  ASSERT_TRUE(refused.Err);
  EXPECT_NE(refused.Err.Message().find("Error response from daemon:"), std::string::npos)
      << refused.Err.Message();
}

// An id is put into a URL path, so slashes and question marks in it have to be escaped. The plain
// name goes first to show that the lookup itself works.
TEST(ContainerDocker, IdsReachTheEngineAsOnePathSegment) {
  DockerContainer c(unique("escape"));
  ASSERT_RUNNING(c);
  auto ctx = NewContainerTaskClient(task::Context{});
  ASSERT_TRUE(ctx.has_value());
  tasktest::LogCapture log;
  EXPECT_TRUE((*ctx)->getContainerInfo(c.Name()).has_value());
  // Unescaped, these would name the container (or another API call).
  EXPECT_FALSE((*ctx)->getContainerInfo("x/../" + c.Name()).has_value());
  EXPECT_FALSE((*ctx)->getContainerInfo("../containers/" + c.Name()).has_value());
  // Unescaped, this would give the path /containers/<name>/json with the rest swallowed by the
  // query, which is a valid inspection of the container.
  EXPECT_FALSE((*ctx)->getContainerInfo(c.Name() + "/json?x=").has_value());
  std::string text = log.Take();
  EXPECT_EQ(Count(text, "container inspect failed, container_id:"), 3u) << text;
}

TEST(ContainerDocker, CancelledContextStopsTheCalls) {
  task::Context ctx;
  auto c = NewContainerTaskClient(ctx);
  ASSERT_TRUE(c.has_value());
  // The context is cancelled after the client was made from it, so the client must share its state
  // and not hold a snapshot.
  ctx.Cancel();
  tasktest::LogCapture log;
  auto r = (*c)->List(true);
  std::string text = log.Take();
  ASSERT_FALSE(r.has_value());
  // The caller gets the bare cancellation message, without the wording of a failed connection.
  EXPECT_EQ(r.error().Message(), "context canceled");
  EXPECT_NE(text.find("list all container failed, err:context canceled"), std::string::npos) << text;
}

}  // namespace
