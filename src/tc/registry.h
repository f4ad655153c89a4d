#pragma once
// The kinds the codec knows, one array per family (registry.cpp).

#include <cstdint>
#include <span>
#include <string_view>

#include "errors/errors.h"
#include "tc/wire.h"

namespace tc {

struct Attribute;
struct XStats;
struct Action;
struct EmatchMatch;

// Queueing discipline / class option kinds and classifier kinds.
struct OptionKind {
  std::string_view Name;
  // Builds the TCA_OPTIONS payload from the kind's member; null when the
  // kind cannot be sent.
  errors::Result<Bytes> (*Encode)(const Attribute&) = nullptr;
  // Fills a new member for the kind from a non-empty TCA_OPTIONS payload;
  // null when the options of the kind cannot be read.
  errors::Error (*Decode)(ByteView, Attribute&) = nullptr;
  // The kind is sent without options ("qfq", "clsact", "ingress").
  bool NoOptions = false;
};

struct XStatsKind {
  std::string_view Name;
  errors::Error (*Decode)(ByteView, XStats&) = nullptr;
};

struct ActionKind {
  std::string_view Name;
  errors::Result<Bytes> (*Encode)(const Action&) = nullptr;
  errors::Error (*Decode)(ByteView, Action&) = nullptr;
};

struct EmatchKind {
  uint16_t Kind = 0;  // TCF_EM_*
  std::string_view Name;
  errors::Result<Bytes> (*Encode)(const EmatchMatch&) = nullptr;
  errors::Error (*Decode)(ByteView, EmatchMatch&) = nullptr;
};

std::span<const OptionKind> qdiscKinds();
std::span<const OptionKind> filterKinds();
std::span<const XStatsKind> xstatsKinds();
std::span<const ActionKind> actionKinds();
std::span<const EmatchKind> ematchKinds();

// Lookups by name (null when unknown).
const OptionKind* findQdiscKind(std::string_view name);
const OptionKind* findFilterKind(std::string_view name);
const XStatsKind* findXStatsKind(std::string_view name);
const ActionKind* findActionKind(std::string_view name);
const EmatchKind* findEmatchKind(uint16_t kind);

}  // namespace tc
