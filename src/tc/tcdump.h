#pragma once
// Text dumps of traffic-control objects with every field named, so a dump
// of a line shows exactly what the kernel holds:
//
//   qdisc htb 1:0 parent root dev 3 Htb:{Init:{Version:3 Rate2Quantum:10 Defcls:16 Debug:0
//   DirectPkts:0} DirectQlen:1000}
//
// Fixed records name their fields through TC_FIELDS (tc/wire.h); records of
// optional members (the kinds' option records) list them with TC_MEMBERS.
// Both dumps walk these lists, so a member listed there is printed by both.
// Absent members are left out.

#include <cstdint>
#include <string>
#include <vector>

// "A, B, C": the optional members of a kind's option record, in order.
#define TC_MEMBERS(...)                                                 \
  static constexpr const char* tcMemberNames() { return #__VA_ARGS__; } \
  template <class V>                                                    \
  void visitMembers(V& v) const {                                       \
    v(__VA_ARGS__);                                                     \
  }

namespace tc {

struct Object;

// One line per object: family word (qdisc, class or filter, from msgType:
// 36-38, 40-42, 44-46), kind, handle, parent, interface index, then every
// present record with its field names.
std::string Dump(const Object& obj, uint16_t msgType = 38);
std::string Dump(const std::vector<Object>& objs, uint16_t msgType = 38);

// The objects as one JSON array. Each object holds the header's fields
// (Family, IfIndex, Handle, Parent, Info), Kind, and every present member
// of the attributes under its own name, nested records likewise; absent
// members are left out and byte sequences are arrays of numbers.
std::string DumpJSON(const std::vector<Object>& objs);
// One object of that array.
std::string DumpJSON(const Object& obj);

// One object, appended to out: a caller printing many objects keeps one
// buffer.
void AppendJSON(std::string& out, const Object& obj);

}  // namespace tc
