/*
 * Pins the behaviour of error values: the message each way of building them gives, and what can
 * still be matched afterwards. An Error converts to true when it holds a failure, and a default
 * one means success. Matching follows two rules, identity for sentinels and number for platform
 * codes, and both see through wrapping but not through joining. Result carries either a value or
 * such an Error, and Quote makes arbitrary bytes printable.
 */
#include "errors/errors.h"
#include "errors/quote.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace {

using errors::Error;

TEST(Errors, SuccessIsEmpty) {
  Error ok;
  EXPECT_FALSE(ok);
  EXPECT_EQ(ok.Message(), "");
  // Wrapping success stays success, so a caller can wrap a returned error without testing it
  // first.
  EXPECT_FALSE(errors::Wrap(Error{}, "Ptb"));
}

TEST(Errors, WrapKeepsSentinelIdentity) {
  Error e = errors::Wrap(errors::ErrMissingArgument, "Ptb");
  EXPECT_EQ(e.Message(), "Ptb: missing argument");
  EXPECT_TRUE(errors::Is(e, errors::ErrMissingArgument));
  EXPECT_FALSE(errors::Is(e, errors::ErrInvalidArgument));
  // Each wrap puts its prefix and a colon in front, so the outermost context reads first, and the
  // sentinel is still found two layers down.
  Error twice = errors::Wrap(e, "outer");
  EXPECT_EQ(twice.Message(), "outer: Ptb: missing argument");
  EXPECT_TRUE(errors::Is(twice, errors::ErrMissingArgument));
}

TEST(Errors, SameTextIsNotSameSentinel) {
  // The text equals the sentinel's, yet New makes a separate error; comparing messages would
  // wrongly match here.
  Error lookalike = errors::New("missing argument");
  EXPECT_FALSE(errors::Is(lookalike, errors::ErrMissingArgument));
}

TEST(Errors, EmptyPrefixBeginsWithColon) {
  // An empty prefix does not drop the separator, unlike an empty operation given to Errno.
  EXPECT_EQ(errors::Wrap(errors::ErrNotImplemented, "").Message(), ": functionality not yet implemented");
}

TEST(Errors, JoinConcatenatesAndMatchesNothing) {
  Error j = errors::Join(errors::ErrMissingArgument, errors::New("second"));
  // Messages are joined by a newline, and the result no longer matches the sentinel it contains.
  // Code that needs Is has to ask before joining.
  EXPECT_EQ(j.Message(), "missing argument\nsecond");
  EXPECT_FALSE(errors::Is(j, errors::ErrMissingArgument));
  // Joining with success keeps the single error matchable.
  EXPECT_TRUE(errors::Is(errors::Join(Error{}, errors::ErrUnknownKind), errors::ErrUnknownKind));
  errors::Collector c;
  // Success adds nothing, not even an empty line, so the result has three lines and not four.
  c.Add(Error{});
  c.Add(errors::New("a"));
  c.Add(errors::New("b"));
  c.Add(errors::New("c"));
  EXPECT_EQ(c.Get().Message(), "a\nb\nc");
}

TEST(Errors, ErrnoCarriesPlatformMessage) {
  Error e = errors::Wrap(errors::Errno("open /x", ENOENT), "read");
  EXPECT_EQ(e.Message(), "read: open /x: no such file or directory");
  EXPECT_TRUE(errors::IsNotExist(e));
  EXPECT_EQ(errors::ErrnoOf(e), ENOENT);
  EXPECT_FALSE(errors::IsNotExist(errors::Errno("x", EACCES)));
}

// A platform code is matched by number through wrapping, whatever the
// text around it; joined errors and plain texts match no code.
TEST(Errors, IsMatchesAPlatformCodeByNumber) {
  struct Case {
    const char* name;
    Error err;
    int code;
    bool want;
  };
  // "own text" carries the code though its text never names it, while "plain text" reads exactly
  // like EEXIST but carries no number. Together they show that the text plays no part in the
  // match.
  std::vector<Case> cases = {
      {"errno", errors::Errno("netlink receive", EEXIST), EEXIST, true},
      {"wrapped", errors::Wrap(errors::Errno("add", ENOENT), "Qdisc"), ENOENT, true},
      {"own text", errors::WithErrno("received error from netlink: ...", EEXIST), EEXIST, true},
      {"other code", errors::Errno("add", ENOENT), EEXIST, false},
      {"plain text", errors::New("file exists"), EEXIST, false},
      {"joined", errors::Join(errors::Errno("a", EEXIST), errors::New("b")), EEXIST, false},
      {"success", Error{}, EEXIST, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errors::Is(c.err, errors::Errno(c.code)), c.want) << c.name;
  }
  // WithErrno keeps the given text as it is and adds no system message; the number travels beside
  // it.
  Error own = errors::WithErrno("kernel says no", EPERM);
  EXPECT_EQ(own.Message(), "kernel says no");
  EXPECT_EQ(errors::ErrnoOf(own), EPERM);
  // a sentinel is still matched by identity only
  EXPECT_FALSE(errors::Is(errors::Errno("x", EINVAL), errors::ErrInvalidArgument));
}

// The system's texts read as every other message: lower case, a leading
// acronym kept, and the text alone without an operation.
TEST(Errors, ErrnoTextIsLowerCase) {
  struct Case {
    int err;
    std::string op, want;
  } cases[] = {
      {ENOTDIR, "stat /var/log/qos.log", "stat /var/log/qos.log: not a directory"},
      {EEXIST, "", "file exists"},
      {EREMOTEIO, "", "remote I/O error"},
      {EDOTDOT, "", "RFS specific error"},
  };
  // Only a leading capital is lowered, so "I/O" inside the text stays. With an empty operation
  // there is no colon in front.
  for (const auto& c : cases) EXPECT_EQ(errors::Errno(c.op, c.err).Message(), c.want) << c.err;
}

TEST(Errors, FormattedForms) {
  // The arguments are formatted first and the finished text becomes the prefix, so the sentinel's
  // own message comes last.
  Error e = errors::Wrapf(errors::ErrUnknownKind, "extractTCAOptions(): unsupported kind {}", "foo");
  EXPECT_EQ(e.Message(), "extractTCAOptions(): unsupported kind foo: unknown kind");
  EXPECT_TRUE(errors::Is(e, errors::ErrUnknownKind));
  // An Error can be handed to fmt directly and prints as its message.
  EXPECT_EQ(fmt::format("err:{}", errors::Errorf("unknown interpretation ({})", 14)),
            "err:unknown interpretation (14)");
}

TEST(Errors, ResultHoldsValueOrError) {
  // Result converts to true when it holds a value, the reverse of Error, where true means failure.
  // Asking a good Result for its error is allowed and gives success.
  errors::Result<int> v = 7;
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, 7);
  EXPECT_FALSE(v.error());
  errors::Result<int> e = errors::ErrInvalidArgument;
  ASSERT_FALSE(e);
  EXPECT_TRUE(errors::Is(e.error(), errors::ErrInvalidArgument));
  EXPECT_EQ(e.value_or(3), 3);
}

TEST(Quote, EscapesWhatIsNotPrintable) {
  // Most expectations are raw literals, so their backslashes are text that Quote has to produce.
  // The nul case passes its length, 5, because the string would otherwise end at the nul. Bytes
  // that do not form complete UTF-8 are escaped one by one.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"/proc/1/ns/net", R"("/proc/1/ns/net")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x1b\x7f", R"("\x1b\x7f")"},
      {"gr\xc3\xbc\xc3\x9f", "\"gr\xc3\xbc\xc3\x9f\""},  // valid UTF-8 passes
      {"bad\xff\xc3", R"("bad\xff\xc3")"},               // stray and cut-off bytes
      {"\xe2\x82", R"("\xe2\x82")"},                     // a three-byte sequence cut short
  };
  for (const auto& c : cases) EXPECT_EQ(errors::Quote(c.in), c.want) << c.in;
}

}  // namespace
