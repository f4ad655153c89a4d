// -top: the live counters of a namespace's lines and classes, read from the
// kernel through the same dumps as -list; no daemon needed.

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <thread>

#include "app/oneshot.h"
#include "class/class.h"

namespace app {

namespace {

void put(std::FILE* f, const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), f);
  std::fflush(f);
}

std::string frame(int pid, int64_t interval, const errors::Result<std::vector<tcclass::LineSample>>& cur,
                  const std::vector<tcclass::LineSample>* prev, double seconds) {
  std::time_t now = std::time(nullptr);
  std::string text =
      fmt::format("qos -top, netns:{}, every {}s, {:%Y-%m-%dT%H:%M:%SZ}\n", pid, interval, fmt::gmtime(now));
  if (!cur.has_value()) return text + fmt::format("could not read the lines, err:{}\n", cur.error());
  return text + tcclass::TopTable(*cur, prev, seconds);
}

}  // namespace

int runTop(const std::vector<std::string>& lines, int64_t netns, int64_t interval) {
  if (interval < 1 || interval > 86400) {
    put(stderr, "top interval must be 1 to 86400 seconds\n");
    return 1;
  }
  int pid = netns < INT_MIN || netns > INT_MAX ? -1 : static_cast<int>(netns);
  // On a terminal each snapshot replaces the last; on a pipe they follow
  // one another, a blank line between.
  const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  auto taken = std::chrono::steady_clock::now();
  auto cur = tcclass::SampleLines(pid, lines);
  if (!cur.has_value()) {
    put(stderr, fmt::format("could not read the lines, err:{}\n", cur.error()));
    return 1;
  }
  std::optional<std::vector<tcclass::LineSample>> prev;
  double seconds = 0;
  for (;;) {
    std::string text = frame(pid, interval, cur, prev ? &*prev : nullptr, seconds);
    put(stdout, terminal ? "\x1b[H\x1b[2J" + text : text + "\n");
    if (cur.has_value()) prev = std::move(*cur);
    std::this_thread::sleep_until(taken + std::chrono::seconds(interval));
    auto now = std::chrono::steady_clock::now();
    seconds = std::chrono::duration<double>(now - taken).count();
    taken = now;
    cur = tcclass::SampleLines(pid, lines);
  }
}

}  // namespace app
