/*
 * Lends a listing two in-memory streams and returns their contents as strings.
 */
#pragma once
// Captures what a listing writes to its two streams.

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace testing_list {

struct Output {
  std::string out;
  std::string err;
};

inline Output capture(const std::function<void(std::FILE*, std::FILE*)>& fn) {
  char* outBuf = nullptr;
  char* errBuf = nullptr;
  size_t outLen = 0, errLen = 0;
  std::FILE* out = open_memstream(&outBuf, &outLen);
  std::FILE* err = open_memstream(&errBuf, &errLen);
  fn(out, err);
  // Close before reading: open_memstream guarantees buffer and length only after a flush or close.
  // The buffers then belong to the caller, hence the free calls.
  std::fclose(out);
  std::fclose(err);
  Output o{std::string(outBuf, outLen), std::string(errBuf, errLen)};
  std::free(outBuf);
  std::free(errBuf);
  return o;
}

}  // namespace testing_list
