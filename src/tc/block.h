#pragma once
// Buffers for large replies and large output. On a virtual machine the
// first touch of a fresh page can cost more than filling the page, so a
// block of 64 KiB or more is mapped with its pages already in place;
// smaller blocks come from the heap. Internal to the codec.

#include <cstddef>

namespace tc::detail {

class Block {
 public:
  static constexpr size_t kMapFrom = 64 * 1024;

  Block() = default;
  // populate false maps a large block without its pages; Populate then
  // puts them in place piece by piece.
  explicit Block(size_t bytes, bool populate = true);
  ~Block();
  Block(Block&& o) noexcept;
  Block& operator=(Block&& o) noexcept;
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  // Puts the pages of [offset, offset+len) in place in one call, where the
  // kernel can; otherwise they come on first touch as usual.
  void Populate(size_t offset, size_t len) const;

  char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  void release();

  char* data_ = nullptr;
  size_t size_ = 0;
  bool mapped_ = false;
};

}  // namespace tc::detail
