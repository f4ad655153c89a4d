/*
 * Builds the list of tasks whose traffic is to be classified from the Docker containers running on
 * the host. List drives one pass: it records the host's container ids, collects WAN-line
 * containers in a WanLineMap, and turns each other container with a parsable name into a Task
 * through containerTask. That method reads the net_cls class id first and, in htb mode, falls back
 * to a cgroup v2 path or to bridge source addresses. The pass shares hostIds_, bridges_, htb and
 * partial between methods, so List has to set them up before any container is looked at. A failed
 * lookup sets partial instead of ending the pass, and the result then reports that it is not
 * whole.
 */
#include "task/container.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <charconv>
#include <map>

#include <arpa/inet.h>
#include <sys/stat.h>

#include "errors/quote.h"
#include "logger/logger.h"
#include "util/util.h"

namespace task::detail {

namespace {

using errors::Error;
using errors::Result;

// This prefix and the next are compared with container names as Docker gives them, so they include
// the leading slash.
constexpr std::string_view kWanLinkerPrefix = "/wanlinker";
constexpr std::string_view kHubRelayPrefix = "/hubrelay";
constexpr std::string_view kContainerModePrefix = "container:";
constexpr std::string_view kVmEntrypoint = "/usr/bin/vmm";
constexpr std::string_view kDindMarker = "KV_DID_MODE=1";
constexpr std::string_view kVmMarker = "KV_DID_MODE=3";

// substr clamps to the length of s, so a text shorter than the prefix compares unequal instead of
// throwing.
bool hasPrefix(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string withoutSlash(std::string_view name) {
  return std::string(hasPrefix(name, "/") ? name.substr(1) : name);
}

// A decimal integer with an optional sign, the whole text.
Result<int64_t> parseInt(std::string_view s) {
  std::string_view d = s;
  bool negative = false;
  if (!d.empty() && (d[0] == '+' || d[0] == '-')) {
    negative = d[0] == '-';
    d.remove_prefix(1);
  }
  // std::from_chars accepts no plus sign, so the sign has been taken off by now. The digits check
  // also refuses a second sign, as in "+-5".
  if (d.empty() || !std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return errors::Errorf("parsing {}: invalid syntax", errors::Quote(s));
  uint64_t u = 0;
  auto [ptr, ec] = std::from_chars(d.data(), d.data() + d.size(), u);
  // The negative range reaches one further: 9223372036854775808 is accepted after a minus sign and
  // out of range without one.
  uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (ec != std::errc() || ptr != d.data() + d.size() || u > limit)
    return errors::Errorf("parsing {}: value out of range", errors::Quote(s));
  // Subtracting in unsigned arithmetic avoids negating a signed value, which would overflow for
  // the lowest number. For "-5", u is 5, 0 - u wraps to 2^64 - 5, and the cast gives -5.
  return negative ? static_cast<int64_t>(0 - u) : static_cast<int64_t>(u);
}

// An unsigned decimal number of at most 32 bits, digits only.
Result<uint32_t> parseUint32(std::string_view s) {
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return errors::Errorf("parsing {}: invalid syntax", errors::Quote(s));
  uint32_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec == std::errc::result_out_of_range)
    return errors::Errorf("parsing {}: value out of range", errors::Quote(s));
  if (ec != std::errc() || ptr != s.data() + s.size())
    return errors::Errorf("parsing {}: invalid syntax", errors::Quote(s));
  return v;
}

bool hasEnv(const ContainerInfo& info, std::string_view entry) {
  if (!info.Config) return false;
  const auto& env = info.Config->Env;
  // The whole "NAME=value" entry has to be equal; a longer value with the same start does not
  // count.
  return std::find(env.begin(), env.end(), entry) != env.end();
}

// Lines ending in a line feed; a last piece without one is dropped.
std::vector<std::string_view> completeLines(std::string_view text) {
  // Each view keeps its line feed, which callers trim. "a\nb" gives just "a\n", so an entry cut
  // off in mid-line is not taken for a whole one.
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n', start)) {
    lines.push_back(text.substr(start, nl - start + 1));
    start = nl + 1;
  }
  return lines;
}

// At most n bytes of untrusted text, for a log line.
std::string_view clip(std::string_view s, size_t n = 96) { return s.substr(0, std::min(s.size(), n)); }

}  // namespace

// The WAN-line containers of one listing, in the order they were found.
class WanLineMap {
 public:
  // Returns null for an unknown id. The pointer stays valid across later add calls, because
  // std::map does not move its elements.
  const int64_t* find(const std::string& id) const {
    auto it = pids_.find(id);
    return it == pids_.end() ? nullptr : &it->second;
  }
  void add(const std::string& id, int64_t pid) {
    // The first pid recorded for an id stands, and a repeated add leaves order_ alone, so one
    // container contributes one pid.
    if (pids_.emplace(id, pid).second) order_.push_back(pid);
  }
  const std::vector<int64_t>& pids() const { return order_; }

 private:
  std::map<std::string, int64_t> pids_;
  std::vector<int64_t> order_;
};

// Takes names of exactly three pieces joined by "_". The first character is dropped unread, the
// rest of the first piece is the user id, and the third piece up to its first dot is the app id.
// "/12_web_<32 characters>.1" gives UId 12 and those 32 characters; the middle piece is ignored.
std::optional<ContainerName> parseContainerName(std::string_view name) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (;;) {
    size_t us = name.find('_', start);
    pieces.push_back(name.substr(start, us == std::string_view::npos ? std::string_view::npos : us - start));
    if (us == std::string_view::npos) break;
    start = us + 1;
  }
  if (pieces.size() != 3) return std::nullopt;
  // One character is dropped below, so at least one more has to remain for the number.
  if (pieces[0].size() < 2) return std::nullopt;
  auto uid = parseInt(pieces[0].substr(1));
  if (!uid || *uid < 1) return std::nullopt;
  std::string_view third = pieces[2];
  if (third.size() < 32) return std::nullopt;
  // Without a dot, find returns npos and substr keeps the whole piece.
  std::string_view appId = third.substr(0, third.find('.'));
  if (appId.size() != 32) return std::nullopt;
  return ContainerName{*uid, std::string(appId)};
}

bool isFullContainerId(std::string_view id) {
  // Uppercase hex digits are refused. Besides the form, this keeps slashes and dots out of the
  // paths that listDindTasks builds from an id.
  return id.size() == 64 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Works out the host interface of a bridge network: a configured name wins, the default network
// "bridge" means docker0, and any other is named after its id. An id starting with
// "0123456789abcdef" gives "br-0123456789ab", which is 15 characters and so just fits the limit
// below. nullopt means that the network cannot be matched by bridge.
std::optional<std::string> bridgeOfNetwork(const NetworkInfo& n) {
  if (n.Driver != "bridge") return std::nullopt;
  std::string name;
  if (!n.BridgeName.empty()) {
    name = n.BridgeName;
  } else if (n.Name == "bridge") {
    name = "docker0";
  } else {
    if (n.ID.size() < 12) return std::nullopt;
    name = "br-" + n.ID.substr(0, 12);
  }
  // The name becomes an iptables argument: a plain interface name only.
  bool plain = !name.empty() && name.size() <= 15 && name[0] != '-' && name[0] != '!' &&
               std::all_of(name.begin(), name.end(), [](char c) {
                 return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.';
               });
  // A "+" is among the refused characters; iptables reads one at the end of an interface name as a
  // wildcard, which would match other interfaces too.
  if (!plain || name == "." || name == "..") return std::nullopt;
  return name;
}

std::optional<std::string> hostSubnet(const std::string& addr, bool v6) {
  unsigned char buf[16];
  int family = v6 ? AF_INET6 : AF_INET;
  if (inet_pton(family, addr.c_str(), buf) != 1) return std::nullopt;
  char text[INET6_ADDRSTRLEN] = {};
  if (inet_ntop(family, buf, text, sizeof text) == nullptr) return std::nullopt;
  return fmt::format("{}/{}", text, v6 ? 128 : 32);
}

// Adds one source per address the container has on a usable bridge, so an endpoint with both IPv4
// and IPv6 gives two. The result is false just when a network could not be inspected, which the
// caller turns into partial. An unusable network or a refused address is skipped and still counts
// as answered.
bool ContainerTaskContext::bridgeSources(const ContainerInfo& info, Task& t) {
  bool asked = true;
  for (const auto& ep : info.Networks) {
    auto known = bridges_.find(ep.NetworkID);
    if (known == bridges_.end()) {
      // An empty id is not put into the cache, so testing for it on a miss is enough.
      if (ep.NetworkID.empty()) continue;
      auto net = cli->NetworkInspect(ep.NetworkID, kInspectTimeout);
      if (!net) {
        logger::Errorf("network inspect failed, network:{}, id:{}, err:{}", logger::Escape(ep.Network), ep.NetworkID,
                       net.error());
        // The failure is not cached, so the next container on this network asks again. The loop
        // goes on, since other networks may still give a match.
        asked = false;
        continue;
      }
      // nullopt is cached too: a network that is no usable bridge is inspected once per pass, not
      // once per container.
      known = bridges_.emplace(ep.NetworkID, bridgeOfNetwork(*net)).first;
      logger::Debugf("network, name:{}, id:{}, driver:{}, bridge:{}", logger::Escape(net->Name), ep.NetworkID,
                     logger::Escape(net->Driver), known->second.value_or("-"));
    }
    if (!known->second) continue;
    for (bool v6 : {false, true}) {
      const std::string& addr = v6 ? ep.GlobalIPv6Address : ep.IPAddress;
      if (addr.empty()) continue;
      auto subnet = hostSubnet(addr, v6);
      if (!subnet) {
        logger::Warnf("refuse container address, name:{}, network:{}, addr:{}", t.TaskName,
                      logger::Escape(ep.Network), logger::Escape(addr));
        continue;
      }
      t.Bridges.push_back(BridgeSource{*known->second, *subnet, v6});
    }
  }
  return asked;
}

ContainerTaskContext::ContainerTaskContext(Context ctx, std::unique_ptr<DockerClient> cli, Paths paths,
                                           std::optional<CgroupWorld> known)
    : ctx(std::move(ctx)), cli(std::move(cli)), paths(std::move(paths)) {
  // The parameter was moved into the member above, so the member has to be read here. Probing is
  // skipped when the caller supplies the world.
  world = known ? std::move(*known) : probeCgroupWorld(this->paths);
}

Error ContainerTaskContext::Close() {
  cli->Close();
  return {};
}

// Success guarantees that State is set, and callers read State->Pid without checking again. An
// answer without a state is therefore turned into an error here.
Result<ContainerInfo> ContainerTaskContext::getContainerInfo(const std::string& containerId) {
  auto info = cli->ContainerInspect(containerId, kInspectTimeout);
  if (!info) {
    logger::Errorf("container inspect failed, container_id:{}, err:{}", containerId, info.error());
    return info.error();
  }
  if (!info->State) {
    logger::Errorf("container inspect success, but response state is nil");
    return errors::New("get container failed");
  }
  return info;
}

// The file's text is trimmed before parsing, because parseUint32 takes digits alone and would
// refuse the line feed. A returned 0 means that no class id is set, which is different from an
// error.
Result<uint32_t> ContainerTaskContext::readNetClsId(const std::string& path) {
  auto data = util::ReadFileBounded(path, kMaxClassIdFile);
  if (!data) {
    logger::Errorf("read pid cgroup net_cls id failed, path:{}, err:{}", path, data.error());
    return data.error();
  }
  std::string text = trimSpace(*data);
  auto id = parseUint32(text);
  if (!id) {
    logger::Errorf("parse pid cgroup net_cls id failed, path:{}, data:{}, err:{}", path, logger::Escape(text),
                   id.error());
    return id.error();
  }
  return id;
}

// Finds the process's net_cls group in its /proc cgroup text. The line "5:net_cls:/docker/x" gives
// "/docker/x". No matching line gives an empty string, not an error, so callers test for both.
Result<std::string> ContainerTaskContext::netClsGroupOf(int64_t pid) {
  auto content = util::ReadFileBounded(fmt::format("{}/{}/cgroup", paths.Proc, pid), kMaxProcCgroupFile);
  if (!content) {
    logger::Errorf("read pid cgroup content failed, pid:{}, err:{}", pid, content.error());
    return content.error();
  }
  for (std::string_view line : completeLines(*content)) {
    std::string t = trimSpace(line);
    std::vector<std::string_view> fields;
    std::string_view rest = t;
    // Cuts off the text before each colon in turn; what is left after the last one is the final
    // field, pushed below the loop.
    for (size_t c = rest.find(':'); c != std::string_view::npos; c = rest.find(':')) {
      fields.push_back(rest.substr(0, c));
      rest.remove_prefix(c + 1);
    }
    fields.push_back(rest);
    // The fields are views into t, which ends with this iteration, so the path is copied out.
    if (fields.size() == 3 && fields[1] == "net_cls") return std::string(fields[2]);
  }
  return std::string();
}

// Every failure gives an empty path and leaves ino as it was, so ino has a meaning only beside a
// non-empty result. The caller then finds no match for the container and goes on, without marking
// the pass partial.
std::string ContainerTaskContext::containerV2Group(int64_t pid, const std::string& containerId,
                                                   uint64_t& ino) {
  if (!world.V2) return {};
  auto content = util::ReadFileBounded(fmt::format("{}/{}/cgroup", paths.Proc, pid), kMaxProcCgroupFile);
  if (!content) {
    logger::Errorf("read pid cgroup content failed, pid:{}, err:{}", pid, content.error());
    return {};
  }
  auto path = parseCgroupV2Path(*content);
  if (!path) {
    logger::Warnf("refuse cgroup v2 path, pid:{}, id:{}, err:{}", pid, containerId, path.error());
    return {};
  }
  // Only a group of the container's own: a shared one ("/", the Engine's
  // service) would mark everything else in it too.
  if (!*path || !isContainerGroup(**path, containerId)) {
    logger::Debugf("no cgroup v2 group of the container's own, pid:{}, id:{}, path:{}", pid, containerId,
                   logger::Escape(path->value_or("")));
    return {};
  }
  // The path came from /proc, so its directory is looked up in the mounted hierarchy before it is
  // handed on. The inode lets a group made again under the same path be told from this one.
  auto group = groupIno(world.V2Root, **path);
  if (!group) {
    logger::Debugf("cgroup v2 group not in the hierarchy, pid:{}, id:{}, path:{}", pid, containerId, **path);
    return {};
  }
  ino = *group;
  return **path;
}

// Keeps "no net_cls group", reported as 0, apart from a failed read, reported as an error.
// containerTask treats both as 0 instead.
Result<uint32_t> ContainerTaskContext::getPidNetClsId(int64_t pid) {
  auto group = netClsGroupOf(pid);
  if (!group) return group.error();
  if (group->empty()) return uint32_t{0};
  return readNetClsId(fmt::format("{}{}/net_cls.classid", paths.NetCls, *group));
}

namespace {
// Inner container ids weighed, and refusals logged, per container and pass.
constexpr size_t kMaxInnerIds = 256;
constexpr size_t kMaxInnerWarnings = 8;
}  // namespace

// Runs "docker ps" inside the outer container and makes a task of each printed id that has a
// usable class id on the host. With outerGroup "/docker/A" and inner id B, the id is read from
// "/docker/A/docker/B/net_cls.classid" under paths.NetCls. An error means that the listing itself
// failed; a bad line costs just that line.
Result<TaskList> ContainerTaskContext::listDindTasks(const std::string& outerId, const std::string& appId,
                                                     int64_t uid, const std::string& outerGroup) {
  // The inner daemon's containers live below the outer container's own
  // group; without one of its own, the ids it prints would name groups of
  // the host's containers.
  if (outerGroup.empty() || outerGroup == "/") {
    Error err = errors::New("the container has no net_cls group of its own");
    logger::Errorf("list docker in docker tasks failed, outCid:{}, err:{}", outerId, err);
    return err;
  }
  // "-q" prints ids alone and "--no-trunc" prints them in full; shortened ids would all fail
  // isFullContainerId below.
  auto execId = cli->ExecCreate(outerId, {"docker", "ps", "--no-trunc", "-q"}, kExecCreateTimeout);
  if (!execId) {
    logger::Errorf("create exec failed, err:{}", execId.error());
    return execId.error();
  }
  auto run = cli->ExecStartAttach(*execId, kExecRunTimeout);
  if (run.AttachErr) {
    logger::Errorf("attach exec failed, err:{}", run.AttachErr);
    return run.AttachErr;
  }
  // Output read before the failure is dropped, so a listing cut short is not passed off as
  // complete.
  if (run.ReadErr) {
    logger::Errorf("read exec failed, err:{}", run.ReadErr);
    return run.ReadErr;
  }

  TaskList tasks;
  // A user's application decides what the exec prints: at most kMaxInnerIds
  // lines are weighed and kMaxInnerWarnings refusals logged per container,
  // the rest only counted, so that it cannot flood the log.
  size_t weighed = 0, skipped = 0, warned = 0, unlogged = 0;
  // Returns true while a refusal may still be logged and counts it. Both kinds of refusal below
  // draw on the same budget.
  auto warn = [&]() {
    if (warned < kMaxInnerWarnings) return ++warned, true;
    ++unlogged;
    return false;
  };
  // The command's error output is looked at too: whatever it printed is
  // weighed line by line like the listing itself.
  for (const std::string* out : {&run.Output.Stdout, &run.Output.Stderr}) {
    for (std::string_view line : completeLines(*out)) {
      std::string innerId = trimSpace(line);
      if (innerId.empty()) continue;
      // Counting goes on past the limit for the summary: 300 non-blank lines over both streams
      // give weighed 300 and skipped 44. Blank lines are not counted.
      if (++weighed > kMaxInnerIds) {
        ++skipped;
        continue;
      }
      // The output comes from a user application's container and becomes a
      // path under the net_cls hierarchy: only a full container id may.
      if (!isFullContainerId(innerId)) {
        if (warn())
          logger::Warnf("skip invalid inner container id, outCid:{}, data:{}", outerId,
                        errors::Quote(clip(innerId)));
        continue;
      }
      // An application must not mark another one's container.
      if (hostIds_.count(innerId) != 0) {
        if (warn())
          logger::Warnf("skip inner container id of a host container, outCid:{}, innerCid:{}", outerId,
                        innerId);
        continue;
      }
      auto netClsId =
          readNetClsId(fmt::format("{}{}/docker/{}/net_cls.classid", paths.NetCls, outerGroup, innerId));
      // An id whose file cannot be read, or that has no class id yet, is left out without failing
      // the others.
      if (!netClsId || *netClsId == 0) continue;
      if (IsAgentGroupClassId(*netClsId)) {
        logger::Warnf("refuse net_cls id of the agent's own group, outCid:{}, innerCid:{}, netclsid:{}", outerId,
                      innerId, *netClsId);
        continue;
      }
      auto t = std::make_shared<Task>();
      t->Type = TaskTypeDockerInDocker;
      t->TaskId = innerId;
      t->AppId = appId;
      t->UId = uid;
      // The inner listing gives ids and no pids, so the task carries -1.
      t->Pid = -1;
      t->NetNSPid = 0;
      t->NetClsId = *netClsId;
      t->HrId = -1;
      logger::Debugf("dind task, outCid:{}, innerCid:{}, netclsid:{}", outerId, innerId, *netClsId);
      tasks.push_back(std::move(t));
    }
  }
  if (skipped > 0 || unlogged > 0) {
    logger::Warnf("skip inner container output past the limit, outCid:{}, lines:{}, unweighed:{}, unlogged:{}",
                  outerId, weighed, skipped, unlogged);
  }
  return tasks;
}

// Makes one pass over the running containers. WAN lines are collected in every mode, tasks just
// when classful is set. Whole is false when a listing or lookup failed on the way, so that a
// caller can tell missing tasks from vanished ones.
Result<Discovery> ContainerTaskContext::List(bool classful, bool htbMode) {
  // Set before the loop because containerTask reads it to decide on the path and bridge matches.
  htb = htbMode;
  ContainerList listed = cli->ContainerListRunning(kListTimeout);
  partial = false;
  if (listed.Err) {
    logger::Errorf("list all container failed, err:{}", listed.Err);
    // An error may come with some containers: those are still worked through and the pass is
    // marked partial. With none, there is nothing to go on and the error is returned.
    if (listed.Containers.empty()) return listed.Err;
    partial = true;
  }
  logger::Debugf("container count:{}", listed.Containers.size());

  WanLineMap wanLines;
  Discovery out;
  hostIds_.clear();
  // Bridge names are kept for one pass, so a network that was changed or recreated is inspected
  // anew in the next.
  bridges_.clear();
  // Filled completely before the loop below, since a container early in the list may print the id
  // of one that comes later.
  for (const auto& c : listed.Containers) hostIds_.insert(c.ID);
  for (size_t i = 0; i < listed.Containers.size(); ++i) {
    const ContainerSummary& c = listed.Containers[i];
    logger::Debugf("containers[{}], id:{}, names:[{}]", i, c.ID, fmt::join(c.Names, " "));
    if (c.Names.empty()) continue;
    // WAN lines are taken out before the name is parsed and do not become tasks themselves.
    if (hasPrefix(c.Names[0], kWanLinkerPrefix)) {
      addWanLine(c.ID, wanLines);
      continue;
    }
    if (!classful) continue;
    auto parsed = parseContainerName(c.Names[0]);
    if (!parsed) continue;
    // containerTask may itself append inner Docker tasks to out.Tasks. They come before their
    // outer container and stay even when it returns null for that one.
    if (auto t = containerTask(c, *parsed, wanLines, out.Tasks)) out.Tasks.push_back(std::move(t));
  }
  out.NetNSPids = wanLines.pids();
  out.Whole = !partial;
  logger::Debugf("netns pids [{}]", fmt::join(out.NetNSPids, " "));
  return out;
}

void ContainerTaskContext::addWanLine(const std::string& id, WanLineMap& wanLines) {
  // The line may already be known from a container sharing its network, which onContainerNetwork
  // adds on first sight.
  if (wanLines.find(id)) return;
  auto info = getContainerInfo(id);
  if (!info) {
    logger::Errorf("get net container pid failed, id:{}, err:{}", id, info.error());
    partial = true;
    return;
  }
  wanLines.add(id, info->State->Pid);
}

// Builds the task of one named container, or returns null when there is nothing to classify it by.
// The network mode is handled before the fallback match, because it can change the task's type and
// so decide whether the fallback applies. Null alone does not make the pass partial; the failed
// lookup behind it does.
std::shared_ptr<Task> ContainerTaskContext::containerTask(const ContainerSummary& c,
                                                          const ContainerName& name, WanLineMap& wanLines,
                                                          TaskList& tasks) {
  std::string taskName = withoutSlash(c.Names[0]);
  auto info = getContainerInfo(c.ID);
  if (!info) {
    logger::Errorf("get container pid failed, id:{}, name:{}, err:{}", c.ID, taskName, info.error());
    partial = true;
    return nullptr;
  }
  auto t = std::make_shared<Task>();
  t->Type = TaskTypeContainer;
  t->Pid = info->State->Pid;
  t->NetNSPid = 0;
  t->TaskId = c.ID;
  t->TaskName = taskName;
  t->AppId = name.AppId;
  t->UId = name.UId;
  auto group = netClsGroupOf(t->Pid);
  // A group that could not be read is treated like none: the class id stays unset and, in htb
  // mode, the fallback match is tried.
  std::string netClsGroup = group ? *group : std::string();
  if (!netClsGroup.empty()) {
    // A read or parse error becomes 0 as well, after readNetClsId has logged it.
    t->NetClsId = readNetClsId(fmt::format("{}{}/net_cls.classid", paths.NetCls, netClsGroup)).value_or(0u);
  }
  if (IsAgentGroupClassId(t->NetClsId)) {
    logger::Warnf("refuse net_cls id of the agent's own group, name:{}, id:{}, netclsid:{}", taskName, c.ID,
                  t->NetClsId);
    // With 0 the container goes on as if it had been given no id, so in htb mode it can still be
    // matched another way.
    t->NetClsId = 0;
  }
  t->HrId = -1;
  if (c.NetworkMode == "host") {
    onHostNetwork(c, *info, *t, netClsGroup, tasks);
  } else if (hasPrefix(c.NetworkMode, kContainerModePrefix)) {
    // False means that the shared network is neither a WAN line nor a usable hub relay, or could
    // not be inspected, so no task is made.
    if (!onContainerNetwork(c.NetworkMode.substr(kContainerModePrefix.size()), wanLines, *t)) return nullptr;
  }
  // Nothing handed the container a class id: with htb its traffic is
  // matched by what the host itself keeps. Host and container: networking
  // send from sockets of the namespace that holds the line, so the group
  // the sockets belong to is matched.
  // On a cgroup v1 host with net_cls the agent could write an id of its own
  // into the container's group instead; it does not: the group is the
  // Engine's (recreated, id 0, on every restart), an id written there would
  // have to be recorded to tell it from the device's, and the device's own
  // layout would share its id space. The path match needs a cgroup v2
  // hierarchy, which hybrid hosts (the systemd default) mount beside v1; a
  // pure v1 host without one leaves such a container unclassified.
  bool local = c.NetworkMode == "host" || hasPrefix(c.NetworkMode, kContainerModePrefix);
  // A bridged container's packets are forwarded, not sent from a local
  // socket: they are matched by source address as they come off the bridge.
  if (htb && t->NetClsId == 0 && t->Type == TaskTypeContainer) {
    // Tasks that became a VM or hub relay type above do not get here, nor do those with a class
    // id.
    if (local) {
      t->CgroupPath = containerV2Group(t->Pid, c.ID, t->CgroupIno);
    } else if (!bridgeSources(*info, *t)) {
      // The task may still be kept with the addresses found so far; the flag tells that some may
      // be missing.
      partial = true;
    }
  }
  if (htb) {
    std::vector<std::string> nets, srcs;
    for (const auto& ep : info->Networks) nets.push_back(logger::Escape(ep.Network));
    for (const auto& b : t->Bridges) srcs.push_back(b.Bridge + ":" + b.Addr);
    logger::Debugf("task match, name:{}, id:{}, mode:{}, networks:[{}], match:{}", taskName, c.ID,
                   logger::Escape(c.NetworkMode), fmt::join(nets, " "),
                   t->NetClsId != 0         ? fmt::format("netcls:{}", t->NetClsId)
                   : !t->CgroupPath.empty() ? fmt::format("path:{}", t->CgroupPath)
                   : !srcs.empty()          ? fmt::format("bridge:[{}]", fmt::join(srcs, " "))
                                            : std::string("none"));
  }
  logger::Debugf("task type:{}, name:{}, id:{}, appid:{}, uid:{}, pid:{}, nsnetpid:{}, netclsid:{}, hrId:{}",
                 String(t->Type), taskName, c.ID, t->AppId, t->UId, t->Pid, t->NetNSPid, t->NetClsId,
                 t->HrId);
  // Just plain containers are dropped for having no match. VM and hub relay tasks are returned
  // even with a class id of 0.
  if (t->NetClsId == 0 && t->CgroupPath.empty() && t->Bridges.empty() && t->Type == TaskTypeContainer) {
    logger::Warnf("task type:{}, name:{}, id:{}, appid:{}, cgroup net_class.id is zero, ignore task",
                  String(t->Type), taskName, c.ID, t->AppId);
    return nullptr;
  }
  return t;
}

// Tells apart the two special kinds of host-network container. One running the VM entrypoint
// returns early with or without the marker, so it is not searched for inner containers. For Docker
// in Docker, the inner tasks go straight into the listing and the outer container's type stays
// unchanged.
void ContainerTaskContext::onHostNetwork(const ContainerSummary& c, const ContainerInfo& info, Task& t,
                                         const std::string& netClsGroup, TaskList& tasks) {
  if (info.Path == kVmEntrypoint) {
    if (hasEnv(info, kVmMarker)) {
      logger::Debugf("docker in vm, name:{}", t.TaskName);
      t.Type = TaskTypeContainerVM;
    }
    return;
  }
  if (!hasEnv(info, kDindMarker)) return;
  logger::Debugf("docker in docker container, name:{}", t.TaskName);
  auto inner = listDindTasks(c.ID, t.AppId, t.UId, netClsGroup);
  if (!inner) {
    logger::Errorf("get docker in docker task failed, err:{}", inner.error());
    // The outer container is kept without its inner tasks, and the pass is marked as incomplete.
    partial = true;
    return;
  }
  tasks.insert(tasks.end(), inner->begin(), inner->end());
}

// Resolves "container:<id>" networking by the container that owns the namespace. A WAN line gives
// the task its pid as NetNSPid, and a hub relay changes the type and sets HrId. Any other owner
// gives false, which makes the caller drop the container.
bool ContainerTaskContext::onContainerNetwork(const std::string& net, WanLineMap& wanLines, Task& t) {
  if (const int64_t* mapped = wanLines.find(net)) {
    t.NetNSPid = *mapped;
    return true;
  }
  auto netInfo = getContainerInfo(net);
  if (!netInfo) {
    logger::Errorf("get net container pid failed, id:{}, err:{}", net, netInfo.error());
    partial = true;
    return false;
  }
  if (hasPrefix(netInfo->Name, kWanLinkerPrefix)) {
    // Recorded at once, so that further containers on this line, and List when it reaches the line
    // itself, need no second inspect.
    wanLines.add(net, netInfo->State->Pid);
    t.NetNSPid = netInfo->State->Pid;
    return true;
  }
  if (!hasPrefix(netInfo->Name, kHubRelayPrefix)) return false;
  // "/hubrelay7" gives 7, while a bare "/hubrelay" leaves an empty text and fails. These refusals
  // do not set partial, because the lookup itself succeeded.
  auto id = parseInt(std::string_view(netInfo->Name).substr(kHubRelayPrefix.size()));
  if (!id) {
    logger::Errorf("get hubrelay id failed, name:{}, err:{}", netInfo->Name, id.error());
    return false;
  }
  // parseInt accepts a sign, so "/hubrelay-3" parses as -3 and is refused here; 0 is allowed.
  if (*id < 0) {
    logger::Warnf("hubrelay id is invalid, id:{}", *id);
    return false;
  }
  t.Type = TaskTypeContainerHR;
  t.HrId = *id;
  return true;
}

// Sets up the Docker connection from the environment and hands its ownership to the new context.
// When world is nullopt, the constructor probes the host.
Result<std::unique_ptr<ContainerTaskContext>> NewContainerTaskClient(Context ctx, Paths paths,
                                                                    std::optional<CgroupWorld> world) {
  auto cfg = dockerConfigFromEnv();
  if (!cfg) {
    logger::Errorf("new docker client failed, err:{}", cfg.error());
    return cfg.error();
  }
  // ctx is passed on here before the last line moves from it; the order matters.
  auto cli = DockerClient::New(*cfg, ctx);
  if (!cli) {
    logger::Errorf("new docker client failed, err:{}", cli.error());
    return cli.error();
  }
  return std::make_unique<ContainerTaskContext>(std::move(ctx), std::move(*cli), std::move(paths), std::move(world));
}

}  // namespace task::detail
