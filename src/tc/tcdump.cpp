/*
 * Builds the text form of decoded objects: a prefix from the message header, then whatever the
 * shared member walker writes for the attributes.
 */
#include "tc/tcdump.h"

#include <fmt/format.h>

#include "tc/record_traits.h"
#include "tc/tc.h"

namespace tc {

namespace {

// The upper 16 bits are the major number and the lower 16 the minor, both in hex: 0x00010010 gives
// 1:10.
std::string handle(uint32_t h) {
  if (h == 0xFFFFFFFF) return "root";
  return fmt::format("{:x}:{:x}", h >> 16, h & 0xFFFF);
}

const char* family(uint16_t msgType) {
  if (msgType >= 36 && msgType <= 39) return "qdisc";
  if (msgType >= 40 && msgType <= 43) return "class";
  if (msgType >= 44 && msgType <= 47) return "filter";
  return "object";
}

}  // namespace

std::string Dump(const Object& obj, uint16_t msgType) {
  std::string out =
      fmt::format("{} {} {} parent {} dev {}", family(msgType), obj.Kind.empty() ? "\"\"" : obj.Kind,
                  handle(obj.Handle), handle(obj.Parent), obj.IfIndex);
  if (obj.Info != 0) out += fmt::format(" info {:#x}", obj.Info);
  std::string rest;
  // the kind is on the line already
  detail::writeMembers<detail::TextStyle>(rest, static_cast<const Attribute&>(obj), true, true);
  // Collected separately so that an object with no other members gets no trailing space.
  if (!rest.empty()) out += ' ' + rest;
  return out;
}

std::string Dump(const std::vector<Object>& objs, uint16_t msgType) {
  std::string out;
  for (const auto& o : objs) {
    out += Dump(o, msgType);
    out += '\n';
  }
  return out;
}

}  // namespace tc
