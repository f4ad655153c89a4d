/*
 * Checks how a decoded request becomes the final QoS config: limits given in millions of bits per
 * second turn into bytes per second, line entries into network lines, and application lists into
 * numbered rate slots. The direct tests hand getRequestConfig a Request, a raw text and a callback
 * that supplies the WAN lines, then compare the result and the log, because a default or a skipped
 * line is reported there. The PublicEntry tests put a request file on disk and call
 * GetRequestConfig, so reading, decryption, decoding and normalising run in sequence; the request
 * path must be set before that call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/fileconfig/detail.h"
#include "config/fileconfig/fileconfig.h"
#include "fixtures.h"
#include "logger/detail.h"
#include "logger/logger.h"
#include "support/support.h"

namespace config::fileconfig::detail {
namespace {

using WanList = std::vector<util::LineInfo>;

// WAN lines as discovery reports them: name, id and network namespace inode. A request can pick
// one by id, so "2" resolves to eth1 with inode 4026532002. The order here is also the order of
// the output when a limit names no lines.
const WanList kTwoWans = {{"eth0", 1, 4026532001}, {"eth1", 2, 4026532002}};

// Result and log of one call. The error placed in cfg is overwritten by normalise, so an Outcome
// that was not filled reads as a failure and not as an empty config.
struct Outcome {
  errors::Result<config::QosConfig> cfg = errors::New("not run");
  std::string log;
};

// Runs getRequestConfig once with wans as the answer of discovery, which may itself be an error.
// The capture exists before the call and is taken right after it, so log belongs to this run. The
// argument that marks a request as encrypted is left out here; the debug level test further down
// passes it.
Outcome normalise(const Request& req, const errors::Result<WanList>& wans, std::string raw = "raw") {
  fixtures::LogCapture log;
  Outcome o;
  o.cfg = getRequestConfig(req, std::move(raw), [&] { return wans; });
  o.log = log.Take();
  return o;
}

// Builds a limit in request units: ceil and rate count millions of bits per second, and 0 means
// not set. Both at 0 is a request to clear the whole config.
Limit limit(std::vector<std::string> lines, uint64_t ceil, uint64_t rate) {
  Limit l;
  l.Lines = std::move(lines);
  l.Ceil = ceil;
  l.Rate = rate;
  return l;
}

// Builds an expected line in output units, bytes per second, so a limit of 100 is matched by 100 *
// 1000000 / 8 = 12500000. ceilZero and rateZero record that the request left the value at 0 and
// that the number beside it was filled in. In these tests a line given by name carries id -1 and
// inode 0.
config::LineInfo line(std::string name, int64_t id, int64_t inode, uint64_t ceil, uint64_t rate,
                      bool ceilZero = false, bool rateZero = false) {
  config::LineInfo l;
  l.Line = std::move(name);
  l.LineId = id;
  l.NetNSInode = inode;
  l.Ceil = ceil;
  l.Rate = rate;
  l.CeilZero = ceilZero;
  l.RateZero = rateZero;
  return l;
}

bool logged(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

// The first entry decides how the list is read. After an id, names are passed over; after a name,
// an id makes the whole list invalid, because the two orders are not treated alike.
TEST(ParseLines, IdsNamesAndMixes) {
  struct Case {
    std::vector<std::string> names;
    std::vector<int64_t> ids;
    bool ok;
  };
  // An id is an entry that parses completely as a signed 64-bit number, with one optional sign and
  // leading zeros: "007" gives 7 and "+3" gives 3. A space, a letter, a lone sign or a 0x prefix
  // makes it a name. 9223372036854775807 is still an id, while the row of nines does not fit and
  // counts as a name, so overflow is no error here.
  const std::vector<Case> cases = {
      {{}, {}, true},
      {{"1", "2"}, {1, 2}, true},
      {{"007", "+3", "-1"}, {7, 3, -1}, true},
      {{"1", "eth0", "2"}, {1, 2}, true},  // names after an id are ignored
      {{"eth0", "eth1"}, {}, true},
      {{"eth0", "1"}, {}, false},
      {{" 1", "1 ", "1a", "", "+", "-", "++1", "0x1"}, {}, true},  // all names
      {{"99999999999999999999"}, {}, true},                        // out of range: a name
      {{"9223372036854775807"}, {INT64_MAX}, true},
  };
  // Both fields are compared because an empty ids list is ambiguous: it comes from an empty input,
  // from names alone and from a refused mix, and only ok tells the last one apart.
  for (const auto& c : cases) {
    ParsedLines p = parseLines(c.names);
    EXPECT_EQ(p.ok, c.ok) << fmt::format("{}", fmt::join(c.names, ","));
    EXPECT_EQ(p.ids, c.ids) << fmt::format("{}", fmt::join(c.names, ","));
  }
}

TEST(GetRequestConfig, LimitWithoutLinesUsesEveryWanLine) {
  // A limit without lines yields one output line per WAN, in discovery order. Each gets the full
  // 100 and 50, not a share of them, hence 12500000 and 6250000 on both.
  Outcome o = normalise({{limit({}, 100, 50)}, {}}, kTwoWans);
  ASSERT_TRUE(o.cfg) << o.cfg.error().Message();
  EXPECT_EQ(o.cfg->Lines, (std::vector<config::LineInfo>{line("eth0", 1, 4026532001, 12500000, 6250000),
                                                         line("eth1", 2, 4026532002, 12500000, 6250000)}));
  EXPECT_EQ(o.cfg->Raw, "raw");
  EXPECT_TRUE(logged(o.log, "line[0]=line:eth0,id:1,inode:4026532001")) << o.log;
  EXPECT_TRUE(logged(o.log, "line[1]=line:eth1,id:2,inode:4026532002")) << o.log;
  EXPECT_TRUE(logged(o.log, "empty lines, use default line")) << o.log;
}

TEST(GetRequestConfig, LinesByIdAndByName) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<config::LineInfo> want;
    std::string log;
  };
  // Output follows the request's order, so "2", "1" yields eth1 before eth0. An id with no WAN
  // behind it is logged and dropped without failing the request: "3", "1" keeps just eth0.
  // Repeated names are not merged, so naming wan0 twice gives two equal lines.
  const std::vector<Case> cases = {
      {"ids",
       {"2", "1"},
       {line("eth1", 2, 4026532002, 12500000, 6250000), line("eth0", 1, 4026532001, 12500000, 6250000)},
       ""},
      {"id then name", {"1", "eth0"}, {line("eth0", 1, 4026532001, 12500000, 6250000)}, ""},
      {"unknown id skipped",
       {"3", "1"},
       {line("eth0", 1, 4026532001, 12500000, 6250000)},
       "can not get line from wans by id:3"},
      {"names",
       {"wan0", "wan0"},
       {line("wan0", -1, 0, 12500000, 6250000), line("wan0", -1, 0, 12500000, 6250000)},
       ""},
  };
  for (const auto& c : cases) {
    Outcome o = normalise({{limit(c.lines, 100, 50)}, {}}, kTwoWans);
    ASSERT_TRUE(o.cfg) << c.name << ": " << o.cfg.error().Message();
    EXPECT_EQ(o.cfg->Lines, c.want) << c.name;
    if (!c.log.empty()) {
      EXPECT_TRUE(logged(o.log, c.log)) << c.name << ": " << o.log;
    }
    // A name that follows an id is dropped without the mix message; that message belongs to the
    // opposite order, which RefusedRequests covers.
    EXPECT_FALSE(logged(o.log, "mix")) << c.name << ": " << o.log;
  }
}

TEST(GetRequestConfig, DefaultsAndUnits) {
  struct Case {
    const char* name;
    Limit limit;
    config::LineInfo want;
    std::string log;
  };
  // Missing values are filled in while still in bits. Ceil 100 alone gives half of it as rate:
  // 100000000 / 2 = 50000000 bits, or 6250000 bytes. Rate alone gets the default ceil of
  // 10000000000 bits, or 1250000000 bytes. Rate 20000 is accepted although its 2500000000 bytes
  // exceed that default, so the rule that ceil must be above rate is not applied to a defaulted
  // ceil. Ceil 1 becomes 1000000 / 2 / 8 = 62500.
  const std::vector<Case> cases = {
      {"ceil only", limit({"wan0"}, 100, 0), line("wan0", -1, 0, 12500000, 6250000, false, true),
       "not set rate, use calced value 50000000"},
      {"rate only", limit({"wan0"}, 0, 60), line("wan0", -1, 0, 1250000000, 7500000, true, false),
       "not set ceil, use default value 10000000000"},
      {"rate above the default ceil", limit({"wan0"}, 0, 20000),
       line("wan0", -1, 0, 1250000000, 2500000000, true, false),
       "not set ceil, use default value 10000000000"},
      {"odd ceil halves in bits", limit({"wan0"}, 1, 0), line("wan0", -1, 0, 125000, 62500, false, true),
       "not set rate, use calced value 500000"},
  };
  for (const auto& c : cases) {
    Outcome o = normalise({{c.limit}, {}}, kTwoWans);
    ASSERT_TRUE(o.cfg) << c.name << ": " << o.cfg.error().Message();
    ASSERT_EQ(o.cfg->Lines.size(), 1u) << c.name;
    EXPECT_EQ(o.cfg->Lines[0], c.want) << c.name;
    EXPECT_TRUE(logged(o.log, c.log)) << c.name << ": " << o.log;
  }
}

// Each refusal is pinned by its kind and its log text. ErrQosConfigInvalid means the request
// cannot be applied, ErrQosConfigEmpty that it asks to clear everything, so mixing them up would
// turn a faulty request into a clean-up.
TEST(GetRequestConfig, RefusedRequests) {
  struct Case {
    const char* name;
    std::vector<Limit> limits;
    errors::Result<WanList> wans;
    const errors::Error* want;
    std::string log;
  };
  // A limit with ceil and rate both 0 takes precedence over other faults: beside a good limit it
  // gives the empty error although it has no lines, and ahead of a name and id mix it hides the
  // mix. Ceil must be strictly above rate, so 60 and 60 is refused. The range check guards the
  // multiplication: 18446744073710 * 1000000 is above 18446744073709551615 and would wrap. A
  // failed discovery is treated like an empty WAN list.
  const std::vector<Case> cases = {
      {"no wan for a limit without lines",
       {limit({}, 100, 50)},
       WanList{},
       &errors::ErrQosConfigInvalid,
       "empty lines in config, but not found any wan"},
      {"wan discovery failed",
       {limit({}, 100, 50)},
       errors::New("no status"),
       &errors::ErrQosConfigInvalid,
       "empty lines in config, but not found any wan"},
      {"rate equals ceil",
       {limit({"wan0"}, 60, 60)},
       kTwoWans,
       &errors::ErrQosConfigInvalid,
       "the ceil must greater then rate, ceil:60000000, rate:60000000"},
      {"rate above ceil",
       {limit({"wan0"}, 10, 11)},
       kTwoWans,
       &errors::ErrQosConfigInvalid,
       "the ceil must greater then rate, ceil:10000000, rate:11000000"},
      {"name then id",
       {limit({"eth0", "1"}, 100, 50)},
       kTwoWans,
       &errors::ErrQosConfigInvalid,
       "qos config line mix name and id is not allowd, lines:[eth0 1]"},
      {"several limits, one without lines",
       {limit({"1"}, 100, 50), limit({}, 100, 50)},
       kTwoWans,
       &errors::ErrQosConfigInvalid,
       "multi lines but contain empty line in config is not allowd!"},
      {"zero limit after a good one",
       {limit({"1"}, 100, 50), limit({}, 0, 0)},
       kTwoWans,
       &errors::ErrQosConfigEmpty,
       "the ceil and ceil both zero, than means clean all qos config"},
      {"zero limit before a bad one",
       {limit({}, 0, 0), limit({"eth0", "1"}, 1, 2)},
       kTwoWans,
       &errors::ErrQosConfigEmpty,
       "the ceil and ceil both zero, than means clean all qos config"},
      {"ceil beyond 64 bits of bits",
       {limit({"wan0"}, 18446744073710, 0)},
       kTwoWans,
       &errors::ErrQosConfigInvalid,
       "the ceil or rate is out of range, ceil:18446744073710, rate:0"},
      // "a0\0zz" would reach the kernel as "a0": another interface
      {"name with a NUL byte",
       {limit({std::string("a0\0zz", 5)}, 300, 10)},
       kTwoWans,
       &errors::ErrQosConfigInvalid,
       "the line name in qos config is invalid, err:interface \"a0\\x00zz\": invalid interface name"},
      {"name too long for the kernel",
       {limit({"eth0", "averyveryverylongname"}, 300, 10)},
       kTwoWans,
       &errors::ErrQosConfigInvalid,
       "interface \"averyveryverylongname\": invalid interface name"},
      {"name with a slash",
       {limit({"a/b"}, 300, 10)},
       kTwoWans,
       &errors::ErrQosConfigInvalid,
       "invalid interface name"},
      {"empty name",
       {limit({""}, 300, 10)},
       kTwoWans,
       &errors::ErrQosConfigInvalid,
       "invalid interface name"},
      {"rate beyond 64 bits of bits",
       {limit({"wan0"}, 0, UINT64_MAX)},
       kTwoWans,
       &errors::ErrQosConfigInvalid,
       "the ceil or rate is out of range"},
  };
  for (const auto& c : cases) {
    Outcome o = normalise({c.limits, {}}, c.wans);
    ASSERT_FALSE(o.cfg) << c.name;
    EXPECT_TRUE(errors::Is(o.cfg.error(), *c.want)) << c.name << ": " << o.cfg.error().Message();
    // The text is searched for verbatim, so rewording a message in the program breaks these cases
    // even when the kind of error stays the same.
    EXPECT_TRUE(logged(o.log, c.log)) << c.name << ": " << o.log;
  }
}

TEST(GetRequestConfig, MissingWansAreWarnedAndNamedLinesStillWork) {
  // The two inputs that refuse a limit without lines, an empty WAN list and a failed discovery,
  // lead to no more than a log message here, because a named line needs neither id nor inode from
  // discovery.
  for (const errors::Result<WanList>& wans :
       {errors::Result<WanList>(WanList{}), errors::Result<WanList>(errors::New("no status"))}) {
    Outcome o = normalise({{limit({"wan0"}, 100, 50)}, {}}, wans);
    ASSERT_TRUE(o.cfg) << o.cfg.error().Message();
    EXPECT_EQ(o.cfg->Lines, (std::vector<config::LineInfo>{line("wan0", -1, 0, 12500000, 6250000)}));
    EXPECT_TRUE(logged(o.log, "no line in qos config, and get wan in system failed")) << o.log;
  }
}

TEST(GetRequestConfig, EmptyLimitArrayGivesConfigWithoutLines) {
  // No limits at all is a valid config without lines, unlike a limit whose ceil and rate are both
  // 0, which is an error. Application "a" has no rate, so it takes no slot and its Index is just
  // the class number, 1 for High.
  Request req;
  req.AppIds.High = {"a"};
  Outcome o = normalise(req, kTwoWans);
  ASSERT_TRUE(o.cfg) << o.cfg.error().Message();
  EXPECT_TRUE(o.cfg->Lines.empty());
  EXPECT_EQ(o.cfg->AppIds.High, (std::vector<config::Spec>{{"a", 0, 1}}));
}

TEST(GetRequestConfig, SlotsAcrossClassesInRequestOrder) {
  // Index packs the slot into the upper four bits and the class into the lower four, with High 1,
  // Mid 2 and Low 3. Slots start at 1 and are handed out in list order, High, then Mid, then Low,
  // so m1 comes third and gets 3 * 16 + 2 = 0x32. "plain" has no entry in Spec and stays at slot
  // 0.
  Request req{{limit({"wan0"}, 100, 50)}, {}};
  req.AppIds.High = {"h1", "plain", "h2"};
  req.AppIds.Mid = {"m1"};
  req.AppIds.Low = {"l1", "l2"};
  // A later entry for the same id wins; ids in no list are ignored.
  req.AppIds.Spec = {{"h1", 1}, {"h2", 2}, {"m1", 3}, {"l1", 0}, {"l2", 5}, {"h1", 10}, {"ghost", 9}};
  Outcome o = normalise(req, kTwoWans);
  ASSERT_TRUE(o.cfg) << o.cfg.error().Message();
  const config::AppId& a = o.cfg->AppIds;
  EXPECT_EQ(a.High,
            (std::vector<config::Spec>{{"h1", 1250000, 0x11}, {"plain", 0, 0x01}, {"h2", 250000, 0x21}}));
  EXPECT_EQ(a.Mid, (std::vector<config::Spec>{{"m1", 375000, 0x32}}));
  // A rate of 0 still takes a slot.
  EXPECT_EQ(a.Low, (std::vector<config::Spec>{{"l1", 0, 0x43}, {"l2", 625000, 0x53}}));
  // Slot n has its rate at position n - 1. l1 holds slot 4 and keeps its 0 at position 3; leaving
  // zero rates out would shift l2 away from its slot 5.
  EXPECT_EQ(a.AppRate, (std::vector<uint64_t>{1250000, 250000, 375000, 0, 625000}));
}

TEST(GetRequestConfig, SixRateLimitedAppsButNotSeven) {
  Request req{{limit({"wan0"}, 100, 50)}, {}};
  // Odd apps go to High and even ones to Low, so slots do not follow the order of creation: app1,
  // app3 and app5 take 1 to 3, then app2, app4 and app6 take 4 to 6.
  for (int i = 1; i <= 6; ++i) {
    std::string id = fmt::format("app{}", i);
    (i % 2 ? req.AppIds.High : req.AppIds.Low).push_back(id);
    req.AppIds.Spec.push_back({id, static_cast<uint64_t>(i)});
  }
  Outcome six = normalise(req, kTwoWans);
  ASSERT_TRUE(six.cfg) << six.cfg.error().Message();
  EXPECT_EQ(six.cfg->AppIds.AppRate.size(), 6u);
  std::vector<int> slots;
  for (const auto* list : {&six.cfg->AppIds.High, &six.cfg->AppIds.Low}) {
    // Shifting out the four class bits leaves the slot, so 0x63 counts as 6.
    for (const config::Spec& s : *list) slots.push_back(s.Index >> 4);
  }
  EXPECT_EQ(slots, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(six.cfg->AppIds.High[0].Index, 0x11);
  EXPECT_EQ(six.cfg->AppIds.Low[2].Index, 0x63);

  // The same id listed twice takes two slots.
  req.AppIds.Mid = {"app1"};
  // High, Mid and Low now need 3 + 1 + 3 = 7 slots. The whole request is refused; the seventh
  // entry is not quietly left without its rate.
  Outcome seven = normalise(req, kTwoWans);
  ASSERT_FALSE(seven.cfg);
  EXPECT_TRUE(errors::Is(seven.cfg.error(), errors::ErrQosConfigInvalid)) << seven.cfg.error().Message();
  EXPECT_TRUE(logged(seven.log, "too many app in config")) << seven.log;
}

TEST(GetRequestConfig, ConflictingClassesAreWarnedAndKept) {
  Request req{{limit({"wan0"}, 100, 50)}, {}};
  // An id in several classes is no error: it stays in each list, and the log names the class that
  // counts, Low before Mid before High. "all" is in three lists and is reported once per pair,
  // while "both" is not in Mid and so must not show up in a Mid and Low message.
  req.AppIds.High = {"both", "all"};
  req.AppIds.Mid = {"all", "hm"};
  req.AppIds.Low = {"both", "all"};
  req.AppIds.High.push_back("hm");
  Outcome o = normalise(req, kTwoWans);
  ASSERT_TRUE(o.cfg) << o.cfg.error().Message();
  EXPECT_EQ(o.cfg->AppIds.High.size(), 3u);
  EXPECT_EQ(o.cfg->AppIds.Low.size(), 2u);
  for (const char* text : {"the appId in High and Low priority list, use low, appId:both",
                           "the appId in High and Mid priority list, usr mid, appId:all",
                           "the appId in High and Low priority list, use low, appId:all",
                           "the appId in Mid and Low priority list, use low, appId:all",
                           "the appId in High and Mid priority list, usr mid, appId:hm"}) {
    EXPECT_TRUE(logged(o.log, text)) << text << "\n" << o.log;
  }
  EXPECT_FALSE(logged(o.log, "Mid and Low priority list, use low, appId:both")) << o.log;
}

// The key protects what an encrypted request names: the warnings quoting
// its application ids and lines go to the log, which every local user may
// read, only at debug level. A plain request's are warnings as ever.
TEST(GetRequestConfig, AnEncryptedRequestsNamesAreLoggedAtDebugLevelOnly) {
  fixtures::TempDir dir;
  // One request for each message: an id in two classes, an invalid line name, and a name followed
  // by an id. All the names contain "secret", so a single search can show that none of them
  // reached the log.
  Request conflict{{limit({"wan0"}, 100, 50)}, {}};
  conflict.AppIds.High = {"secretapp"};
  conflict.AppIds.Low = {"secretapp"};
  Request badName{{limit({"secret line"}, 100, 50)}, {}};
  Request mixed{{limit({"secretwan", "1"}, 100, 50)}, {}};
  struct Case {
    bool secret;
    const char* level;
    const char* want;  // the level the three messages are written at; "" none
  } cases[] = {
      {true, "info", ""}, {true, "debug", "debug"}, {false, "info", "warn"}, {false, "warn", "warn"}};
  // Each case writes to a file of its own, so a message from one level cannot be found in the
  // next. Logger and level are process-wide: the logger is uninstalled on both sides of the calls
  // and the level put back to info, else the last case would leave later tests at warn.
  for (const auto& c : cases) {
    logger::detail::UninstallForTest();
    std::string path = dir.File(fmt::format("qos-{}-{}.log", c.secret, c.level));
    logger::LogInit(false, c.level, path);
    (void)getRequestConfig(conflict, "raw", [] { return kTwoWans; }, c.secret);
    (void)getRequestConfig(badName, "raw", [] { return kTwoWans; }, c.secret);
    (void)getRequestConfig(mixed, "raw", [] { return kTwoWans; }, c.secret);
    logger::detail::UninstallForTest();
    logger::logLevel.store(logger::kInfo);
    std::string text = fixtures::ReadFile(path);
    std::string want = c.want;
    for (const char* msg : {"the appId in High and Low priority list, use low, appId:secretapp",
                            "the line name in qos config is invalid, err:", "lines:[secretwan 1]"}) {
      auto at = text.find(msg);
      if (want.empty()) {
        EXPECT_EQ(at, std::string::npos) << msg << "\n" << text;
        continue;
      }
      ASSERT_NE(at, std::string::npos) << msg << "\n" << text;
      // Cuts out the part of the log line in front of the message. On the first line rfind finds
      // no newline and returns npos; npos + 1 wraps to 0, so the whole prefix is kept.
      std::string lineStart = text.substr(0, at);
      lineStart = lineStart.substr(lineStart.rfind('\n') + 1);
      // For a plain request the name and id mix is logged as an error and the other two messages
      // as warnings. For an encrypted one all three drop to debug.
      std::string level = std::string(msg).rfind("lines:", 0) == 0 && !c.secret ? "error" : want;
      EXPECT_NE(lineStart.find("\t" + level + "\t"), std::string::npos) << lineStart << msg;
    }
    // At info level an encrypted request must leave none of its names in the file, whatever
    // message might carry them, not just the three searched for above.
    if (want.empty()) {
      EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    }
  }
}

TEST(GetRequestConfig, LinesFromTheDiallersStatusFile) {
  fixtures::TempDir dir;
  std::string status = dir.File("multidialstatus.json");
  fixtures::WriteFile(status, R"j({"runmode":"container","rootnetns":"NS(x:1)","multidial":[)j"
                              R"j({"practicnic":"wan1","lineid":1,"netns":"NS(net:4026532101)"},)j"
                              R"j({"practicnic":"wan2","lineid":2,"netns":"NS(net:4026532102)"}]})j");
  std::string sn = "SN0001";
  // Discovery here is the reader of the status file, so the expected inodes come out of the netns
  // text: "NS(net:4026532101)" gives 4026532101.
  auto discover = [&] {
    return util::detail::getWanLines(
        sn, [] { return std::string("SN0001"); }, status);
  };

  fixtures::LogCapture log;
  auto all = getRequestConfig({{limit({}, 100, 0)}, {}}, "raw", discover);
  // Picks by the lineid in the file, so just wan2 remains, with 300 and 100 becoming 37500000 and
  // 12500000 bytes per second.
  auto second = getRequestConfig({{limit({"2"}, 300, 100)}, {}}, "raw", discover);
  std::string out = log.Take();
  ASSERT_TRUE(all) << all.error().Message();
  EXPECT_EQ(all->Lines,
            (std::vector<config::LineInfo>{line("wan1", 1, 4026532101, 12500000, 6250000, false, true),
                                           line("wan2", 2, 4026532102, 12500000, 6250000, false, true)}));
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_EQ(second->Lines, (std::vector<config::LineInfo>{line("wan2", 2, 4026532102, 37500000, 12500000)}));
  EXPECT_TRUE(logged(out, "line[1]=line:wan2,id:2,inode:4026532102")) << out;
}

// ---- through the public entry, with the request file on disk

class PublicEntry : public testing::Test {
 protected:
  // The request path is held outside the fixture and outlives it, so TearDown replaces it;
  // otherwise a later test would go on with this test's directory. The key is looked for beside
  // the request, which is why both files go into dir_.
  void SetUp() override { setRequestPath(dir_.File(kRequestFileName)); }
  void TearDown() override { setRequestPath(""); }
  fixtures::TempDir dir_;
};

TEST_F(PublicEntry, OpensslEncryptedRequestRoundTrips) {
  const std::string pass = "qos-test-key1";
  // The newline is not part of the passphrase: openssl gets the passphrase from a file without
  // one, so decryption works only if the reader strips it from the key file.
  fixtures::WriteFile(dir_.File(kKeyFileName), pass + "\n", 0600);
  fixtures::WriteFile(dir_.File("writer-pass"), pass, 0600);
  // GetRequestConfig runs its own WAN discovery. A line given by name needs no WAN, whereas an id
  // would make the result depend on the machine.
  const std::string plain = fixtures::RequestDocument(
      R"([{"lines":["wan7"],"ceil":100,"rate":50}])",
      R"({"high":["appA","appC"],"low":["appB"],"spec":[{"app":"appA","rate":10},{"app":"appB","rate":5}]})");
  auto enc = support::Run({"openssl", "enc", "-aes-128-cbc", "-md", "md5", "-salt", "-base64", "-pass",
                           "file:" + dir_.File("writer-pass")},
                          plain);
  ASSERT_EQ(enc.status, 0) << enc.err;
  fixtures::WriteFile(dir_.File(kRequestFileName), enc.out);

  auto cfg = GetRequestConfig();
  ASSERT_TRUE(cfg) << cfg.error().Message();
  EXPECT_EQ(cfg->Raw, enc.out);
  EXPECT_TRUE(cfg->Encrypted);
  EXPECT_EQ(cfg->Lines, (std::vector<config::LineInfo>{line("wan7", -1, 0, 12500000, 6250000)}));
  EXPECT_EQ(cfg->AppIds.High, (std::vector<config::Spec>{{"appA", 1250000, 0x11}, {"appC", 0, 0x01}}));
  // appC has no rate and takes no slot, so appB gets slot 2 and 2 * 16 + 3 = 0x23.
  EXPECT_EQ(cfg->AppIds.Low, (std::vector<config::Spec>{{"appB", 625000, 0x23}}));
  EXPECT_EQ(cfg->AppIds.AppRate, (std::vector<uint64_t>{1250000, 625000}));
}

TEST_F(PublicEntry, EmptyAndMissingRequests) {
  auto missing = GetRequestConfig();
  EXPECT_TRUE(errors::IsNotExist(missing.error())) << missing.error().Message();

  // An empty file and a well-formed document with an empty limits text count as the same outcome,
  // ErrQosConfigEmpty. That differs from the missing file above, which is reported as not
  // existing.
  for (const std::string& content : {std::string(), fixtures::RequestDocument("", "")}) {
    fixtures::WriteFile(dir_.File(kRequestFileName), content);
    fixtures::LogCapture log;
    auto empty = GetRequestConfig();
    std::string out = log.Take();
    EXPECT_TRUE(errors::Is(empty.error(), errors::ErrQosConfigEmpty)) << empty.error().Message();
    EXPECT_TRUE(logged(out, "empty raw config")) << out;
  }
}

}  // namespace
}  // namespace config::fileconfig::detail
