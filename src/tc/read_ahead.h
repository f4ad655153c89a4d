#pragma once
// Reads the rest of a long netlink reply on a second thread while the caller
// decodes what has already arrived. The kernel does most of a dump's work
// inside the receive call, so on a machine with two cores the dump and its
// decoding overlap. Internal to the codec.

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include <pthread.h>

#include "tc/block.h"

struct mnl_socket;

namespace tc::detail {

// Room for one part of a reply: the kernel fills at most 32 KiB per part
// unless a single message is larger.
constexpr size_t kPartSize = 64 * 1024;

// One receive, retried when a signal interrupts it; -1 with errno set on
// failure.
ssize_t receivePart(mnl_socket* s, char* buf, size_t size);

// True when buf (n bytes, as one receive returned them) holds the message
// that ends the reply numbered seq: NLMSG_DONE or NLMSG_ERROR.
bool endsReply(const char* buf, size_t n, uint32_t seq);

// The buffers a reader fills, kept by the connection from one long reply to
// the next: a connection that reads many long replies maps them once, and
// none is unmapped while a reader may still be running on the other core.
struct Ring {
  static constexpr int kSlots = 8;
  Block Bufs{kSlots * kPartSize, false};  // pages put in place at first use
  bool Used[kSlots] = {};                 // the pages of that slot are in place
};

class ReadAhead {
 public:
  // One part of the reply as one receive returned it, or the errno of a
  // failed receive (Len is then 0).
  struct Chunk {
    const char* Data = nullptr;
    size_t Len = 0;
    int Errno = 0;
    int Slot = -1;
  };

  // Starts reading from s into ring until the end of reply seq; Started()
  // is false when no thread could be started.
  ReadAhead(mnl_socket* s, uint32_t seq, Ring& ring);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  bool Started() const { return started_; }
  // The next part, in order; waits for it.
  Chunk Next();
  // Hands a part's buffer back for reading into.
  void Release(const Chunk& c);

 private:
  static constexpr int kSlots = Ring::kSlots;
  static constexpr size_t kStackSize = 64 * 1024;

  static void* start(void* self);
  void run();

  mnl_socket* sock_;
  uint32_t seq_;
  Ring& ring_;
  std::mutex mu_;
  std::condition_variable ownerCv_;   // a part arrived
  std::condition_variable readerCv_;  // buffers came back, or stop
  // filled_ holds parts in order (a ring of kSlots); free_ the slots to read into
  Chunk filled_[kSlots];
  int head_ = 0;
  int count_ = 0;
  bool free_[kSlots];
  int freeCount_ = kSlots;
  bool ownerWaiting_ = false;
  bool readerWaiting_ = false;
  bool stop_ = false;
  pthread_t reader_{};
  bool started_ = false;
};

}  // namespace tc::detail
