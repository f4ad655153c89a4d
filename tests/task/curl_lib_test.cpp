/*
 * Checks that libcurl is loaded at run time into one shared table of functions, and that a library
 * which is absent or lacks those functions gives an error.
 */
#include "task/curl_lib.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace task::detail;

TEST(CurlLib, LoadsOnceAndResolvesEveryFunction) {
  auto a = curllib::get();
  ASSERT_TRUE(a.has_value()) << a.error().Message();
  const curllib::Api& api = **a;
  for (const void* fn :
       {reinterpret_cast<const void*>(api.globalInit), reinterpret_cast<const void*>(api.easyInit),
        reinterpret_cast<const void*>(api.easySetopt), reinterpret_cast<const void*>(api.easyPerform),
        reinterpret_cast<const void*>(api.easyGetinfo), reinterpret_cast<const void*>(api.easyReset),
        reinterpret_cast<const void*>(api.easyCleanup), reinterpret_cast<const void*>(api.easyStrerror),
        reinterpret_cast<const void*>(api.slistAppend), reinterpret_cast<const void*>(api.slistFreeAll)}) {
    EXPECT_NE(fn, nullptr);
  }
  auto again = curllib::get();
  ASSERT_TRUE(again.has_value());
  // Equal pointers show that the second call handed out the first table instead of building
  // another.
  EXPECT_EQ(*again, *a);
}

TEST(CurlLib, LoadFailuresAreErrors) {
  struct Case {
    const char* soname;
    const char* reason;  // part of the loader's own text
  };
  // The cases fail at different steps: opening the library, and looking up curl_global_init in one
  // that did open.
  const Case cases[] = {
      {"libqos-no-such-library.so.0", "cannot open shared object file"},
      // Loads, but is not libcurl.
      {"libz.so.1", "curl_global_init"},
  };
  for (const auto& c : cases) {
    auto r = curllib::open(c.soname);
    ASSERT_FALSE(r.has_value()) << c.soname;
    std::string msg = r.error().Message();
    // rfind with start position 0 can match at the beginning alone, which makes it a prefix test.
    EXPECT_EQ(msg.rfind(std::string("load ") + c.soname + " failed: ", 0), 0u) << msg;
    EXPECT_NE(msg.find(c.reason), std::string::npos) << msg;
  }
}

}  // namespace
