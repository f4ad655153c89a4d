/*
 * Checks how the text of a process's cgroup file and of the mount table is turned into decisions
 * about cgroup matching. One group of tests extracts the cgroup v2 path and refuses paths that
 * could not stand unchanged in a firewall rule. Another decides whether such a path is the
 * container's own group, and the last reads from the mounts which hierarchies exist and where v2
 * is mounted. The inputs are literal strings, so no test needs a real cgroup mount or shares state
 * with another.
 */
#include <gtest/gtest.h>

#include <string>

#include "task/cgroup.h"

namespace task::detail {
namespace {

const std::string kId = "fa88216a0c81994a8595a4db1178bdd39891dd5b8a8e6441337fa8e40b2fb525";

// The parser has three outcomes: an error, success without a v2 path, and success with one. A pure
// v1 host and empty input belong to the second, so each row first asserts success and then
// compares the optional.
TEST(ParseCgroupV2Path, TheUnifiedLineOfEveryWorld) {
  struct Case {
    const char* name;
    std::string content;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"pure v1", "10:net_cls:/docker/" + kId + "\n1:cpu:/docker/" + kId + "\n", std::nullopt},
      {"pure v2 cgroupfs", "0::/docker/" + kId + "\n", "/docker/" + kId},
      {"pure v2 systemd", "0::/system.slice/docker-" + kId + ".scope\n",
       "/system.slice/docker-" + kId + ".scope"},
      {"hybrid", "10:net_cls:/docker/" + kId + "\n9:name=systemd:/docker/" + kId + "\n0::/docker/" + kId + "\n",
       "/docker/" + kId},
      {"no final line feed", "0::/docker/" + kId, "/docker/" + kId},
      {"root group", "0::/\n", "/"},
      {"empty", "", std::nullopt},
      // "0::" only at the start of a line counts.
      {"not at line start", "1:name=x0::/a\n", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parseCgroupV2Path(c.content);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

// Each of these lines has the "0::" prefix, so a refusal must be an error and not the "no v2 path"
// result.
TEST(ParseCgroupV2Path, RefusesPathsThatWouldChangeTheArgument) {
  const std::string hostile[] = {
      "0::/docker/x (deleted)\n",    // a group that is gone, with a blank
      "0::/a\"b\n",                  // a quote ends the restore argument
      "0::/a\\b\n",                  // an escape
      "0::/a\tb\n",                  // a control byte
      "0::/a/../b\n",                // a walk upwards
      "0::/a//b\n",                  // an empty component
      "0::/a/\n",                    // a trailing slash
      "0::relative\n",               // not absolute
      "0::\n",                       // empty
      "0::/a'b\n",                   // a single quote
      "0::/a#b\n",                   // a comment in restore input
      "0::/" + std::string(2000, 'a') + "\n",  // longer than any rule carries
      "0::/caf\xc3\xa9\n",           // bytes outside ASCII
  };
  for (const auto& content : hostile) {
    EXPECT_FALSE(parseCgroupV2Path(content).has_value()) << content;
  }
}

// The last path component must be the id itself or the systemd form "docker-<id>.scope". A child
// group or a name that merely ends in the id does not count.
TEST(IsContainerGroup, OnlyTheContainersOwnGroup) {
  EXPECT_TRUE(isContainerGroup("/docker/" + kId, kId));
  EXPECT_TRUE(isContainerGroup("/system.slice/docker-" + kId + ".scope", kId));
  EXPECT_FALSE(isContainerGroup("/", kId));
  EXPECT_FALSE(isContainerGroup("/system.slice/docker.service", kId));
  EXPECT_FALSE(isContainerGroup("/docker/" + kId + "/child", kId));
  EXPECT_FALSE(isContainerGroup("/docker/x" + kId, kId));
  // With an empty id, "/docker/" would otherwise compare equal to the prefix plus the id.
  EXPECT_FALSE(isContainerGroup("/docker/", ""));
}

TEST(ParseMountInfo, TellsTheWorld) {
  const std::string hybrid =
      "25 30 0:22 / /sys/fs/cgroup ro,nosuid - tmpfs tmpfs ro,mode=755\n"
      "26 25 0:23 / /sys/fs/cgroup/unified rw,nosuid shared:5 - cgroup2 cgroup2 rw,nsdelegate\n"
      "27 25 0:24 / /sys/fs/cgroup/systemd rw shared:6 - cgroup cgroup rw,xattr,name=systemd\n"
      "31 25 0:28 / /sys/fs/cgroup/net_cls,net_prio rw shared:11 - cgroup cgroup rw,net_cls,net_prio\n";
  // V1 and V2 can both be true. NetCls is found although the controller shares its mount with
  // net_prio.
  CgroupWorld h = parseMountInfo(hybrid);
  EXPECT_TRUE(h.V1);
  EXPECT_TRUE(h.V2);
  EXPECT_TRUE(h.NetCls);
  EXPECT_EQ(h.V2Root, "/sys/fs/cgroup/unified");

  CgroupWorld v2 = parseMountInfo("30 23 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw\n");
  EXPECT_FALSE(v2.V1);
  EXPECT_TRUE(v2.V2);
  EXPECT_FALSE(v2.NetCls);
  EXPECT_EQ(v2.V2Root, "/sys/fs/cgroup");

  // The malformed second line is skipped and does not undo what the first one gave.
  CgroupWorld v1 = parseMountInfo("27 25 0:24 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\nbroken line\n");
  EXPECT_TRUE(v1.V1);
  EXPECT_FALSE(v1.V2);
  EXPECT_FALSE(v1.NetCls);
}

}  // namespace
}  // namespace task::detail
