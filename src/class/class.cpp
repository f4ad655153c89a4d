/*
 * Reads the traffic-control classes of one line, either as a list or one at a time through a
 * callback. GetClass enters the namespace of a PID first; getClass and eachClass work in the
 * namespace the calling thread is already in, and use their pid only for log messages and to label
 * the results. The variants in detail do the dump itself over a connection that is already open.
 */
#include "class/class.h"

#include "logger/logger.h"
#include "ns/ns.h"
#include "util/util.h"

namespace tcclass {

const errors::Error ErrNetnsInvalid = errors::Sentinel("netns invalid");

errors::Result<std::vector<Class>> GetClass(int pid, const std::string& line, int ifindex) {
  if (pid < 0) return ErrNetnsInvalid;
  return ns::RunInNetNSPid(pid, [&] { return getClass(pid, line, ifindex); });
}

namespace {

// The line's index and a connection in the calling thread's namespace.
errors::Result<std::pair<tc::Tc, int>> openForLine(int pid, const std::string& line, int ifindex) {
  // The index has meaning only inside one namespace, so it is resolved on the same thread that
  // then opens the connection.
  auto index = util::ResolveIndex(line, ifindex);
  if (!index.has_value()) return index.error();
  auto t = tc::Open();
  if (!t.has_value()) {
    logger::Errorf("get tc failed, netns:{}, err:{}", pid, t.error());
    return t.error();
  }
  return std::pair{std::move(*t), *index};
}

}  // namespace

errors::Result<std::vector<Class>> getClass(int pid, const std::string& line, int ifindex) {
  auto open = openForLine(pid, line, ifindex);
  if (!open.has_value()) return open.error();
  return detail::getClass(open->first, pid, line, open->second);
}

errors::Error eachClass(int pid, const std::string& line, int ifindex,
                        const std::function<void(const Class&)>& fn) {
  auto open = openForLine(pid, line, ifindex);
  if (!open.has_value()) return open.error();
  return detail::eachClass(open->first, pid, line, open->second, fn);
}

namespace detail {

errors::Result<std::vector<Class>> getClass(const tc::Tc& t, int pid, const std::string& line, int ifindex) {
  tc::Msg header;
  header.IfIndex = static_cast<uint32_t>(ifindex);
  std::vector<tc::Object> objects;
  errors::Error err = t.Class().Get(&header, objects);
  if (err) {
    logger::Errorf("could not get interface class, netns:{}, line:{}, ifIndex:{}, err:{}", pid, line, ifindex,
                   err);
    return err;
  }
  std::vector<Class> out;
  out.reserve(objects.size());
  for (auto& o : objects) {
    Class c;
    // Assigns only the tc::Object part of the Class; NetNSPid is not part of the dump and is
    // filled in separately.
    static_cast<tc::Object&>(c) = std::move(o);
    c.NetNSPid = pid;
    out.push_back(std::move(c));
  }
  return out;
}

errors::Error eachClass(const tc::Tc& t, int pid, const std::string& line, int ifindex,
                        const std::function<void(const Class&)>& fn) {
  tc::Msg header;
  header.IfIndex = static_cast<uint32_t>(ifindex);
  // One Class serves the whole dump. NetNSPid is set once and survives, since each round
  // overwrites only the tc::Object part. The reference passed to fn therefore changes with the
  // next object, and fn must copy what it wants to keep.
  Class c;
  c.NetNSPid = pid;
  errors::Error err = tc::getEach(t, tc::RTM_GETTCLASS, header, [&](tc::Object& o) -> errors::Error {
    static_cast<tc::Object&>(c) = std::move(o);
    fn(c);
    return {};
  });
  if (err) {
    logger::Errorf("could not get interface class, netns:{}, line:{}, ifIndex:{}, err:{}", pid, line, ifindex,
                   err);
  }
  return err;
}

}  // namespace detail

}  // namespace tcclass
