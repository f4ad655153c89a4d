// The one-shot interface commands of the built executable on real veth lines
// in throwaway namespaces: compatible mode on the bare kernel, classful mode
// under the kernel stand-in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/standin.h"
#include "support/support.h"

namespace {

const std::string kBinary = QOS_BINARY;

const std::string kQdiscHeader =
    "        LINE         QDISC     HANDLE             BYTES     PACKETS       DROPS   OVERLIMIT  EXTRA\n"
    "------------  ------------  ---------  ----------------  ----------  ----------  ----------  "
    "-------------------------------------\n";
const std::string kClassHeader =
    "\n"
    "        LINE     CLASS     HANDEL  PARENT             BYTES     PACKETS       DROPS   OVERLIMIT     "
    "BACKLOG  "
    "EXTRA\n"
    "------------  --------  ---------  ------  ----------------  ----------  ----------  ----------  "
    "----------  "
    "--------------------\n";
const std::string kFilterHeader =
    "\n"
    "        LINE    FILTER  PARENT  PROTOCOL  PREF      HANDLE  EXTRA\n"
    "------------  --------  --------  ------  ----  ----------  ------------------\n";

// qos run inside runner (its own namespace is where the probe runs), with
// the given arguments; under the stand-in when kernel is given.
support::CommandResult qosIn(const support::TestNetns& runner, std::vector<std::string> args,
                             const standin::Kernel* kernel = nullptr) {
  std::vector<std::string> argv = {"ip", "netns", "exec", runner.Name(), kBinary};
  argv.insert(argv.end(), args.begin(), args.end());
  if (kernel != nullptr) return kernel->Run(argv);
  return support::Run(argv);
}

std::string root(const support::TestNetns& tn, const std::string& dev) {
  return tn.Exec({"tc", "qdisc", "show", "dev", dev, "root"}).out;
}

// Lines kept down so that no packet moves the counters.
void quietVeth(const support::TestNetns& tn, const std::string& a, const std::string& b) {
  ASSERT_EQ(tn.Exec({"ip", "link", "add", a, "type", "veth", "peer", "name", b}).status, 0);
}

TEST(OneShot, CompatibleModeSetListClear) {
  support::TestNetns lines, runner;
  quietVeth(lines, "wa", "pa");
  quietVeth(lines, "wb", "pb");
  std::string pid = std::to_string(lines.Pid());

  auto set = qosIn(runner, {"-set", "100,50", "-line", "wa,nope,wb", "-netns", pid});
  EXPECT_EQ(set.status, 0) << set.out << set.err;
  EXPECT_NE(set.out.find("set interface wa ptb qdisc, ceil:12500000, rate:6250000\n"), std::string::npos)
      << set.out;
  EXPECT_NE(set.out.find("set interface wb ptb qdisc, ceil:12500000, rate:6250000\n"), std::string::npos)
      << set.out;
  EXPECT_EQ(set.err, "set interface ptb qdisc failed, name:nope, err:interface index invalid\n");
  // why the probe fell back; no test classifier on a root without classes
  EXPECT_NE(set.out.find("probe failed, kind:ptb, step:replace root, err:netlink receive: Specified qdisc kind "
                         "is unknown"),
            std::string::npos)
      << set.out;
  EXPECT_EQ(set.out.find("fw filter"), std::string::npos) << set.out;
  EXPECT_NE(root(lines, "wa").find("qdisc tbf ffee: root"), std::string::npos) << root(lines, "wa");
  EXPECT_NE(root(lines, "wa").find("rate 100Mbit"), std::string::npos) << root(lines, "wa");
  EXPECT_NE(root(lines, "wb").find("qdisc tbf ffee: root"), std::string::npos) << root(lines, "wb");
  EXPECT_EQ(runner.Exec({"ip", "link", "show", "qostest0"}).status, 1) << "the probe left its link behind";

  // Where the kernel has fq_codel, the tbf root has its leaf.
  const bool fq = support::KernelHasQdisc("fq_codel");
  if (fq) {
    EXPECT_NE(lines.Exec({"tc", "qdisc", "show", "dev", "wa"}).out.find("qdisc fq_codel ffef: parent ffee:1 "),
              std::string::npos);
  }
  auto tbfRows = [&](const std::string& dev) {
    std::string rows = dev + "           tbf     ffee:0                 0           0           0           0  "
                             "rate:12.50MB/s\n";
    if (fq) {
      rows += dev + "      fq_codel     ffef:0                 0           0           0           0  "
                    "parent:ffee:1\n";
    }
    return rows;
  };
  const std::string classRow =
      "       tbf     ffee:1   ffee:                 0           0           0           0           0\n";
  auto named = qosIn(runner, {"-list", "-line", "wb,wa", "-netns", pid});
  EXPECT_EQ(named.status, 0);
  EXPECT_EQ(named.err, "");
  EXPECT_EQ(named.out, kQdiscHeader + tbfRows("          wa") + tbfRows("          wb") + kClassHeader +
                           "          wb" + classRow + kClassHeader + "          wa" + classRow);

  // Inside the namespace, without names: every interface.
  auto all = qosIn(lines, {"-list"});
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(
      all.out,
      kQdiscHeader +
          "          lo       noqueue        0:0                 0           0           0           0\n" +
          tbfRows("          wa") + tbfRows("          wb") + kClassHeader + "          wa" + classRow +
          kClassHeader + "          wb" + classRow);

  auto clear = qosIn(runner, {"-clear", "-line", "wa,nope,wb", "-netns", pid});
  EXPECT_EQ(clear.status, 0) << clear.err;
  EXPECT_EQ(root(lines, "wa").find("tbf"), std::string::npos) << root(lines, "wa");
  EXPECT_EQ(root(lines, "wb").find("tbf"), std::string::npos) << root(lines, "wb");
}

// A name the kernel could not hold is no interface: it is reported on its
// own and never reaches the kernel (where "wa:1" or an over-long name could
// name another interface).
TEST(OneShot, NamesNoInterfaceCanHaveAreReportedPerName) {
  support::TestNetns lines, runner;
  quietVeth(lines, "wa", "pa");
  std::string pid = std::to_string(lines.Pid());
  const std::string bad = "wa:1,averyveryverylongname,a\tb";
  auto set = qosIn(runner, {"-set", "100,50", "-line", bad + ",wa", "-netns", pid});
  EXPECT_EQ(set.status, 0) << set.out << set.err;
  EXPECT_EQ(set.err,
            "set interface ptb qdisc failed, name:wa:1, err:interface \"wa:1\": invalid interface name\n"
            "set interface ptb qdisc failed, name:averyveryverylongname, err:interface "
            "\"averyveryverylongname\": invalid interface name\n"
            "set interface ptb qdisc failed, name:a\\tb, err:interface \"a\\tb\": invalid interface name\n");
  EXPECT_NE(set.out.find("set interface a\\tb ptb qdisc"), std::string::npos) << set.out;
  EXPECT_NE(root(lines, "wa").find("qdisc tbf ffee: root"), std::string::npos) << root(lines, "wa");

  auto clear = qosIn(runner, {"-clear", "-line", "wa:1", "-netns", pid});
  EXPECT_EQ(clear.status, 0);
  EXPECT_EQ(clear.err,
            "clear interface ptb qdisc failed, name:wa:1, err:interface \"wa:1\": invalid interface name\n");
  EXPECT_NE(root(lines, "wa").find("qdisc tbf ffee: root"), std::string::npos) << root(lines, "wa");
}

TEST(OneShot, ArgumentErrorsExitOne) {
  support::TestNetns runner;
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-set", "100,50"}, "set qos need nic name list\n"},
      {{"-set", "100", "-line", "eth0"}, "set qos must specific the ceil and rate speed, e.g. 100,50"},
      {{"-set", "100,50,10", "-line", "eth0"}, "set qos must specific the ceil and rate speed, e.g. 100,50"},
      {{"-set", "x,50", "-line", "eth0"}, "parse ceil speed failed, must be digit"},
      {{"-set", "-1,50", "-line", "eth0"}, "parse ceil speed failed, must be digit"},
      {{"-set", "100, 50", "-line", "eth0"}, "parse rate speed failed, must be digit"},
      {{"-set", "100,", "-line", "eth0"}, "parse rate speed failed, must be digit"},
      {{"-set", "50,50", "-line", "eth0"}, "ceil speed must greater than rate speed"},
      {{"-set", "50,100", "-line", "eth0"}, "ceil speed must greater than rate speed"},
      // megabits that do not fit in 64 bits once counted in bits
      {{"-set", "288230376151711744,0", "-line", "eth0"},
       "parse ceil speed failed, out of range, must be at most 18446744073709"},
      {{"-set", "18446744073710,1", "-line", "eth0"},
       "parse ceil speed failed, out of range, must be at most 18446744073709"},
      {{"-clear"}, "clear qos need nic name list\n"},
  };
  for (const auto& c : cases) {
    auto r = qosIn(runner, c.args);
    EXPECT_EQ(r.status, 1) << c.args[1];
    EXPECT_EQ(r.err, c.err) << c.args[1];
    EXPECT_EQ(r.out, "") << c.args[1];
  }
}

TEST(OneShot, FirstCommandGivenIsTheOnlyOne) {
  support::TestNetns lines, runner;
  quietVeth(lines, "wf", "pf");
  std::string pid = std::to_string(lines.Pid());
  auto listOnly = qosIn(runner, {"-list", "-set", "100,50", "-line", "wf", "-netns", pid});
  EXPECT_EQ(listOnly.status, 0);
  EXPECT_EQ(root(lines, "wf").find("tbf"), std::string::npos) << "-list must not set";
  auto setOnly = qosIn(runner, {"-set", "100,50", "-clear", "-line", "wf", "-netns", pid});
  EXPECT_EQ(setOnly.status, 0);
  EXPECT_NE(root(lines, "wf").find("tbf"), std::string::npos) << "-set must not clear";
}

TEST(OneShot, ListOfAVanishedNamespaceStillExitsZero) {
  support::TestNetns runner;
  auto r = qosIn(runner, {"-list", "-netns", "99999999"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err.rfind("could not get all qdiscs, err:failed to Statfs \"/proc/99999999/ns/net\"", 0), 0u)
      << r.err;
}

TEST(OneShot, ClassfulModeUnderTheStandIn) {
  standin::Kernel kernel;
  support::TestNetns lines, runner;
  quietVeth(lines, "wc", "pc");
  std::string pid = std::to_string(lines.Pid());

  auto set = qosIn(runner, {"-set", "200,100", "-line", "wc", "-netns", pid}, &kernel);
  EXPECT_EQ(set.status, 0) << set.out << set.err;
  EXPECT_NE(set.out.find("set line qdisc, kind:ptb, line:wc"), std::string::npos) << set.out;
  EXPECT_EQ(runner.Exec({"ip", "link", "show", "qostest0"}).status, 1) << "the probe left its link behind";

  auto list = qosIn(runner, {"-list", "-line", "wc", "-netns", pid}, &kernel);
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.err, "");
  // Untouched classes report their full buckets as tokens: the buffers of
  // 25 and 12.5 MB/s in ticks of 64 ns.
  const std::string zeros = "                 0           0           0           0           0";
  EXPECT_EQ(
      list.out,
      kQdiscHeader +
          "          wc           ptb     ffee:0                 0           0           0           0  "
          "ceil:25.00MB/s rate:12.50MB/s\n" +
          kClassHeader + "          wc       ptb     ffee:1   ffee:" + zeros + "\n" +
          "          wc       ptb     ffee:2   ffee:" + zeros + "\n" +
          "          wc       ptb     ffee:3   ffee:" + zeros + "  ctok:81906,tok:163828\n" + kFilterHeader +
          "          wc        fw   ffee:       all     2         0x0 \n" +
          "          wc        fw   ffee:       all     2      0x1122  classid(0xffee:2) "
          "mask:0xffffffee\n");

  auto clear = qosIn(runner, {"-clear", "-line", "wc", "-netns", pid}, &kernel);
  EXPECT_EQ(clear.status, 0);
  auto after = qosIn(runner, {"-list", "-line", "wc", "-netns", pid}, &kernel);
  EXPECT_EQ(after.out, kQdiscHeader) << after.out;
}

}  // namespace
