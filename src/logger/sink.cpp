#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>

#include "logger/detail.h"

namespace logger::detail {

namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

constexpr mode_t kFileMode = 0644;
constexpr std::string_view kGz = ".gz";
// "2025-12-30T02-45-03.123"
constexpr size_t kStampLen = 23;

struct NameParts {
  std::string dir;     // with trailing slash, or empty
  std::string prefix;  // "qos-"
  std::string ext;     // ".log"
};

// "/a.d/qos.log" gives "/a.d/", "qos-" and ".log". The dot is looked for only after the last
// slash, so "/a.d/qos" has an empty ext.
NameParts splitName(const std::string& path) {
  NameParts p;
  auto slash = path.rfind('/');
  std::string base = path;
  if (slash != std::string::npos) {
    p.dir = path.substr(0, slash + 1);
    base = path.substr(slash + 1);
  }
  auto dot = base.rfind('.');
  if (dot == std::string::npos) {
    p.prefix = base + "-";
  } else {
    p.prefix = base.substr(0, dot) + "-";
    p.ext = base.substr(dot);
  }
  return p;
}

std::string utcStamp(system_clock::time_point t) { return FormatStamp(t, true, 'T', '-'); }

// Inverse of utcStamp. The length check comes first because the loop indexes all kStampLen
// characters; *out is written only on success.
bool parseStamp(std::string_view s, system_clock::time_point* out) {
  if (s.size() != kStampLen) return false;
  static constexpr std::string_view shape = "dddd-dd-ddTdd-dd-dd.ddd";
  for (size_t i = 0; i < kStampLen; ++i) {
    bool digit = s[i] >= '0' && s[i] <= '9';
    if (shape[i] == 'd' ? !digit : s[i] != shape[i]) return false;
  }
  auto num = [&](size_t pos, size_t len) {
    int v = 0;
    for (size_t i = pos; i < pos + len; ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  std::tm tm{};
  tm.tm_year = num(0, 4) - 1900;
  tm.tm_mon = num(5, 2) - 1;
  tm.tm_mday = num(8, 2);
  tm.tm_hour = num(11, 2);
  tm.tm_min = num(14, 2);
  tm.tm_sec = num(17, 2);
  // timegm reads the fields as UTC, matching gmtime_r in utcStamp; mktime would shift the time by
  // the local zone.
  std::time_t secs = timegm(&tm);
  *out = system_clock::from_time_t(secs) + std::chrono::milliseconds(num(20, 3));
  return true;
}

// A rotated copy to compress: the name may have been planted, so it is
// read only when it is a regular file itself.
int openBackup(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// lstat does not follow links, so even a dangling symlink counts as a taken name.
bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A write may accept only part of the data. *written grows with each part, so the caller's size
// stays right even when a later part fails.
bool writeAll(int fd, const char* data, size_t len, uint64_t* written) {
  while (len > 0) {
    ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    len -= static_cast<size_t>(n);
    *written += static_cast<uint64_t>(n);
  }
  return true;
}

// Memory for the compression, straight from the kernel and given back to it
// when the file is done. From malloc, the worker thread's arena kept
// zlib's state and the buffers resident after every rotation, and freeing
// a buffer above the mmap threshold raised that threshold for the whole
// process, so later large blocks of the main thread stayed in its heap.
void* mapPages(size_t size) {
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

// zlib's allocator: each block is mapped on its own, its size kept in front.
constexpr size_t kBlockHeader = 16;

voidpf zlibAlloc(voidpf, uInt items, uInt size) {
  size_t n = static_cast<size_t>(items) * size + kBlockHeader;
  auto* p = static_cast<uint8_t*>(mapPages(n));
  if (p == nullptr) return Z_NULL;
  std::memcpy(p, &n, sizeof n);
  return p + kBlockHeader;
}

void zlibFree(voidpf, voidpf block) {
  if (block == Z_NULL) return;
  auto* p = static_cast<uint8_t*>(block) - kBlockHeader;
  size_t n = 0;
  std::memcpy(&n, p, sizeof n);
  ::munmap(p, n);
}

// The input and output buffers of one compression.
class CompressBuffers {
 public:
  static constexpr size_t kSize = 64 * 1024;
  CompressBuffers() : base_(static_cast<uint8_t*>(mapPages(2 * kSize))) {}
  ~CompressBuffers() {
    if (base_ != nullptr) ::munmap(base_, 2 * kSize);
  }
  CompressBuffers(const CompressBuffers&) = delete;
  CompressBuffers& operator=(const CompressBuffers&) = delete;
  bool ok() const { return base_ != nullptr; }
  uint8_t* in() const { return base_; }
  uint8_t* out() const { return base_ + kSize; }

 private:
  uint8_t* base_;
};

// Deflates everything readable from in into out, in the gzip format.
bool gzipStream(int in, int out) {
  CompressBuffers buf;
  if (!buf.ok()) return false;
  z_stream zs{};
  zs.zalloc = zlibAlloc;
  zs.zfree = zlibFree;
  // window bits 15 + 16: the gzip wrapper
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return false;
  bool ok = true;
  int flush = Z_NO_FLUSH;
  while (ok && flush != Z_FINISH) {
    ssize_t n = ::read(in, buf.in(), CompressBuffers::kSize);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
    zs.next_in = buf.in();
    zs.avail_in = static_cast<uInt>(n);
    do {
      zs.next_out = buf.out();
      zs.avail_out = CompressBuffers::kSize;
      if (deflate(&zs, flush) == Z_STREAM_ERROR) {
        ok = false;
        break;
      }
      uint64_t written = 0;
      size_t have = CompressBuffers::kSize - zs.avail_out;
      if (!writeAll(out, reinterpret_cast<const char*>(buf.out()), have, &written)) {
        ok = false;
        break;
      }
    } while (zs.avail_out == 0);
  }
  deflateEnd(&zs);
  return ok;
}

// src -> src.gz; src is removed only once the compressed copy is complete. A
// half-written .gz left by a crash is overwritten on the next attempt.
void compressFile(const std::string& src) {
  int in = openBackup(src);
  if (in < 0) return;
  std::string dst = src + std::string(kGz);
  // Whatever holds the name (a half-written copy, a planted link) goes; the
  // copy is a new file of its own.
  ::unlink(dst.c_str());
  int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
  if (out < 0) {
    ::close(in);
    return;
  }
  ::fchmod(out, kFileMode);
  bool ok = gzipStream(in, out);
  if (::close(out) != 0) ok = false;
  ::close(in);
  if (ok) {
    ::unlink(src.c_str());
  } else {
    ::unlink(dst.c_str());
  }
}

}  // namespace

errors::Result<int> openLogFile(const std::string& path) {
  constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, kFileMode);
  if (fd < 0 && errno == EEXIST) fd = ::open(path.c_str(), kFlags);
  if (fd < 0) return errors::Errno("open " + path, errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return errors::Errno("stat " + path, e);
  }
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
    ::close(fd);
    return errors::Errorf("open {}: not a regular file of its own", path);
  }
  // the umask must not decide who may read the log
  ::fchmod(fd, kFileMode);
  return fd;
}

std::string BackupName(const std::string& path, system_clock::time_point t) {
  NameParts p = splitName(path);
  return p.dir + p.prefix + utcStamp(t) + p.ext;
}

// Returns the copies newest first, an order millOnce relies on; a directory that cannot be opened
// gives an empty list.
std::vector<Backup> ListBackups(const std::string& path) {
  std::vector<Backup> out;
  NameParts p = splitName(path);
  std::error_code ec;
  fs::directory_iterator it(p.dir.empty() ? fs::path(".") : fs::path(p.dir), ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    bool compressed =
        name.size() > kGz.size() && name.compare(name.size() - kGz.size(), kGz.size(), kGz) == 0;
    std::string_view rest = name;
    if (compressed) rest.remove_suffix(kGz.size());
    // For "qos.log" the length must be 4 + 23 + 4 = 31. This skips the live file and keeps the
    // substr calls below in range.
    if (rest.size() != p.prefix.size() + kStampLen + p.ext.size()) continue;
    if (rest.substr(0, p.prefix.size()) != p.prefix) continue;
    if (rest.substr(rest.size() - p.ext.size()) != p.ext) continue;
    system_clock::time_point t;
    if (!parseStamp(rest.substr(p.prefix.size(), kStampLen), &t)) continue;
    if (!it->is_regular_file(ec)) continue;
    out.push_back({p.dir + name, t, compressed});
  }
  std::sort(out.begin(), out.end(), [](const Backup& a, const Backup& b) {
    if (a.time != b.time) return a.time > b.time;
    // At equal times the longer "x.log.gz" sorts before "x.log", which keeps the order fixed.
    return a.path > b.path;
  });
  return out;
}

RotatingSink::RotatingSink(SinkOptions opts) : opts_(std::move(opts)) {
  try {
    worker_ = std::thread([this] { workerLoop(); });
  } catch (...) {
    // Without a worker rotated files stay uncompressed and are never pruned;
    // logging itself goes on.
  }
}

RotatingSink::~RotatingSink() {
  {
    // Setting stop_ under the lock keeps the worker from missing the notification between testing
    // its condition and going to sleep.
    std::lock_guard<std::mutex> lock(workMu_);
    stop_ = true;
  }
  workCv_.notify_all();
  if (worker_.joinable()) worker_.join();
  if (fd_ >= 0) ::close(fd_);
}

system_clock::time_point RotatingSink::now() const { return opts_.now ? opts_.now() : system_clock::now(); }

void RotatingSink::Write(std::string_view data) {
  try {
    std::lock_guard<std::mutex> lock(mu_);
    if (fd_ < 0) {
      openExistingOrNew(data.size());
    } else if (size_ > 0 && size_ + data.size() > opts_.maxSize) {
      rotate();
    }
    // The open failed, so this entry is dropped; fd_ stays negative and the next Write tries
    // again.
    if (fd_ < 0) return;
    writeAll(fd_, data.data(), data.size(), &size_);
  } catch (...) {
    // a log line is never worth an exception
  }
}

void RotatingSink::openExistingOrNew(size_t incoming) {
  // Rotated copies of an earlier run are compressed and pruned as well.
  wakeWorker();
  openNew();
  if (fd_ >= 0 && size_ > 0 && size_ + incoming > opts_.maxSize) rotate();
}

// Opens the file at the path, existing or new. The name is never followed
// nor truncated: after a rotation it is free, and what another put there
// meanwhile is refused or appended to.
void RotatingSink::openNew() {
  if (!opts_.path.empty()) {
    std::error_code ec;
    fs::create_directories(fs::path(opts_.path).parent_path(), ec);
  }
  auto fd = openLogFile(opts_.path);
  if (!fd) return;
  struct stat st;
  size_ = ::fstat(*fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  fd_ = *fd;
}

void RotatingSink::rotate() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  // Two rotations in the same millisecond must not share a name: the second
  // rename would replace the first copy.
  auto t = now();
  std::string backup = BackupName(opts_.path, t);
  for (int i = 0; i < 1000 && (exists(backup) || exists(backup + std::string(kGz))); ++i) {
    t += std::chrono::milliseconds(1);
    backup = BackupName(opts_.path, t);
  }
  // Whether or not the file could be moved aside, it is never truncated.
  bool moved = ::rename(opts_.path.c_str(), backup.c_str()) == 0;
  openNew();
  if (moved) wakeWorker();
}

void RotatingSink::wakeWorker() {
  {
    std::lock_guard<std::mutex> lock(workMu_);
    workPending_ = true;
  }
  workCv_.notify_all();
}

void RotatingSink::WaitIdle() {
  std::unique_lock<std::mutex> lock(workMu_);
  // Without a worker nothing would ever clear workPending_, and the wait would not end.
  if (!worker_.joinable()) return;
  workCv_.wait(lock, [this] { return !workPending_ && !workBusy_; });
}

void RotatingSink::workerLoop() {
  std::unique_lock<std::mutex> lock(workMu_);
  for (;;) {
    workCv_.wait(lock, [this] { return workPending_ || stop_; });
    // Pending work goes before stop_, so a rotation just before shutdown still gets its pass.
    if (!workPending_ && stop_) return;
    workPending_ = false;
    // Set under the same lock that clears workPending_, so WaitIdle cannot see both flags false
    // while a pass is about to run.
    workBusy_ = true;
    // The pass runs unlocked so that a Write calling wakeWorker does not wait for compression.
    lock.unlock();
    try {
      millOnce();
    } catch (...) {
    }
    lock.lock();
    workBusy_ = false;
    workCv_.notify_all();
  }
}

// Prunes rotated copies beyond maxBackups and older than maxAge, then
// compresses the ones left. A copy and its .gz (an interrupted compression)
// count as one.
void RotatingSink::millOnce() {
  std::vector<Backup> backups = ListBackups(opts_.path);
  std::set<std::string> preserved;
  std::vector<Backup> remaining;
  auto cutoff = now() - opts_.maxAge;
  for (const Backup& b : backups) {
    std::string key = b.compressed ? b.path.substr(0, b.path.size() - kGz.size()) : b.path;
    preserved.insert(key);
    // The set counts distinct copies, newest first: with maxBackups 3, the fourth key makes the
    // size 4 and is removed, as are all older ones.
    if (preserved.size() > opts_.maxBackups || b.time < cutoff) {
      ::unlink(b.path.c_str());
      continue;
    }
    remaining.push_back(b);
  }
  if (!opts_.compress) return;
  for (const Backup& b : remaining) {
    if (!b.compressed) compressFile(b.path);
  }
}

}  // namespace logger::detail
