/*
 * Tests the way from encrypted request text to plain config: base64 decoding, key derivation,
 * AES-128-CBC decryption, and reading the passphrase from a key file. OpenSSL serves as the
 * reference, through EVP_BytesToKey and through its command line, so the code under test must
 * agree with what that tool writes. decryptRawConfig gets its passphrase from a callback, which
 * lets the tests count the requests or make them fail. Captured logs show that refusals are
 * reported and that secrets stay out.
 */
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/fileconfig/detail.h"
#include "fixtures.h"
#include "support/support.h"

namespace config::fileconfig::detail {
namespace {

constexpr const char* kPassphrase = "qos-test-key1";  // 13 bytes, like the device's

struct Base64Case {
  const char* name;
  std::string text;
  bool ok;
  std::string decoded;
};

TEST(DecodeBase64, StrictStandardAlphabetSkippingOnlyLineBreaks) {
  // Strings holding a zero byte are built with an explicit length. From a bare literal the string
  // would end at the zero, and the "nul byte" case would test plain "Zm9v", which is accepted.
  const std::vector<Base64Case> cases = {
      {"empty", "", true, ""},
      {"two pads", "Zg==", true, "f"},
      {"one pad", "Zm8=", true, "fo"},
      {"no pad", "Zm9v", true, "foo"},
      {"crlf between quanta", "Zm9v\r\nYmFy\n", true, "foobar"},
      {"line break inside a quantum", "Zm\n9v", true, "foo"},
      {"high bytes", "/+8A", true, std::string("\xff\xef\x00", 3)},
      {"missing padding", "Zg", false, ""},
      {"short padding", "Zg=", false, ""},
      {"three pads", "Z===", false, ""},
      {"pad then data in the quantum", "Zg=a", false, ""},
      {"data after padding", "Zg==Zm9v", false, ""},
      {"blank", "Zm9v YmFy", false, ""},
      {"tab", "Zm9v\t", false, ""},
      {"url alphabet", "Zm-_", false, ""},
      {"plain json", "{\"limits\":\"\"}", false, ""},
      {"nul byte", std::string("Zm9v\0", 5), false, ""},
  };
  for (const auto& c : cases) {
    auto r = decodeBase64(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.name << ": " << r.error().Message();
    if (c.ok && r) {
      EXPECT_EQ(*r, c.decoded) << c.name;
    }
    if (!c.ok && !r) {
      // Only the fixed start of the message is compared; the byte position after it is left open.
      EXPECT_TRUE(r.error().Message().starts_with("illegal base64 data at input byte ")) << c.name;
    }
  }
}

TEST(EvpBytesToKey, MatchesOpenSsl) {
  // EVP_BytesToKey reads exactly 8 bytes of salt, so an entry here needs either 8 bytes or none.
  const std::vector<std::pair<std::string, std::string>> inputs = {
      {kPassphrase, "\x01\x02\x03\x04\x05\x06\x07\x08"},
      {"x", "saltsalt"},
      {"a much longer passphrase than the usual thirteen bytes", std::string("\0\0\0\0\0\0\0\0", 8)},
      {kPassphrase, ""},
  };
  for (const auto& [pass, salt] : inputs) {
    unsigned char key[16];
    unsigned char iv[16];
    // OpenSSL takes a null pointer as "no salt"; evpBytesToKey is expected to treat an empty
    // string the same way.
    const auto* s = salt.empty() ? nullptr : reinterpret_cast<const unsigned char*>(salt.data());
    // The return value is the key length, 16 for AES-128. The 1 before the key is the number of
    // hash rounds per block.
    ASSERT_EQ(
        EVP_BytesToKey(EVP_aes_128_cbc(), EVP_md5(), s, reinterpret_cast<const unsigned char*>(pass.data()),
                       static_cast<int>(pass.size()), 1, key, iv),
        16);
    auto [k, v] = evpBytesToKey(pass, salt, 16, 16);
    EXPECT_EQ(k, std::string(reinterpret_cast<char*>(key), 16)) << pass;
    EXPECT_EQ(v, std::string(reinterpret_cast<char*>(iv), 16)) << pass;
  }
  // Longer material keeps chaining blocks.
  auto [k, v] = evpBytesToKey("p", "saltsalt", 32, 24);
  // 32 + 24 = 56 bytes need four MD5 blocks of 16. Only the sizes are checked here, not the bytes.
  EXPECT_EQ(k.size(), 32u);
  EXPECT_EQ(v.size(), 24u);
}

// Encrypts plain with the openssl command line, as the request writer does.
std::string opensslEncrypt(const std::string& plain, const std::string& pass, bool oneLine,
                           const std::string& saltHex = "") {
  fixtures::TempDir dir;
  std::string passFile = dir.File("pass");
  fixtures::WriteFile(passFile, pass, 0600);
  std::vector<std::string> argv = {"openssl", "enc",   "-aes-128-cbc",    "-md", "md5", "-salt",
                                   "-base64", "-pass", "file:" + passFile};
  // By default openssl breaks its base64 output into lines of 64 characters; -A keeps it on one
  // line.
  if (oneLine) argv.push_back("-A");
  // Without -S openssl draws a random salt, so the output differs from run to run.
  if (!saltHex.empty()) {
    argv.push_back("-S");
    argv.push_back(saltHex);
  }
  auto r = support::Run(argv, plain);
  // ASSERT_EQ cannot be used in a function that returns a value. After a failure the caller still
  // gets whatever openssl printed.
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// The returned source keeps the raw pointer, so the counter must outlive it. A null pointer turns
// counting off.
PassphraseSource fixedPassphrase(std::string pass, int* calls = nullptr) {
  return [pass, calls]() -> errors::Result<std::string> {
    if (calls) ++*calls;
    return pass;
  };
}

TEST(DecryptRawConfig, DecryptsOpensslOutputWithAndWithoutLineBreaks) {
  const std::string plain = fixtures::RequestDocument(
      R"([{"lines":["1"],"ceil":100,"rate":50}])", R"({"high":["appA"],"spec":[{"app":"appA","rate":10}]})");
  ASSERT_GT(plain.size(), 100u);  // long enough for openssl to break the base64 lines
  for (bool oneLine : {true, false}) {
    std::string enc = opensslEncrypt(plain, kPassphrase, oneLine);
    // A newline before the last character means broken lines. With -A find returns npos, the
    // largest size_t, and the comparison is false, as it should be.
    EXPECT_EQ(enc.find('\n') < enc.size() - 1, !oneLine) << enc;
    auto r = decryptRawConfig(enc, fixedPassphrase(kPassphrase));
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(*r, plain);
  }
}

TEST(DecryptRawConfig, PaddingLengthsOfEveryBlockRemainder) {
  // CBC padding adds 1 to 16 bytes: 15 bytes get one, 16 get a whole extra block. Length 0
  // encrypts to a block of padding alone, which must decrypt to an empty string and not count as
  // malformed.
  for (size_t len : {0u, 1u, 15u, 16u, 17u, 31u, 32u}) {
    std::string plain(len, 'x');
    auto r = decryptRawConfig(opensslEncrypt(plain, kPassphrase, true), fixedPassphrase(kPassphrase));
    ASSERT_TRUE(r) << len << ": " << r.error().Message();
    EXPECT_EQ(*r, plain) << len;
  }
}

TEST(DecryptRawConfig, WrongPassphraseFailsThePaddingCheck) {
  // A fixed salt makes the outcome repeatable; for this salt the garbage
  // padding is invalid.
  std::string enc = opensslEncrypt("{\"limits\":\"[]\"}", "another-pass!", true, "0102030405060708");
  auto r = decryptRawConfig(enc, fixedPassphrase(kPassphrase));
  ASSERT_FALSE(r);
  EXPECT_TRUE(errors::Is(r.error(), errors::ErrQosConfigMalformed)) << r.error().Message();
}

TEST(DecryptRawConfig, MalformedInputs) {
  fixtures::LogCapture log;
  // Counts the requests for the passphrase, which tells how far an input got before it was
  // refused.
  int calls = 0;
  auto pass = fixedPassphrase(kPassphrase, &calls);

  // "Salted__" and a salt, no ciphertext.
  auto onlySalt = decryptRawConfig("U2FsdGVkX18xMjM0NTY3OA==", pass);
  EXPECT_TRUE(errors::Is(onlySalt.error(), errors::ErrQosConfigMalformed)) << onlySalt.error().Message();

  // Not salted.
  auto unsalted = decryptRawConfig("aGVsbG8gd29ybGQsIHRoaXMgaXMgbG9uZyBlbm91Z2g=", pass);
  EXPECT_TRUE(errors::Is(unsalted.error(), errors::ErrQosConfigMalformed)) << unsalted.error().Message();
  // Shorter than the salt header.
  auto shortData = decryptRawConfig("U2FsdGVkX18=", pass);
  EXPECT_TRUE(errors::Is(shortData.error(), errors::ErrQosConfigMalformed)) << shortData.error().Message();
  EXPECT_EQ(calls, 1);  // only the salted text without ciphertext asked for it

  // Ciphertext of 17 bytes: "Salted__" + 8 + 17 = 33 bytes.
  calls = 0;
  auto torn = decryptRawConfig("U2FsdGVkX18xMjM0NTY3ODAxMjM0NTY3ODkwMTIzNDU2Nw==", pass);
  EXPECT_TRUE(errors::Is(torn.error(), errors::ErrQosConfigMalformed)) << torn.error().Message();
  // 17 is not a multiple of the 16-byte block, so the text is refused before the passphrase is
  // requested. A length of 0 passes that test, which is why the salt-only text above did ask.
  EXPECT_EQ(calls, 0);

  // A base64 error is handed back as it is.
  auto notBase64 = decryptRawConfig("{}", pass);
  EXPECT_TRUE(notBase64.error().Message().starts_with("illegal base64 data")) << notBase64.error().Message();

  std::string out = log.Take();
  EXPECT_NE(out.find("malformed text"), std::string::npos) << out;
}

TEST(DecryptRawConfig, PassphraseErrorIsReturned) {
  std::string enc = opensslEncrypt("{}", kPassphrase, true);
  // The source's own error has to come through unchanged, not turned into ErrQosConfigMalformed.
  auto r = decryptRawConfig(enc, [] { return errors::Result<std::string>(errors::New("no key")); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "no key");
}

TEST(DecryptRawConfig, NeverLogsPlainTextOrPassphrase) {
  const std::string plain = R"({"limits":"[]","extra":"very-secret-extra"})";
  fixtures::LogCapture log;
  auto r = decryptRawConfig(opensslEncrypt(plain, kPassphrase, true), fixedPassphrase(kPassphrase));
  std::string out = log.Take();
  ASSERT_TRUE(r) << r.error().Message();
  // The logged size includes the padding: these 43 bytes leave a remainder of 11, so 43 + 16 - 11
  // = 48 is expected.
  EXPECT_NE(out.find(fmt::format("plaintext '<{} bytes>'", plain.size() + 16 - plain.size() % 16)),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("very-secret-extra"), std::string::npos) << out;
  EXPECT_EQ(out.find(kPassphrase), std::string::npos) << out;
}

// ---- the key file

struct KeyFileCase {
  const char* name;
  mode_t mode;
  uid_t owner;
  std::string reason;  // empty: accepted
};

TEST(ReadPassphrase, AcceptsOnlyRootOwnedPrivateRegularFiles) {
  // Read and write for group and for others are each tried alone: 0640, 0620, 0604 and 0602. The
  // accepted modes differ only in the owner's bits.
  const std::vector<KeyFileCase> cases = {
      {"0600 root", 0600, 0, ""},
      {"0400 root", 0400, 0, ""},
      {"0700 root", 0700, 0, ""},
      {"0644 root", 0644, 0, "mode 0644 lets group or others read or write it"},
      {"0640 root", 0640, 0, "mode 0640 lets group or others read or write it"},
      {"0620 root", 0620, 0, "mode 0620 lets group or others read or write it"},
      {"0602 root", 0602, 0, "mode 0602 lets group or others read or write it"},
      {"0604 root", 0604, 0, "mode 0604 lets group or others read or write it"},
      {"0600 nobody", 0600, 65534, "owned by uid 65534, not by root"},
  };
  for (const auto& c : cases) {
    fixtures::TempDir dir;
    std::string path = dir.File("qos-config.key");
    // Blanks, a tab and a CRLF surround the passphrase; readPassphrase must strip them, since the
    // result is compared with the bare text.
    fixtures::WriteFile(path, std::string(" \t") + kPassphrase + "\r\n", c.mode);
    // Giving a file to another uid takes root rights, so the test has to run as root.
    ASSERT_EQ(::chown(path.c_str(), c.owner, 0), 0);
    fixtures::LogCapture log;
    auto r = readPassphrase(path);
    std::string out = log.Take();
    // Holds for accepted and refused files alike, so it comes before the two cases part.
    EXPECT_EQ(out.find(kPassphrase), std::string::npos) << c.name << ": " << out;
    if (c.reason.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().Message();
      EXPECT_EQ(*r, kPassphrase) << c.name;
      // An accepted file leaves no log line at all.
      EXPECT_EQ(out, "") << c.name;
      continue;
    }
    EXPECT_FALSE(r) << c.name;
    EXPECT_NE(out.find(fmt::format("refuse qos config key file, path:{}, err:{}", path, c.reason)),
              std::string::npos)
        << c.name << ": " << out;
  }
}

TEST(ReadPassphrase, RefusesLinksDirectoriesMissingAndEmptyFiles) {
  fixtures::TempDir dir;
  // The target would be accepted by itself, so the refusal of the link is due to the link alone.
  std::string target = dir.File("real.key");
  fixtures::WriteFile(target, kPassphrase, 0600);
  std::string link = dir.File("link.key");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  std::string blank = dir.File("blank.key");
  // Holds nothing but white space, so stripping leaves an empty passphrase.
  fixtures::WriteFile(blank, " \n\t\n", 0600);
  std::string big = dir.File("big.key");
  fixtures::WriteFile(big, std::string(5000, 'k'), 0600);

  // Each reason is matched as the start of the logged error text, so "not a regular file" would
  // also match a longer message that begins that way.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {link, "not a regular file (symbolic link)"},
      {dir.Path(), "not a regular file"},
      {dir.File("missing.key"), "open: no such file or directory"},
      {blank, "empty passphrase"},
      {big, "too large for a passphrase"},
  };
  for (const auto& [path, reason] : cases) {
    // A new capture for each path keeps an earlier refusal from satisfying a later check.
    fixtures::LogCapture log;
    auto r = readPassphrase(path);
    std::string out = log.Take();
    EXPECT_FALSE(r) << path;
    EXPECT_NE(out.find(fmt::format("refuse qos config key file, path:{}, err:{}", path, reason)),
              std::string::npos)
        << out;
  }
}

}  // namespace
}  // namespace config::fileconfig::detail
