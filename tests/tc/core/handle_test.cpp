#include <gtest/gtest.h>

#include "tc/core/core.h"

namespace tc::core {
namespace {

TEST(BuildHandle, Examples) {
  EXPECT_EQ(BuildHandle(0xFFEE, 0), 0xFFEE0000u);
  EXPECT_EQ(BuildHandle(5, 0x0300), 0x00050300u);
  EXPECT_EQ(BuildHandle(0xFFEE, 0x10005), 0xFFEE0005u);
  EXPECT_EQ(BuildHandle(3, 0x0300), 0x00030300u);
}

}  // namespace
}  // namespace tc::core
