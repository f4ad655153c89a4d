#pragma once
// The codec scheme shared by the classifier kinds.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.h"
#include "tc/attribute.h"
#include "tc/kind.h"
#include "tc/m_action.h"
#include "tc/wire.h"

namespace tc {

// An action list as a classifier carries it.
inline errors::Result<Bytes> marshalActionList(const std::vector<Action>& actions) {
  return marshalActions(0, actions);
}

namespace detail {

// The classifiers' encoder: an absent record is "<name>: missing argument";
// errors of the nested encoders are joined and returned as they are, so an
// action's own refusal still matches.
template <class R>
errors::Result<Bytes> marshalFilterKind(std::string_view name, std::span<const Attr<R>> table,
                                        const Box<R>& rec) {
  if (!rec) return errors::Wrap(errors::ErrMissingArgument, std::string(name));
  std::vector<tcOption> opts;
  if (errors::Error e = encodeTable(table, *rec, opts)) return e;
  return marshalAttributes(opts);
}

}  // namespace detail

}  // namespace tc
