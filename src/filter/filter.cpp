/*
 * Lists, builds, recognises, replaces and deletes traffic-control filters on a network interface.
 * GetFilters, ReplaceFwFilter, AddCgroupFilter and DeleteFilter refuse a negative PID, enter that
 * process's network namespace and run their lower-case counterpart. The counterparts work in
 * whatever namespace the calling thread is already in and use the PID only for logs and result
 * labels. Each operation opens its own connection and drops it on return. The builders and the
 * IsAgent checks rely on the same constants and helpers, so a change to one side must be matched
 * on the other.
 */
#include "filter/filter.h"

#include <functional>

#include "logger/logger.h"
#include "ns/ns.h"
#include "tc/core/core.h"
#include "util/util.h"

namespace filter {

namespace {

// A negative PID is refused without a log line.
errors::Error inNetNS(int pid, const std::function<errors::Error()>& fn) {
  if (pid < 0) return errors::ErrNetnsPidInvalid;
  return ns::RunInNetNSPid(pid, fn);
}

// Opens a connection, sends obj with Replace and closes it again.
errors::Error replace(int pid, const tc::Object& obj, const char* failure, const std::string& line) {
  auto t = tc::Open();
  if (!t.has_value()) {
    logger::Errorf("get tc failed, netns:{}, err:{}", pid, t.error());
    return t.error();
  }
  errors::Error err = t->Filter().Replace(&obj);
  // The format is chosen at run time, so the compiler can't check it against the arguments: every
  // failure text needs placeholders for line, PID and error, in that order.
  if (err) logger::Errorf(logger::Fmt(failure), line, pid, err);
  return err;
}

// The line's index and a connection in the calling thread's namespace.
errors::Result<std::pair<tc::Tc, int>> openForLine(int pid, const std::string& line, int ifindex) {
  // Interface indexes are local to a network namespace, so the index must be resolved in the same
  // namespace the connection is opened in.
  auto index = util::ResolveIndex(line, ifindex);
  if (!index.has_value()) return index.error();
  auto t = tc::Open();
  if (!t.has_value()) {
    logger::Errorf("get tc failed, line:{}, netns:{}, err:{}", line, pid, t.error());
    return t.error();
  }
  // Ownership of the connection moves to the caller, whose local result keeps it open for the
  // whole query.
  return std::pair{std::move(*t), *index};
}

}  // namespace

errors::Result<std::vector<Filter>> GetFilters(int pid, const std::string& line, int ifindex) {
  // Repeats the check of inNetNS, which can carry only an Error and not a list.
  if (pid < 0) return errors::ErrNetnsPidInvalid;
  return ns::RunInNetNSPid(pid, [&] { return getFilters(pid, line, ifindex); });
}

errors::Result<std::vector<Filter>> getFilters(int pid, const std::string& line, int ifindex) {
  auto open = openForLine(pid, line, ifindex);
  if (!open.has_value()) return open.error();
  return detail::getFilters(open->first, pid, line, open->second);
}

errors::Error eachFilter(int pid, const std::string& line, int ifindex,
                         const std::function<void(const Filter&)>& fn) {
  auto open = openForLine(pid, line, ifindex);
  if (!open.has_value()) return open.error();
  return detail::eachFilter(open->first, pid, line, open->second, fn);
}

namespace detail {

errors::Result<std::vector<Filter>> getFilters(const tc::Tc& t, int pid, const std::string& line,
                                               int ifindex) {
  tc::Msg header;
  header.IfIndex = static_cast<uint32_t>(ifindex);
  std::vector<tc::Object> objects;
  if (errors::Error err = t.Filter().Get(&header, objects)) {
    logger::Errorf("get filter failed, line:{}, netns:{}, err:{}", line, pid, err);
    return err;
  }
  std::vector<Filter> out;
  out.reserve(objects.size());
  for (auto& o : objects) {
    Filter f;
    // Moves just the tc::Object base of Filter; NetNS belongs to the derived part and has to be
    // set separately.
    static_cast<tc::Object&>(f) = std::move(o);
    f.NetNS = pid;
    out.push_back(std::move(f));
  }
  return out;
}

errors::Error eachFilter(const tc::Tc& t, int pid, const std::string& line, int ifindex,
                         const std::function<void(const Filter&)>& fn) {
  tc::Msg header;
  header.IfIndex = static_cast<uint32_t>(ifindex);
  // One Filter is reused for the whole listing. The reference given to fn holds its contents only
  // during that call, so fn must copy what it wants to keep.
  Filter f;
  f.NetNS = pid;
  errors::Error err = tc::getEach(t, tc::RTM_GETTFILTER, header, [&](tc::Object& o) -> errors::Error {
    static_cast<tc::Object&>(f) = std::move(o);
    // fn returns nothing and so cannot stop the listing.
    fn(f);
    return {};
  });
  // fn may already have seen some filters when an error arrives, whereas getFilters returns the
  // full list or only the error.
  if (err) logger::Errorf("get filter failed, line:{}, netns:{}, err:{}", line, pid, err);
  return err;
}

}  // namespace detail

namespace {

// The fw classifier's target class and info word for a priority.
uint32_t fwClassID(uint32_t priority) { return kRootHandle + (priority & 0xFFFF); }
// The kernel's info word holds the preference in its upper 16 bits and the protocol in its lower
// 16.
uint32_t fwInfo(uint32_t priority) { return tc::core::BuildHandle(priority, kProtocolAll); }

}  // namespace

tc::Object fwFilter(uint32_t ifindex, uint32_t mark, uint32_t mask, uint32_t priority) {
  tc::Object obj;
  obj.IfIndex = ifindex;
  // The fw classifier has its mark in the handle, and a packet matches when its mark ANDed with
  // the mask equals it. With mark 0x10 and mask 0xf0, a packet marked 0x1f matches.
  obj.Handle = mark;
  obj.Parent = kRootHandle;
  // The priority is both the preference and the minor number of the target class.
  obj.Info = fwInfo(priority);
  obj.Kind = "fw";
  tc::Fw fw;
  // Just the low 16 bits of the priority reach the class id, so the addition cannot spill into the
  // major number.
  fw.ClassID = fwClassID(priority);
  fw.Mask = mask;
  obj.Fw = fw;
  return obj;
}

tc::Object createFwFilter(const std::string& line, uint32_t ifindex, uint32_t mark, uint32_t mask,
                          uint32_t priority) {
  // The class id is logged in hexadecimal, as tc writes it: priority 10 shows as minor a.
  logger::Infof("create fw filter, line:{}, fw:0x{:x}/0x{:x}, priority:{}, classid:{:x}:{:x}", line, mark,
                mask, priority, kRootHandle >> 16, priority);
  return fwFilter(ifindex, mark, mask, priority);
}

// True for what fwFilter builds from the same mark, mask and priority; the interface index is not
// compared.
bool IsAgentFw(const tc::Object& f, uint32_t mark, uint32_t mask, uint32_t priority) {
  // These presence tests must come before the comparisons below, which dereference Fw, Mask and
  // ClassID. A mask that is present but zero passes here and is compared by value.
  if (f.Kind != "fw" || f.Parent != kRootHandle || f.Incomplete() || !f.Fw || !f.Fw->Mask || !f.Fw->ClassID)
    return false;
  return f.Handle == mark && *f.Fw->Mask == mask && *f.Fw->ClassID == fwClassID(priority) &&
         f.Info == fwInfo(priority);
}

// Looser than IsAgentFw: the info word is not compared, so a cgroup filter with this parent and
// handle counts at any priority.
bool IsAgentCgroup(const tc::Object& f) {
  return f.Kind == "cgroup" && f.Parent == kRootHandle && f.Handle == kCgroupHandle && !f.Incomplete();
}

errors::Error ReplaceFwFilter(int pid, const std::string& line, int ifindex, uint32_t mark, uint32_t mask,
                              uint32_t priority) {
  return inNetNS(pid, [&] { return replaceFwFilter(pid, line, ifindex, mark, mask, priority); });
}

errors::Error replaceFwFilter(int pid, const std::string& line, int ifindex, uint32_t mark, uint32_t mask,
                              uint32_t priority) {
  // Resolved here rather than in ReplaceFwFilter, because by now the thread is in the target
  // namespace.
  auto index = util::ResolveIndex(line, ifindex);
  if (!index.has_value()) return index.error();
  tc::Object obj = createFwFilter(line, static_cast<uint32_t>(*index), mark, mask, priority);
  return replace(pid, obj, "replace fw filter failed, line:{}, netns:{}, err:{}", line);
}

tc::Object cgroupFilter(uint32_t ifindex) {
  tc::Object obj;
  obj.IfIndex = ifindex;
  obj.Handle = kCgroupHandle;
  obj.Parent = kRootHandle;
  obj.Info = tc::core::BuildHandle(kCgroupPriority, kProtocolAll);
  obj.Kind = "cgroup";
  tc::Ematch em;
  // The match tree is present but empty. Without conditions it accepts every packet, and the class
  // comes from the sending task's cgroup, which is why no class id is set, unlike in fwFilter.
  em.Hdr = tc::EmatchTreeHdr{};
  em.Matches = std::vector<tc::EmatchMatch>{};
  tc::Cgroup cg;
  cg.Ematch = em;
  obj.Cgroup = cg;
  return obj;
}

tc::Object createCgroupFilter(const std::string& line, uint32_t ifindex) {
  logger::Infof("create cgroup filter, line:{}", line);
  return cgroupFilter(ifindex);
}

errors::Error AddCgroupFilter(int pid, const std::string& line, int ifindex) {
  return inNetNS(pid, [&] { return addCgroupFilter(pid, line, ifindex); });
}

// Despite its name it sends the filter with Replace, as replaceFwFilter does.
errors::Error addCgroupFilter(int pid, const std::string& line, int ifindex) {
  auto index = util::ResolveIndex(line, ifindex);
  if (!index.has_value()) return index.error();
  tc::Object obj = createCgroupFilter(line, static_cast<uint32_t>(*index));
  return replace(pid, obj, "replace cgroup filter failed, line:{}, netns:{}, err:{}", line);
}

errors::Error DeleteFilter(int pid, const std::string& line, const tc::Object& obj) {
  return inNetNS(pid, [&] { return deleteFilter(pid, line, obj); });
}

// The line serves only the log text; obj itself must identify the interface and the filter to
// remove.
errors::Error deleteFilter(int pid, const std::string& line, const tc::Object& obj) {
  auto t = tc::Open();
  if (!t.has_value()) {
    logger::Errorf("get tc failed, netns:{}, err:{}", pid, t.error());
    return t.error();
  }
  errors::Error err = t->Filter().Delete(&obj);
  if (err) logger::Errorf("delete filter failed, line:{}, netns:{}, err:{}", line, pid, err);
  return err;
}

}  // namespace filter
