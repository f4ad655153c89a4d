#include "tc/tc.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace tc {

errors::Result<Tc> Open(const Config* cfg) {
  errors::Result<std::shared_ptr<Conn>> con = netlink::Open(cfg != nullptr ? cfg->NetNS : 0);
  if (!con) return con.error();
  return Tc(std::move(*con));
}

errors::Error Tc::Close() {
  if (!con_) return {};
  return con_->Close();
}

errors::Error Tc::SetOption(int option, bool enabled) {
  if (!con_) return errors::Errno("netlink setsockopt", EBADF);
  return con_->SetOption(option, enabled);
}

::tc::Qdisc Tc::Qdisc() const { return ::tc::Qdisc(*this); }
::tc::Class Tc::Class() const { return ::tc::Class(*this); }
::tc::Filter Tc::Filter() const { return ::tc::Filter(*this); }

errors::Result<std::vector<NetlinkMessage>> query(const Tc& t, uint16_t type, uint16_t flags, Bytes payload) {
  if (!t.con()) return errors::Errno("netlink send", EBADF);
  return netlink::Query(*t.con(), type, flags, std::move(payload));
}

errors::Error queryEach(const Tc& t, uint16_t type, uint16_t flags, Bytes payload,
                        const Conn::MessageFn& fn) {
  if (!t.con()) return errors::Errno("netlink send", EBADF);
  return netlink::QueryEach(*t.con(), type, flags, std::move(payload), fn);
}

errors::Error action(const Tc& t, uint16_t type, uint16_t flags, const Msg& header,
                     const std::vector<tcOption>& options) {
  errors::Result<Bytes> hdr = marshalStruct(header);
  if (!hdr) return hdr.error();
  errors::Result<Bytes> attrs = marshalAttributes(options);
  if (!attrs) return attrs.error();
  Bytes payload = std::move(*hdr);
  payload.insert(payload.end(), attrs->begin(), attrs->end());

  errors::Result<std::vector<NetlinkMessage>> replies =
      query(t, type, static_cast<uint16_t>(flags | kNlmFRequest | kNlmFAck), std::move(payload));
  if (!replies) return replies.error();
  for (const auto& m : *replies) {
    if (m.Type == NLMSG_ERROR) {
      if (m.Data.size() < 4) return errors::Errorf("received error from netlink: {}", formatMessage(m));
      int32_t code = 0;
      ByteReader r(m.Data);
      r.get(code);
      // the kernel's code stays in the error, so callers can tell EEXIST
      // from ENOENT
      if (code != 0) {
        return errors::WithErrno(fmt::format("received error from netlink: {}", formatMessage(m)),
                                 code < 0 ? -code : code);
      }
    } else if (m.Type == NLMSG_OVERRUN) {
      return errors::Errorf("lost netlink data: {}", formatMessage(m));
    }
  }
  return {};
}

void decodeObject(uint16_t type, ByteView message, Object& obj) {
  errors::Error e = unmarshalStruct(message, static_cast<Msg&>(obj));
  if (!e) e = extractTcmsgAttributes(type, Block(message.subspan(wireSize<Msg>()), &obj.Raw), obj);
  if (e) obj.DecodeError = e.Message();
}

errors::Error CheckComplete(const Attribute& attr) {
  errors::Collector errs;
  if (!attr.DecodeError.empty()) errs.Add(errors::New(attr.DecodeError));
  if (attr.Raw) {
    for (const auto& r : *attr.Raw) {
      if (r.UnknownKind.empty()) {
        errs.Add(errors::Errorf("{}(): attribute {} not read", r.Decoder, r.Type));
      } else {
        errs.Add(errors::Errorf("{}(): kind {} not known", r.Decoder, r.UnknownKind));
      }
    }
  }
  return errs.Take();
}

namespace {

// 6.1's matchall and cgroup walks count a classifier that did not fit into
// the part of a dump being filled as sent, and never send it: at the end of
// a part one of them can go missing without a word. Each holds a single
// classifier per priority, protocol and chain, sent right after a header of
// its own (handle 0), so a header that its classifier does not follow names
// the one lost.
struct SingleProto {
  uint32_t Info = 0;
  uint32_t Chain = 0;
};

class LostSingles {
 public:
  explicit LostSingles(uint16_t type) : watch_(type == RTM_GETTFILTER) {}
  void see(const Object& o) {
    if (!watch_) return;
    if (pending_ && !(o.Handle != 0 && o.Info == pending_->Info && o.Chain.value_or(0) == pending_->Chain))
      lost_.push_back(*pending_);
    pending_.reset();
    if (o.Handle == 0 && (o.Kind == "matchall" || o.Kind == "cgroup"))
      pending_ = SingleProto{o.Info, o.Chain.value_or(0)};
  }
  // The headers left without their classifier once the dump has ended.
  std::vector<SingleProto> take() {
    if (pending_) lost_.push_back(*pending_);
    pending_.reset();
    return std::move(lost_);
  }

 private:
  bool watch_;
  std::optional<SingleProto> pending_;
  std::vector<SingleProto> lost_;
};

// The classifiers of each lost priority, protocol and chain, asked for again
// in a dump of their own, which holds no more than one part; the header the
// caller has already.
errors::Error redumpLost(const Tc& t, const Msg& header, const std::vector<SingleProto>& lost,
                         const std::function<errors::Error(Object&)>& fn) {
  for (const SingleProto& p : lost) {
    Msg h = header;
    h.Info = p.Info;
    errors::Result<Bytes> payload = marshalStruct(h);
    if (!payload) return payload.error();
    errors::Result<Bytes> chain = marshalAttributes({tcOption::Uint32(TCA_CHAIN, p.Chain)});
    if (!chain) return chain.error();
    payload->insert(payload->end(), chain->begin(), chain->end());
    errors::Error err = queryEach(t, RTM_GETTFILTER, static_cast<uint16_t>(kNlmFRequest | kNlmFDump),
                                  std::move(*payload), [&fn](const NetlinkMessage& m) -> errors::Error {
                                    if (m.Type < NLMSG_MIN_TYPE) return {};
                                    Object obj;
                                    decodeObject(RTM_GETTFILTER, m.Data, obj);
                                    if (obj.Handle == 0) return {};
                                    return fn(obj);
                                  });
    if (err) return err;
  }
  return {};
}

}  // namespace

errors::Error get(const Tc& t, uint16_t type, const Msg& header, std::vector<Object>& objects) {
  objects.clear();
  errors::Result<Bytes> hdr = marshalStruct(header);
  if (!hdr) return hdr.error();
  LostSingles lost(type);
  // Objects are decoded as the reply is read. One that does not read whole
  // is kept, marked incomplete: an object of another program that the codec
  // does not know must not hide the rest of the namespace.
  errors::Error err = queryEach(t, type, static_cast<uint16_t>(kNlmFRequest | kNlmFDump), std::move(*hdr),
                                [&objects, &lost, type](const NetlinkMessage& m) -> errors::Error {
                                  if (m.Type < NLMSG_MIN_TYPE) return {};  // control messages carry no object
                                  decodeObject(type, m.Data, objects.emplace_back());
                                  lost.see(objects.back());
                                  return {};
                                });
  if (err) return err;
  // the lost ones come last
  return redumpLost(t, header, lost.take(), [&objects](Object& o) -> errors::Error {
    objects.push_back(std::move(o));
    return {};
  });
}

errors::Error getEach(const Tc& t, uint16_t type, const Msg& header,
                      const std::function<errors::Error(Object&)>& fn) {
  errors::Result<Bytes> hdr = marshalStruct(header);
  if (!hdr) return hdr.error();
  LostSingles lost(type);
  errors::Error err = queryEach(t, type, static_cast<uint16_t>(kNlmFRequest | kNlmFDump), std::move(*hdr),
                                [&fn, &lost, type](const NetlinkMessage& m) -> errors::Error {
                                  if (m.Type < NLMSG_MIN_TYPE) return {};
                                  Object obj;
                                  decodeObject(type, m.Data, obj);
                                  lost.see(obj);
                                  return fn(obj);
                                });
  if (err) return err;
  return redumpLost(t, header, lost.take(), fn);
}

}  // namespace tc
