/*
 * Tests the crypto library that is loaded at run time: its function table has to be shared between
 * calls and give a correct digest, and an unusable library has to yield an error.
 */
#include "config/fileconfig/crypto_lib.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using namespace config::fileconfig::detail;

TEST(CryptoLib, LoadsOnceAndComputesMd5) {
  auto a = cryptolib::get();
  ASSERT_TRUE(a.has_value()) << a.error().Message();
  auto again = cryptolib::get();
  ASSERT_TRUE(again.has_value());
  // Equal handles show that the second call returns the table of the first.
  EXPECT_EQ(*again, *a);
  const cryptolib::Api& api = **a;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  ASSERT_EQ(api.digest("abc", 3, md, &n, api.md5(), nullptr), 1);
  ASSERT_EQ(n, 16u);
  std::string hex;
  for (unsigned i = 0; i < n; ++i) hex += fmt::format("{:02x}", md[i]);
  EXPECT_EQ(hex, "900150983cd24fb0d6963f7d28e17f72");
}

TEST(CryptoLib, LoadFailuresAreErrors) {
  struct Case {
    const char* soname;
    const char* reason;
  };
  // The first library cannot be opened at all. The second opens but lacks the EVP functions, so
  // the error has to name the missing symbol.
  const Case cases[] = {
      {"libqos-no-such-library.so.0", "cannot open shared object file"},
      {"libz.so.1", "EVP_CIPHER_CTX_new"},
  };
  for (const auto& c : cases) {
    auto r = cryptolib::open(c.soname);
    ASSERT_FALSE(r.has_value()) << c.soname;
    std::string msg = r.error().Message();
    EXPECT_EQ(msg.rfind(std::string("load ") + c.soname + " failed: ", 0), 0u) << msg;
    EXPECT_NE(msg.find(c.reason), std::string::npos) << msg;
  }
}

}  // namespace
