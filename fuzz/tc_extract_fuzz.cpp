// Feeds arbitrary reply payloads to the traffic-control decoders: the first
// byte picks the message family (queueing discipline, class, filter), the
// rest is one reply message's payload (20-byte header, attribute block).

#include <cstddef>
#include <cstdint>

#include "tc/tc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static constexpr uint16_t kTypes[] = {tc::RTM_GETQDISC, tc::RTM_GETTCLASS, tc::RTM_GETTFILTER};
  uint16_t type = kTypes[data[0] % 3];
  tc::ByteView payload(data + 1, size - 1);

  tc::Object obj;
  if (tc::unmarshalStruct(payload, static_cast<tc::Msg&>(obj))) return 0;
  errors::Error err = tc::extractTcmsgAttributes(type, payload.subspan(tc::wireSize<tc::Msg>()), obj);
  (void)err.Message();

  // a decoded object goes back through the encoders as the agent would send it
  obj.Stats.reset();
  obj.XStats.reset();
  obj.Stats2.reset();
  if (obj.IfIndex == 0) obj.IfIndex = 1;
  if (type == tc::RTM_GETQDISC) {
    auto opts = tc::validateQdiscObject(tc::RTM_DELQDISC, &obj);
    if (opts) (void)tc::marshalAttributes(*opts);
  } else if (type == tc::RTM_GETTFILTER) {
    auto opts = tc::validateFilterObject(tc::RTM_DELTFILTER, &obj);
    if (opts) (void)tc::marshalAttributes(*opts);
  }
  return 0;
}
