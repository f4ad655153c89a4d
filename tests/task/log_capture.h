#pragma once
// Captures what the logger writes while a test step runs.

#include <gtest/gtest.h>

#include <string>

#include "logger/logger.h"

namespace tasktest {

class LogCapture {
 public:
  LogCapture() {
    saved_ = logger::logLevel.load();
    logger::logLevel = logger::kDebug;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
  }
  ~LogCapture() {
    if (!done_) Take();
  }
  // Stops capturing and returns everything logged.
  std::string Take() {
    if (!done_) {
      text_ = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
      logger::logLevel = saved_;
      done_ = true;
    }
    return text_;
  }

 private:
  int32_t saved_ = 0;
  bool done_ = false;
  std::string text_;
};

// Number of times needle occurs in hay.
inline size_t Count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

}  // namespace tasktest
