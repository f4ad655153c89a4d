// Feeds arbitrary bytes to the classifier, extended-match and action
// decoders directly: the first byte picks the decoder, the rest is its
// payload. What decodes goes back through the matching encoder.

#include <cstddef>
#include <cstdint>

#include "tc/registry.h"
#include "tc/tc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  tc::ByteView payload(data + 1, size - 1);
  auto filters = tc::filterKinds();
  size_t pick = data[0] % (filters.size() + 4);

  if (pick < filters.size()) {
    tc::Object obj;
    obj.IfIndex = 1;
    obj.Kind = std::string(filters[pick].Name);
    (void)filters[pick].Decode(payload, obj).Message();
    if (filters[pick].Encode != nullptr) (void)filters[pick].Encode(obj);
    auto opts = tc::validateFilterObject(tc::RTM_NEWTFILTER, &obj);
    if (opts) (void)tc::marshalAttributes(*opts);
    return 0;
  }
  switch (pick - filters.size()) {
    case 0: {
      std::vector<tc::Action> actions;
      (void)tc::unmarshalActions(payload, actions).Message();
      (void)tc::marshalActions(0, actions);
      break;
    }
    case 1: {
      tc::Ematch e;
      (void)tc::unmarshalEmatch(payload, e).Message();
      (void)tc::marshalEmatch(e);
      break;
    }
    case 2: {
      tc::U32Sel sel;
      if (!tc::extractU32Sel(payload, sel)) (void)tc::validateU32SelOptions(sel);
      tc::U32Pcnt pcnt;
      (void)tc::extractU32Pcnt(payload, pcnt);
      break;
    }
    default: {
      tc::Action a;
      (void)tc::unmarshalAction(payload, a).Message();
      (void)tc::marshalAction(0, a, 2);
      break;
    }
  }
  return 0;
}
