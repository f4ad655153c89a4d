#pragma once
// The stand-in's view of the records the ptb module and the fw and cgroup
// classifiers exchange with user space: attribute numbers, the checks the
// module applies to ptb options, and the messages the kernel lists.

#include <cstddef>
#include <cstdint>
#include <string>

#include "state.h"
#include "wire.h"

namespace standin::detail {

// ptb option attributes (inside TCA_OPTIONS).
inline constexpr uint16_t kPtbParms = 1;
inline constexpr uint16_t kPtbRtab = 2;
inline constexpr uint16_t kPtbRate64 = 4;
inline constexpr uint16_t kPtbBurst = 6;
inline constexpr uint16_t kPtbPburst = 7;
inline constexpr uint16_t kPtbCtab = 8;
inline constexpr uint16_t kPtbCeil64 = 9;
inline constexpr size_t kRateTableLen = 1024;

// fw and cgroup option attributes.
inline constexpr uint16_t kFwClassid = 1;
inline constexpr uint16_t kFwPolice = 2;
inline constexpr uint16_t kFwIndev = 3;
inline constexpr uint16_t kFwAct = 4;
inline constexpr uint16_t kFwMask = 5;
inline constexpr uint16_t kCgroupAct = 1;
inline constexpr uint16_t kCgroupPolice = 2;
inline constexpr uint16_t kCgroupEmatches = 3;
inline constexpr uint16_t kEmatchTreeHdr = 1;
inline constexpr uint16_t kEmatchTreeList = 2;

// PtbQopt offsets.
inline constexpr size_t kOffRate = 8;  // Rate.Rate
inline constexpr size_t kOffBuffer = 16;
inline constexpr size_t kOffCeil = 36;  // Ceil.Rate
inline constexpr size_t kOffCBuffer = 44;
inline constexpr size_t kOffApps = 48;
inline constexpr size_t kAppLen = 16;

// A refused request: the error number and the kernel's extended-ack text.
struct Refusal {
  int error = 0;
  std::string message;
};

// Checks ptb options the way the module takes them and fills root.
Refusal parsePtbOptions(const Attr* options, PtbRoot& root);

// The fw hash bucket of a handle, which orders the kernel's listing.
uint32_t fwHash(uint32_t handle);

// One classifier message: the classifier alone (no filter), one fw filter,
// or the cgroup filter.
Bytes filterMessage(const Link& l, const Classifier& c, const FwFilter* fw, bool cgroupFilter, uint16_t type,
                    uint16_t flags, uint32_t seq, uint32_t portid);

}  // namespace standin::detail
