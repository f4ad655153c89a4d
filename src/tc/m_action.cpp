#include "tc/m_action.h"

#include "tc/attribute.h"
#include "tc/registry.h"

namespace tc {

namespace {

enum : uint16_t {
  kActKind = 1,
  kActOptions = 2,
  kActIndex = 3,
  kActStats = 4,
  kActPad = 5,
  kActCookie = 6,
  kActFlags = 7,
  kActHwStats = 8,
  kActUsedHwStats = 9,
  kActInHwCount = 10,
};

}  // namespace

errors::Result<Bytes> marshalActions(uint16_t type, const std::vector<Action>& actions) {
  std::vector<tcOption> entries;
  entries.reserve(actions.size());
  uint16_t n = 0;
  for (const auto& a : actions) {
    errors::Result<Bytes> b = marshalAction(type, a, kActOptionsNested);
    if (!b) return b.error();
    entries.push_back(tcOption::ByteSeq(++n, std::move(*b)));
  }
  return marshalAttributes(entries);
}

errors::Result<Bytes> marshalAction(uint16_t, const Box<Action>& action, uint16_t optionsType) {
  if (!action) return errors::Wrap(errors::ErrMissingArgument, "Action");
  if (action->Kind.empty()) return errors::New("kind is missing");
  const ActionKind* kind = findActionKind(action->Kind);
  if (kind == nullptr || kind->Encode == nullptr) return errors::Errorf("unknown kind '{}'", action->Kind);

  Bytes options;
  errors::Result<Bytes> enc = kind->Encode(*action);
  if (enc) {
    options = std::move(*enc);
  } else if (!errors::Is(enc.error(), errors::ErrMissingArgument)) {
    return enc.error();
  }  // an absent kind record sends the action with empty options

  std::vector<tcOption> opts;
  opts.push_back(tcOption::ByteSeq(optionsType, std::move(options)));
  opts.push_back(tcOption::String(kActKind, action->Kind));
  if (action->Index != 0) opts.push_back(tcOption::Uint32(kActIndex, action->Index));
  if (action->Stats) {
    errors::Result<Bytes> s = marshalGenStats(action->Stats);
    if (!s) return s.error();
    opts.push_back(tcOption::ByteSeq(kActStats, std::move(*s)));
  }
  if (action->Cookie) opts.push_back(tcOption::ByteSeq(kActCookie, *action->Cookie));
  if (action->Flags) opts.push_back(tcOption::Uint64(kActFlags, *action->Flags));
  return marshalAttributes(opts);
}

errors::Error unmarshalActions(ByteView data, std::vector<Action>& actions) {
  AttrReader ar(data);
  while (ar.Next()) {
    // entries are numbered by the sender; only their order counts
    Action a;
    if (errors::Error e = unmarshalAction(ar.Payload(), a)) return e;
    actions.push_back(std::move(a));
  }
  return ar.Err();
}

errors::Error unmarshalAction(ByteView data, Action& action) {
  AttrReader ar(data);
  ByteView options;
  while (ar.Next()) {
    switch (ar.Type()) {
      case kActKind:
        action.Kind = ar.String();
        break;
      case kActOptions:
        options = ar.Payload();
        break;
      case kActIndex:
        action.Index = ar.Uint32();
        break;
      case kActStats: {
        GenStats s;
        errors::Error e = unmarshalGenStats(ar.Payload(), s);
        action.Stats = std::move(s);
        if (e) return e;
        break;
      }
      case kActPad:
        break;
      case kActCookie:
        action.Cookie = ar.Copy();
        break;
      case kActFlags:
        action.Flags = ar.Uint64();
        break;
      case kActHwStats:
        action.HwStats = ar.Uint64();
        break;
      case kActUsedHwStats:
        action.UsedHwStats = ar.Uint64();
        break;
      case kActInHwCount:
        action.InHwCount = ar.Uint32();
        break;
      default:
        if (errors::Error e = unknownAttribute("unmarshalAction", ar.Type(), ar.Payload())) return e;
        break;
    }
  }
  // options are read last: the kind may come after them
  if (!options.empty()) {
    if (errors::Error e = extractActOptions(options, action, action.Kind)) return e;
  }
  return ar.Err();
}

errors::Error extractActOptions(ByteView data, Action& action, std::string_view kind) {
  const ActionKind* k = findActionKind(kind);
  if (k == nullptr || k->Decode == nullptr) {
    return keepRaw("extractActOptions", kind, kActOptions, data,
                   [&] { return errors::Errorf("extractActOptions(): unsupported kind: {}", kind); });
  }
  return k->Decode(data, action);
}

}  // namespace tc
