/*
 * Checks how container names, full container ids and net_cls class ids are parsed. The two name
 * functions get literal strings. The file readers are methods of a ContainerTaskContext whose proc
 * and net_cls roots the fixture points into a temporary directory, so a test first writes the
 * cgroup line or class id it needs and then calls the reader. Two tests also compare the logged
 * text, which a LogCapture collects and hands over through Take().
 */
#include "task/container.h"

#include <gtest/gtest.h>

#include "log_capture.h"
#include "tempdir.h"

namespace {

using namespace task::detail;

// 32 characters, the length the third piece must have before an optional dot, so substr(0, 31)
// below is one too short and an appended "0" one too long.
const std::string kApp = "0123456789abcdef0123456789abcdef";

TEST(ContainerName, Convention) {
  struct Case {
    std::string name;
    bool ok;
    int64_t uid;
  };
  // A name is cut at its underscores: "/12_web_" + kApp + ".1" gives user id 12, and the third
  // piece loses ".1" to leave kApp. 9223372036854775807 is the int64_t maximum and still passes,
  // while the 20-digit value overflows and is refused.
  const Case cases[] = {
      {"/12_web_" + kApp, true, 12},
      {"/12_web_" + kApp + ".1", true, 12},
      {"/12_web_" + kApp + ".anything.at-all", true, 12},
      {"/+7_web_" + kApp, true, 7},
      {"/1_x_" + kApp, true, 1},
      {"/9223372036854775807_x_" + kApp, true, 9223372036854775807},
      {"/12__" + kApp, true, 12},     // the middle piece is not looked at
      {"/12_a_b_" + kApp, false, 0},  // four pieces
      {"/12_" + kApp, false, 0},      // two pieces
      {"/0_web_" + kApp, false, 0},   // user id 0
      {"/-3_web_" + kApp, false, 0},  // negative user id
      {"/_web_" + kApp, false, 0},    // first piece too short
      {"/x_web_" + kApp, false, 0},
      {"/1x_web_" + kApp, false, 0},
      {"/99999999999999999999_web_" + kApp, false, 0},
      {"/12_web_" + kApp.substr(0, 31), false, 0},                    // third piece too short
      {"/12_web_" + kApp.substr(0, 20) + ".1234567890ab", false, 0},  // "." before the 32nd character
      {"/12_web_" + kApp + "0", false, 0},                            // 33 characters, no "."
      {"", false, 0},
  };
  for (const auto& c : cases) {
    auto n = parseContainerName(c.name);
    EXPECT_EQ(n.has_value(), c.ok) << c.name;
    // An empty result must not be dereferenced, and a value that was not expected has already been
    // reported by the line above.
    if (n && c.ok) {
      EXPECT_EQ(n->UId, c.uid) << c.name;
      EXPECT_EQ(n->AppId, kApp) << c.name;
    }
  }
}

TEST(ContainerName, FullContainerId) {
  EXPECT_TRUE(isFullContainerId(std::string(64, 'a')));
  EXPECT_TRUE(isFullContainerId("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(isFullContainerId(std::string(63, 'a')));
  EXPECT_FALSE(isFullContainerId(std::string(65, 'a')));
  // The length is right here, so the upper-case letter alone causes the refusal.
  EXPECT_FALSE(isFullContainerId(std::string(64, 'A')));
  // The path has 31 characters and 33 more make 64, so the length test passes and the character
  // test has to catch the dots and slashes.
  EXPECT_FALSE(isFullContainerId("../../../../../../../etc/shadow" + std::string(33, 'a')));
  EXPECT_FALSE(isFullContainerId(std::string(63, 'a') + "/"));
  EXPECT_FALSE(isFullContainerId(""));
}

// A context whose client points nowhere: these tests read files only.
class NetClsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    Paths p;
    p.Proc = dir.Path() + "/proc";
    p.NetCls = dir.Path() + "/net_cls";
    auto cfg = parseDockerConfig("unix:///nonexistent/docker.sock", "", "", "", "");
    ASSERT_TRUE(cfg.has_value());
    // New has to succeed although the socket does not exist: making a client needs no reachable
    // Engine.
    auto cli = DockerClient::New(*cfg, task::Context{});
    ASSERT_TRUE(cli.has_value());
    ctx = std::make_unique<ContainerTaskContext>(task::Context{}, std::move(*cli), p);
  }
  tasktest::TempDir dir;
  std::unique_ptr<ContainerTaskContext> ctx;
};

TEST_F(NetClsFiles, ClassIdOfAProcess) {
  // The combined controller line and the cpu line are passed over, and the first exact net_cls
  // line wins over "/second", which has no class id file. The text " 65538\n" is trimmed before it
  // is parsed.
  dir.File("proc/42/cgroup",
           "12:net_cls,net_prio:/elsewhere\n"
           "11:cpu:/docker/abc\n"
           "10:net_cls:/docker/abc\n"
           "9:net_cls:/second\n");
  dir.File("net_cls/docker/abc/net_cls.classid", " 65538\n");
  auto id = ctx->getPidNetClsId(42);
  ASSERT_TRUE(id.has_value()) << id.error().Message();
  EXPECT_EQ(*id, 65538u);
}

TEST_F(NetClsFiles, NoNetClsLineIsZeroWithoutError) {
  // The combined controller line does not count, nor a last line without its
  // line feed.
  dir.File("proc/43/cgroup", "12:net_cls,net_prio:/x\n0::/\n10:net_cls:/docker/abc");
  // Both groups hold 7, so a reader that took either of the two lines by mistake would return 7
  // instead of 0.
  dir.File("net_cls/docker/abc/net_cls.classid", "7\n");
  dir.File("net_cls/x/net_cls.classid", "7\n");
  auto id = ctx->getPidNetClsId(43);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(*id, 0u);
}

TEST_F(NetClsFiles, UnreadableAndMalformedClassIds) {
  dir.File("proc/44/cgroup", "10:net_cls:/gone\n");
  dir.File("proc/45/cgroup", "10:net_cls:/bad\n");
  dir.File("net_cls/bad/net_cls.classid", "  0x10 \n");
  tasktest::LogCapture log;
  // The three pids fail at successive steps: 46 has no cgroup file, 44 names a group without a
  // class id file, and 45 reaches a file whose "0x10" is not decimal.
  EXPECT_FALSE(ctx->getPidNetClsId(46).has_value());
  EXPECT_FALSE(ctx->getPidNetClsId(44).has_value());
  EXPECT_FALSE(ctx->getPidNetClsId(45).has_value());
  std::string text = log.Take();
  EXPECT_NE(text.find("read pid cgroup content failed, pid:46, err:open " + dir.Path() + "/proc/46/cgroup"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("read pid cgroup net_cls id failed, path:" + dir.Path() +
                      "/net_cls/gone/net_cls.classid, err:"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("parse pid cgroup net_cls id failed, path:" + dir.Path() +
                      "/net_cls/bad/net_cls.classid, data:0x10, err:"),
            std::string::npos)
      << text;
}

TEST_F(NetClsFiles, ClassIdRange) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t want;
  };
  // The limit is the uint32_t maximum, 4294967295. Signs are refused even for +1, white space is
  // trimmed at the ends but not inside, and an empty file is an error rather than 0.
  const Case cases[] = {{"4294967295", true, 4294967295u},
                        {"4294967296", false, 0},
                        {"0", true, 0},
                        {"-1", false, 0},
                        {"+1", false, 0},
                        {"", false, 0},
                        {"1 2", false, 0},
                        {"\t12\n\n", true, 12}};
  for (const auto& c : cases) {
    std::string p = dir.File("net_cls/range", c.text);
    tasktest::LogCapture log;
    auto id = ctx->readNetClsId(p);
    EXPECT_EQ(id.has_value(), c.ok) << c.text;
    if (id && c.ok) {
      EXPECT_EQ(*id, c.want) << c.text;
    }
  }
}

TEST_F(NetClsFiles, InspectOfAnUnreachableEngineIsLogged) {
  tasktest::LogCapture log;
  auto info = ctx->getContainerInfo("abc");
  // The capture ends before the expectations, so their own failure messages reach the real output.
  std::string text = log.Take();
  EXPECT_FALSE(info.has_value());
  EXPECT_NE(text.find("container inspect failed, container_id:abc, err:Cannot connect to the Docker daemon"),
            std::string::npos)
      << text;
}

}  // namespace
