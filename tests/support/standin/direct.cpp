/*
 * Settles whether the fw and cgroup classifiers are the kernel's or emulated, and turns the
 * kernel's filter listings into records. Classifiers() asks the environment, then a cache in the
 * process, then a file in the state directory, and only then ProbeClassifiers(), whose helper
 * thread runs probeHere() in a new network namespace. The probe and KernelClassifiers() both send
 * through a DirectRtnl, which numbers each request and collects the replies to that number.
 * KernelClassifiers() hands a successful dump to ClassifiersOf(), which groups the messages by
 * chain and priority.
 */
#include "direct.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "records.h"

namespace standin {

namespace {

using namespace detail;

// Raw system calls: inside the preloaded library, the plain names would be
// the stand-in's own interposed functions.
int sysSocket(int domain, int type, int protocol) {
  return static_cast<int>(syscall(SYS_socket, domain, type, protocol));
}
ssize_t sysSendto(int fd, const void* buf, size_t len, const sockaddr* addr, socklen_t addrLen) {
  return syscall(SYS_sendto, fd, buf, len, 0, addr, addrLen);
}
// MSG_DONTWAIT makes an empty queue return -1 with EAGAIN instead of blocking the calling thread.
ssize_t sysRecv(int fd, void* buf, size_t len) {
  return syscall(SYS_recvfrom, fd, buf, len, MSG_DONTWAIT, nullptr, nullptr);
}
void sysClose(int fd) { syscall(SYS_close, fd); }

constexpr uint16_t kProtoAll = 0x0300;  // ETH_P_ALL in network order
// Create with Excl fails on an object that already exists. The ack gives AckError() a result to
// read even on success.
constexpr uint16_t kCreate = kFlagRequest | kFlagAck | kFlagCreate | kFlagExcl;

// Priority and protocol share the info word: priority 2 gives 0x00020000 | 0x0300 = 0x00020300,
// which ClassifiersOf() takes apart the same way. The finished bytes are split back into a message
// because Talk() still has to set the header's sequence number.
NlMessage filterRequest(int ifindex, uint32_t handle, uint32_t parent, uint16_t prio, const std::string& kind,
                        const Bytes& options) {
  MessageWriter w(kRtmNewTfilter, kCreate, 0, 0);
  w.PutTc(TcHeader{0, ifindex, handle, parent, (static_cast<uint32_t>(prio) << 16) | kProtoAll});
  w.AttrString(kTcaKind, kind);
  w.Attr(kTcaOptions, options);
  Bytes raw = w.Finish();
  return SplitMessages(raw.data(), raw.size())->at(0);
}

// A reply list without an error message gives nullopt, which does not equal 0, so a missing ack
// counts as failure.
bool succeeds(DirectRtnl& nl, NlMessage m) {
  auto replies = nl.Talk(std::move(m));
  return replies && AckError(*replies) == 0;
}

// In a fresh namespace: an htb root on lo, an fw and a cgroup classifier under it.
bool probeHere() {
  DirectRtnl nl;
  if (!nl.Ok()) return false;
  constexpr int kLoopback = 1;
  constexpr uint32_t kRoot = 0x00010000;
  NlMessage root = BackingRootRequest(kLoopback, kRoot);
  // Exclusive creation replaces the create-or-replace flags that BackingRootRequest() sets.
  root.hdr.flags = kCreate;
  if (!succeeds(nl, root)) return false;
  // This writer serves only to encode the attribute. Its message header is cut off below, which
  // leaves the bare option bytes that filterRequest() nests.
  MessageWriter fw(0, 0, 0, 0);
  fw.AttrLe<uint32_t>(kFwClassid, kRoot | 1);
  Bytes fwAll = fw.Finish();
  Bytes fwOptions(fwAll.begin() + kNlmsgHdrLen, fwAll.end());
  // The two filters need different priorities, since the kernel ties one priority to one kind of
  // classifier. Both must be accepted for the probe to say yes.
  return succeeds(nl, filterRequest(kLoopback, 1, kRoot, 1, "fw", fwOptions)) &&
         succeeds(nl, filterRequest(kLoopback, 1, kRoot, 2, "cgroup", Bytes{}));
}

// Only the exact text with its newline counts. An absent, empty or otherwise worded file gives
// nullopt, and Classifiers() then probes again.
std::optional<ClassifierMode> readMode(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  char buf[16] = {};
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return std::nullopt;
  std::string text(buf, static_cast<size_t>(n));
  if (text == "kernel\n") return ClassifierMode::Kernel;
  if (text == "emulated\n") return ClassifierMode::Emulated;
  return std::nullopt;
}

// Writes under a name of this process's own and renames it into place, so a reader finds either no
// new record or a whole one. Failure is silent: this process keeps its answer, and a later one
// probes for itself.
void writeMode(const std::string& path, ClassifierMode mode) {
  std::string tmp = path + ".tmp" + std::to_string(getpid());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  std::string text = mode == ClassifierMode::Kernel ? "kernel\n" : "emulated\n";
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) unlink(tmp.c_str());
}

}  // namespace

NlMessage BackingRootRequest(int ifindex, uint32_t handle) {
  // htb's global record: version 3, rate-to-quantum 10, no default class,
  // so that traffic no class claims leaves unshaped.
  Bytes glob;
  PutLe<uint32_t>(glob, 3);
  PutLe<uint32_t>(glob, 10);
  PutLe<uint32_t>(glob, 0);
  PutLe<uint32_t>(glob, 0);
  PutLe<uint32_t>(glob, 0);
  // Create with Replace makes a root where there is none and takes the place of one that is there.
  MessageWriter w(kRtmNewQdisc, kFlagRequest | kFlagAck | kFlagCreate | kFlagReplace, 0, 0);
  w.PutTc(TcHeader{0, ifindex, handle, kRootHandle, 0});
  w.AttrString(kTcaKind, kBackingKind);
  size_t opts = w.BeginNest(kTcaOptions);
  w.Attr(2, glob);  // TCA_HTB_INIT
  w.EndNest(opts);
  Bytes raw = w.Finish();
  return SplitMessages(raw.data(), raw.size())->at(0);
}

ClassifierMode Classifiers(const std::string& stateDir) {
  // The variable is read before the cache on each call and its answer is not recorded. An empty
  // value counts as unset, and one other than "kernel" selects emulation.
  if (const char* forced = std::getenv("QOS_STANDIN_CLASSIFIER_MODE"); forced != nullptr && *forced != '\0')
    return std::strcmp(forced, "kernel") == 0 ? ClassifierMode::Kernel : ClassifierMode::Emulated;
  static std::mutex mu;
  static std::map<std::string, ClassifierMode> known;
  // Held through the probe and the write, so that threads asking together do not probe twice.
  std::lock_guard lock(mu);
  if (auto it = known.find(stateDir); it != known.end()) return it->second;
  mkdir(stateDir.c_str(), 0700);
  std::string path = stateDir + "/classifiers";
  auto mode = readMode(path);
  if (!mode) {
    auto found = ProbeClassifiers();
    // Returns before the cache and the file are touched, so the next call tries the probe again.
    if (!found) return ClassifierMode::Emulated;
    mode = *found ? ClassifierMode::Kernel : ClassifierMode::Emulated;
    writeMode(path, *mode);
  }
  known[stateDir] = *mode;
  return *mode;
}

std::optional<bool> ProbeClassifiers() {
  std::optional<bool> found;
  // unshare() moves only the calling thread, so the caller keeps its own namespace. The join must
  // come before found is read.
  std::thread worker([&] {
    if (unshare(CLONE_NEWNET) == 0) found = probeHere();
  });
  worker.join();
  return found;
}

// On failure fd_ stays -1, which Ok() reports and Talk() answers with nullopt. Binding with port 0
// lets the kernel choose a free port.
DirectRtnl::DirectRtnl() {
  int fd = sysSocket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return;
  sockaddr_nl any{};
  any.nl_family = AF_NETLINK;
  if (bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    sysClose(fd);
    return;
  }
  fd_ = fd;
}

DirectRtnl::~DirectRtnl() {
  if (fd_ >= 0) sysClose(fd_);
}

std::optional<std::vector<NlMessage>> DirectRtnl::Talk(NlMessage request) {
  if (fd_ < 0) return std::nullopt;
  // Each request gets a new number, by which ReadReplies() is told whose answers to collect.
  uint32_t seq = ++seq_;
  request.hdr.seq = seq;
  request.hdr.pid = 0;
  Bytes raw = request.Raw();
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sysSendto(fd_, raw.data(), raw.size(), reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    return std::nullopt;
  return ReadReplies(fd_, seq, [](int fd, void* buf, size_t len) { return long(sysRecv(fd, buf, len)); });
}

std::optional<int> AckError(const std::vector<NlMessage>& replies) {
  // The payload starts with a negated error number, so -17 is returned as 17 and an ack as 0. The
  // first error message decides.
  for (const auto& m : replies)
    if (m.hdr.type == kNlmsgError && m.payload.size() >= 4) return -ReadLe<int32_t>(m.payload.data());
  return std::nullopt;
}

std::optional<std::vector<Classifier>> KernelClassifiers(int ifindex) {
  DirectRtnl nl;
  NlMessage dump;
  dump.hdr.type = kRtmGetTfilter;
  dump.hdr.flags = kFlagRequest | kFlagDump;
  PutTcHeader(dump.payload, TcHeader{0, ifindex, 0, 0, 0});
  auto replies = nl.Talk(std::move(dump));
  // A dump that succeeds ends without an error message, so the absence of one counts as 0 here,
  // unlike in succeeds().
  if (!replies || AckError(*replies).value_or(0) != 0) return std::nullopt;
  return ClassifiersOf(*replies);
}

// Records come out in the order in which their chain and priority first appear. Messages whose
// header or attributes cannot be parsed are skipped.
std::vector<Classifier> ClassifiersOf(const std::vector<NlMessage>& dump) {
  std::vector<Classifier> out;
  uint64_t serial = 0;
  for (const auto& m : dump) {
    if (m.hdr.type != kRtmNewTfilter) continue;
    auto h = ReadTcHeader(m.payload);
    auto attrs = ParseAttrs(m.payload, kTcmsgLen);
    if (!h || !attrs) continue;
    const Attr* kind = FindAttr(*attrs, kTcaKind);
    const Attr* chainAttr = FindAttr(*attrs, kTcaChain);
    uint32_t chain = chainAttr != nullptr ? chainAttr->U32().value_or(0) : 0;
    uint16_t prio = static_cast<uint16_t>(h->info >> 16);
    // Looked up afresh for each message, because push_back may move the records and leave an older
    // pointer dangling.
    Classifier* c = nullptr;
    for (auto& x : out)
      if (x.chain == chain && x.prio == prio) c = &x;
    if (c == nullptr) {
      Classifier fresh;
      fresh.chain = chain;
      fresh.prio = prio;
      fresh.protocol = static_cast<uint16_t>(h->info & 0xFFFF);
      fresh.kind = kind != nullptr ? kind->String() : std::string();
      out.push_back(std::move(fresh));
      c = &out.back();
    }
    // Handle 0 announces the classifier itself and not a filter in it, so the record is kept but
    // gains no filter.
    if (h->handle == 0) continue;
    std::vector<Attr> opts;
    if (const Attr* o = FindAttr(*attrs, kTcaOptions))
      opts = ParseAttrs(o->data).value_or(std::vector<Attr>{});
    if (c->kind == "fw") {
      FwFilter f{h->handle, std::nullopt, {}, ++serial};
      if (const Attr* a = FindAttr(opts, kFwClassid)) f.classid = a->U32();
      if (const Attr* a = FindAttr(opts, kFwIndev)) f.indev = a->String();
      // The mask is stored on the classifier and not on the filter, so a later filter's mask
      // overwrites an earlier one.
      if (const Attr* a = FindAttr(opts, kFwMask)) c->fwMask = a->U32().value_or(0xFFFFFFFFu);
      c->fw.push_back(std::move(f));
    } else if (c->kind == "cgroup") {
      c->cgroupHandle = h->handle;
      if (const Attr* tree = FindAttr(opts, kCgroupEmatches)) {
        auto parts = ParseAttrs(tree->data).value_or(std::vector<Attr>{});
        if (const Attr* hdr = FindAttr(parts, kEmatchTreeHdr)) c->ematchHdr = hdr->Copy();
        if (const Attr* list = FindAttr(parts, kEmatchTreeList)) c->ematchList = list->Copy();
      }
    }
  }
  return out;
}

}  // namespace standin
