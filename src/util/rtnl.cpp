/*
 * Runs one rtnetlink request and passes its object replies to a callback, with two helpers that
 * decode attribute payloads. Connection and query errors are relabelled with the operation's name
 * and take precedence over a callback's error.
 */
#include "util/rtnl.h"

#include <algorithm>

namespace util::detail {

errors::Error rtnlTalk(const std::string& op, uint16_t type, uint16_t flags, netlink::Bytes payload,
                       const ReplyFn& onReply) {
  auto relabel = [&op](const errors::Error& err) {
    int code = errors::ErrnoOf(err);
    return code != 0 ? errors::Errno(op, code) : errors::Wrap(err, op);
  };
  auto con = netlink::Open();
  if (!con) return relabel(con.error());
  errors::Error replyErr;
  errors::Error err = netlink::QueryEach(**con, type, flags, std::move(payload),
                                         [&](const netlink::Message& m) -> errors::Error {
                                           // After the callback's first error the remaining
                                           // replies are skipped, but the query still runs to its
                                           // end.
                                           if (m.Type < netlink::kMinObjectType || replyErr) return {};
                                           replyErr = onReply(m);
                                           return {};
                                         });
  if (err) return relabel(err);
  return replyErr;
}

bool nulString(netlink::ByteView payload, std::string& out) {
  // This check also guarantees that the search below finds a zero: "lo" with two zeros yields
  // "lo", and a lone zero yields an empty string.
  if (payload.empty() || payload.back() != 0) return false;
  auto end = std::find(payload.begin(), payload.end(), uint8_t{0});
  out.assign(payload.begin(), end);
  return true;
}

bool leastUint32(netlink::ByteView payload, uint32_t& out) {
  if (payload.size() < 4) return false;
  netlink::ByteReader(payload).get(out);
  return true;
}

}  // namespace util::detail
