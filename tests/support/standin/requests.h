#pragma once
// What the processes under the stand-in asked of traffic control, whoever
// answered (the stand-in or the kernel), and refusals on demand.
//
// Every traffic-control request is noted as one line of the state
// directory's file "requests":
//   <type> <kind> <ifindex> <handle> <parent> <flags>
//   newqdisc ptb 5 ffee0000 ffffffff 0405
// (type: newqdisc, delqdisc, getqdisc, newtclass, ..., gettfilter; kind "-"
// when the request names none; numbers in hexadecimal but the index).
//
// A file "refuse" beside it, "<what> <n> [<errno> [<times>]]", makes the n-th
// request from then on that matches what ("<type>[:<kind>][@<ifindex>]
// [#<handle>]", e.g. "newqdisc:ptb@5", "newtclass#ffee0011") fail as the
// kernel fails a request (errno, EBUSY by default), without reaching the
// kernel, and the times-1 matching ones after it too; the file then goes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wire.h"

namespace standin {

struct RequestRecord {
  std::string type;  // "newqdisc"
  std::string kind;  // "ptb", "-"
  int ifindex = 0;
  uint32_t handle = 0;
  uint32_t parent = 0;
  uint16_t flags = 0;
  // "newqdisc ptb 5 ffee0000 ffffffff 0405"
  std::string String() const;
};

// "newqdisc", ...; "tc<number>" for a type without a name.
std::string RequestTypeName(uint16_t type);

// The record of a traffic-control request; nullopt for a malformed one.
std::optional<RequestRecord> RecordOf(const NlMessage& m);

// Notes the request in dir and tells whether it is to be refused, with
// which error number. Serialised across processes.
std::optional<int> NoteRequest(const std::string& dir, const RequestRecord& r);

// The requests noted in dir, in order.
std::vector<RequestRecord> ReadRequests(const std::string& dir);
// Forgets them.
void ClearRequests(const std::string& dir);
// Arms the refusal of the nth request from now on that matches what
// ("newtclass", "newtfilter:fw").
bool RefuseRequest(const std::string& dir, const std::string& what, int nth, int error, int times = 1);
// Takes an armed refusal back.
void StopRefusing(const std::string& dir);
// Whether an armed refusal is still waiting for its request.
bool RefusalPending(const std::string& dir);

}  // namespace standin
