#pragma once
// Shared set-up of the tests against the real Docker Engine: net_cls is
// mounted (and unmounted again if the tests mounted it), the Engine answers,
// the test image exists.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/docker.h"

namespace tasktest {

class DockerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    mount_ = std::make_unique<support::NetClsMount>();
    ASSERT_TRUE(mount_->Ok()) << "cgroup v1 net_cls is not mounted at " << support::kNetClsRoot;
    std::string why;
    ASSERT_TRUE(support::DockerAvailable(&why)) << why;
    ASSERT_FALSE(support::TestImage(&why).empty()) << why;
  }
  void TearDown() override { mount_.reset(); }

 private:
  std::unique_ptr<support::NetClsMount> mount_;
};

// Set DOCKER_HOST (or unset it with "") for one scope.
class ScopedDockerHost {
 public:
  explicit ScopedDockerHost(const std::string& value) {
    if (const char* old = getenv("DOCKER_HOST")) {
      had_ = true;
      old_ = old;
    }
    if (value.empty()) {
      unsetenv("DOCKER_HOST");
    } else {
      setenv("DOCKER_HOST", value.c_str(), 1);
    }
  }
  ~ScopedDockerHost() {
    if (had_) {
      setenv("DOCKER_HOST", old_.c_str(), 1);
    } else {
      unsetenv("DOCKER_HOST");
    }
  }

 private:
  bool had_ = false;
  std::string old_;
};

}  // namespace tasktest
