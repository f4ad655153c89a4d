/*
 * Packs two numbers into one handle: 1 and 0x10 give 0x00010010.
 */
#include "tc/core/core.h"

namespace tc::core {

uint32_t BuildHandle(uint32_t major, uint32_t minor) { return (major << 16) | (minor & 0xFFFF); }

}  // namespace tc::core
