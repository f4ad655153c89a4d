// Feeds arbitrary request file contents through decryption, the layered JSON
// decoding and the normalisation, as a pass does with the file on disk.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "config/fileconfig/detail.h"

namespace fc = config::fileconfig::detail;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The logger writes to standard output until it is installed; libFuzzer reports on stderr.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto plain =
      fc::decryptRawConfig(in, [] { return errors::Result<std::string>(std::string("qos-fuzz-pass")); });
  auto req = plain ? fc::decodeRequest(*plain, true) : fc::decodeRequest(in, false);
  if (!req) return 0;
  const std::vector<util::LineInfo> wans = {{"eth0", 1, 4026532001}, {"eth1", 2, 0}};
  auto cfg = fc::getRequestConfig(*req, std::string(in),
                                  [&] { return errors::Result<std::vector<util::LineInfo>>(wans); });
  if (cfg) {
    std::string text = cfg->String();
    (void)fc::responseText(0, &*cfg, 0);
  }
  return 0;
}
