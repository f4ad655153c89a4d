/*
 * Exercises the task::detail functions that turn Docker settings and Engine answers into values,
 * using literal inputs, so no Engine has to run. The cases follow the order of a conversation:
 * connection settings, API version, container list and inspect answers, then the id and output of
 * an exec. Results carry either a value or an error, and the tests pin down which inputs belong on
 * which side. The container list is the exception: it can return usable entries and an error
 * together.
 */
#include "task/docker_client.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace task::detail;

// Each row gives the four settings and then the expected result. A tcp host without a port gets
// 2375 in plain text and 2376 with TLS, while a given port is kept. Either a certificate folder or
// a non-empty verify setting turns TLS on, as rows five and six show separately.
TEST(DockerConfig, FromEnvironmentValues) {
  struct Case {
    const char* host;
    const char* version;
    const char* certPath;
    const char* tlsVerify;
    const char* socket;
    const char* base;
    bool tls;
    const char* ca;
  };
  const Case cases[] = {
      {"", "", "", "", "/var/run/docker.sock", "http://localhost", false, ""},
      {"unix:///run/other.sock", "", "", "", "/run/other.sock", "http://localhost", false, ""},
      {"tcp://10.1.2.3:2375", "", "", "", "", "http://10.1.2.3:2375", false, ""},
      {"tcp://engine", "", "", "", "", "http://engine:2375", false, ""},
      {"tcp://engine", "", "/certs", "", "", "https://engine:2376", true, "/certs/ca.pem"},
      {"tcp://engine:9000", "", "", "1", "", "https://engine:9000", true, "/home/u/.docker/ca.pem"},
      {"tcp://[::1]:2376/base/", "1.41", "/c", "1", "", "https://[::1]:2376/base", true, "/c/ca.pem"},
  };
  for (const auto& c : cases) {
    auto cfg = parseDockerConfig(c.host, c.version, c.certPath, c.tlsVerify, "/home/u");
    // ASSERT leaves the whole test on a failure, because the lines below dereference cfg. Rows
    // after a failing one are therefore not run.
    ASSERT_TRUE(cfg.has_value()) << c.host << ": " << cfg.error().Message();
    EXPECT_EQ(cfg->SocketPath, c.socket) << c.host;
    // The base URL loses its trailing slash: "/base/" is expected as "/base", with the brackets
    // around the IPv6 address kept.
    EXPECT_EQ(cfg->BaseUrl, c.base) << c.host;
    EXPECT_EQ(cfg->Tls, c.tls) << c.host;
    EXPECT_EQ(cfg->CaFile, c.ca) << c.host;
    EXPECT_EQ(cfg->Version, c.version) << c.host;
  }
}

TEST(DockerConfig, RejectsWhatCannotBeUsed) {
  const char* hosts[] = {
      "ssh://user@engine", "npipe:////./pipe/docker", "unix://",      "unix://relative.sock", "tcp://",
      "tcp://a b",         "tcp://engine/x?y",        "http://engine"};
  // The other settings are empty here, so the host alone must cause the refusal: a scheme that is
  // not supported, a missing or relative socket path, an empty host name, a space, or a query.
  for (const char* h : hosts) EXPECT_FALSE(parseDockerConfig(h, "", "", "", "/root").has_value()) << h;
  // The version goes into every request path.
  for (const char* v : {"1", "v1.41", "1.41/../x", "1.4a", ".41"})
    EXPECT_FALSE(parseDockerConfig("", v, "", "", "/root").has_value()) << v;
}

// An Engine older than the client's maximum keeps its own version, and a newer one is capped at
// kMaxApiVersion. An empty or unreadable version falls back to 1.24.
TEST(DockerVersion, NegotiationTakesTheLowerVersion) {
  EXPECT_EQ(negotiatedVersion("1.41"), "1.41");
  EXPECT_EQ(negotiatedVersion("1.9"), "1.9");
  EXPECT_EQ(negotiatedVersion("1.50"), std::string(kMaxApiVersion));
  EXPECT_EQ(negotiatedVersion("2.0"), std::string(kMaxApiVersion));
  EXPECT_EQ(negotiatedVersion(""), "1.24");
  EXPECT_EQ(negotiatedVersion("garbage"), "1.24");
  // Parts compare as numbers: 9 is below 10, although as text "1.9" would sort after "1.10".
  EXPECT_LT(compareApiVersions("1.9", "1.10"), 0);
  EXPECT_EQ(compareApiVersions("1.41", "1.41"), 0);
}

// One bad entry must not hide the others. Of the entries numbered 0 to 6, 0, 1 and 5 are kept;
// null or empty Names are accepted, but a single non-string name drops its entry.
TEST(DockerDecode, ContainerListKeepsWellFormedEntries) {
  const char* body = R"([
    {"Id":"aaa","Names":["/one","/alias"],"HostConfig":{"NetworkMode":"host"},"Extra":{"x":1}},
    {"Id":"bbb","Names":null,"HostConfig":{"NetworkMode":"default"}},
    {"Id":42,"Names":["/bad-id"],"HostConfig":{"NetworkMode":"default"}},
    {"Id":"ccc","Names":["/no-hostconfig"]},
    {"Id":"ddd","Names":["/x", 7],"HostConfig":{"NetworkMode":"default"}},
    {"Id":"eee","Names":[],"HostConfig":{"NetworkMode":"container:aaa"}},
    "not an object"
  ])";
  ContainerList l = decodeContainerList(body);
  // The indexing below would run past the end if fewer entries came back, hence ASSERT.
  ASSERT_EQ(l.Containers.size(), 3u);
  EXPECT_EQ(l.Containers[0].ID, "aaa");
  EXPECT_EQ(l.Containers[0].Names, (std::vector<std::string>{"/one", "/alias"}));
  EXPECT_EQ(l.Containers[0].NetworkMode, "host");
  EXPECT_TRUE(l.Containers[1].Names.empty());
  // Dropped entries leave no gap, so input entry 5 is now at index 2.
  EXPECT_EQ(l.Containers[2].NetworkMode, "container:aaa");
  ASSERT_TRUE(l.Err);
  std::string msg = l.Err.Message();
  // The message counts positions in the input from zero, not positions in the kept list.
  EXPECT_NE(msg.find("entry 2"), std::string::npos) << msg;
  EXPECT_NE(msg.find("entry 3"), std::string::npos) << msg;
  EXPECT_NE(msg.find("entry 4"), std::string::npos) << msg;
  EXPECT_NE(msg.find("entry 6"), std::string::npos) << msg;
}

TEST(DockerDecode, ContainerListThatIsNotAList) {
  for (const char* body : {"", "{}", "[", "null", "{\"message\":\"x\"}"}) {
    ContainerList l = decodeContainerList(body);
    EXPECT_TRUE(l.Containers.empty()) << body;
    EXPECT_TRUE(l.Err) << body;
  }
  // An empty list is a valid answer with no error, which lets a caller tell "no containers" from
  // "could not read the list".
  ContainerList empty = decodeContainerList("[]");
  EXPECT_TRUE(empty.Containers.empty());
  EXPECT_FALSE(empty.Err);
}

TEST(DockerDecode, InspectFields) {
  auto info = decodeContainerInfo(R"({"Id":"abc","Name":"/wanlinker1","Path":"/usr/bin/vmm",
      "State":{"Pid":1234,"Running":true},"Config":{"Env":["A=1","KV_DID_MODE=3"],"Entrypoint":null}})");
  ASSERT_TRUE(info.has_value()) << info.error().Message();
  EXPECT_EQ(info->Name, "/wanlinker1");
  EXPECT_EQ(info->Path, "/usr/bin/vmm");
  // State and Config are optional, so each is checked before it is dereferenced.
  ASSERT_TRUE(info->State);
  EXPECT_EQ(info->State->Pid, 1234);
  ASSERT_TRUE(info->Config);
  EXPECT_EQ(info->Config->Env, (std::vector<std::string>{"A=1", "KV_DID_MODE=3"}));

  // No state and no configuration are answers, not errors.
  auto bare = decodeContainerInfo(R"({"Id":"abc","Name":"/x","Path":"sleep","State":null})");
  ASSERT_TRUE(bare.has_value()) << bare.error().Message();
  EXPECT_FALSE(bare->State);
  EXPECT_FALSE(bare->Config);
  auto nullEnv =
      decodeContainerInfo(R"({"Id":"a","Name":"/x","Path":"p","State":{"Pid":1},"Config":{"Env":null}})");
  ASSERT_TRUE(nullEnv.has_value());
  ASSERT_TRUE(nullEnv->Config);
  // A null Env still yields a Config, just with no variables, unlike a missing Config above.
  EXPECT_TRUE(nullEnv->Config->Env.empty());
}

// The members the agent does not read are skipped, however they look: the
// same names deeper down do not stand in for the real ones, and a broken
// member still makes the answer unreadable.
TEST(DockerDecode, InspectSkipsWhatTheAgentDoesNotRead) {
  // The decoys carry values of their own, so a wrong match shows in the result. Pid 99 comes
  // before the real State and Pid 7 after it, so taking the first or the last Pid at any depth
  // would fail.
  auto info = decodeContainerInfo(R"({"Id":"abc","Created":"2026-01-01",
      "NetworkSettings":{"Networks":{"bridge":{"IPAddress":"172.17.0.2"}},"Pid":99,"Env":["N=1"],
                         "State":{"Pid":98}},
      "HostConfig":{"Config":{"Env":["H=1"]},"Binds":[],"Memory":0},
      "State":{"Status":"running","Pid":1234,"Health":{"Pid":5,"Log":[{"Output":"x"}]}},
      "Mounts":[{"Name":"Id"},{"Path":"/"}],
      "Name":"/c1","Path":"/bin/sh",
      "Config":{"Hostname":"h","Env":["A=1"],"Labels":{"Env":"not this"},"State":{"Pid":7}},
      "GraphDriver":{"Data":{"Id":"nope"}}})");
  ASSERT_TRUE(info.has_value()) << info.error().Message();
  EXPECT_EQ(info->ID, "abc");
  EXPECT_EQ(info->Name, "/c1");
  EXPECT_EQ(info->Path, "/bin/sh");
  ASSERT_TRUE(info->State);
  EXPECT_EQ(info->State->Pid, 1234);
  ASSERT_TRUE(info->Config);
  EXPECT_EQ(info->Config->Env, (std::vector<std::string>{"A=1"}));

  EXPECT_FALSE(decodeContainerInfo(R"({"Id":"a","Name":"/x","Path":"p","Mounts":[1,}],"State":{"Pid":1}})")
                   .has_value());
}

// A hostile Engine nests an answer without end: the parse stops where no
// answer the agent reads goes, before it costs memory. Members the agent
// does not read may be large, and cost nothing but the reading.
TEST(DockerDecode, AnswersNestedWithoutEndAreRefusedBeforeTheyCostMemory) {
  const size_t depth = 200000;
  // The brackets balance, so this is well-formed JSON and depth is the one reason to refuse it.
  std::string nested = std::string(depth, '[') + std::string(depth, ']');
  ContainerList l = decodeContainerList(nested);
  EXPECT_TRUE(l.Containers.empty());
  ASSERT_TRUE(l.Err);
  EXPECT_NE(l.Err.Message().find("nests deeper than 32 levels"), std::string::npos) << l.Err.Message();

  // The deep value sits in Labels, which is not read, to show that the limit also holds inside
  // skipped members.
  const std::string entry =
      R"({"Id":"a1","Names":["/n"],"Labels":)" + nested + R"(,"HostConfig":{"NetworkMode":"host"}})";
  l = decodeContainerList("[" + entry + "]");
  ASSERT_TRUE(l.Err);
  EXPECT_NE(l.Err.Message().find("nests deeper than 32 levels"), std::string::npos) << l.Err.Message();

  auto info = decodeContainerInfo(R"({"Id":"a","Name":"/n","Path":"p","Mounts":)" + nested + "}");
  ASSERT_FALSE(info.has_value());
  EXPECT_NE(info.error().Message().find("nests deeper than 32 levels"), std::string::npos)
      << info.error().Message();

  // what the agent reads, beside members it skips, nested a few levels
  l = decodeContainerList(
      R"([{"Id":"a1","Names":["/n"],"Labels":{"x":[[{"y":1}]]},"Mounts":[{"Source":"/s"}],)"
      R"("HostConfig":{"NetworkMode":"host","Binds":["/a:/b"]},"NetworkSettings":{"Networks":{"b":{}}}}])");
  // The deepest value here is six levels down, inside Labels, well under the limit of 32.
  EXPECT_FALSE(l.Err) << l.Err.Message();
  ASSERT_EQ(l.Containers.size(), 1u);
  EXPECT_EQ(l.Containers[0].ID, "a1");
  EXPECT_EQ(l.Containers[0].Names, std::vector<std::string>{"/n"});
  EXPECT_EQ(l.Containers[0].NetworkMode, "host");
}

// Pid must be an integer that fits: "12", 1.5 and 18446744073709551615, which is 2^64-1 and beyond
// a signed 64-bit integer, are refused. A null State is accepted elsewhere, but an empty State
// object is an error because its Pid is missing.
TEST(DockerDecode, InspectMissingOrMistypedFieldsAreErrors) {
  const char* bodies[] = {
      R"({"Id":"a","Name":"/x","Path":"p","State":{"Pid":"12"}})",
      R"({"Id":"a","Name":"/x","Path":"p","State":{"Pid":1.5}})",
      R"({"Id":"a","Name":"/x","Path":"p","State":{}})",
      R"({"Id":"a","Name":"/x","Path":"p","State":[1]})",
      R"({"Id":"a","Name":"/x","Path":"p","State":{"Pid":18446744073709551615}})",
      R"({"Id":"a","Name":7,"Path":"p","State":{"Pid":1}})",
      R"({"Id":"a","Name":"/x","State":{"Pid":1}})",
      R"({"Id":"a","Name":"/x","Path":"p","State":{"Pid":1},"Config":{"Env":"A=1"}})",
      R"({"Id":"a","Name":"/x","Path":"p","State":{"Pid":1},"Config":{"Env":[1]}})",
      R"({"Id":"a","Name":"/x","Path":"p","State":{"Pid":1},"Config":"x"})",
      R"([])",
      R"(not json)",
  };
  for (const char* b : bodies) EXPECT_FALSE(decodeContainerInfo(b).has_value()) << b;
}

TEST(DockerDecode, ExecId) {
  auto id = decodeExecId(R"({"Id":"e1"})");
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(*id, "e1");
  // An empty id is refused like a missing or mistyped one.
  for (const char* b : {R"({"Id":""})", R"({"Id":3})", "{}", "x"})
    EXPECT_FALSE(decodeExecId(b).has_value()) << b;
}

// Builds one block of the multiplexed format: the stream number, three zero bytes, the payload
// length in four bytes with the highest first, then the payload. A length of 300 becomes 0, 0, 1,
// 44, each cast keeping the low eight bits.
std::string frame(unsigned char stream, const std::string& payload) {
  std::string h(8, '\0');
  h[0] = static_cast<char>(stream);
  uint32_t n = static_cast<uint32_t>(payload.size());
  h[4] = static_cast<char>(n >> 24);
  h[5] = static_cast<char>(n >> 16);
  h[6] = static_cast<char>(n >> 8);
  h[7] = static_cast<char>(n);
  return h + payload;
}

TEST(DockerStream, DemultiplexesFrames) {
  // Blocks of one stream may split a line; the streams interleave.
  std::string raw = frame(2, "err one\n") + frame(1, "abc") + frame(1, "def\nsecond\n") +
                    frame(2, "err two\n") + frame(1, "") + frame(1, std::string(300, 'x'));
  auto out = demuxStream(raw);
  ASSERT_TRUE(out.has_value()) << out.error().Message();
  // "abc" and "def" join without a separator, and the empty block adds nothing. The 300-byte
  // payload needs two length bytes, so a reader using just the last one would take 44 bytes.
  EXPECT_EQ(out->Stdout, "abcdef\nsecond\n" + std::string(300, 'x'));
  EXPECT_EQ(out->Stderr, "err one\nerr two\n");
  // Empty output is a success, not a cut-off stream.
  EXPECT_TRUE(demuxStream("").has_value());
}

TEST(DockerStream, RejectsBrokenStreams) {
  // This is 18 bytes, 8 of header and 10 of payload, so cutting at 5 ends inside the header and
  // cutting at 12 leaves 4 payload bytes.
  std::string good = frame(1, "0123456789");
  std::string badPad = good;
  badPad[2] = 1;
  std::string badStream = frame(9, "x");
  const std::string cases[] = {
      good.substr(0, 5),        // inside a header
      good.substr(0, 12),       // inside a payload
      badPad,                   // reserved bytes set
      badStream,                // no such stream
      frame(3, "exec failed"),  // the Engine's own error
      "plain text output\n",    // not multiplexed at all
  };
  for (const auto& c : cases) EXPECT_FALSE(demuxStream(c).has_value()) << c;
  auto sys = demuxStream(frame(3, "exec failed\n"));
  // The payload of stream 3 becomes the error text, behind a prefix and without its final newline.
  EXPECT_EQ(sys.error().Message(), "exec output: exec failed");
}

}  // namespace
