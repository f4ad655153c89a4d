/*
 * Checks the way from the executable's path to a decoded request: where the request and its key
 * are looked for, how strictly the JSON is read, and how plain and encrypted files are told apart.
 * A request is a JSON object whose limits and appids members are strings that hold JSON
 * themselves, so decoding has two layers. readRawRequestConfig tries base64 and decryption first
 * and falls back to plain JSON, which is why an unusable key ends in a JSON error. The file tests
 * pass the path as an argument and capture the log, where the reason for a fallback or failure is
 * found.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "config/fileconfig/detail.h"
#include "config/fileconfig/fileconfig.h"
#include "fixtures.h"
#include "support/support.h"

namespace config::fileconfig::detail {
namespace {

// Used to encrypt and as the content of the key file, and also searched for in the log, where it
// must not appear.
constexpr const char* kPassphrase = "qos-test-key1";

// ---- paths

TEST(RequestPath, BesideTheExecutablesDirectory) {
  // The file name is dropped, the path goes up one directory, and conf is appended. A bare "qos"
  // lies in ".", whose parent is "..", which gives ../conf. "/qos" lies in the root, which is its
  // own parent, so the result is /conf. Dots and double slashes are resolved first, so bin/../sbin
  // counts as one directory.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/opt/qos/bin/qos", "/opt/qos/conf/qos-config-raw.json"},
      {"/opt/qos/bin/../sbin/qos", "/opt/qos/conf/qos-config-raw.json"},
      {"/a//b/./bin/qos", "/a/b/conf/qos-config-raw.json"},
      {"/qos", "/conf/qos-config-raw.json"},
      {"/bin/qos", "/conf/qos-config-raw.json"},
      {"qos", "../conf/qos-config-raw.json"},
      {"bin/qos", "conf/qos-config-raw.json"},
  };
  for (const auto& [exe, want] : cases) EXPECT_EQ(requestPathFor(exe), want) << exe;
  // The key sits beside the request, so whoever sets the request path also decides which key is
  // read.
  EXPECT_EQ(keyPathFor("/opt/qos/conf/qos-config-raw.json"), "/opt/qos/conf/qos-config.key");
}

TEST(RequestPath, CleanPath) {
  // The results follow from the text; the paths need not exist. In "a/../../b" the first ".."
  // cancels a, and the second has nothing left to cancel and stays, giving "../b". On an absolute
  // path such a surplus ".." is dropped, so the result does not climb above "/". A path that
  // cancels out completely becomes ".".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "."},
      {"/", "/"},
      {"/..", "/"},
      {"a/..", "."},
      {"../../a", "../../a"},
      {"a/../../b", "../b"},
      {"/a/b/../../..", "/"},
      {"a//b/./c/", "a/b/c"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(cleanPath(in), want) << in;
}

TEST(RequestPath, InitUsesTheRunningExecutable) {
  // Init yields a value that tests true on failure, so ASSERT_FALSE asks for success. It has to
  // run first, as it stores the path that RequestPath() returns below.
  ASSERT_FALSE(Init());
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  ASSERT_GT(n, 0);
  // readlink does not end the text with a NUL byte, so the string is built from the returned
  // length; taking buf as a C string would read on into unset bytes.
  EXPECT_EQ(RequestPath(), requestPathFor(std::string(buf, static_cast<size_t>(n))));
  EXPECT_TRUE(RequestPath().ends_with("/conf/qos-config-raw.json")) << RequestPath();
}

// ---- the JSON reader

TEST(DecodeRawRequest, KeysTypesAndNulls) {
  struct Case {
    const char* name;
    std::string json;
    bool ok;
    RawRequest want;
  };
  // null is read as absent, for a member as for the whole document, and gives empty strings. Keys
  // match without regard to case, so "limits" and "Limits" are one member and the later one wins
  // with "b". Unknown keys are skipped, nested values included. Numbers, arrays, objects and
  // booleans are refused where text is expected, not converted, and a comment or text after the
  // document fails the parse.
  const std::vector<Case> cases = {
      {"all three", R"({"limits":"L","appids":"A","extra":"E"})", true, {"L", "A", "E"}},
      {"case of keys", R"({"LIMITS":"L","AppIds":"A","eXtRa":"E"})", true, {"L", "A", "E"}},
      {"unknown keys", R"({"limits":"L","other":{"x":[1,2]},"n":5})", true, {"L", "", ""}},
      {"null members", R"({"limits":null,"appids":null})", true, {}},
      {"null document", "null", true, {}},
      {"empty object", "{}", true, {}},
      {"last duplicate wins", R"({"limits":"a","Limits":"b"})", true, {"b", "", ""}},
      {"number for text", R"({"limits":5})", false, {}},
      {"array for text", R"({"limits":[]})", false, {}},
      {"object for text", R"({"appids":{}})", false, {}},
      {"boolean for text", R"({"extra":true})", false, {}},
      {"array document", "[]", false, {}},
      {"string document", R"("x")", false, {}},
      {"empty input", "", false, {}},
      {"truncated", R"({"limits":"L")", false, {}},
      {"trailing data", R"({"limits":"L"} x)", false, {}},
      {"comment", R"({/* c */"limits":"L"})", false, {}},
  };
  for (const auto& c : cases) {
    auto r = decodeRawRequest(c.json);
    ASSERT_EQ(r.has_value(), c.ok) << c.name << ": " << r.error().Message();
    if (!r) continue;
    EXPECT_EQ(r->Limits, c.want.Limits) << c.name;
    EXPECT_EQ(r->AppIds, c.want.AppIds) << c.name;
    EXPECT_EQ(r->Extra, c.want.Extra) << c.name;
  }
}

TEST(DecodeLimits, KeysTypesAndNumbers) {
  struct Case {
    const char* name;
    std::string json;
    bool ok;
    std::vector<Limit> want;
  };
  // Numbers must be plain unsigned integers of up to 64 bits: 18446744073709551615 is the largest
  // accepted, one more is refused, and so are 100.0 and 1e2 although both are whole. -0 is refused
  // for its sign. A null element becomes a limit with nothing set. A null line becomes "", which
  // getRequestConfig later refuses as an interface name. The false between ceil and rate fills a
  // Limit member that these texts leave unset.
  const std::vector<Case> cases = {
      {"one limit",
       R"([{"lines":["1","eth0"],"ceil":100,"rate":50}])",
       true,
       {{{"1", "eth0"}, 100, false, 50}}},
      {"case and unknown keys",
       R"([{"LINES":["a"],"Ceil":3,"RATE":1,"pri":7,"x":null}])",
       true,
       {{{"a"}, 3, false, 1}}},
      {"lines absent", R"([{"ceil":100}])", true, {{{}, 100}}},
      {"null fields", R"([{"lines":null,"ceil":null,"rate":null}])", true, {{}}},
      {"null element", R"([null,{"rate":1}])", true, {{}, {{}, 0, false, 1}}},
      {"null line", R"([{"lines":[null,"x"]}])", true, {{{"", "x"}}}},
      {"empty array", "[]", true, {}},
      {"null", "null", true, {}},
      {"largest ceil", R"([{"ceil":18446744073709551615}])", true, {{{}, UINT64_MAX}}},
      {"line id as number", R"([{"lines":[1],"ceil":100}])", false, {}},
      {"lines as text", R"([{"lines":"eth0"}])", false, {}},
      {"negative", R"([{"ceil":-1}])", false, {}},
      {"negative zero", R"([{"ceil":-0}])", false, {}},
      {"fraction", R"([{"ceil":1.5}])", false, {}},
      {"whole fraction", R"([{"ceil":100.0}])", false, {}},
      {"exponent", R"([{"ceil":1e2}])", false, {}},
      {"beyond 64 bits", R"([{"ceil":18446744073709551616}])", false, {}},
      {"number as text", R"([{"ceil":"100"}])", false, {}},
      {"boolean", R"([{"rate":true}])", false, {}},
      {"object", R"({"lines":["1"]})", false, {}},
      {"element not object", R"([1])", false, {}},
  };
  for (const auto& c : cases) {
    auto r = decodeLimits(c.json);
    ASSERT_EQ(r.has_value(), c.ok) << c.name << ": " << r.error().Message();
    if (r) {
      EXPECT_EQ(*r, c.want) << c.name;
    }
  }
}

TEST(DecodeLimits, ErrorsNameTheFieldNotTheContent) {
  // Indexes count from 0: the 7 is the second line of the second limit, hence limits[1].lines[1].
  // The message gives the place and the types but not the value.
  auto typed = decodeLimits(R"([{"ceil":1},{"lines":["ok",7]}])");
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error().Message(), "json: cannot decode number into limits[1].lines[1] of type string");
  // A syntax error gives the position alone. Error messages end up in the log, so one that quoted
  // the text around the fault would write request content there, even for a request that came
  // encrypted.
  auto syntax = decodeLimits(R"([{"lines":["secret-line"], xyz-secret}])");
  ASSERT_FALSE(syntax);
  EXPECT_EQ(syntax.error().Message().find("secret"), std::string::npos) << syntax.error().Message();
  EXPECT_TRUE(syntax.error().Message().starts_with("json: parse error at line 1"))
      << syntax.error().Message();
}

TEST(DecodeAppId, KeysTypesAndNulls) {
  struct Case {
    const char* name;
    std::string json;
    bool ok;
    AppId want;
  };
  // Each list may be absent or null and is then empty. A spec entry without a rate is kept with
  // rate 0, as "d" shows. "pri" is skipped like any unknown key, so its 3 does not turn up in the
  // result. Ids must be text, and a negative rate is refused just like a negative ceil.
  const std::vector<Case> cases = {
      {"all lists",
       R"({"high":["a","b"],"mid":["c"],"low":["d"],"spec":[{"app":"a","rate":10,"pri":3},{"app":"d"}]})",
       true,
       {{"a", "b"}, {"c"}, {"d"}, {{"a", 10, 0}, {"d", 0, 0}}}},
      {"case of keys",
       R"({"HIGH":["a"],"Spec":[{"APP":"a","Rate":1}]})",
       true,
       {{"a"}, {}, {}, {{"a", 1, 0}}}},
      {"absent lists", R"({"low":["x"]})", true, {{}, {}, {"x"}, {}}},
      {"null lists", R"({"high":null,"spec":null})", true, {}},
      {"empty object", "{}", true, {}},
      {"null", "null", true, {}},
      {"id as number", R"({"high":[1]})", false, {}},
      {"list as text", R"({"high":"a"})", false, {}},
      {"rate list as object", R"({"spec":{"app":"a"}})", false, {}},
      {"rate app as number", R"({"spec":[{"app":1}]})", false, {}},
      {"rate negative", R"({"spec":[{"app":"a","rate":-10}]})", false, {}},
      {"array", "[]", false, {}},
  };
  for (const auto& c : cases) {
    auto r = decodeAppId(c.json);
    ASSERT_EQ(r.has_value(), c.ok) << c.name << ": " << r.error().Message();
    if (r) {
      EXPECT_EQ(*r, c.want) << c.name;
    }
  }
}

// ---- the layered decoding with its logs

TEST(DecodeRequest, Outcomes) {
  struct Case {
    const char* name;
    std::string doc;
    std::string err;  // "" success, "empty" the sentinel, else a log line to find
    size_t limits = 0;
    size_t high = 0;
  };
  // Empty limits text and an empty limits array are different things: "" or an absent member gives
  // ErrQosConfigEmpty, while "[]" decodes to a request with no limits. appids may be empty or
  // absent without harm. extra is not parsed, so broken JSON in it passes. A fault in an inner
  // text is logged with the member's name and the text itself, as long as the second argument of
  // decodeRequest is false.
  const std::vector<Case> cases = {
      {"example",
       R"({"limits":"[{\"lines\":[\"1\"],\"ceil\":100,\"rate\":50}]","appids":"{\"high\":[\"appA\"],\"low\":[\"appB\"],\"spec\":[{\"app\":\"appA\",\"rate\":10}]}","extra":""})",
       "", 1, 1},
      {"limits empty", fixtures::RequestDocument("", "{\"high\":[\"a\"]}"), "empty"},
      {"limits absent", R"({"appids":"{}"})", "empty"},
      {"limits empty array", fixtures::RequestDocument("[]", ""), "", 0, 0},
      {"appids empty", fixtures::RequestDocument("[{\"ceil\":1}]", ""), "", 1, 0},
      {"appids absent", R"({"limits":"[{\"ceil\":1}]"})", "", 1, 0},
      {"extra not looked at", R"({"limits":"[]","extra":"{not json"})", "", 0, 0},
      {"outer not json", "{limits}", "unmarshal qos raw config failed, err:json: parse error"},
      {"line id as number", fixtures::RequestDocument("[{\"lines\":[1]}]", ""),
       "unmarshal qos raw config's limits failed, data:[{\"lines\":[1]}], err:json: cannot decode number"},
      {"appids not json", fixtures::RequestDocument("[]", "{high"),
       "unmarshal qos raw config's appids failed, data:{high, err:json: parse error"},
  };
  for (const auto& c : cases) {
    fixtures::LogCapture log;
    auto r = decodeRequest(c.doc, false);
    std::string out = log.Take();
    if (c.err.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().Message();
      EXPECT_EQ(r->Limits.size(), c.limits) << c.name;
      EXPECT_EQ(r->AppIds.High.size(), c.high) << c.name;
      // A request that decodes must leave no log line, even when extra holds broken text.
      EXPECT_EQ(out, "") << c.name;
    } else if (c.err == "empty") {
      EXPECT_TRUE(errors::Is(r.error(), errors::ErrQosConfigEmpty)) << c.name << ": " << r.error().Message();
    } else {
      EXPECT_FALSE(r) << c.name;
      EXPECT_NE(out.find(c.err), std::string::npos) << c.name << ": " << out;
    }
  }
}

TEST(DecodeRequest, DecryptedTextIsLoggedByLengthOnly) {
  fixtures::LogCapture log;
  // With true the text counts as decrypted, and the log gives its length in place of its content:
  // the limits text here is 24 bytes. The number 5 among the lines makes decoding fail, without
  // which there would be no message to check.
  auto r = decodeRequest(fixtures::RequestDocument("[{\"lines\":[\"secret\",5]}]", ""), true);
  std::string out = log.Take();
  EXPECT_FALSE(r);
  EXPECT_NE(out.find("unmarshal qos raw config's limits failed, data:<24 bytes>, err:"), std::string::npos)
      << out;
  EXPECT_EQ(out.find("secret"), std::string::npos) << out;
}

// ---- the request file

class RequestFile : public testing::Test {
 protected:
  // Hides the namespace's RequestPath(): inside these tests the name means the file in dir_, not
  // the path stored by Init. It is handed to readRawRequestConfig as an argument, so no
  // process-wide path has to be set or restored.
  std::string RequestPath() const { return dir_.File(kRequestFileName); }
  std::string KeyPath() const { return dir_.File(kKeyFileName); }
  void WriteRequest(const std::string& content) { fixtures::WriteFile(RequestPath(), content); }
  // The default of 0600 matters: a key file that group or others may read or write is refused even
  // when it holds the right passphrase.
  void WriteKey(const std::string& content, mode_t mode = 0600) {
    fixtures::WriteFile(KeyPath(), content, mode);
  }

  // The request as the writer produces it with the openssl command line.
  std::string Encrypt(const std::string& plain, const std::string& pass, bool oneLine) {
    // openssl gets the passphrase from a file of its own, so a test can encrypt with one
    // passphrase and put another, or none at all, into the key file.
    std::string passFile = dir_.File("writer-pass");
    fixtures::WriteFile(passFile, pass, 0600);
    std::vector<std::string> argv = {"openssl", "enc",   "-aes-128-cbc",    "-md", "md5", "-salt",
                                     "-base64", "-pass", "file:" + passFile};
    // -A puts the base64 on one line. Without it openssl breaks the text every 64 characters, and
    // the reader has to accept those breaks.
    if (oneLine) argv.push_back("-A");
    auto r = support::Run(argv, plain);
    // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns a string. If openssl fails, the test is marked as failed and goes on
    // with whatever was printed.
    EXPECT_EQ(r.status, 0) << r.err;
    ::unlink(passFile.c_str());
    return r.out;
  }

  const std::string plain_ =
      fixtures::RequestDocument(R"([{"lines":["eth0","eth1"],"ceil":100,"rate":50}])",
                                R"({"high":["appA"],"spec":[{"app":"appA","rate":10}]})");

 private:
  fixtures::TempDir dir_;
};

TEST_F(RequestFile, MissingFileIsNotExistWithoutLog) {
  fixtures::LogCapture log;
  // Absence is reported through the error alone, which a caller can recognise with
  // errors::IsNotExist. The log is taken before the assertions so that they cannot add to it.
  auto r = readRawRequestConfig(RequestPath());
  EXPECT_EQ(log.Take(), "");
  ASSERT_FALSE(r);
  EXPECT_TRUE(errors::IsNotExist(r.error())) << r.error().Message();
}

TEST_F(RequestFile, EmptyFileIsEmptyConfig) {
  WriteRequest("");
  // A file of zero bytes is recognised before the JSON reader sees it; there, empty input would be
  // a parse error and not an empty config.
  auto r = readRawRequestConfig(RequestPath());
  EXPECT_TRUE(errors::Is(r.error(), errors::ErrQosConfigEmpty)) << r.error().Message();
}

TEST_F(RequestFile, UnreadableFileIsLogged) {
  // A directory in place of the file is refused for root too, whereas taking away read permission
  // would not stop a test that runs as root.
  ASSERT_EQ(::mkdir(RequestPath().c_str(), 0755), 0);
  fixtures::LogCapture log;
  auto r = readRawRequestConfig(RequestPath());
  std::string out = log.Take();
  EXPECT_FALSE(r);
  EXPECT_NE(out.find("read qos raw config file failed, err:open " + RequestPath() + ": not a regular file"),
            std::string::npos)
      << out;
}

TEST_F(RequestFile, FifoIsRefusedWithoutWaitingForAWriter) {
  ASSERT_EQ(::mkfifo(RequestPath().c_str(), 0644), 0);
  fixtures::LogCapture log;
  // Opening a FIFO for reading normally waits until a writer appears, so an ordinary open would
  // hang this test. ErrQosConfigEmpty is ruled out as well: a read that does not wait returns 0
  // bytes when there is no writer, which could pass for an empty file.
  auto r = readRawRequestConfig(RequestPath());
  ASSERT_FALSE(r);
  EXPECT_FALSE(errors::Is(r.error(), errors::ErrQosConfigEmpty)) << r.error().Message();
  EXPECT_NE(log.Take().find("not a regular file"), std::string::npos);
}

// A request is a few KiB: a file over 1 MiB is refused as invalid before it
// is read, so a huge file costs neither memory nor a huge log line.
TEST_F(RequestFile, OversizedFileIsInvalidAndNotRead) {
  // truncate does not create files, so an empty one is written first. It is then extended to 1 <<
  // 30 = 1073741824 bytes without any data being written. off_t{1} makes the shift happen in the
  // width of off_t.
  WriteRequest("");
  ASSERT_EQ(::truncate(RequestPath().c_str(), off_t{1} << 30), 0);
  fixtures::LogCapture log;
  auto r = readRawRequestConfig(RequestPath());
  std::string out = log.Take();
  ASSERT_FALSE(r);
  EXPECT_TRUE(errors::Is(r.error(), errors::ErrQosConfigInvalid)) << r.error().Message();
  EXPECT_NE(out.find("read qos raw config file failed, err:read " + RequestPath() +
                     " (1073741824 bytes): file too "
                     "large: qos config is invalid"),
            std::string::npos)
      << out;
  // The bound itself is still allowed: a file of exactly kMaxRequestFile bytes is not refused for
  // its size. As it holds nothing but spaces, the call may fail for another reason, so only the
  // invalid kind is ruled out.
  WriteRequest(std::string(kMaxRequestFile, ' '));
  r = readRawRequestConfig(RequestPath());
  EXPECT_FALSE(errors::Is(r.error(), errors::ErrQosConfigInvalid)) << r.error().Message();
}

TEST_F(RequestFile, BadLimitsAreLoggedAsABoundedEscapedPrefixWithTheirLength) {
  // The text has 14 + 1 + 3 + 512000 + 2 = 512020 bytes, and the log must state that length. The
  // NUL is appended as a single char because a string literal converted to std::string would end
  // at it. The x near the end breaks the JSON far behind the part that is logged.
  std::string limits = std::string("[{\"lines\":[\"a0") + '\0' + "\"]," + std::string(500 * 1024, ' ') + "x]";
  WriteRequest(fixtures::RequestDocument(limits, ""));
  fixtures::LogCapture log;
  auto r = readRawRequestConfig(RequestPath());
  std::string out = log.Take();
  ASSERT_FALSE(r);
  EXPECT_NE(out.find("unmarshal qos raw config's limits failed, data:[{\"lines\":[\"a0\\x00\"],"),
            std::string::npos)
      << out.substr(0, 400);
  EXPECT_NE(out.find(fmt::format("...({} bytes), err:", limits.size())), std::string::npos)
      << out.substr(0, 400);
  // Bounds the whole output, fallback message included. Quoting the limits in full would take more
  // than 500 KiB.
  EXPECT_LT(out.size(), 4096u);
}

TEST_F(RequestFile, PlainRequestFallsBack) {
  WriteRequest(plain_);
  fixtures::LogCapture log;
  auto r = readRawRequestConfig(RequestPath());
  std::string out = log.Take();
  ASSERT_TRUE(r) << r.error().Message();
  // The base64 step stops at the very first byte, which cannot occur in base64, so the file is
  // taken as plain text. raw and encrypted must reflect that fallback.
  EXPECT_EQ(r->raw, plain_);
  EXPECT_FALSE(r->encrypted);
  EXPECT_EQ(r->request.Limits.size(), 1u);
  EXPECT_NE(out.find("fallback to raw config, err:illegal base64 data at input byte 0"), std::string::npos)
      << out;
}

TEST_F(RequestFile, EncryptedRequestWithAndWithoutLineBreaks) {
  WriteKey(std::string(kPassphrase) + "\n");
  for (bool oneLine : {true, false}) {
    // openssl picks a new salt on each run, so the two rounds differ in more than their line
    // breaks, and raw can be compared only with the enc of the same round.
    std::string enc = Encrypt(plain_, kPassphrase, oneLine);
    WriteRequest(enc);
    fixtures::LogCapture log;
    auto r = readRawRequestConfig(RequestPath());
    std::string out = log.Take();
    ASSERT_TRUE(r) << r.error().Message() << out;
    EXPECT_EQ(r->raw, enc);  // the file's bytes, not the plain text
    EXPECT_TRUE(r->encrypted);
    ASSERT_EQ(r->request.Limits.size(), 1u);
    EXPECT_EQ(r->request.Limits[0].Lines, (std::vector<std::string>{"eth0", "eth1"}));
    // The log may state how long the decrypted text is but not what it says; the search for appA
    // checks the second half of that rule.
    EXPECT_NE(out.find(fmt::format("decrypt text [<{} bytes>]", plain_.size())), std::string::npos) << out;
    EXPECT_EQ(out.find("appA"), std::string::npos) << out;
  }
}

TEST_F(RequestFile, EncryptedRequestWithoutUsableKeyFallsBackAndFails) {
  std::string enc = Encrypt(plain_, kPassphrase, false);
  WriteRequest(enc);
  struct Case {
    const char* name;
    std::string key;  // "" no key file
    mode_t mode;
    std::string log;
  };
  // Each case ends the same way: decryption gives up, the fallback reads the base64 text as JSON,
  // and that fails. The log must therefore show the reason, the fallback and the JSON failure. The
  // 0644 key holds the right passphrase, so its mode alone gets it refused. The mode of the last
  // case is not used, as no key file is written.
  const std::vector<Case> cases = {
      {"another passphrase", "not-the-pass!", 0600, "fallback to raw config, err:qos config is malformed"},
      {"key readable by others", kPassphrase, 0644,
       "refuse qos config key file, path:" + KeyPath() +
           ", err:mode 0644 lets group or others read or write it"},
      {"no key file", "", 0, "refuse qos config key file, path:" + KeyPath() + ", err:open: no such file"},
  };
  // The encrypted request stays in place for all rounds and just the key file changes. It is
  // removed each time, since the last case needs it to be absent.
  for (const auto& c : cases) {
    ::unlink(KeyPath().c_str());
    if (!c.key.empty()) WriteKey(c.key, c.mode);
    fixtures::LogCapture log;
    auto r = readRawRequestConfig(RequestPath());
    std::string out = log.Take();
    EXPECT_FALSE(r) << c.name;
    EXPECT_NE(out.find(c.log), std::string::npos) << c.name << ": " << out;
    EXPECT_NE(out.find("fallback to raw config, err:"), std::string::npos) << c.name << ": " << out;
    EXPECT_NE(out.find("unmarshal qos raw config failed, err:"), std::string::npos) << c.name << ": " << out;
    EXPECT_EQ(out.find(kPassphrase), std::string::npos) << c.name << ": " << out;
  }
}

TEST_F(RequestFile, SaltOnlyIsMalformedAndFallsBack) {
  WriteKey(kPassphrase);
  // This text passes the base64 step, so the logged reason is the malformed error and not the
  // illegal base64 one that a plain request gets. The fallback then reads it as JSON, which fails
  // too, and the call returns an error.
  WriteRequest("U2FsdGVkX18xMjM0NTY3OA==\n");
  fixtures::LogCapture log;
  auto r = readRawRequestConfig(RequestPath());
  std::string out = log.Take();
  EXPECT_FALSE(r);
  EXPECT_NE(out.find("fallback to raw config, err:qos config is malformed"), std::string::npos) << out;
  EXPECT_NE(out.find("unmarshal qos raw config failed"), std::string::npos) << out;
}

TEST_F(RequestFile, PlainRequestNeedsNoKeyFile) {
  WriteKey(kPassphrase, 0666);  // refused, but never asked for
  WriteRequest(plain_);
  fixtures::LogCapture log;
  auto r = readRawRequestConfig(RequestPath());
  std::string out = log.Take();
  EXPECT_TRUE(r) << r.error().Message();
  // Shows the order of the steps: the base64 check comes before the key is opened. Reading the key
  // first would log a refusal here, as the 0644 case above does.
  EXPECT_EQ(out.find("refuse"), std::string::npos) << out;
}

}  // namespace
}  // namespace config::fileconfig::detail
