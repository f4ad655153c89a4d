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

errors::Result<std::vector<Class>> getClass(int pid, const std::string& line, int ifindex) {
  auto index = util::ResolveIndex(line, ifindex);
  if (!index.has_value()) return index.error();
  ifindex = *index;
  auto t = tc::Open();
  if (!t.has_value()) {
    logger::Errorf("get tc failed, netns:{}, err:{}", pid, t.error());
    return t.error();
  }
  return detail::getClass(*t, pid, line, ifindex);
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
    static_cast<tc::Object&>(c) = std::move(o);
    c.NetNSPid = pid;
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace detail

}  // namespace tcclass
