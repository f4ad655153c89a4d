/*
 * Converts an extended-match tree between Ematch and netlink attribute bytes. One table drives
 * both directions: the tree header is a plain field, while the match list passes through a pair of
 * hooks to the tree-list functions. Those look up each match's kind in the registry and leave the
 * bytes after the match header to that kind's codec.
 */
#include "tc/ematch.h"

#include <string>

#include "tc/attribute.h"
#include "tc/kind.h"
#include "tc/registry.h"

namespace tc {

namespace {

// The match list always carries the nested flag, even when it is empty.
constexpr uint16_t kMatchListNested = 0x8002;

// The type argument is ignored in favour of kMatchListNested, which is netlink's nested flag
// 0x8000 plus TCA_EMATCH_TREE_LIST (2), so the two constants must change together. An absent list
// adds no attribute; an empty one still does.
errors::Error encodeMatches(const Ematch& e, uint16_t, std::vector<tcOption>& out) {
  if (!e.Matches) return {};
  errors::Result<Bytes> b = marshalEmatchTreeList(*e.Matches);
  if (!b) return b.error();
  out.push_back(tcOption::ByteSeq(kMatchListNested, std::move(*b)));
  return {};
}

// The list is stored even on error, so matches read before the failure stay available.
errors::Error decodeMatches(AttrReader& ar, Ematch& e) {
  std::vector<EmatchMatch> list;
  errors::Error err = unmarshalEmatchTreeList(ar.Payload(), list);
  e.Matches = std::move(list);
  return err;
}

enum : uint16_t {
  TCA_EMATCH_TREE_HDR = 1,
  TCA_EMATCH_TREE_LIST = 2,
};

using Row = KindTable<Ematch>;
constexpr Attr<Ematch> kEmatchTable[] = {
    Row::Field<&Ematch::Hdr>(TCA_EMATCH_TREE_HDR),
    Row::Hook(TCA_EMATCH_TREE_LIST, &encodeMatches, &decodeMatches),
};

}  // namespace

errors::Result<Bytes> marshalEmatch(const std::optional<Ematch>& e) {
  return marshalKind<Ematch>("Ematch", kEmatchTable, e);
}

errors::Error unmarshalEmatch(Block data, Ematch& e) {
  return unmarshalKind<Ematch>("UnmarshalEmatch", kEmatchTable, data, e);
}

// Attribute numbers start at 1 and follow list order, so the match at index 2 is sent as attribute
// 3. A cmp match takes 20 bytes: 8 of EmatchHdr, then its 12-byte record.
errors::Result<Bytes> marshalEmatchTreeList(const std::vector<EmatchMatch>& list) {
  std::vector<tcOption> entries;
  entries.reserve(list.size());
  uint16_t n = 0;
  for (const auto& m : list) {
    const EmatchKind* kind = findEmatchKind(m.Hdr.Kind);
    if (kind == nullptr || kind->Encode == nullptr) {
      return errors::Errorf("marshalEmatchTreeList() kind {} is not yet implemented", m.Hdr.Kind);
    }
    errors::Result<Bytes> payload = kind->Encode(m);
    if (!payload) return errors::Wrap(payload.error(), "marshalEmatchTreeList()");
    // the header is sent as the caller filled it
    Bytes b = writeRecord(m.Hdr);
    b.insert(b.end(), payload->begin(), payload->end());
    entries.push_back(tcOption::ByteSeq(++n, std::move(b)));
  }
  return marshalAttributes(entries);
}

// Appends to the list without clearing it, so callers pass an empty one.
errors::Error unmarshalEmatchTreeList(Block data, std::vector<EmatchMatch>& list) {
  AttrReader ar(data);
  errors::Collector errs;
  while (ar.Next()) {
    EmatchMatch m;
    if (unmarshalStruct(ar.Payload(), m.Hdr)) {
      return errors::Wrapf(errors::ErrInvalidArgument,
                           "unmarshalEmatchTreeList(): match of {} bytes is shorter than its header",
                           ar.Payload().size());
    }
    Block payload = ar.Payload().subspan(wireSize<EmatchHdr>());
    const EmatchKind* kind = findEmatchKind(m.Hdr.Kind);
    if (kind == nullptr || kind->Decode == nullptr) {
      // the match stays in the list with its header, so the tree's
      // numbering holds; its payload is kept raw
      errors::Error e =
          keepRaw(ar.Sink(), "unmarshalEmatchTreeList", std::to_string(m.Hdr.Kind), ar.Type(), payload, [&] {
            return errors::Errorf("unmarshalEmatchTreeList() kind {} is not yet implemented", m.Hdr.Kind);
          });
      if (e) return e;
    } else {
      // A payload error is collected, not returned: the match is still appended and later ones
      // keep their index.
      errs.Add(kind->Decode(payload, m));
    }
    list.push_back(std::move(m));
  }
  errs.Add(ar.Err());
  return errs.Take();
}

}  // namespace tc
