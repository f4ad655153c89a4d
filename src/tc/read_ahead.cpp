#include "tc/read_ahead.h"

#include <libmnl/libmnl.h>
#include <linux/netlink.h>

#include <cerrno>

namespace tc::detail {

ssize_t receivePart(mnl_socket* s, char* buf, size_t size) {
  ssize_t n = 0;
  do {
    n = mnl_socket_recvfrom(s, buf, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

bool endsReply(const char* buf, size_t n, uint32_t seq) {
  int left = static_cast<int>(n);
  const auto* h = reinterpret_cast<const nlmsghdr*>(buf);
  for (; mnl_nlmsg_ok(h, left); h = mnl_nlmsg_next(h, &left)) {
    if (h->nlmsg_seq != seq) continue;
    if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) return true;
  }
  return false;
}

ReadAhead::ReadAhead(mnl_socket* s, uint32_t seq, Ring& ring) : sock_(s), seq_(seq), ring_(ring) {
  for (bool& f : free_) f = true;
  // The reader only receives into these buffers: a small stack will do, and
  // it allocates nothing, so malloc never opens an arena for it. When no
  // thread can be started the caller reads the reply itself.
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return;
  pthread_attr_setstacksize(&attr, kStackSize);
  started_ = pthread_create(&reader_, &attr, &ReadAhead::start, this) == 0;
  pthread_attr_destroy(&attr);
}

void* ReadAhead::start(void* self) {
  static_cast<ReadAhead*>(self)->run();
  return nullptr;
}

ReadAhead::~ReadAhead() {
  if (!started_) return;
  {
    std::lock_guard<std::mutex> lk(mu_);
    stop_ = true;
  }
  readerCv_.notify_one();
  pthread_join(reader_, nullptr);
}

ReadAhead::Chunk ReadAhead::Next() {
  std::unique_lock<std::mutex> lk(mu_);
  while (count_ == 0) {
    ownerWaiting_ = true;
    ownerCv_.wait(lk);
  }
  ownerWaiting_ = false;
  Chunk c = filled_[head_];
  head_ = (head_ + 1) % kSlots;
  --count_;
  return c;
}

// A reader that ran out of buffers is woken only once half of them are
// free again: each wake-up costs both threads a system call.
void ReadAhead::Release(const Chunk& c) {
  if (c.Slot < 0) return;
  bool wake = false;
  {
    std::lock_guard<std::mutex> lk(mu_);
    free_[c.Slot] = true;
    ++freeCount_;
    wake = readerWaiting_ && freeCount_ >= kSlots / 2;
  }
  if (wake) readerCv_.notify_one();
}

// Reads part after part until the one that ends the reply, or a failed
// receive; stops early only when the owner goes away.
void ReadAhead::run() {
  for (;;) {
    int slot = -1;
    {
      std::unique_lock<std::mutex> lk(mu_);
      while (!stop_ && freeCount_ == 0) {
        readerWaiting_ = true;
        readerCv_.wait(lk);
      }
      readerWaiting_ = false;
      if (stop_) return;
      for (int i = 0; i < kSlots && slot < 0; ++i) {
        if (free_[i]) slot = i;
      }
      free_[slot] = false;
      --freeCount_;
    }
    if (!ring_.Used[slot]) {
      // most parts fill about half of a buffer
      ring_.Bufs.Populate(static_cast<size_t>(slot) * kPartSize, kPartSize / 2);
      ring_.Used[slot] = true;
    }
    char* b = ring_.Bufs.data() + static_cast<size_t>(slot) * kPartSize;
    ssize_t n = receivePart(sock_, b, kPartSize);
    Chunk c;
    c.Slot = slot;
    bool last = false;
    if (n < 0) {
      c.Errno = errno;
      last = true;
    } else {
      c.Data = b;
      c.Len = static_cast<size_t>(n);
      last = endsReply(b, c.Len, seq_);
    }
    bool wake = false;
    {
      std::lock_guard<std::mutex> lk(mu_);
      filled_[(head_ + count_) % kSlots] = c;
      ++count_;
      wake = ownerWaiting_;
    }
    if (wake) ownerCv_.notify_one();
    if (last) return;
  }
}

}  // namespace tc::detail
