/*
 * Drives the filter functions against traffic control in network namespaces made for the tests.
 * One test lists a fresh interface; the other sets a ptb root, installs fw and cgroup filters
 * below it, reads them back with GetFilters and deletes one. The root has to come first, since the
 * filters name it as their parent. Small helpers narrow the listing to one kind before the counts
 * are checked.
 */
#include <gtest/gtest.h>

#include "filter/filter.h"
#include "qdisc/qdisc.h"
#include "support/standin.h"
#include "support/support.h"

namespace {

// Keeps the order of the listing and also the entries with handle 0, which filtersOf then drops.
std::vector<filter::Filter> kindOf(const std::vector<filter::Filter>& all, const std::string& kind) {
  std::vector<filter::Filter> out;
  for (const auto& f : all) {
    if (f.Kind == kind) out.push_back(f);
  }
  return out;
}

TEST(BareKernel, LineWithoutTheAgentsRootListsWhatTheKernelHas) {
  support::TestNetns tn;
  ASSERT_TRUE(tn.AddVeth("fb0", "fb1"));
  // An interface without the agent's root is a success with an empty list, not an error.
  auto r = filter::GetFilters(tn.Pid(), "fb0", 0);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_TRUE(r->empty());
}

// The filters of a kind, without the kernel's per-priority head entries
// (handle 0, no options).
std::vector<filter::Filter> filtersOf(const std::vector<filter::Filter>& all, const std::string& kind) {
  std::vector<filter::Filter> out;
  for (const auto& f : kindOf(all, kind)) {
    if (f.Handle != 0) out.push_back(f);
  }
  return out;
}

// Classifiers under a ptb root need the stand-in: this kernel has neither
// ptb nor fw nor cgroup.
TEST(StandIn, FwAndCgroupFiltersAreReplacedInPlaceListedAndDeleted) {
  standin::Kernel kernel;
  if (!standin::Loaded()) {
    auto r = kernel.RunCurrentTest();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return;
  }
  support::TestNetns tn;
  ASSERT_TRUE(tn.AddVeth("fs0", "fs1"));
  int pid = tn.Pid();
  int ifindex = tn.IfIndex("fs0");
  ASSERT_FALSE(qdisc::setQdiscByNetNSPid(qdisc::Mode::Ptb, pid, false, "fs0", 0, 25000000, 12500000, {}));

  // The second round must replace what the first one made: the counts below stay at two fw filters
  // and one cgroup filter. Index 0 leaves the interface to be found by name, and both forms must
  // reach the same one.
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(filter::ReplaceFwFilter(pid, "fs0", 0, 0x10, 0xF0, 1));
    EXPECT_FALSE(filter::ReplaceFwFilter(pid, "fs0", ifindex, 0x1122, 0xFFFFFFEE, 2));
    EXPECT_FALSE(filter::AddCgroupFilter(pid, "fs0", 0));
  }
  auto all = filter::GetFilters(pid, "fs0", 0);
  ASSERT_TRUE(all.has_value()) << all.error().Message();
  auto fws = filtersOf(*all, "fw");
  ASSERT_EQ(fws.size(), 2u);
  for (const auto& f : fws) {
    EXPECT_EQ(f.NetNS, pid);
    EXPECT_EQ(f.IfIndex, static_cast<uint32_t>(ifindex));
    EXPECT_EQ(f.Parent, 0xFFEE0000u);
    ASSERT_TRUE(f.Fw);
    // The filters are told apart by mark, so the order of the listing does not matter. Info holds
    // the priority in its upper half: 0x00010300 is priority 1, with 0x0300 for all protocols in
    // network byte order.
    if (f.Handle == 0x10) {
      EXPECT_EQ(f.Info, 0x00010300u);
      EXPECT_EQ(f.Fw->ClassID, 0xFFEE0001u);
      EXPECT_EQ(f.Fw->Mask, 0xF0u);
    } else {
      EXPECT_EQ(f.Handle, 0x1122u);
      EXPECT_EQ(f.Info, 0x00020300u);
      EXPECT_EQ(f.Fw->ClassID, 0xFFEE0002u);
      EXPECT_EQ(f.Fw->Mask, 0xFFFFFFEEu);
    }
  }
  auto cgroups = filtersOf(*all, "cgroup");
  ASSERT_EQ(cgroups.size(), 1u);
  EXPECT_EQ(cgroups[0].Handle, 1u);
  EXPECT_EQ(cgroups[0].Info, 0x01000300u);
  ASSERT_TRUE(cgroups[0].Cgroup && cgroups[0].Cgroup->Ematch);
  EXPECT_EQ(cgroups[0].Cgroup->Ematch->Hdr, tc::EmatchTreeHdr{});

  // Delete the mark 0x10 filter as read; deleting it again fails.
  const filter::Filter* first = fws[0].Handle == 0x10 ? &fws[0] : &fws[1];
  EXPECT_FALSE(filter::DeleteFilter(pid, "fs0", *first));
  errors::Error stale = filter::DeleteFilter(pid, "fs0", *first);
  EXPECT_TRUE(stale);
  auto after = filter::GetFilters(pid, "fs0", 0);
  ASSERT_TRUE(after.has_value());
  // Deleting one mark must leave the other fw filter and the cgroup filter in place, although all
  // three share a parent.
  auto left = filtersOf(*after, "fw");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].Handle, 0x1122u);
  EXPECT_EQ(filtersOf(*after, "cgroup").size(), 1u);

  EXPECT_FALSE(qdisc::ClearQdisc(pid, "fs0", 0));
}

}  // namespace
