/*
 * Checks how lookups and listings fail: an error value from GetClass, and one line on the error
 * stream from each listing.
 */
#include <gtest/gtest.h>

#include "class/class.h"
#include "list_output.h"

namespace {

using testing_list::capture;

TEST(GetClass, NegativePidHasItsOwnText) {
  auto r = tcclass::GetClass(-1, "eth0", 0);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(errors::Is(r.error(), tcclass::ErrNetnsInvalid));
  EXPECT_EQ(r.error().Message(), "netns invalid");
  // Pid 0 gets past the pid check, so the error comes from the interface lookup instead.
  EXPECT_TRUE(errors::Is(tcclass::GetClass(0, "nosuchline0", 0).error(), errors::ErrInterfaceIndexInvalid));
}

TEST(Listings, FailuresGoToStandardErrorOnly) {
  auto q = capture([](std::FILE* o, std::FILE* e) { tcclass::ListQdisc(-1, {}, o, e); });
  EXPECT_EQ(q.out, "");
  // The wording differs on purpose of the comparison: qdisc and filter listings say "netns pid
  // invalid", the class listing says "netns invalid".
  EXPECT_EQ(q.err, "could not get all qdiscs, err:netns pid invalid\n");

  auto c = capture([](std::FILE* o, std::FILE* e) { tcclass::ListClass(-1, "eth0", o, e); });
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(c.err, "could not get line all class, line:eth0, err:netns invalid\n");

  auto f = capture([](std::FILE* o, std::FILE* e) { tcclass::ListFilters(-1, "eth0", o, e); });
  EXPECT_EQ(f.out, "");
  EXPECT_EQ(f.err, "could not get line all filters, line:eth0, err:netns pid invalid\n");

  auto missing = capture([](std::FILE* o, std::FILE* e) { tcclass::ListClass(0, "nosuchline0", o, e); });
  EXPECT_EQ(missing.err, "could not get line all class, line:nosuchline0, err:interface index invalid\n");
}

}  // namespace
