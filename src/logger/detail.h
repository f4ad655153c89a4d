#pragma once
// Internals of the logger, visible to its tests: the size-rotating file sink
// and the line encoder.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "errors/errors.h"

namespace logger::detail {

// Opens the log file for appending, creating it (mode 0644) when it is
// missing. The log may lie in a directory others can write: a symbolic
// link, or anything but a regular file with a single name, is refused, and
// the mode is set on the descriptor, never through the name.
errors::Result<int> openLogFile(const std::string& path);

using Clock = std::function<std::chrono::system_clock::time_point()>;

struct SinkOptions {
  std::string path;
  uint64_t maxSize = 10 * 1024 * 1024;  // rotate before a write would exceed this
  size_t maxBackups = 5;                // rotated files kept
  std::chrono::hours maxAge{5 * 24};    // rotated files older than this are deleted
  bool compress = true;                 // gzip rotated files in the background
  Clock now;                            // empty: the system clock
};

// Appends whole lines to a file and moves it aside before it would grow past
// maxSize. Rotated copies are named after the file with the UTC rotation time
// before the extension (qos-2025-12-30T02-45-03.123.log) and compressed,
// counted and aged out by a background worker. Rotated copies already in the
// directory (from an earlier run) are counted too.
class RotatingSink {
 public:
  explicit RotatingSink(SinkOptions opts);
  // Finishes pending background work, then stops the worker.
  ~RotatingSink();
  RotatingSink(const RotatingSink&) = delete;
  RotatingSink& operator=(const RotatingSink&) = delete;

  // Writes data as one unit; concurrent writers never interleave. Failures
  // are dropped silently.
  void Write(std::string_view data);
  // Blocks until the background worker has nothing left to do.
  void WaitIdle();

 private:
  std::chrono::system_clock::time_point now() const;
  void openExistingOrNew(size_t incoming);
  void openNew();
  void rotate();
  void wakeWorker();
  void workerLoop();
  void millOnce();

  SinkOptions opts_;
  std::mutex mu_;  // guards fd_ and size_
  int fd_ = -1;
  uint64_t size_ = 0;

  std::mutex workMu_;
  std::condition_variable workCv_;
  bool workPending_ = false;
  bool workBusy_ = false;
  bool stop_ = false;
  std::thread worker_;
};

// The rotated name of path at time t: "/var/log/qos.log" ->
// "/var/log/qos-2025-12-30T02-45-03.123.log" (t in UTC).
std::string BackupName(const std::string& path, std::chrono::system_clock::time_point t);

// One rotated copy found beside the log file.
struct Backup {
  std::string path;  // full path
  std::chrono::system_clock::time_point time;
  bool compressed;
};
// Rotated copies of path (compressed or not) in its directory, newest first.
std::vector<Backup> ListBackups(const std::string& path);

// "2025-12-30 02:45:03.123" of t (milliseconds, in local time or UTC), with
// the given separators between date and time and between the time's fields.
std::string FormatStamp(std::chrono::system_clock::time_point t, bool utc, char dateTimeSep, char timeSep);

// "dir/file.cpp:42" of a source path.
std::string Caller(std::string_view file, int line);

// One line of the installed logger, with the trailing newline.
std::string EncodeLine(std::chrono::system_clock::time_point t, int32_t level, bool withCaller,
                       std::string_view file, int line, std::string_view msg);

// Forgets the installed logger so a test can call LogInit again.
void UninstallForTest();

}  // namespace logger::detail
