/*
 * Reads a whole regular file into a string, up to a byte limit set by the caller. One helper opens
 * the path, checks what it opened and then reads; the two public readers differ only in how they
 * treat links and whether they demand root's ownership. Failures come back as errors, never as a
 * shortened text.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "util/util.h"

namespace util {

const errors::Error ErrNotRegularFile = errors::Sentinel("not a regular file");
const errors::Error ErrFileTooLarge = errors::Sentinel("file too large");
const errors::Error ErrUntrustedFile = errors::Sentinel("untrusted file");

namespace {

}  // namespace

namespace {

errors::Result<std::string> readBounded(const std::string& path, size_t maxBytes, Links links, bool rootOnly) {
  // O_NONBLOCK: opening a FIFO or a device must not wait for a peer;
  // O_NOFOLLOW: a planted link must not lead elsewhere.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  // This covers only the last part of the path; links among its directories are still followed.
  if (links == Links::Refuse) flags |= O_NOFOLLOW;
  int fd;
  do {
    fd = ::open(path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errors::Errno("open " + path, errno);
  UniqueFd closer(fd);
  struct stat st {};
  // The checks ask the open descriptor, not the path, so they describe the very file read below
  // even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) return errors::Errno("stat " + path, errno);
  if (!S_ISREG(st.st_mode)) return errors::Wrap(ErrNotRegularFile, "open " + path);
  if (rootOnly && st.st_uid != 0) {
    return errors::Wrapf(ErrUntrustedFile, "open {}: owned by uid {}, not by root", path, st.st_uid);
  }
  // Mode 0644 passes; 0664 is refused for its group write bit.
  if (rootOnly && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return errors::Wrapf(ErrUntrustedFile, "open {}: mode {:04o} lets group or others write it", path,
                         st.st_mode & 07777);
  }
  // Files of /proc and /sys report size 0; the read below is bounded anyway.
  if (st.st_size > 0 && static_cast<uint64_t>(st.st_size) > maxBytes) {
    return errors::Wrap(ErrFileTooLarge, fmt::format("read {} ({} bytes)", path, st.st_size));
  }
  std::string out;
  char buf[4096];
  while (out.size() <= maxBytes) {
    // Asks for up to one byte past the limit to tell a full file from one too large. With maxBytes
    // 10, a 10-byte file ends on a read of 0, while an 11th byte ends the loop and gives the
    // error.
    size_t want = std::min(sizeof buf, maxBytes + 1 - out.size());
    ssize_t n = ::read(fd, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errors::Errno("read " + path, errno);
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
  return errors::Wrap(ErrFileTooLarge, fmt::format("read {} (over {} bytes)", path, maxBytes));
}

}  // namespace

errors::Result<std::string> ReadFileBounded(const std::string& path, size_t maxBytes, Links links) {
  return readBounded(path, maxBytes, links, false);
}

errors::Result<std::string> ReadRootFile(const std::string& path, size_t maxBytes) {
  return readBounded(path, maxBytes, Links::Refuse, true);
}

}  // namespace util
