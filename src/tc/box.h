#pragma once
// Box<T>: an optional value held out of line.
//
// An Object carries one member per kind, and only the kind it names is ever
// present. Held inline, those members made every object about 11 KB, and a
// dump of ten thousand filters spent most of its time constructing, moving
// and freeing empty records. A Box costs one pointer while it is empty and
// reads like std::optional:
//
//   if (obj.Htb) rate = obj.Htb->Rate64.value_or(0);
//   obj.Htb.emplace().DirectQlen = 10;
//   obj.Htb = std::nullopt;
//
// Copies are deep; moves hand the value over.

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace tc {

template <class T>
class Box {
 public:
  using value_type = T;

  Box() = default;
  Box(std::nullopt_t) {}  // NOLINT(google-explicit-constructor): reads like std::optional
  Box(const T& v) : p_(std::make_unique<T>(v)) {}        // NOLINT(google-explicit-constructor)
  Box(T&& v) : p_(std::make_unique<T>(std::move(v))) {}  // NOLINT(google-explicit-constructor)
  Box(const std::optional<T>& v) {                       // NOLINT(google-explicit-constructor)
    if (v) p_ = std::make_unique<T>(*v);
  }
  Box(const Box& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  Box(Box&& o) noexcept = default;
  Box& operator=(const Box& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  Box& operator=(Box&& o) noexcept = default;
  Box& operator=(std::nullopt_t) {
    p_.reset();
    return *this;
  }
  Box& operator=(const T& v) {
    if (p_) {
      *p_ = v;
    } else {
      p_ = std::make_unique<T>(v);
    }
    return *this;
  }
  Box& operator=(T&& v) {
    if (p_) {
      *p_ = std::move(v);
    } else {
      p_ = std::make_unique<T>(std::move(v));
    }
    return *this;
  }
  ~Box() = default;

  bool has_value() const { return p_ != nullptr; }
  explicit operator bool() const { return p_ != nullptr; }

  // These require a value.
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }

  template <class... Args>
  T& emplace(Args&&... args) {
    p_ = std::make_unique<T>(std::forward<Args>(args)...);
    return *p_;
  }
  void reset() { p_.reset(); }

  // The value, or nullptr when there is none.
  const T* get() const { return p_.get(); }

  friend bool operator==(const Box& a, const Box& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a.has_value() || *a == *b;
  }
  friend bool operator==(const Box& a, std::nullopt_t) { return !a.has_value(); }
  friend bool operator==(const Box& a, const T& b) { return a.has_value() && *a == b; }

 private:
  std::unique_ptr<T> p_;
};

}  // namespace tc
