// The one-shot interface commands of the built executable on real veth lines
// in throwaway namespaces: compatible mode on the bare kernel, classful mode
// under the kernel stand-in.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/standin.h"
#include "support/support.h"

namespace {

// Runs the qos program as a child process and checks its exit status, its stdout and stderr, and
// the state that tc and ip report afterwards. Tests that shape an interface use two throwaway
// namespaces: the program starts in one, where its probe works, and reaches the veth pair in the
// other through -netns and a pid. A test builds the veth first, then runs -set, -list and -clear
// through one helper, since each step reads what the earlier ones left on the interface. Expected
// tables are assembled from shared header strings and compared whole, so a change in column width
// or row order fails them.
const std::string kBinary = QOS_BINARY;

// Part of the exact output comparison, so the spacing counts. LINE is 12 columns wide and
// right-aligned, which is why the expected rows below carry names padded like "          wa". This
// table comes first and has no leading blank line, unlike the class and filter headers.
const std::string kQdiscHeader =
    "        LINE         QDISC     HANDLE             BYTES     PACKETS       DROPS   OVERLIMIT  EXTRA\n"
    "------------  ------------  ---------  ----------------  ----------  ----------  ----------  "
    "-------------------------------------\n";
// The leading newline is the blank line that separates this table from the one before. The listing
// repeats this header for each interface that has classes.
const std::string kClassHeader =
    "\n"
    "        LINE     CLASS     HANDEL  PARENT             BYTES     PACKETS       DROPS   OVERLIMIT     "
    "BACKLOG  "
    "EXTRA\n"
    "------------  --------  ---------  ------  ----------------  ----------  ----------  ----------  "
    "----------  "
    "--------------------\n";
// Comes after an interface's class rows, and is expected only in the classful test, where the root
// has filters.
const std::string kFilterHeader =
    "\n"
    "        LINE    FILTER  PARENT  PROTOCOL  PREF      HANDLE  EXTRA\n"
    "------------  --------  --------  ------  ----  ----------  ------------------\n";

// qos run inside runner (its own namespace is where the probe runs), with
// the given arguments; under the stand-in when kernel is given.
support::CommandResult qosIn(const support::TestNetns& runner, std::vector<std::string> args,
                             const standin::Kernel* kernel = nullptr) {
  // The arguments stay separate argv entries and no shell is named, so a value holding a space or
  // a tab, such as "100, 50" or "a\tb", reaches the program as one argument.
  std::vector<std::string> argv = {"ip", "netns", "exec", runner.Name(), kBinary};
  argv.insert(argv.end(), args.begin(), args.end());
  if (kernel != nullptr) return kernel->Run(argv);
  return support::Run(argv);
}

// Asks tc instead of the program's own -list, so a set or a clear is confirmed by an independent
// tool. The trailing "root" leaves out children such as the fq_codel leaf.
std::string root(const support::TestNetns& tn, const std::string& dev) {
  return tn.Exec({"tc", "qdisc", "show", "dev", dev, "root"}).out;
}

// Lines kept down so that no packet moves the counters.
void quietVeth(const support::TestNetns& tn, const std::string& a, const std::string& b) {
  // Both ends land in the same namespace, and ip link add leaves them down. The helper returns
  // void because ASSERT_EQ needs that; a failure here returns from the helper only, not from the
  // calling test.
  ASSERT_EQ(tn.Exec({"ip", "link", "add", a, "type", "veth", "peer", "name", b}).status, 0);
}

// Follows one pair of interfaces through set, both forms of list, and clear. The order matters:
// the listings expect the rates that the set installed, and the clear needs roots to remove.
TEST(OneShot, CompatibleModeSetListClear) {
  support::TestNetns lines, runner;
  quietVeth(lines, "wa", "pa");
  quietVeth(lines, "wb", "pb");
  std::string pid = std::to_string(lines.Pid());

  // The unknown name sits between two real ones, so wb being shaped shows that one failure does
  // not end the run. Megabits become bytes per second: 100 * 1000000 / 8 = 12500000 for ceil and
  // 50 * 1000000 / 8 = 6250000 for rate.
  auto set = qosIn(runner, {"-set", "100,50", "-line", "wa,nope,wb", "-netns", pid});
  EXPECT_EQ(set.status, 0) << set.out << set.err;
  EXPECT_NE(set.out.find("set interface wa ptb qdisc, ceil:12500000, rate:6250000\n"), std::string::npos)
      << set.out;
  EXPECT_NE(set.out.find("set interface wb ptb qdisc, ceil:12500000, rate:6250000\n"), std::string::npos)
      << set.out;
  // Compared whole, so the failed name is the only thing on stderr. The probe's own failure is
  // expected on stdout.
  EXPECT_EQ(set.err, "set interface ptb qdisc failed, name:nope, err:interface index invalid\n");
  // why the probe fell back; no test classifier on a root without classes
  EXPECT_NE(set.out.find("probe failed, kind:ptb, step:replace root, err:netlink receive: Specified qdisc kind "
                         "is unknown"),
            std::string::npos)
      << set.out;
  EXPECT_EQ(set.out.find("fw filter"), std::string::npos) << set.out;
  // The tbf root carries the ceil, 100Mbit, and not the lower rate of 50. Handle ffee: is how the
  // other checks recognise the program's root.
  EXPECT_NE(root(lines, "wa").find("qdisc tbf ffee: root"), std::string::npos) << root(lines, "wa");
  EXPECT_NE(root(lines, "wa").find("rate 100Mbit"), std::string::npos) << root(lines, "wa");
  EXPECT_NE(root(lines, "wb").find("qdisc tbf ffee: root"), std::string::npos) << root(lines, "wb");
  // ip exits with 1 when the device does not exist, so this status means the probe's link is gone
  // from the namespace the program ran in.
  EXPECT_EQ(runner.Exec({"ip", "link", "show", "qostest0"}).status, 1) << "the probe left its link behind";

  // Where the kernel has fq_codel, the tbf root has its leaf.
  const bool fq = support::KernelHasQdisc("fq_codel");
  if (fq) {
    EXPECT_NE(lines.Exec({"tc", "qdisc", "show", "dev", "wa"}).out.find("qdisc fq_codel ffef: parent ffee:1 "),
              std::string::npos);
  }
  // Takes a name already padded to 12 columns and returns its one or two rows, depending on
  // whether the kernel has fq_codel. The 12.50MB/s is the ceil of 100 megabits divided by 8. The
  // counters can be fixed zeros because the interfaces stay down.
  auto tbfRows = [&](const std::string& dev) {
    std::string rows = dev + "           tbf     ffee:0                 0           0           0           0  "
                             "rate:12.50MB/s\n";
    if (fq) {
      rows += dev + "      fq_codel     ffef:0                 0           0           0           0  "
                    "parent:ffee:1\n";
    }
    return rows;
  };
  // Starts right after the 12-column name, so the caller puts the padded interface name in front.
  // It is the single class that tbf reports below its root.
  const std::string classRow =
      "       tbf     ffee:1   ffee:                 0           0           0           0           0\n";
  // The names are given as wb,wa on purpose. The qdisc table still lists wa first, while the class
  // tables follow the order of -line, so the two parts of the expected text run in opposite
  // orders.
  auto named = qosIn(runner, {"-list", "-line", "wb,wa", "-netns", pid});
  EXPECT_EQ(named.status, 0);
  EXPECT_EQ(named.err, "");
  EXPECT_EQ(named.out, kQdiscHeader + tbfRows("          wa") + tbfRows("          wb") + kClassHeader +
                           "          wb" + classRow + kClassHeader + "          wa" + classRow);

  // Inside the namespace, without names: every interface.
  auto all = qosIn(lines, {"-list"});
  EXPECT_EQ(all.status, 0);
  // lo has a qdisc row but no class table, so the class header appears only for interfaces with
  // classes. The peers pa and pb, which were given no qdisc, have no row at all.
  EXPECT_EQ(
      all.out,
      kQdiscHeader +
          "          lo       noqueue        0:0                 0           0           0           0\n" +
          tbfRows("          wa") + tbfRows("          wb") + kClassHeader + "          wa" + classRow +
          kClassHeader + "          wb" + classRow);

  // The same list with the unknown name in the middle: wb must still be cleared, and the exit
  // status stays 0.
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
  // Three ways to break the kernel's naming rules: a colon, 21 characters where 15 is the limit,
  // and white space. The valid wa is appended last in the set below, so it is reached only after
  // all three have been refused.
  const std::string bad = "wa:1,averyveryverylongname,a\tb";
  auto set = qosIn(runner, {"-set", "100,50", "-line", bad + ",wa", "-netns", pid});
  EXPECT_EQ(set.status, 0) << set.out << set.err;
  // The tab is expected as a backslash followed by a t, so a name cannot put raw control
  // characters into the messages. The order of the lines follows the order of -line.
  EXPECT_EQ(set.err,
            "set interface ptb qdisc failed, name:wa:1, err:interface \"wa:1\": invalid interface name\n"
            "set interface ptb qdisc failed, name:averyveryverylongname, err:interface "
            "\"averyveryverylongname\": invalid interface name\n"
            "set interface ptb qdisc failed, name:a\\tb, err:interface \"a\\tb\": invalid interface name\n");
  // The stdout line for a refused name uses the same escape as stderr.
  EXPECT_NE(set.out.find("set interface a\\tb ptb qdisc"), std::string::npos) << set.out;
  EXPECT_NE(root(lines, "wa").find("qdisc tbf ffee: root"), std::string::npos) << root(lines, "wa");

  auto clear = qosIn(runner, {"-clear", "-line", "wa:1", "-netns", pid});
  EXPECT_EQ(clear.status, 0);
  EXPECT_EQ(clear.err,
            "clear interface ptb qdisc failed, name:wa:1, err:interface \"wa:1\": invalid interface name\n");
  // wa keeps the root from the set above, which shows that clearing "wa:1" did not fall through to
  // wa.
  EXPECT_NE(root(lines, "wa").find("qdisc tbf ffee: root"), std::string::npos) << root(lines, "wa");
}

// Bad arguments must end the run with status 1, the one message on stderr and nothing on stdout,
// so not even the probe has reported anything. This differs from a bad interface name, which is
// reported while the exit status stays 0.
TEST(OneShot, ArgumentErrorsExitOne) {
  support::TestNetns runner;
  // The limit is 2^64 - 1 bits: 18446744073709 * 1000000 still fits and 18446744073710 * 1000000
  // does not. The other large value is 2^58; times 1000000, which is 2^6 * 15625, it would wrap to
  // exactly 0, so a check made after the multiplication would miss it. Equal speeds are refused
  // too, because ceil must be strictly greater.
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
    // An exact comparison. Only the two messages about a missing name list end in a newline.
    EXPECT_EQ(r.err, c.err) << c.args[1];
    EXPECT_EQ(r.out, "") << c.args[1];
  }
}

// Both runs use the same interface, and their order matters: the first must leave it without a tbf
// root, so the tbf found after the second can only come from that -set.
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
  // The number is above the highest pid Linux can hand out, 4194304, so /proc has no such entry.
  auto r = qosIn(runner, {"-list", "-netns", "99999999"});
  EXPECT_EQ(r.status, 0);
  // rfind with position 0 tests for a prefix, which leaves the system's own error text at the end
  // of the message open.
  EXPECT_EQ(r.err.rfind("could not get all qdiscs, err:failed to Statfs \"/proc/99999999/ns/net\"", 0), 0u)
      << r.err;
}

TEST(OneShot, ClassfulModeUnderTheStandIn) {
  standin::Kernel kernel;
  support::TestNetns lines, runner;
  quietVeth(lines, "wc", "pc");
  std::string pid = std::to_string(lines.Pid());

  // 200 and 100 megabits become the 25.00MB/s and 12.50MB/s expected in the list.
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
  // The two token values describe one buffer at two speeds. 81906 ticks * 64 ns is about 5.24 ms,
  // which at 25 MB/s is about 131 kB; 163828 ticks are about 10.49 ms, which at 12.5 MB/s is again
  // about 131 kB. Only the third class is expected to print them. The filter table follows the
  // classes of the same interface.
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
  // With the root gone its classes and filters are gone too, so only the qdisc header is left,
  // without the class and filter headers.
  EXPECT_EQ(after.out, kQdiscHeader) << after.out;
}

// Another program's objects of the kinds Debian's stock kernels ship as
// modules, each on a spare device beside the line in the same namespace:
// -list reads the namespace, -set, -compat htb -set and -clear shape and
// clear the line, and every spare device keeps what it had. A kind this
// kernel lacks is passed over (and named).
TEST(OneShot, OtherProgramsKindsOnSpareDevicesBlindNothing) {
  // The commands are stored without the leading "tc" and run in order, so a parent qdisc must come
  // before its class or filter. An empty module list means that nothing is loaded for that kind
  // beforehand.
  struct Kind {
    std::string name;
    std::vector<std::string> modules;
    std::vector<std::vector<std::string>> tc;  // "@" is the spare device
  };
  // Returns two commands: the ingress qdisc, then a filter whose parent ffff: is the handle of
  // that qdisc. The filter can be added only once the qdisc exists.
  const auto ingress = [](std::vector<std::string> rest) {
    std::vector<std::string> argv = {"filter", "add", "dev", "@", "parent", "ffff:", "protocol", "ip"};
    argv.insert(argv.end(), rest.begin(), rest.end());
    return std::vector<std::vector<std::string>>{{"qdisc", "add", "dev", "@", "ingress"}, argv};
  };
  // Wraps an action in a matchall filter on ingress. For "simple" the second command becomes:
  // filter add dev @ parent ffff: protocol ip prio 1 matchall action simple sdata hello.
  const auto action = [&](std::vector<std::string> act) {
    std::vector<std::string> rest = {"prio", "1", "matchall", "action"};
    rest.insert(rest.end(), act.begin(), act.end());
    return ingress(rest);
  };
  // The position in this list numbers the spare device, so the first kind gets sp0. The 40gbit
  // entry is 5000000000 bytes per second, above the 4294967296 that 32 bits can count, so its rate
  // needs a 64-bit value.
  const std::vector<Kind> kinds = {
      {"fq_pie", {"sch_fq_pie"}, {{"qdisc", "add", "dev", "@", "root", "fq_pie", "limit", "1000", "ecn"}}},
      {"ets", {"sch_ets"}, {{"qdisc", "add", "dev", "@", "root", "handle", "1:", "ets", "bands", "3", "strict", "1",
                             "quanta", "1514", "3000"}}},
      {"skbprio", {"sch_skbprio"}, {{"qdisc", "add", "dev", "@", "root", "skbprio", "limit", "77"}}},
      {"etf", {"sch_etf"}, {{"qdisc", "add", "dev", "@", "root", "etf", "clockid", "CLOCK_TAI", "delta", "300000"}}},
      {"gred", {"sch_gred"}, {{"qdisc", "add", "dev", "@", "root", "gred", "setup", "DPs", "4", "default", "1", "grio"}}},
      {"pfifo_head_drop", {}, {{"qdisc", "add", "dev", "@", "root", "pfifo_head_drop", "limit", "55"}}},
      {"multiq", {"sch_multiq"}, {{"qdisc", "add", "dev", "@", "root", "multiq"}}},
      {"mqprio", {"sch_mqprio"}, {{"qdisc", "add", "dev", "@", "root", "handle", "1:", "mqprio", "num_tc", "2", "map",
                                   "0", "1", "queues", "1@0", "1@1", "hw", "0"}}},
      {"taprio", {"sch_taprio"}, {{"qdisc", "add", "dev", "@", "root", "handle", "100:", "taprio", "num_tc", "2",
                                   "map", "0", "1", "queues", "1@0", "1@1", "base-time", "1000", "sched-entry", "S",
                                   "01", "300000", "sched-entry", "S", "02", "200000", "clockid", "CLOCK_TAI"}}},
      {"red", {"sch_red"}, {{"qdisc", "add", "dev", "@", "root", "red", "limit", "400000", "min", "30000", "max",
                             "90000", "avpkt", "1000", "burst", "55", "bandwidth", "10Mbit", "ecn", "harddrop"}}},
      {"netem gemodel", {"sch_netem"}, {{"qdisc", "add", "dev", "@", "root", "netem", "loss", "gemodel", "1%", "10%",
                                         "70%", "0.1%"}}},
      {"tbf above 2^32 bytes/s", {}, {{"qdisc", "add", "dev", "@", "root", "tbf", "rate", "40gbit", "burst", "1mb",
                                       "latency", "10ms"}}},
      {"drr and its class", {"sch_drr"}, {{"qdisc", "add", "dev", "@", "root", "handle", "1:", "drr"},
                                          {"class", "add", "dev", "@", "parent", "1:", "classid", "1:1", "drr"}}},
      {"qfq and its class", {"sch_qfq"}, {{"qdisc", "add", "dev", "@", "root", "handle", "2:", "qfq"},
                                          {"class", "add", "dev", "@", "parent", "2:", "classid", "2:1", "qfq",
                                           "weight", "10", "maxpkt", "2000"}}},
      {"pedit", {"act_pedit", "cls_matchall"}, action({"pedit", "ex", "munge", "ip", "ttl", "set", "20"})},
      {"simple", {"act_simple", "cls_matchall"}, action({"simple", "sdata", "hello"})},
      {"gate", {"act_gate", "cls_matchall"}, action({"gate", "clockid", "CLOCK_TAI", "sched-entry", "open",
                                                     "200000000", "-1", "-1"})},
      {"ife", {"act_ife", "act_meta_mark", "cls_matchall"},
       action({"ife", "encode", "allow", "mark", "dst", "02:00:00:00:00:02"})},
      {"nbyte", {"cls_basic", "em_nbyte"}, ingress({"prio", "10", "basic", "match", "nbyte(\"abc\" at 2 layer 1)",
                                                    "action", "drop"})},
      {"route", {"cls_route"}, ingress({"prio", "12", "route", "to", "5", "classid", "1:5"})},
  };

  support::TestNetns lines, runner;
  quietVeth(lines, "wa", "pa");
  const std::string pid = std::to_string(lines.Pid());
  // One tc or ip process for many commands: each start is slow in an
  // emulated guest.
  const auto batch = [&](const std::string& tool, const std::string& commands) {
    // The commands go in on stdin, which is what "-batch -" reads. With -force the tool carries on
    // after a failing line and still exits non-zero, so the status covers the whole batch.
    return support::Run({"ip", "netns", "exec", lines.Name(), tool, "-force", "-batch", "-"}, commands);
  };
  std::string links, modules;
  for (size_t i = 0; i < kinds.size(); ++i) {
    // four transmit queues, for the kinds that map traffic classes to them
    links += fmt::format("link add sp{0} numtxqueues 4 type veth peer name sp{0}p numtxqueues 4\n", i);
    // Each name brings its own leading space, so the string can be appended directly to "modprobe
    // -a".
    for (const auto& m : kinds[i].modules) modules += " " + m;
  }
  auto made_links = batch("ip", links);
  ASSERT_EQ(made_links.status, 0) << made_links.err;
  // Modules belong to the whole kernel, not to a namespace, so this runs outside lines. The result
  // is ignored because the tc commands below decide whether a kind is available.
  support::Run({"sh", "-c", "modprobe -a" + modules + " 2>/dev/null"});
  std::vector<std::string> spares;
  std::string made, missing, gone;
  for (size_t i = 0; i < kinds.size(); ++i) {
    const std::string dev = "sp" + std::to_string(i);
    bool ok = true;
    // Each command is a copy, because the list is const and "@" has to be replaced by the device
    // name. They run one by one and not as a batch, so that a failure can be tied to its kind.
    for (auto argv : kinds[i].tc) {
      for (auto& a : argv) {
        if (a == "@") a = dev;
      }
      argv.insert(argv.begin(), "tc");
      if (lines.Exec(argv).status != 0) {
        ok = false;
        break;
      }
    }
    if (ok) {
      made += " " + kinds[i].name;
      spares.push_back(dev);
    } else {
      missing += " " + kinds[i].name;
      // A kind can fail halfway, for example with its qdisc made but its class refused. Deleting
      // the whole device, which takes its veth peer along, removes such remains before the
      // snapshot is taken.
      gone += "link del " + dev + "\n";
    }
  }
  if (!gone.empty()) batch("ip", gone);
  // what tc shows of the spare devices, without counters
  const auto shown = [&] {
    std::string commands;
    for (const auto& dev : spares) {
      commands += fmt::format("qdisc show dev {0}\nclass show dev {0}\nfilter show dev {0}\n"
                              "filter show dev {0} ingress\n",
                              dev);
    }
    auto r = batch("tc", commands);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  };
  // Taken before the first qos run, as the reference for the comparison at the end.
  const std::string before = shown();
  std::printf("beside the line:%s\nnot on this kernel:%s\n", made.c_str(), missing.c_str());
  // Without any spare device the checks below would pass without having tested other kinds.
  ASSERT_FALSE(spares.empty());

  // "could not get" opens the message printed when a listing fails, as in the test of the vanished
  // namespace. Both streams are searched, since the exit status can be 0 despite such a failure.
  const auto clean = [](const support::CommandResult& r) {
    return r.err.find("could not get") == std::string::npos && r.out.find("could not get") == std::string::npos;
  };
  auto list = qosIn(lines, {"-list"});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.err, "");
  for (const auto& dev : spares) {
    // The newline, the padding to 12 columns and the space after the name tie the match to one
    // full cell, so sp1 is not taken for found because sp10 is listed.
    EXPECT_NE(list.out.find("\n" + std::string(12 - dev.size(), ' ') + dev + " "), std::string::npos)
        << dev << " not listed:\n" << list.out;
  }

  auto set = qosIn(runner, {"-set", "100,50", "-line", "wa", "-netns", pid});
  EXPECT_EQ(set.status, 0) << set.out << set.err;
  EXPECT_TRUE(clean(set)) << set.out << set.err;
  EXPECT_NE(root(lines, "wa").find("qdisc tbf ffee: root"), std::string::npos) << root(lines, "wa");
  EXPECT_NE(root(lines, "wa").find("rate 100Mbit"), std::string::npos) << root(lines, "wa");

  // Set on top of the tbf root from the step before, with no clear in between, so this also covers
  // replacing an existing root. The new ceil of 80 tells the two settings apart.
  auto htb = qosIn(runner, {"-compat", "htb", "-set", "80,40", "-line", "wa", "-netns", pid});
  EXPECT_EQ(htb.status, 0) << htb.out << htb.err;
  EXPECT_TRUE(clean(htb)) << htb.out << htb.err;
  // htb where the kernel has it and its classifiers, tbf otherwise
  EXPECT_NE(root(lines, "wa").find(" ffee: root"), std::string::npos) << root(lines, "wa");
  // tc shows the rate of a tbf on the qdisc and the rate of an htb on its classes, so both outputs
  // are joined and the check holds for either kind.
  const std::string shaped =
      lines.Exec({"tc", "qdisc", "show", "dev", "wa"}).out + lines.Exec({"tc", "class", "show", "dev", "wa"}).out;
  EXPECT_NE(shaped.find("80Mbit"), std::string::npos) << shaped;

  auto clear = qosIn(runner, {"-clear", "-line", "wa", "-netns", pid});
  EXPECT_EQ(clear.status, 0) << clear.out << clear.err;
  EXPECT_TRUE(clean(clear)) << clear.out << clear.err;
  EXPECT_EQ(root(lines, "wa").find("ffee:"), std::string::npos) << root(lines, "wa");

  // Compares after two sets and a clear, so a change that any of them made to a spare device's
  // qdiscs, classes or filters shows up here.
  EXPECT_EQ(shown(), before);
}

}  // namespace
