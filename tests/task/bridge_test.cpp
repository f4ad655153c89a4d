// Bridged containers: what the Engine's inspections say about their
// networks, and the bridges and source addresses the agent makes of it.

#include <gtest/gtest.h>

#include "task/container.h"
#include "task/docker_client.h"

namespace task::detail {
namespace {

// The id has 64 digits; a user-defined network without a bridge option gets its bridge name from
// the first twelve, 3f9a0c2b1d4e.
const std::string kNetId = "3f9a0c2b1d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8";

TEST(DockerDecode, InspectNetworks) {
  auto info = decodeContainerInfo(R"({"Id":"a","Name":"/x","Path":"p","State":{"Pid":1},
      "NetworkSettings":{"Bridge":"","IPAddress":"10.9.9.9","Networks":{
        "bridge":{"NetworkID":"n1","IPAddress":"172.17.0.2","IPPrefixLen":16,"GlobalIPv6Address":"",
                  "Links":null,"Aliases":["x"]},
        "web":{"NetworkID":"n2","IPAddress":"172.18.0.3","GlobalIPv6Address":"fd00:1::3"},
        "gone":null}}})");
  ASSERT_TRUE(info.has_value()) << info.error().Message();
  // Three keys give two entries, because a network whose value is null is skipped without failing
  // the decode. The assertion also guards the indexing below.
  ASSERT_EQ(info->Networks.size(), 2u);
  EXPECT_EQ(info->Networks[0].Network, "bridge");
  EXPECT_EQ(info->Networks[0].NetworkID, "n1");
  EXPECT_EQ(info->Networks[0].IPAddress, "172.17.0.2");
  EXPECT_EQ(info->Networks[0].GlobalIPv6Address, "");
  EXPECT_EQ(info->Networks[1].Network, "web");
  EXPECT_EQ(info->Networks[1].GlobalIPv6Address, "fd00:1::3");

  // A value of the wrong JSON type fails the whole inspection instead of being dropped: a number
  // as address, an array as network, an array as the network map, a string as the settings.
  for (const char* bad : {
           R"({"Id":"a","Name":"/x","Path":"p","NetworkSettings":{"Networks":{"b":{"IPAddress":7}}}})",
           R"({"Id":"a","Name":"/x","Path":"p","NetworkSettings":{"Networks":{"b":[1]}}})",
           R"({"Id":"a","Name":"/x","Path":"p","NetworkSettings":{"Networks":[]}})",
           R"({"Id":"a","Name":"/x","Path":"p","NetworkSettings":"x"})",
       }) {
    EXPECT_FALSE(decodeContainerInfo(bad).has_value()) << bad;
  }
  // Null is not a wrong type here: it decodes as a container without networks.
  auto none = decodeContainerInfo(R"({"Id":"a","Name":"/x","Path":"p","NetworkSettings":{"Networks":null}})");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->Networks.empty());
}

// The bridge name is taken from one driver option. The nested container entry has a "Name" key of
// its own, which must not replace the network's name.
TEST(DockerDecode, NetworkInspect) {
  auto n = decodeNetworkInfo(R"({"Name":"bridge","Id":")" + kNetId + R"(","Driver":"bridge","IPAM":{},
      "Options":{"com.docker.network.bridge.default_bridge":"true","com.docker.network.bridge.name":"docker0"},
      "Containers":{"x":{"Name":"Id"}}})");
  ASSERT_TRUE(n.has_value()) << n.error().Message();
  EXPECT_EQ(n->Name, "bridge");
  EXPECT_EQ(n->ID, kNetId);
  EXPECT_EQ(n->Driver, "bridge");
  EXPECT_EQ(n->BridgeName, "docker0");
  auto plain = decodeNetworkInfo(R"({"Name":"web","Id":"x","Driver":"bridge","Options":{}})");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->BridgeName, "");
  // The driver is required, since bridgeOfNetwork decides by it; the missing options alone would
  // be accepted.
  EXPECT_FALSE(decodeNetworkInfo(R"({"Name":"web","Id":"x"})").has_value());
  EXPECT_FALSE(decodeNetworkInfo(R"({"Name":"web","Id":"x","Driver":"bridge","Options":{"com.docker.network.bridge.name":1}})")
                   .has_value());
}

TEST(BridgeOfNetwork, NamesTheLinuxBridge) {
  struct Case {
    const char* name;
    NetworkInfo net;
    std::optional<std::string> want;
  };
  // The network fields are id, name, driver and bridge option, in that order. A valid option wins
  // over the derived name, and an invalid one gives no bridge at all, with no fallback to "br-"
  // plus the id. The overlong option has 16 characters, while a Linux interface name holds at most
  // 15.
  const Case cases[] = {
      {"default network", {kNetId, "bridge", "bridge", ""}, "docker0"},
      {"default network, option", {kNetId, "bridge", "bridge", "docker0"}, "docker0"},
      {"user-defined", {kNetId, "web", "bridge", ""}, "br-3f9a0c2b1d4e"},
      {"user-defined, named bridge", {kNetId, "web", "bridge", "br-web"}, "br-web"},
      {"macvlan", {kNetId, "mv", "macvlan", ""}, std::nullopt},
      {"ipvlan", {kNetId, "iv", "ipvlan", ""}, std::nullopt},
      {"overlay", {kNetId, "ov", "overlay", ""}, std::nullopt},
      {"host", {kNetId, "host", "host", ""}, std::nullopt},
      {"short id", {"abc", "web", "bridge", ""}, std::nullopt},
      // The name becomes an iptables argument.
      {"option with a blank", {kNetId, "web", "bridge", "br x"}, std::nullopt},
      {"option like an option", {kNetId, "web", "bridge", "-j"}, std::nullopt},
      {"option negated", {kNetId, "web", "bridge", "!x"}, std::nullopt},
      {"option with a quote", {kNetId, "web", "bridge", "br\"x"}, std::nullopt},
      {"option too long", {kNetId, "web", "bridge", "abcdefghijklmnop"}, std::nullopt},
      {"option wildcard", {kNetId, "web", "bridge", "br+"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(bridgeOfNetwork(c.net), c.want) << c.name;
}

// The flag names the wanted family, and an address of the other family gives nothing. The IPv6
// case goes in as FD00:0:0::02 and comes out lowercase and compressed, so that one address has one
// spelling.
TEST(HostSubnet, CanonicalFormOfTheFamily) {
  EXPECT_EQ(hostSubnet("172.17.0.2", false), "172.17.0.2/32");
  EXPECT_EQ(hostSubnet("FD00:0:0::02", true), "fd00::2/128");
  EXPECT_EQ(hostSubnet("172.17.0.2", true), std::nullopt);
  EXPECT_EQ(hostSubnet("fd00::2", false), std::nullopt);
  // The input must be a bare address: an existing prefix length is refused, not replaced by /32.
  EXPECT_EQ(hostSubnet("172.17.0.2/16", false), std::nullopt);
  EXPECT_EQ(hostSubnet("172.17.0.2 -j ACCEPT", false), std::nullopt);
  EXPECT_EQ(hostSubnet("", false), std::nullopt);
}

}  // namespace
}  // namespace task::detail
