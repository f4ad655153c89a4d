/*
 * Turns calls on queueing disciplines, classes and filters into traffic control requests. Changes
 * first pass a validator, whose options go on to action together with the object, so a rejected
 * object never gets that far. Lookups skip validation and hand get a message header instead.
 */
#include "tc/tc.h"

namespace tc {

namespace {

errors::Error sendQdisc(const Tc& t, uint16_t type, uint16_t flags, const Object* obj) {
  // obj is dereferenced right after this check, so the validator has to turn a null one down.
  errors::Result<std::vector<tcOption>> opts = validateQdiscObject(type, obj);
  if (!opts) return opts.error();
  return action(t, type, flags, *obj, *opts);
}

}  // namespace

errors::Error Qdisc::Add(const Object* obj) {
  return sendQdisc(tc_, RTM_NEWQDISC, kNlmFExcl | kNlmFCreate, obj);
}

errors::Error Qdisc::Replace(const Object* obj) {
  return sendQdisc(tc_, RTM_NEWQDISC, kNlmFReplace | kNlmFCreate, obj);
}

errors::Error Qdisc::Delete(const Object* obj) { return sendQdisc(tc_, RTM_DELQDISC, 0, obj); }

errors::Error Qdisc::Get(std::vector<Object>& objects) { return get(tc_, RTM_GETQDISC, Msg{}, objects); }

errors::Error Class::Get(const Msg* header, std::vector<Object>& objects) {
  // Emptied before the header check, so a refused call leaves no earlier result behind.
  objects.clear();
  if (header == nullptr) return errors::ErrMissingArgument;
  return get(tc_, RTM_GETTCLASS, *header, objects);
}

errors::Error Filter::Replace(const Object* obj) {
  if (obj == nullptr) return errors::ErrMissingArgument;
  errors::Result<std::vector<tcOption>> opts = validateFilterObject(RTM_NEWTFILTER, obj);
  if (!opts) return opts.error();
  // Without kNlmFExcl a filter that already exists is changed, not refused.
  return action(tc_, RTM_NEWTFILTER, kNlmFCreate, *obj, *opts);
}

errors::Error Filter::Delete(const Object* obj) {
  if (obj == nullptr) return errors::ErrMissingArgument;
  errors::Result<std::vector<tcOption>> opts = validateFilterObject(RTM_DELTFILTER, obj);
  if (!opts) return opts.error();
  return action(tc_, RTM_DELTFILTER, 0, *obj, *opts);
}

errors::Error Filter::Get(const Msg* header, std::vector<Object>& objects) {
  objects.clear();
  if (header == nullptr) return errors::ErrMissingArgument;
  return get(tc_, RTM_GETTFILTER, *header, objects);
}

}  // namespace tc
