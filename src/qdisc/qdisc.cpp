/*
 * Reads, installs and removes the root queueing discipline of a network line over netlink. The
 * entry points that take a PID refuse a negative one and then run their lower-case counterpart
 * inside that namespace, where interface names and indexes are looked up. Installing resolves the
 * index, opens a connection and then splits by mode: htb hands a computed class tree to the tree
 * builder, while tbf and ptb build one root object, write it and, for TbfFqCodel, hang a leaf
 * under it. Clearing walks a dump, deletes the agent's root on the line and falls back to the tc
 * command when netlink fails.
 */
#include "qdisc/qdisc.h"

#include <functional>

#include "logger/logger.h"
#include "ns/ns.h"
#include "util/util.h"

namespace qdisc {

namespace {

// A negative PID is refused without a log line.
errors::Error inNetNS(int pid, const std::function<errors::Error()>& fn) {
  if (pid < 0) return errors::ErrNetnsPidInvalid;
  return ns::RunInNetNSPid(pid, fn);
}

}  // namespace

const errors::Error ErrParameterInvalid = errors::Sentinel("parameter invalid");

errors::Result<std::vector<Qdisc>> GetQdisc(int pid) {
  // The check is repeated here because inNetNS carries only an Error, while this function must
  // hand back a Result holding the list.
  if (pid < 0) return errors::ErrNetnsPidInvalid;
  return ns::RunInNetNSPid(pid, [&] { return getQdisc(pid); });
}

errors::Result<std::vector<Qdisc>> getQdisc(int pid) {
  auto t = tc::Open();
  if (!t.has_value()) {
    logger::Errorf("get tc failed, netns:{}, err:{}", pid, t.error());
    return t.error();
  }
  std::vector<tc::Object> objects;
  errors::Error err = t->Qdisc().Get(objects);
  if (err) {
    logger::Errorf("could not get interface qdiscs, netns:{}, err:{}", pid, err);
    return err;
  }
  std::vector<Qdisc> out;
  out.reserve(objects.size());
  for (auto& o : objects) {
    Qdisc q;
    // Only the tc::Object part of q is assigned, by move, so the dump entry is used up; NetNSPid
    // is not part of it and is set separately.
    static_cast<tc::Object&>(q) = std::move(o);
    q.NetNSPid = pid;
    out.push_back(std::move(q));
  }
  return out;
}

errors::Error eachQdisc(int pid, const std::function<void(const Qdisc&)>& fn) {
  auto t = tc::Open();
  if (!t.has_value()) {
    logger::Errorf("get tc failed, netns:{}, err:{}", pid, t.error());
    return t.error();
  }
  return detail::eachQdisc(*t, pid, fn);
}

namespace detail {

errors::Error eachQdisc(const tc::Tc& t, int pid, const std::function<void(const Qdisc&)>& fn) {
  Qdisc q;
  q.NetNSPid = pid;
  errors::Error err = tc::getEach(t, tc::RTM_GETQDISC, tc::Msg{}, [&](tc::Object& o) -> errors::Error {
    // One Qdisc serves the whole walk: its base part is overwritten for the next object while
    // NetNSPid stays as set above. The reference given to fn therefore holds this object's data
    // only during the call, and fn must copy what it wants to keep.
    static_cast<tc::Object&>(q) = std::move(o);
    fn(q);
    return {};
  });
  if (err) logger::Errorf("could not get interface qdiscs, netns:{}, err:{}", pid, err);
  return err;
}

}  // namespace detail

errors::Error setQdiscByNetNSPid(Mode mode, int pid, bool add, const std::string& line, int ifindex,
                                 uint64_t ceil, uint64_t rate, const std::vector<uint64_t>& appRates,
                                 const std::vector<AppClass>& apps) {
  return inNetNS(pid, [&] { return setQdisc(mode, pid, add, line, ifindex, ceil, rate, appRates, apps); });
}

namespace {

errors::Error setHtb(const tc::Tc& t, Mode mode, int pid, bool add, const std::string& line, int ifindex, uint64_t ceil,
                     uint64_t rate, const std::vector<AppClass>& apps) {
  logger::Infof("set line qdisc, kind:{}, line:{}, ifindex:{}, netns:{}, ceil:{}, rate:{}", KindOf(mode), line,
                ifindex, pid, util::ByteToString(ceil), util::ByteToString(rate));
  // fq_codel leaves are requested only for HtbFqCodel; plain Htb builds the same classes without
  // them.
  errors::Error err = detail::buildHtbTree(t, static_cast<uint32_t>(ifindex), htbTree(ceil, rate, apps), add,
                                           mode == Mode::HtbFqCodel);
  if (err) {
    logger::Errorf("{} nic qdisc failed, line:{}, ifindex:{}, netns:{}, err:{}", add ? "add" : "replace",
                   line, ifindex, pid, err);
  }
  return err;
}

// Puts the fq_codel leaf under the tbf root, or changes the one there in
// place. A qdisc of another kind under the leaf's handle cannot be changed
// into fq_codel: it goes first.
errors::Error setTbfLeaf(const tc::Tc& t, uint32_t ifindex) {
  tc::Object leaf = createTbfLeaf(ifindex);
  errors::Error err = t.Qdisc().Replace(&leaf);
  if (err) {
    // deleted as read: the kernel refuses a delete whose kind is not the
    // qdisc's
    std::vector<tc::Object> all;
    // When the dump fails too, the caller still gets the error of the refused Replace, which says
    // why the leaf is not in place.
    if (t.Qdisc().Get(all)) return errors::Wrap(err, "fq_codel leaf");
    for (const auto& q : all) {
      // The dump is not limited to one interface, so index, parent and handle must all match
      // before anything is deleted. A qdisc under the same parent with another handle is left
      // alone.
      if (q.IfIndex != ifindex || q.Parent != kTbfLeafParent || q.Handle != kTbfLeaf) continue;
      // Only a successful delete lets the Add run, and its result then replaces err. If the delete
      // is refused, or no entry matched, the Replace error stands and is returned below.
      if (!t.Qdisc().Delete(&q)) err = t.Qdisc().Add(&leaf);
      break;
    }
  }
  if (err) return errors::Wrap(err, "fq_codel leaf");
  return {};
}

}  // namespace

errors::Error setQdisc(Mode mode, int pid, bool add, const std::string& line, int ifindex, uint64_t ceil,
                       uint64_t rate, const std::vector<uint64_t>& appRates, const std::vector<AppClass>& apps) {
  // The name is looked up in the calling thread's namespace, so this must already run inside the
  // line's own. From here on ifindex holds the resolved index.
  auto index = util::ResolveIndex(line, ifindex);
  if (!index.has_value()) return index.error();
  ifindex = *index;

  auto t = tc::Open();
  if (!t.has_value()) {
    logger::Errorf("get tc failed, line:{}, ifindex:{}, netns:{}, err:{}", line, ifindex, pid, t.error());
    return t.error();
  }
  // The htb path leaves here: it takes its application rates from apps, and appRates is used only
  // for ptb.
  if (IsHtb(mode)) {
    return setHtb(*t, mode, pid, add, line, ifindex, ceil, rate, apps);
  }
  std::optional<tc::Object> obj;
  if (IsTbf(mode)) {
    // The token bucket runs at the ceiling; rate and application rates have no place in it.
    obj = createTbfQdisc(static_cast<uint32_t>(ifindex), ceil);
  } else {
    obj = createPtbQdisc(static_cast<uint32_t>(ifindex), ceil, rate, appRates);
  }
  // Only the tbf builder can yield nothing: a ceiling of 4294967296 no longer fits into 32 bits,
  // so the call ends with ErrParameterInvalid before the line's present root is touched.
  if (!obj) {
    logger::Errorf("create qdisc failed, kind:{}, line:{}, netns:{}, ceil:{}, rate:{}", KindOf(mode), line,
                   pid, util::ByteToString(ceil), util::ByteToString(rate));
    return ErrParameterInvalid;
  }
  logger::Infof("set line qdisc, kind:{}, line:{}, ifindex:{}, netns:{}, ceil:{}, rate:{}", KindOf(mode), line,
                ifindex, pid, util::ByteToString(ceil), util::ByteToString(rate));
  errors::Error err;
  if (add) {
    err = t->Qdisc().Add(&*obj);
    if (err)
      logger::Errorf("add nic qdisc failed, line:{}, ifindex:{}, netns:{}, err:{}", line, ifindex, pid, err);
  } else {
    err = t->Qdisc().Replace(&*obj);
    if (err) {
      logger::Errorf("replace nic qdisc failed, line:{}, ifindex:{}, netns:{}, err:{}", line, ifindex, pid,
                     err);
    }
  }
  // The leaf's parent ffee:1 is the class of the tbf, so the root has to be in place first. A leaf
  // error is returned although the root was already written; a later call with add false can go
  // over that root again.
  if (!err && mode == Mode::TbfFqCodel) {
    err = setTbfLeaf(*t, static_cast<uint32_t>(ifindex));
    if (err) {
      logger::Errorf("{} nic qdisc failed, line:{}, ifindex:{}, netns:{}, err:{}", add ? "add" : "replace",
                     line, ifindex, pid, err);
    }
  }
  return err;
}

bool IsAgentRoot(const tc::Object& q) {
  // Handle and parent alone are not enough: a root of another kind under ffee:0, such as fq_codel,
  // is not taken for the agent's.
  return q.Parent == kRootParent && q.Handle == kRootHandle &&
         (q.Kind == "ptb" || q.Kind == "tbf" || q.Kind == "htb");
}

errors::Error ClearQdisc(int pid, const std::string& line, int ifindex) {
  return inNetNS(pid, [&] { return clearQdisc(pid, line, ifindex); });
}

errors::Error clearQdisc(int pid, const std::string& line, int ifindex) {
  auto index = util::ResolveIndex(line, ifindex);
  if (!index.has_value()) return index.error();
  ifindex = *index;

  auto t = tc::Open();
  if (!t.has_value()) {
    logger::Errorf("get tc failed, ifindex:{}, netns:{}, err:{}", ifindex, pid, t.error());
    // From here on a netlink failure is logged and the tc command's result becomes the return
    // value, so a successful fallback counts as cleared.
    return clearnQdiscByTc(pid, line);
  }
  std::vector<tc::Object> objects;
  if (errors::Error err = t->Qdisc().Get(objects)) {
    logger::Errorf("could not get interface qdiscs, ifindex:{}, netns:{}, err:{}", ifindex, pid, err);
    return clearnQdiscByTc(pid, line);
  }
  for (const auto& obj : objects) {
    if (obj.IfIndex != static_cast<uint32_t>(ifindex) || !IsAgentRoot(obj)) continue;
    // The object is passed as it was dumped, so its kind and handle are those the kernel reported.
    errors::Error err = t->Qdisc().Delete(&obj);
    if (err) {
      logger::Errorf("clear nic qdisc failed, line:{}, ifindex:{}, netns:{}, err:{}", line, ifindex, pid,
                     err);
      return clearnQdiscByTc(pid, line);
    }
    // An interface has one root, so the search ends with the first match.
    return {};
  }
  // Finding no root of the agent's counts as success, so clearing a line that is already clear
  // returns no error.
  return {};
}

}  // namespace qdisc
