#pragma once
// Text dumps of traffic-control objects with every field named, so a dump
// of a line shows exactly what the kernel holds:
//
//   qdisc htb 1:0 parent root dev 3 Htb:{Init:{Version:3 Rate2Quantum:10 Defcls:16 Debug:0
//   DirectPkts:0} DirectQlen:1000}
//
// Fixed records name their fields through TC_FIELDS (tc/wire.h); records of
// optional members (the kinds' option records) list them with TC_MEMBERS.
// Absent members are left out.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tc/block.h"

// "A, B, C": the optional members of a kind's option record, in order.
#define TC_MEMBERS(...)                                                 \
  static constexpr const char* tcMemberNames() { return #__VA_ARGS__; } \
  template <class V>                                                    \
  void visitMembers(V& v) const {                                       \
    v(__VA_ARGS__);                                                     \
  }

namespace tc {

struct Object;

// One line per object: family word (qdisc, class or filter, from msgType:
// 36-38, 40-42, 44-46), kind, handle, parent, interface index, then every
// present record with its field names.
std::string Dump(const Object& obj, uint16_t msgType = 38);
std::string Dump(const std::vector<Object>& objs, uint16_t msgType = 38);

// The objects as one JSON array. Each object holds the header's fields
// (Family, IfIndex, Handle, Parent, Info), Kind, and every present member
// of the attributes under its own name, nested records likewise; absent
// members are left out and byte sequences are arrays of numbers.
std::string DumpJSON(const std::vector<Object>& objs);
// One object of that array.
std::string DumpJSON(const Object& obj);

// A growing text buffer for the JSON dump. Appends are inline: writing ten
// thousand objects should cost little more than their bytes.
class JSONBuffer {
 public:
  JSONBuffer() : data_(kInitial) {}
  JSONBuffer& operator+=(char c) {
    if (size_ == data_.size()) grow(1);
    data_.data()[size_++] = c;
    return *this;
  }
  JSONBuffer& operator+=(std::string_view s) {
    if (data_.size() - size_ < s.size()) grow(s.size());
    std::memcpy(data_.data() + size_, s.data(), s.size());
    size_ += s.size();
    return *this;
  }
  // Appends n bytes (n at most kWide) from src, which holds at least kWide
  // readable bytes: one fixed-size copy that needs no library call.
  static constexpr size_t kWide = 48;
  void PutShort(const char* src, size_t n) {
    if (data_.size() - size_ < kWide) grow(kWide);
    std::memcpy(data_.data() + size_, src, kWide);
    size_ += n;
  }
  // Appends v in decimal, digits written in place.
  void PutUnsigned(uint64_t v) {
    if (v < 10 && size_ < data_.size()) {  // most counters and flags
      data_.data()[size_++] = static_cast<char>('0' + v);
      return;
    }
    putLong(v);
  }
  // PutShort(src, n), then v in decimal: a member's name and its number
  // with one check for room.
  void PutShortThenUnsigned(const char* src, size_t n, uint64_t v) {
    if (data_.size() - size_ < kWide + kLongest) grow(kWide + kLongest);
    char* p = data_.data() + size_;
    std::memcpy(p, src, kWide);
    p += n;
    if (v < 10) {
      *p++ = static_cast<char>('0' + v);
    } else {
      p = putDigits(p, v);
    }
    size_ = static_cast<size_t>(p - data_.data());
  }
  // Room for n bytes in all, so that filling up to n copies nothing.
  void Reserve(size_t n) {
    if (data_.size() < n) grow(n - size_);
  }
  std::string_view View() const { return {data_.data(), size_}; }
  size_t Size() const { return size_; }
  void Clear() { size_ = 0; }

 private:
  static constexpr size_t kInitial = 4096;
  static constexpr size_t kLongest = 20;  // digits of UINT64_MAX
  void grow(size_t need);
  void putLong(uint64_t v);
  // Writes v (at least 10) at p, which has room for kLongest bytes; returns
  // the end.
  static char* putDigits(char* p, uint64_t v);

  detail::Block data_;  // its size is the capacity
  size_t size_ = 0;
};

// One object, appended to out: a caller printing many objects keeps one
// buffer.
void AppendJSON(JSONBuffer& out, const Object& obj);

}  // namespace tc
