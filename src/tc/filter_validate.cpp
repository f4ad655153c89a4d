// Checking a classifier object and building the attributes of its request.

#include <string_view>

#include "tc/filter_validate.h"
#include "tc/registry.h"
#include "tc/tc.h"

namespace tc {

// The options of the classifier kind, encoded.
errors::Result<Bytes> marshalFilterOptions(std::string_view kind, const Object& obj) {
  const OptionKind* k = findFilterKind(kind);
  if (k == nullptr || k->Encode == nullptr)
    return errors::Wrapf(errors::ErrNotImplemented, "can't marshal {}", kind);
  return k->Encode(obj);
}

errors::Result<std::vector<tcOption>> validateFilterObject(uint16_t type, const Object* obj) {
  if (obj == nullptr) return errors::ErrMissingArgument;
  if (obj->IfIndex == 0) return errors::ErrInvalidDeviceID;
  if (findFilterKind(obj->Kind) == nullptr) return errors::ErrInvalidArgument;
  if (obj->Stats || obj->XStats || obj->Stats2) return errors::ErrInvalidArgument;

  std::vector<tcOption> opts;
  if (obj->EgressBlock) opts.push_back(tcOption::Uint32(TCA_EGRESS_BLOCK, *obj->EgressBlock));
  if (obj->IngressBlock) opts.push_back(tcOption::Uint32(TCA_INGRESS_BLOCK, *obj->IngressBlock));
  if (obj->HwOffload) opts.push_back(tcOption::Uint8(TCA_HW_OFFLOAD, *obj->HwOffload));
  if (obj->Chain) opts.push_back(tcOption::Uint32(TCA_CHAIN, *obj->Chain));
  opts.push_back(tcOption::String(TCA_KIND, obj->Kind));

  Bytes options;
  errors::Result<Bytes> enc = marshalFilterOptions(obj->Kind, *obj);
  if (enc) options = std::move(*enc);
  if (type == RTM_NEWTFILTER) {
    if (!enc && !errors::Is(enc.error(), errors::ErrMissingArgument)) return enc.error();
    if (options.empty()) return errors::ErrMissingArgument;
  }
  // a delete names the filter by its header; its options may be anything
  opts.push_back(tcOption::ByteSeq(TCA_OPTIONS, std::move(options)));
  return opts;
}

}  // namespace tc
