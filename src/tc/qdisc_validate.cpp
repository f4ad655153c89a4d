#include "tc/registry.h"
#include "tc/tc.h"

namespace tc {

errors::Result<std::vector<tcOption>> validateQdiscObject(uint16_t type, const Object* obj) {
  if (obj == nullptr) return errors::ErrMissingArgument;
  if (obj->IfIndex == 0) return errors::ErrInvalidDeviceID;

  const OptionKind* kind = findQdiscKind(obj->Kind);
  if (kind == nullptr || kind->Encode == nullptr) {
    return errors::Wrapf(errors::ErrNotImplemented, "{}", obj->Kind);
  }
  errors::Result<Bytes> data = kind->Encode(*obj);
  if (!data) return data.error();

  std::vector<tcOption> opts;
  // a delete always carries TCA_OPTIONS, empty or not
  if (!data->empty() || type != RTM_NEWQDISC) {
    opts.push_back(tcOption::ByteSeq(TCA_OPTIONS, std::move(*data)));
  } else if (!kind->NoOptions) {
    return errors::ErrMissingArgument;
  }
  opts.push_back(tcOption::String(TCA_KIND, obj->Kind));

  // an object read back from a dump can be deleted as it is, but must lose
  // its statistics before it is sent again
  if (type != RTM_DELQDISC && (obj->Stats || obj->XStats || obj->Stats2)) return errors::ErrNotImplemented;

  if (obj->EgressBlock) opts.push_back(tcOption::Uint32(TCA_EGRESS_BLOCK, *obj->EgressBlock));
  if (obj->IngressBlock) opts.push_back(tcOption::Uint32(TCA_INGRESS_BLOCK, *obj->IngressBlock));
  if (obj->HwOffload) opts.push_back(tcOption::Uint8(TCA_HW_OFFLOAD, *obj->HwOffload));
  if (obj->Chain) opts.push_back(tcOption::Uint32(TCA_CHAIN, *obj->Chain));
  if (obj->Stab) {
    errors::Result<Bytes> stab = marshalStab(obj->Stab);
    if (!stab) return stab.error();
    opts.push_back(tcOption::ByteSeq(TCA_STAB, std::move(*stab)));
  }
  return opts;
}

}  // namespace tc
