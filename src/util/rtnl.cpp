#include "util/rtnl.h"

#include <libmnl/libmnl.h>
#include <linux/rtnetlink.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

namespace util::detail {

namespace {

template <typename T>
void put(uint8_t* out, size_t off, T v) {
  std::memcpy(out + off, &v, sizeof v);
}

template <typename T>
T get(const uint8_t* in, size_t off) {
  T v;
  std::memcpy(&v, in + off, sizeof v);
  return v;
}

struct socketCloser {
  void operator()(mnl_socket* s) const { mnl_socket_close(s); }
};

struct callbackState {
  const ReplyFn* onReply;
  errors::Error err;
};

int onMessage(const nlmsghdr* nlh, void* data) {
  auto* st = static_cast<callbackState*>(data);
  st->err = (*st->onReply)(nlh);
  return st->err ? MNL_CB_ERROR : MNL_CB_OK;
}

unsigned int nextSeq() {
  static std::atomic<unsigned int> seq{static_cast<unsigned int>(time(nullptr))};
  return ++seq;
}

}  // namespace

void ifInfoMsg::encode(uint8_t* out) const {
  put<uint8_t>(out, 0, Family);
  put<uint8_t>(out, 1, 0);  // reserved
  put<uint16_t>(out, 2, Type);
  put<int32_t>(out, 4, Index);
  put<uint32_t>(out, 8, Flags);
  put<uint32_t>(out, 12, Change);
}

bool ifInfoMsg::decode(const uint8_t* in, size_t len, ifInfoMsg& out) {
  if (len < kSize) return false;
  out.Family = get<uint8_t>(in, 0);
  out.Type = get<uint16_t>(in, 2);
  out.Index = get<int32_t>(in, 4);
  out.Flags = get<uint32_t>(in, 8);
  out.Change = get<uint32_t>(in, 12);
  return true;
}

void rtMsg::encode(uint8_t* out) const {
  put<uint8_t>(out, 0, Family);
  put<uint8_t>(out, 1, DstLen);
  put<uint8_t>(out, 2, SrcLen);
  put<uint8_t>(out, 3, Tos);
  put<uint8_t>(out, 4, Table);
  put<uint8_t>(out, 5, Protocol);
  put<uint8_t>(out, 6, Scope);
  put<uint8_t>(out, 7, Type);
  put<uint32_t>(out, 8, Flags);
}

bool rtMsg::decode(const uint8_t* in, size_t len, rtMsg& out) {
  if (len < kSize) return false;
  out.Family = get<uint8_t>(in, 0);
  out.DstLen = get<uint8_t>(in, 1);
  out.SrcLen = get<uint8_t>(in, 2);
  out.Tos = get<uint8_t>(in, 3);
  out.Table = get<uint8_t>(in, 4);
  out.Protocol = get<uint8_t>(in, 5);
  out.Scope = get<uint8_t>(in, 6);
  out.Type = get<uint8_t>(in, 7);
  out.Flags = get<uint32_t>(in, 8);
  return true;
}

bool tcMsg::decode(const uint8_t* in, size_t len, tcMsg& out) {
  if (len < kSize) return false;
  out.Family = get<uint8_t>(in, 0);  // three bytes of padding follow
  out.Index = get<int32_t>(in, 4);
  out.Handle = get<uint32_t>(in, 8);
  out.Parent = get<uint32_t>(in, 12);
  out.Info = get<uint32_t>(in, 16);
  return true;
}

errors::Error rtnlTalk(nlmsghdr* req, const std::string& op, const ReplyFn& onReply) {
  std::unique_ptr<mnl_socket, socketCloser> nl(mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC));
  if (!nl) return errors::Errno(op, errno);
  if (mnl_socket_bind(nl.get(), 0, MNL_SOCKET_AUTOPID) < 0) return errors::Errno(op, errno);
  unsigned int portid = mnl_socket_get_portid(nl.get());
  unsigned int seq = nextSeq();
  req->nlmsg_seq = seq;
  bool dump = (req->nlmsg_flags & NLM_F_DUMP) == NLM_F_DUMP;
  if (mnl_socket_sendto(nl.get(), req, req->nlmsg_len) < 0) return errors::Errno(op, errno);

  std::vector<uint8_t> buf(32768);
  callbackState st{&onReply, {}};
  for (;;) {
    ssize_t n = mnl_socket_recvfrom(nl.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errors::Errno(op, errno);
    }
    int ret = mnl_cb_run(buf.data(), static_cast<size_t>(n), seq, portid, onMessage, &st);
    if (ret < 0) {
      if (st.err) return st.err;
      return errors::Errno(op, errno);
    }
    if (ret == MNL_CB_STOP || !dump) return {};
  }
}

}  // namespace util::detail
