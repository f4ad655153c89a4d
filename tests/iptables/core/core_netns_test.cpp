// The runner against the real iptables and ip6tables programs, both
// back-ends, inside throwaway network namespaces.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "iptables/core/core.h"
#include "support/in_netns.h"
#include "support/support.h"

namespace iptables::core {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// One program to test. Its family must agree with proto, which is passed separately; mode is only
// the expected answer and selects nothing.
struct Backend {
  const char* program;
  Protocol proto;
  const char* mode;
};

class RealIptables : public ::testing::TestWithParam<Backend> {
 protected:
  // GoogleTest makes a new fixture for each test, so every test starts in a namespace without the
  // QoS chain.
  support::TestNetns netns_{"qipt"};

  // A failed ASSERT here, or in the callback, only leaves that function. The calling test goes on
  // after it.
  void inNetns(const std::function<void()>& fn) {
    ASSERT_TRUE(support::RunInNetns(netns_.Path(), fn)) << "cannot enter " << netns_.Path();
  }

  // ASSERT cannot be used in a function that returns a value, so a failure is recorded with EXPECT
  // and an empty runner returned. Timeout(0) shows up in the commands as --wait without a number
  // of seconds.
  IPTables runner() {
    auto ipt = New({IPFamily(GetParam().proto), Program(GetParam().program), Timeout(0)});
    EXPECT_TRUE(ipt.has_value()) << ipt.error().Message();
    return ipt.has_value() ? *ipt : IPTables{};
  }
};

TEST_P(RealIptables, DetectsVersionAndMode) {
  IPTables ipt = runner();
  EXPECT_EQ(ipt.Mode(), GetParam().mode);
  EXPECT_TRUE(ipt.HasCheck());
  EXPECT_TRUE(ipt.HasWait());
  // The program is given by bare name, so a leading slash shows that it was resolved to a full
  // path.
  EXPECT_EQ(ipt.Path().front(), '/');
}

TEST_P(RealIptables, ChainAndRuleLifecycle) {
  IPTables ipt = runner();
  // The same arguments serve to check, append and delete, because iptables finds a rule by its
  // full specification.
  const std::vector<std::string> rule = {"-m", "comment", "--comment", "1000-abc", "-j", "RETURN"};
  inNetns([&] {
    auto chain = ipt.ChainExists("mangle", "QoS");
    ASSERT_TRUE(chain.has_value()) << chain.error().Message();
    EXPECT_FALSE(*chain);
    ASSERT_FALSE(ipt.NewChain("mangle", "QoS"));
    chain = ipt.ChainExists("mangle", "QoS");
    ASSERT_TRUE(chain.has_value()) << chain.error().Message();
    EXPECT_TRUE(*chain);

    // NewChain does not look first, so a second call is an error. Its text holds the full command
    // and exit status; the program's own wording after that is not compared.
    errors::Error again = ipt.NewChain("mangle", "QoS");
    EXPECT_THAT(again.Message(),
                HasSubstr("running [" + ipt.Path() + " -t mangle -N QoS --wait]: exit status 1: "));

    auto exists = ipt.Exists("mangle", "QoS", rule);
    ASSERT_TRUE(exists.has_value()) << exists.error().Message();
    EXPECT_FALSE(*exists);
    // The second call of each pair finds the rule and adds nothing, so the listing below shows
    // each rule once. ACCEPT was added later but goes to position 1 and so comes before RETURN.
    EXPECT_FALSE(ipt.AppendUnique("mangle", "QoS", rule));
    EXPECT_FALSE(ipt.AppendUnique("mangle", "QoS", rule));
    EXPECT_FALSE(ipt.InsertUnique("mangle", "QoS", 1, {"-j", "ACCEPT"}));
    EXPECT_FALSE(ipt.InsertUnique("mangle", "QoS", 1, {"-j", "ACCEPT"}));

    auto lines = ipt.ListChain("mangle", "QoS");
    ASSERT_TRUE(lines.has_value()) << lines.error().Message();
    EXPECT_THAT(*lines,
                ElementsAre("-N QoS", "-A QoS -j ACCEPT", "-A QoS -m comment --comment 1000-abc -j RETURN"));

    EXPECT_FALSE(ipt.Delete("mangle", "QoS", rule));
    // An absent rule is a valid answer of false here, whereas deleting it again below is an error.
    exists = ipt.Exists("mangle", "QoS", rule);
    ASSERT_TRUE(exists.has_value()) << exists.error().Message();
    EXPECT_FALSE(*exists);
    errors::Error gone = ipt.Delete("mangle", "QoS", rule);
    EXPECT_THAT(gone.Message(), HasSubstr("exit status 1"));
  });
}

TEST_P(RealIptables, MissingChainIsAbsentNotAnError) {
  IPTables ipt = runner();
  inNetns([&] {
    auto chain = ipt.ChainExists("mangle", "QoS_NONE");
    ASSERT_TRUE(chain.has_value()) << chain.error().Message();
    EXPECT_FALSE(*chain);
    // Only the existence check turns a missing chain into an answer; listing the same chain fails.
    auto list = ipt.ListChain("mangle", "QoS_NONE");
    EXPECT_FALSE(list.has_value());
  });
}

TEST_P(RealIptables, BadRuleIsAnErrorOtherThanAbsent) {
  IPTables ipt = runner();
  inNetns([&] {
    // iptables exits with 1 for a rule that is not there and with 2 for one it cannot parse.
    // Taking 2 as absent would hide a bad rule, so it has to come back as an error.
    auto exists = ipt.Exists("mangle", "OUTPUT", {"-m", "no_such_match_qos", "-j", "RETURN"});
    ASSERT_FALSE(exists.has_value());
    EXPECT_THAT(exists.error().Message(), HasSubstr("exit status 2"));
  });
}

INSTANTIATE_TEST_SUITE_P(Backends, RealIptables,
                         ::testing::Values(Backend{"iptables-nft", ProtocolIPv4, "nf_tables"},
                                           Backend{"ip6tables-nft", ProtocolIPv6, "nf_tables"},
                                           Backend{"iptables-legacy", ProtocolIPv4, "legacy"},
                                           Backend{"ip6tables-legacy", ProtocolIPv6, "legacy"}),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so iptables-nft becomes iptables_nft.
                           std::string name = info.param.program;
                           for (auto& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace iptables::core
