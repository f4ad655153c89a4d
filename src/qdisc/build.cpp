/*
 * Fills in the tc::Object values for the ptb and tbf roots and for the fq_codel leaf under tbf,
 * and finds and compares that leaf in a listing. The functions only build or inspect values;
 * sending them to the kernel is left to the caller. Both roots derive their limits and buffers
 * from a rate and kBurst through the same helpers, and differ in how they treat rates of 2^32 and
 * more.
 */
#include <cmath>
#include <limits>

#include "logger/logger.h"
#include "qdisc/qdisc.h"
#include "tc/core/core.h"

namespace qdisc {

namespace {

constexpr uint64_t k32 = uint64_t{1} << 32;
constexpr uint8_t kLinkLayerEthernet = 1;

// Bytes the rate sends in the limit time, plus the burst. Saturates at the
// largest 32-bit value instead of wrapping for absurd rates.
uint32_t queueLimit(uint64_t rate) {
  double v = std::trunc(static_cast<double>(rate) * kLimitTimeUsec / 1000000.0 + kBurst);
  // The comparison must come before the cast: converting a double outside the uint32_t range is
  // undefined behaviour in C++.
  if (v >= static_cast<double>(std::numeric_limits<uint32_t>::max()))
    return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}

// The sending time of the burst at rate, in ticks. A zero rate has no finite
// sending time and gets the largest 32-bit value.
uint32_t bucket(uint64_t rate) { return tc::core::XmitTime(rate, kBurst); }

tc::RateSpec rateSpec(uint64_t rate) {
  tc::RateSpec r;
  r.Linklayer = kLinkLayerEthernet;
  // A rate that does not fit 32 bits is written as 0, and createPtbQdisc then carries it in Rate64
  // or Ceil64: 4294967295 stays here, 4294967296 becomes 0.
  r.Rate = rate < k32 ? static_cast<uint32_t>(rate) : 0;
  return r;
}

tc::Object rootObject(uint32_t ifindex, const char* kind) {
  tc::Object obj;
  obj.IfIndex = ifindex;
  obj.Handle = kRootHandle;
  obj.Parent = kRootParent;
  obj.Kind = kind;
  return obj;
}

}  // namespace

tc::Object createPtbQdisc(uint32_t ifindex, uint64_t ceil, uint64_t rate,
                          const std::vector<uint64_t>& appRates) {
  tc::PtbQopt opt;
  opt.Rate = rateSpec(rate);
  opt.Limit = queueLimit(rate);
  opt.Buffer = bucket(rate);
  opt.Ceil = rateSpec(ceil);
  opt.CLimit = queueLimit(ceil);
  opt.CBuffer = bucket(ceil);

  size_t n = appRates.size();
  // Rates past kMaxApps are dropped from the end, so the order of appRates decides which
  // applications keep a slot.
  if (n > kMaxApps) {
    logger::Warnf("too many apps, {}", n);
    n = kMaxApps;
  }
  for (size_t i = 0; i < n; ++i) {
    opt.Apps[i].Rate = appRates[i];
    opt.Apps[i].Limit = queueLimit(appRates[i]);
    opt.Apps[i].Buffer = bucket(appRates[i]);
  }

  tc::Ptb ptb;
  ptb.Parms = opt;
  ptb.Burst = kBurst;
  if (rate >= k32) ptb.Rate64 = rate;
  if (ceil >= k32) ptb.Ceil64 = ceil;

  tc::Object obj = rootObject(ifindex, "ptb");
  obj.Ptb = ptb;
  return obj;
}

std::optional<tc::Object> createTbfQdisc(uint32_t ifindex, uint64_t rate) {
  // Only the 32-bit rate field is filled for tbf, so a larger rate yields no object and the caller
  // must test the result.
  if (rate >= k32) return std::nullopt;
  tc::TbfQopt opt;
  opt.Rate.Linklayer = kLinkLayerEthernet;
  opt.Rate.Rate = static_cast<uint32_t>(rate);
  opt.Limit = queueLimit(rate);
  opt.Buffer = bucket(rate);

  tc::Tbf tbf;
  tbf.Parms = opt;
  tbf.Burst = kBurst;

  tc::Object obj = rootObject(ifindex, "tbf");
  obj.Tbf = tbf;
  return obj;
}

tc::Object createTbfLeaf(uint32_t ifindex) {
  tc::Object obj;
  obj.IfIndex = ifindex;
  obj.Handle = kTbfLeaf;
  obj.Parent = kTbfLeafParent;
  obj.Kind = "fq_codel";
  tc::FqCodel fq;
  fq.ECN = 1;
  obj.FqCodel = fq;
  return obj;
}

bool tbfLeafMatches(const tc::Object* leaf) {
  return leaf && leaf->Kind == "fq_codel" && leaf->Handle == kTbfLeaf && leaf->Parent == kTbfLeafParent &&
         leaf->FqCodel && leaf->FqCodel->ECN == 1u;
}

// Matches by place alone, so a qdisc of another kind under kTbfLeafParent is returned too. The
// pointer goes into qdiscs and is valid only while that vector is unchanged.
const Qdisc* FindTbfLeaf(const std::vector<Qdisc>& qdiscs, int64_t pid, int64_t ifindex) {
  for (const auto& q : qdiscs) {
    if (q.NetNSPid == pid && static_cast<int64_t>(q.IfIndex) == ifindex && q.Parent == kTbfLeafParent) return &q;
  }
  return nullptr;
}

}  // namespace qdisc
