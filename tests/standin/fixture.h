#pragma once
// Shared pieces of the stand-in's kernel tests: a namespace with a veth
// pair, a raw rtnetlink socket inside it, and request builders.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rtnl.h"
#include "support/in_netns.h"
#include "support/standin.h"
#include "support/support.h"

namespace standin::test {

// ptb parameters as a test writes them.
struct PtbSpec {
  uint64_t rate = 12500000;
  uint64_t ceil = 25000000;
  std::vector<uint64_t> apps;
  std::optional<uint32_t> burst = 131072;
  std::optional<uint64_t> rate64;
  std::optional<uint64_t> ceil64;
  size_t parmsLen = 160;
  bool rtab = true;
  bool ctab = true;
};

// The 160-byte parameter record: rates at 8 and 36, buffers 1000 and 500,
// application slot i with buffer 2000 + i.
inline Bytes PtbParms(const PtbSpec& s) {
  Bytes p(160, 0);
  auto put32 = [&](size_t off, uint32_t v) { std::memcpy(p.data() + off, &v, 4); };
  auto put64 = [&](size_t off, uint64_t v) { std::memcpy(p.data() + off, &v, 8); };
  p[1] = 1;  // link layer
  put32(8, static_cast<uint32_t>(s.rate));
  put32(12, 756072);
  put32(16, 1000);
  p[29] = 1;
  put32(36, static_cast<uint32_t>(s.ceil));
  put32(40, 1381072);
  put32(44, 500);
  for (size_t i = 0; i < s.apps.size() && i < 7; ++i) {
    put64(48 + 16 * i, s.apps[i]);
    put32(48 + 16 * i + 8, static_cast<uint32_t>(2000 + i));
    put32(48 + 16 * i + 12, 443572);
  }
  p.resize(s.parmsLen);
  return p;
}

inline Bytes PtbOptions(const PtbSpec& s) {
  MessageWriter w(0, 0, 0, 0);  // used only for its attribute encoding
  w.Attr(1, PtbParms(s));
  if (s.burst) w.AttrLe<uint32_t>(6, *s.burst);
  if (s.rate64) w.AttrLe<uint64_t>(4, *s.rate64);
  if (s.rtab) w.Attr(2, Bytes(1024, 0x11));
  if (s.ceil64) w.AttrLe<uint64_t>(9, *s.ceil64);
  if (s.ctab) w.Attr(8, Bytes(1024, 0x22));
  Bytes all = w.Finish();
  return Bytes(all.begin() + kNlmsgHdrLen, all.end());
}

inline constexpr uint32_t kPtbHandle = 0xFFEE0000u;
inline constexpr uint16_t kAdd = kFlagRequest | kFlagAck | kFlagExcl | kFlagCreate;
inline constexpr uint16_t kReplace = kFlagRequest | kFlagAck | kFlagReplace | kFlagCreate;
inline constexpr uint16_t kDelete = kFlagRequest | kFlagAck;
inline constexpr uint16_t kDump = kFlagRequest | kFlagDump;

inline Bytes TcRequest(uint16_t type, uint16_t flags, uint32_t seq, const TcHeader& h,
                       const std::optional<std::string>& kind = std::nullopt,
                       const std::optional<Bytes>& options = std::nullopt,
                       std::optional<uint32_t> chain = std::nullopt) {
  MessageWriter w(type, flags, seq, 0);
  w.PutTc(h);
  if (kind) w.AttrString(kTcaKind, *kind);
  if (options) w.Attr(kTcaOptions, *options);
  if (chain) w.AttrLe<uint32_t>(kTcaChain, *chain);
  return w.Finish();
}

// One object of a dump, decoded just enough for the tests.
struct Seen {
  uint16_t type = 0;
  TcHeader tc;
  std::string kind;
  std::vector<Attr> attrs;
  Bytes payload;  // owns the bytes attrs point into

  // attrs point into payload, so a copy would point into someone else's
  // bytes; moving keeps the buffer and with it the pointers.
  Seen() = default;
  Seen(const Seen&) = delete;
  Seen& operator=(const Seen&) = delete;
  Seen(Seen&&) = default;
  Seen& operator=(Seen&&) = default;

  std::optional<std::vector<Attr>> Options() const {
    const Attr* o = FindAttr(attrs, kTcaOptions);
    if (o == nullptr) return std::nullopt;
    return ParseAttrs(o->data);
  }
};

inline std::vector<Seen> Objects(const std::vector<NlMessage>& replies) {
  std::vector<Seen> out;
  for (const auto& m : replies) {
    if (m.hdr.type == kNlmsgDone || m.hdr.type == kNlmsgError) continue;
    Seen s;
    s.type = m.hdr.type;
    s.payload = m.payload;
    s.tc = ReadTcHeader(s.payload).value_or(TcHeader{});
    s.attrs = ParseAttrs(s.payload, kTcmsgLen).value_or(std::vector<Attr>{});
    if (const Attr* k = FindAttr(s.attrs, kTcaKind)) s.kind = k->String();
    out.push_back(std::move(s));
  }
  return out;
}

// Runs the test body in a child under the stand-in (ptb on or off).
#define STANDIN_RERUN(kernel, withPtb)                    \
  if (!::standin::Loaded()) {                             \
    auto rerun = (kernel).RunCurrentTest(withPtb);        \
    EXPECT_EQ(rerun.status, 0) << rerun.out << rerun.err; \
    return;                                               \
  }

// A namespace with veth a0/a1, and a raw socket opened inside it.
class StandinNetns : public ::testing::Test {
 protected:
  void Open() {
    netns_ = std::make_unique<support::TestNetns>("qsi");
    ASSERT_TRUE(netns_->AddVeth("a0", "a1"));
    a0_ = netns_->IfIndex("a0");
    a1_ = netns_->IfIndex("a1");
    ASSERT_GT(a0_, 0);
    ASSERT_TRUE(support::RunInNetns(netns_->Path(), [&] { rtnl_ = std::make_unique<Rtnl>(); }));
    ASSERT_TRUE(rtnl_->Ok());
  }

  // tc under the stand-in, inside the namespace.
  support::CommandResult Tc(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ip", "netns", "exec", netns_->Name(), "tc"};
    argv.insert(argv.end(), args.begin(), args.end());
    return kernel_.Run(argv);
  }
  // tc on the bare kernel, inside the namespace.
  support::CommandResult BareTc(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"env", "-u", "LD_PRELOAD", "ip", "netns", "exec", netns_->Name(), "tc"};
    argv.insert(argv.end(), args.begin(), args.end());
    return support::Run(argv);
  }

  int AddPtb(int ifindex, uint16_t flags = kAdd, const PtbSpec& spec = {}, uint32_t handle = kPtbHandle) {
    return rtnl_->Request(TcRequest(kRtmNewQdisc, flags, rtnl_->NextSeq(),
                                    TcHeader{0, ifindex, handle, kRootHandle, 0}, "ptb", PtbOptions(spec)));
  }
  std::vector<Seen> DumpQdiscs() {
    return Objects(rtnl_->Talk(TcRequest(kRtmGetQdisc, kDump, rtnl_->NextSeq(), TcHeader{})));
  }
  std::vector<Seen> DumpClasses(int ifindex) {
    return Objects(
        rtnl_->Talk(TcRequest(kRtmGetTclass, kDump, rtnl_->NextSeq(), TcHeader{0, ifindex, 0, 0, 0})));
  }
  std::vector<Seen> DumpFilters(int ifindex, uint32_t parent = 0) {
    return Objects(
        rtnl_->Talk(TcRequest(kRtmGetTfilter, kDump, rtnl_->NextSeq(), TcHeader{0, ifindex, 0, parent, 0})));
  }
  // The root qdiscs of an interface in a dump (ingress excluded).
  std::vector<Seen> RootsOf(int ifindex) {
    std::vector<Seen> out;
    for (auto& s : DumpQdiscs())
      if (s.tc.ifindex == ifindex && s.tc.parent == kRootHandle) out.push_back(std::move(s));
    return out;
  }

  Kernel kernel_;
  std::unique_ptr<support::TestNetns> netns_;  // made in the re-run child only
  std::unique_ptr<Rtnl> rtnl_;
  int a0_ = 0;
  int a1_ = 0;
};

}  // namespace standin::test
