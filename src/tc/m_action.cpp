/*
 * Turns actions into attribute bytes and back, for a single action and for the numbered lists that
 * classifiers carry. Encoding goes from marshalActions to marshalAction, which finds the kind's
 * encoder in the registry and sets its bytes beside the attributes common to all kinds. Decoding
 * takes the same path, but hands the options to the kind's decoder only after the other attributes
 * are read, because the kind name selects that decoder.
 */
#include "tc/m_action.h"

#include "tc/attribute.h"
#include "tc/registry.h"

namespace tc {

namespace {

enum : uint16_t {
  TCA_ACT_KIND = 1,
  TCA_ACT_OPTIONS = 2,
  TCA_ACT_INDEX = 3,
  TCA_ACT_STATS = 4,
  TCA_ACT_PAD = 5,
  TCA_ACT_COOKIE = 6,
  TCA_ACT_FLAGS = 7,
  TCA_ACT_HW_STATS = 8,
  TCA_ACT_USED_HW_STATS = 9,
  TCA_ACT_IN_HW_COUNT = 10,
};

}  // namespace

// The position in the list, counted from 1, becomes the entry's attribute number, so three actions
// are sent as 1, 2 and 3. The first action that fails ends the call and no bytes are returned.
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
  // marshalActKind reports an absent record as a wrapped ErrMissingArgument, so the test has to
  // look through the wrapping; other encoder errors end the call.
  if (enc) {
    options = std::move(*enc);
  } else if (!errors::Is(enc.error(), errors::ErrMissingArgument)) {
    return enc.error();
  }  // an absent kind record sends the action with empty options

  std::vector<tcOption> opts;
  // The options go out ahead of the kind, so a reader has to hold them back until it knows the
  // kind, as unmarshalAction does.
  opts.push_back(tcOption::ByteSeq(optionsType, std::move(options)));
  opts.push_back(tcOption::String(TCA_ACT_KIND, action->Kind));
  // Index 0 counts as unset and is not sent.
  if (action->Index != 0) opts.push_back(tcOption::Uint32(TCA_ACT_INDEX, action->Index));
  if (action->Stats) {
    errors::Result<Bytes> s = marshalGenStats(action->Stats);
    if (!s) return s.error();
    opts.push_back(tcOption::ByteSeq(TCA_ACT_STATS, std::move(*s)));
  }
  if (action->Cookie) opts.push_back(tcOption::ByteSeq(TCA_ACT_COOKIE, *action->Cookie));
  if (action->Flags) opts.push_back(tcOption::Uint64(TCA_ACT_FLAGS, *action->Flags));
  return marshalAttributes(opts);
}

errors::Error unmarshalActions(Block data, std::vector<Action>& actions) {
  AttrReader ar(data);
  while (ar.Next()) {
    // entries are numbered by the sender; only their order counts
    Action a;
    // On failure the actions decoded so far stay in the vector and the failing one is not added.
    if (errors::Error e = unmarshalAction(ar.Payload(), a)) return e;
    actions.push_back(std::move(a));
  }
  return ar.Err();
}

errors::Error unmarshalAction(Block data, Action& action) {
  AttrReader ar(data);
  // Stays empty when the attribute is absent or has no payload. The kind's decoder is then not
  // called and its record stays unset, which mirrors the empty options sent for an absent record.
  Block options;
  while (ar.Next()) {
    switch (ar.Type()) {
      case TCA_ACT_KIND:
        action.Kind = ar.String();
        break;
      case TCA_ACT_OPTIONS:
        options = ar.Payload();
        break;
      case TCA_ACT_INDEX:
        action.Index = ar.Uint32();
        break;
      case TCA_ACT_STATS: {
        GenStats s;
        errors::Error e = unmarshalGenStats(ar.Payload(), s);
        // Stored before the error is checked, so the caller keeps whatever was decoded.
        action.Stats = std::move(s);
        if (e) return e;
        break;
      }
      case TCA_ACT_PAD:
        break;
      case TCA_ACT_COOKIE:
        action.Cookie = ar.Copy();
        break;
      case TCA_ACT_FLAGS:
        action.Flags = ar.Uint64();
        break;
      case TCA_ACT_HW_STATS:
        action.HwStats = ar.Uint64();
        break;
      case TCA_ACT_USED_HW_STATS:
        action.UsedHwStats = ar.Uint64();
        break;
      case TCA_ACT_IN_HW_COUNT:
        action.InHwCount = ar.Uint32();
        break;
      default:
        if (errors::Error e = unknownAttribute(ar.Sink(), "unmarshalAction", ar.Type(), ar.Payload())) return e;
        break;
    }
  }
  // options are read last: the kind may come after them
  if (!options.empty()) {
    if (errors::Error e = extractActOptions(options, action, action.Kind)) return e;
  }
  // The cases above do not check their reads; a number of the wrong width surfaces here.
  return ar.Err();
}

errors::Error extractActOptions(Block data, Action& action, std::string_view kind) {
  const ActionKind* k = findActionKind(kind);
  if (k == nullptr || k->Decode == nullptr) {
    // The message is passed as a lambda, so it is formatted only if keepRaw calls it.
    return keepRaw(data.Sink, "extractActOptions", kind, TCA_ACT_OPTIONS, data,
                   [&] { return errors::Errorf("extractActOptions(): unsupported kind: {}", kind); });
  }
  return k->Decode(data, action);
}

}  // namespace tc
