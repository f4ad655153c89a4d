/*
 * Owns one raw buffer, taken from mmap or the heap depending on its size. mapped_ remembers which,
 * since release must return the memory the same way.
 */
#include "tc/block.h"

#include <sys/mman.h>

#include <utility>

namespace tc::detail {

Block::Block(size_t bytes) : size_(bytes) {
  if (bytes >= kMapFrom) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p != MAP_FAILED) {
      data_ = static_cast<char*>(p);
      mapped_ = true;
      return;
    }
  }
  // Also reached when mmap fails; mapped_ is then still false, which leads release to delete[].
  data_ = new char[bytes];
}

Block::~Block() { release(); }

Block::Block(Block&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)), mapped_(o.mapped_) {}

Block& Block::operator=(Block&& o) noexcept {
  if (this != &o) {
    release();
    data_ = std::exchange(o.data_, nullptr);
    size_ = std::exchange(o.size_, 0);
    mapped_ = o.mapped_;
  }
  return *this;
}

void Block::release() {
  if (data_ == nullptr) return;
  if (mapped_) {
    munmap(data_, size_);
  } else {
    delete[] data_;
  }
  data_ = nullptr;
}

}  // namespace tc::detail
