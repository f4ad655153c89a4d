#pragma once
// Errors are values. An empty Error means success. A sentinel is an Error
// whose identity is its node: Is() compares identity through any number of
// Wrap layers. Join concatenates texts with a line feed and matches nothing.

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace errors {

class [[nodiscard]] Error {
 public:
  Error() = default;

  // true when this is an error (not success)
  explicit operator bool() const { return node_ != nullptr; }
  bool Ok() const { return node_ == nullptr; }

  // The full text ("" for success).
  std::string Message() const;

  struct Node;

 private:
  explicit Error(std::shared_ptr<const Node> n) : node_(std::move(n)) {}
  std::shared_ptr<const Node> node_;

  friend Error New(std::string text);
  friend Error Sentinel(std::string text);
  friend Error Wrap(Error err, std::string prefix);
  friend Error Join(Error a, Error b);
  friend Error Errno(std::string op, int err);
  friend Error WithErrno(std::string text, int err);
  friend bool Is(const Error& err, const Error& target);
  friend int ErrnoOf(const Error& err);
};

struct Error::Node {
  enum class Kind { Plain, Wrapped, Joined, Errno };
  Kind kind = Kind::Plain;
  std::string text;                   // Plain, Errno: own text; Wrapped: prefix
  std::shared_ptr<const Node> inner;  // Wrapped: the wrapped error; Joined: first part
  std::shared_ptr<const Node> next;   // Joined: second part
  int errnum = 0;                     // Errno
};

// A plain error with a fixed text; not a sentinel anyone can match except
// through the returned value itself.
Error New(std::string text);

// Same as New; named for declarations of package-level sentinels.
Error Sentinel(std::string text);

// "prefix: <err>", still matching err's sentinel. Wrapping success is success.
Error Wrap(Error err, std::string prefix);

// "a\nb". Success on either side is dropped; joined errors match no sentinel.
Error Join(Error a, Error b);

// A platform error: "op: <strerror(err)>" (just strerror when op is empty).
Error Errno(std::string op, int err);
// A platform code alone, as a target for Is: Is(err, Errno(EEXIST)).
inline Error Errno(int err) { return Errno("", err); }

// An error with a text of its own that still carries the platform code err
// (a kernel refusal described in the system's words).
Error WithErrno(std::string text, int err);

// Whether err is target, or wraps it. A platform error as target (Errno)
// matches every error that carries the same code, whatever its text.
bool Is(const Error& err, const Error& target);

// The errno carried by err (through wrapping), or 0.
int ErrnoOf(const Error& err);

// Whether err (through wrapping) is a platform "no such file or directory".
bool IsNotExist(const Error& err);

// Formatted plain error: Errorf("unknown interpretation ({})", n).
template <typename... Args>
Error Errorf(fmt::format_string<Args...> f, Args&&... args) {
  return New(fmt::format(f, std::forward<Args>(args)...));
}

// Formatted wrap: Wrapf(ErrUnknownKind, "extractTCAOptions(): unsupported kind {}", kind)
// prints "extractTCAOptions(): unsupported kind foo: unknown kind".
template <typename... Args>
Error Wrapf(Error err, fmt::format_string<Args...> f, Args&&... args) {
  return Wrap(std::move(err), fmt::format(f, std::forward<Args>(args)...));
}

// Collects errors in order; the result is the join of all of them.
class Collector {
 public:
  void Add(Error err) {
    if (!err) return;  // the common case: nothing to join, no call
    err_ = Join(std::move(err_), std::move(err));
  }
  const Error& Get() const { return err_; }
  Error Take() { return std::move(err_); }
  explicit operator bool() const { return static_cast<bool>(err_); }

 private:
  Error err_;
};

// Value or error, shaped like std::expected so a later switch is mechanical.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error err) : v_(std::in_place_index<1>, std::move(err)) {}  // NOLINT: implicit by design

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The error; success when there is a value.
  Error error() const { return v_.index() == 1 ? std::get<1>(v_) : Error{}; }

  template <typename U>
  T value_or(U&& other) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(other));
  }

 private:
  std::variant<T, Error> v_;
};

// House-wide sentinels with fixed texts.
// configuration
extern const Error ErrQosConfigEmpty;      // "qos config is empty"
extern const Error ErrQosConfigInvalid;    // "qos config is invalid"
extern const Error ErrQosConfigMalformed;  // "qos config is malformed"
// namespaces
extern const Error ErrNetnsPidInvalid;  // "netns pid invalid"
// interfaces
extern const Error ErrInterfaceIndexInvalid;  // "interface index invalid"
// traffic-control codec
extern const Error ErrMissingArgument;          // "missing argument"
extern const Error ErrInvalidArgument;          // "invalid argument"
extern const Error ErrInvalidDeviceID;          // "invalid device ID"
extern const Error ErrNotImplemented;           // "functionality not yet implemented"
extern const Error ErrUnknownKind;              // "unknown kind"
extern const Error ErrArgumentCannotBeAltered;  // "argument cannot be altered"

}  // namespace errors

// Errors print their text: fmt::format("err:{}", err).
template <>
struct fmt::formatter<errors::Error> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const errors::Error& e, Ctx& ctx) const {
    std::string m = e.Message();
    return fmt::formatter<std::string_view>::format(m, ctx);
  }
};
