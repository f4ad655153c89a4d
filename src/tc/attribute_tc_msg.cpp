/*
 * Decodes the attributes of a traffic-control message in two stages. The loop in
 * extractTcmsgAttributes fills the simple fields and sets the options and extended statistics
 * aside; they are decoded after it, because their layout depends on the kind and TCA_KIND may come
 * later in the list. Unhandled attribute numbers and options of an unknown kind go to the block's
 * sink, or are errors when it has none.
 */
#include "tc/registry.h"
#include "tc/tc.h"

namespace tc {

namespace {

// The mask drops the two lowest bits, which tell new, delete and get apart: 0x24, 0x25 and 0x26
// all give 0x24, while a class message, 0x28, does not match.
bool isQdiscType(uint16_t type) { return (type & 0x3C) == 0x24; }
bool isFilterType(uint16_t type) { return (type & 0x3C) == 0x2C; }

// The options of an hfsc queueing discipline: its default class. (hfsc
// classes carry service curves, the kind's registered record.)
errors::Error extractHfscQdiscOptions(Block data, Attribute& attr) {
  ByteReader r(data);
  uint16_t defCls = 0;
  r.get(defCls);
  // The record is created even when the read failed; only the returned error tells the two cases
  // apart.
  attr.HfscQOpt.emplace().DefCls = defCls;
  return r.err();
}

// The kind is looked up in the message's own family first: every
// classifier of a filter dump would otherwise pass all the qdisc kinds.
errors::Error decodeOptions(Block data, Attribute& attr, std::string_view kind, bool filterFirst) {
  const OptionKind* k = filterFirst ? findFilterKind(kind) : findQdiscKind(kind);
  if (k == nullptr) k = filterFirst ? findQdiscKind(kind) : findFilterKind(kind);
  // A kind registered without a Decode function is handled like one that is not registered.
  if (k == nullptr || k->Decode == nullptr) {
    return keepRaw(data.Sink, "extractTCAOptions", kind, TCA_OPTIONS, data, [&] {
      return errors::Wrapf(errors::ErrUnknownKind, "extractTCAOptions(): unsupported kind {}", kind);
    });
  }
  return k->Decode(data, attr);
}

}  // namespace

errors::Error extractTCAOptions(Block data, Attribute& attr, std::string_view kind) {
  return decodeOptions(data, attr, kind, false);
}

errors::Error extractTcmsgAttributes(uint16_t type, Block data, Attribute& attr) {
  AttrReader ar(data);
  errors::Collector errs;
  Block options;
  Block xstats;
  bool haveOptions = false;
  bool haveXStats = false;
  while (ar.Next()) {
    switch (ar.Type()) {
      case TCA_KIND:
        attr.Kind = ar.Err() ? std::string() : ar.String();
        break;
      case TCA_OPTIONS:
        options = ar.Payload();
        haveOptions = true;
        break;
      case TCA_STATS:
        errs.Add(unmarshalStruct(ar.Payload(), attr.Stats.emplace()));
        break;
      case TCA_XSTATS:
        xstats = ar.Payload();
        haveXStats = true;
        break;
      case TCA_STATS2:
        errs.Add(unmarshalStats2(ar.Payload(), attr.Stats2.emplace()));
        break;
      case TCA_STAB:
        errs.Add(unmarshalStab(ar.Payload(), attr.Stab.emplace()));
        break;
      case TCA_PAD:
        break;
      case TCA_CHAIN:
        attr.Chain = ar.Uint32();
        break;
      case TCA_HW_OFFLOAD:
        attr.HwOffload = ar.Uint8();
        break;
      case TCA_INGRESS_BLOCK:
        attr.IngressBlock = ar.Uint32();
        break;
      case TCA_EGRESS_BLOCK:
        attr.EgressBlock = ar.Uint32();
        break;
      case TCA_EXT_WARN_MSG:
        attr.ExtWarnMsg = ar.String();
        break;
      default:
        // Returns at once, unlike the decoders above, whose errors are collected while the loop
        // reads on.
        if (errors::Error e = unknownAttribute(ar.Sink(), "extractTcmsgAttributes", ar.Type(), ar.Payload())) return e;
        break;
    }
  }
  errs.Add(ar.Err());
  // Stops before the second stage, so options are not decoded from a list that had errors.
  if (errs) return errs.Take();

  // An empty options payload is no error and leaves the kind's record unset.
  if (haveOptions && !options.empty()) {
    if (isQdiscType(type) && attr.Kind == "hfsc") {
      errs.Add(extractHfscQdiscOptions(options, attr));
    } else {
      errs.Add(decodeOptions(options, attr, attr.Kind, isFilterType(type)));
    }
  }
  if (haveXStats && !xstats.empty()) {
    // Without a sink an unknown kind still goes to extractXStats, whose result then decides; with
    // one, its bytes are kept raw and XStats stays unset.
    if (findXStatsKind(attr.Kind) != nullptr || data.Sink == nullptr) {
      errs.Add(extractXStats(xstats, attr.XStats.emplace(), attr.Kind));
    } else {
      addRaw(*data.Sink, "extractXStats", attr.Kind, TCA_XSTATS, xstats);
    }
  }
  return errs.Take();
}

}  // namespace tc
