#pragma once
// Buffers for large output (tcdump's JSON). On a virtual machine the
// first touch of a fresh page can cost more than filling the page, so a
// block of 64 KiB or more is mapped with its pages already in place;
// smaller blocks come from the heap. Internal to the codec.

#include <cstddef>

namespace tc::detail {

class Block {
 public:
  static constexpr size_t kMapFrom = 64 * 1024;

  Block() = default;
  explicit Block(size_t bytes);
  ~Block();
  Block(Block&& o) noexcept;
  Block& operator=(Block&& o) noexcept;
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  void release();

  char* data_ = nullptr;
  size_t size_ = 0;
  bool mapped_ = false;
};

}  // namespace tc::detail
