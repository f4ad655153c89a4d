#pragma once
// The reconciliation context: what the daemon remembers between passes, the
// decision whether a pass is due, and the pass itself, which brings every
// line's root queueing discipline, the MARK rules and the classifiers in line
// with the request and writes the status file.

#include <array>
#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "class/class.h"
#include "config/config.h"
#include "errors/errors.h"
#include "filter/filter.h"
#include "iptables/iptables.h"
#include "qdisc/qdisc.h"
#include "task/task.h"

namespace qos {

// Intervals (the forced refresh, the statistics interval) are measured on
// the monotonic clock: setting the wall clock, as devices without a
// real-time clock do at boot, never delays or hurries a pass.
using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

// A pass runs at least this often, even when the request is unchanged.
inline constexpr std::chrono::seconds kForcePeriod{900};

// Probes the kernel once (compatKind: the compatible mode to fall back to,
// "tbf" or "htb") and logs the outcome; the mode the daemon then shapes in.
qdisc::Mode ProbeKernel(const std::string& compatKind = "tbf");

// What made a pass run: the first pass, a tick after the request changed,
// the forced refresh, SIGHUP, or an event of the world.
enum class PassTrigger { Start, Tick, Refresh, Sighup, Event };
inline constexpr size_t kPassTriggers = 5;
const char* TriggerName(PassTrigger trigger);

// The metrics file for node_exporter's textfile collector.
inline constexpr const char* kMetricsFileName = "qos.prom";

// What the last pass found for one configured line.
struct LineState {
  bool Shaped = false;    // the root is what the request asks for
  std::string Error;      // why not; empty when shaped
  int64_t ChangedAt = 0;  // Unix seconds: root written, or shaped or error changed
};

struct lineKey {
  int64_t netNSPid = 0;
  std::string line;
  auto operator<=>(const lineKey&) const = default;
};

using ClassMap = std::map<lineKey, std::vector<tcclass::Class>>;

// The classifiers of one configured line, as found at the start of the
// filter step, and which of them a task claimed.
struct lineFilter {
  int64_t netNSPid = 0;
  std::string line;
  std::vector<filter::Filter> filters;
  std::vector<bool> valid;
  bool classless = false;
  // The classifiers this pass has already sent for the line: each distinct
  // (mark, mask, priority) once, and the cgroup classifier once, however
  // many tasks share them.
  std::set<std::tuple<uint32_t, uint32_t, uint32_t>> sentFw;
  bool sentCgroup = false;
};

class QosContext {
 public:
  // appliedLinesPath: where the lines of the last applied configuration are
  // kept across restarts (empty: nowhere). The lines found there at start
  // are remembered as if this process had applied them.
  QosContext(qdisc::Mode mode, task::Context ctx, iptables::IptablesContext iptCtx, task::TaskContext taskCtx,
             int64_t hostNetNSInode, std::string appliedLinesPath = "");

  // Runs a pass when forced, when the request changed, or when the last pass
  // is the force period (kForcePeriod unless set) ago. Errors: a request that cannot be read or is invalid,
  // a failed task discovery.
  errors::Error Do(bool force);
  errors::Error Do(PassTrigger trigger);

  // Writes the metrics file into dir after every pass and tick (empty: no
  // metrics). version: the agent's own.
  void SetMetrics(std::string dir, std::string version);
  // The WAN-line namespaces (one PID each) of the last pass.
  const std::vector<int64_t>& NetNSPids() const { return lastPids; }

  // Brings the kernel in line with cfg (none: remove the previous shaping).
  errors::Error doPass(const std::optional<config::QosConfig>& cfg);

  void SetForcePeriod(Clock::duration period) { forcePeriod = period; }

  qdisc::Mode Mode() const { return mode; }
  const std::optional<config::QosConfig>& Config() const { return config; }
  TimePoint LastDoTs() const { return lastDoTs; }
  int64_t HostNetNSInode() const { return hostNetNSInode; }

  // Fills NetNSPid and IfIndex of every line; errs (when given) gets, per
  // line, why it was not resolved.
  void getLineIfIndex(config::QosConfig& cfg, const std::vector<int64_t>& pids,
                      std::vector<errors::Error>* errs = nullptr) const;
  // The queueing disciplines of the namespaces concerned.
  errors::Result<std::vector<qdisc::Qdisc>> getLineQdiscs(const std::vector<int64_t>& pids) const;
  ClassMap getLineClasses(const config::QosConfig& cfg) const;
  // leaf: the qdisc under the current tbf root, which the tbf mode with
  // fq_codel compares too.
  errors::Error applyLineQos(int64_t pid, const qdisc::Qdisc* current, const std::string& line,
                             int64_t ifindex, uint64_t ceil, uint64_t rate,
                             const std::vector<uint64_t>& appRate,
                             const std::vector<qdisc::AppClass>& apps = {}, bool* written = nullptr,
                             const qdisc::Qdisc* leaf = nullptr) const;

  // Filter and mark reconciliation (classful mode only).
  // Gives the marked tasks their marks and classes (FwValue, FwMask,
  // Priority), then keeps, adds and deletes MARK rules and classifiers.
  // whole: the task list is a whole view; otherwise rules and classifiers
  // are kept and added, never deleted.
  errors::Error updateQosFilters(task::TaskList& tasks, const std::vector<int64_t>& pids, bool whole = true);
  errors::Result<std::vector<iptables::IptablesRulePtr>> getIptablesRules(const std::vector<int64_t>& pids);
  std::vector<lineFilter> getLineFilters() const;

 private:
  void sampleStatistics(const config::QosConfig& cfg);
  void resolveRestoredLines(const std::vector<int64_t>& pids);
  errors::Error decideAndPass(PassTrigger trigger);
  void applyLines(const config::QosConfig& cfg, const std::vector<qdisc::Qdisc>& qdiscs,
                  const std::vector<errors::Error>& lineErrs);
  void setLineState(const config::LineInfo& l, bool shaped, std::string error, bool written);
  void countError(const char* kind);
  void writeMetrics();
  void clearLeftLines(const config::QosConfig& cfg);
  void clearAllLines();
  std::vector<config::LineInfo> clearLines(const std::vector<config::LineInfo>& lines, bool netnet);
  void rememberAppliedLines() const;
  void ensureFilters(std::vector<lineFilter>& lines, const task::Task& t) const;
  std::vector<int64_t> wanNamespaces(task::Discovery& found);

  qdisc::Mode mode;
  task::Context ctx;
  std::optional<config::QosConfig> config;
  bool autoMode = false;
  iptables::IptablesContext iptCtx;
  task::TaskContext taskCtx;
  int64_t hostNetNSInode = -1;
  std::optional<ClassMap> oldClasses;
  TimePoint oldStatTs{};
  TimePoint lastDoTs{};
  Clock::duration forcePeriod = kForcePeriod;
  std::string appliedLinesPath;
  // The remembered configuration came from the applied-lines file: its
  // lines' namespace PIDs are still to be found.
  bool restored = false;
  // Lines that left the request while their root could not be cleared.
  std::vector<config::LineInfo> unclearedLines;
  std::vector<int64_t> lastPids;
  // The namespace inode of each WAN-line PID of the last whole listing.
  std::map<int64_t, uint64_t> wanInodes;
  // The group each cgroup path rule was written for (detail::PathRuleGroups).
  std::map<std::tuple<bool, int64_t, std::string>, uint64_t> pathRuleGroups;
  bool passed = false;  // a pass has run

  // metrics
  std::string metricsDir;
  std::string version;
  int64_t startTime = 0;
  std::array<uint64_t, kPassTriggers> passes{};
  double lastPassSeconds = 0;
  std::map<std::string, uint64_t> errorCounts{{"apply", 0},   {"clear", 0},  {"filters", 0}, {"metrics", 0},
                                              {"request", 0}, {"status", 0}, {"tasks", 0}};
  // keyed by (namespace inode, line)
  std::map<std::pair<int64_t, std::string>, LineState> lineStates;
  std::map<lineKey, tcclass::LineSample> lastSamples;
  TimePoint lastSampleTs{};
  bool metricsWritten = false;
};

// Builds the context: request path, iptables context, task context and the
// inode of the agent's own network namespace. Failures are logged.
errors::Result<std::unique_ptr<QosContext>> NewQosContext(qdisc::Mode mode, task::Context ctx,
                                                          std::string appliedLinesPath = "");

// The applied-lines file of a daemon: beside its PID file.
std::string AppliedLinesPathFor(const std::string& pidPath);

namespace detail {
// The file holds one "<netns inode> <line>" per line. Read and written only
// in a directory no one else can write; written atomically.
errors::Result<std::vector<config::LineInfo>> readAppliedLines(const std::string& path);
errors::Error writeAppliedLines(const std::string& path, const std::vector<config::LineInfo>& lines);
void removeAppliedLines(const std::string& path);
std::vector<config::LineInfo> parseAppliedLines(std::string_view text);

// The WAN-line namespaces to work in, one PID each, from the PIDs the Engine
// gave (in order) and their namespaces' inodes (none: unreadable): PIDs of
// 0 or less, of the agent's own namespace (hostInode) and of a namespace
// already listed are left out. remap tells, for each PID left out whose
// namespace is known, the PID that stands for it (0: the agent's own).
std::vector<int64_t> distinctNamespaces(const std::vector<std::pair<int64_t, std::optional<uint64_t>>>& pids,
                                        int64_t hostInode, std::map<int64_t, int64_t>& remap);

// "net:[4026531993]" -> 4026531993; nullopt for any other text, with
// malformed set when the text has the form but no number.
std::optional<int64_t> parseNetNSLink(const std::string& text, bool* malformed = nullptr);

// Growth of a counter between two samples. A counter below its previous
// value started again (root replaced, classes re-created): count from zero.
uint64_t counterGrowth(uint64_t previous, uint64_t current);

// The statistics line of one line ("stats netns:0, line:eth0, cls[0]:...").
// old is none for the first sample; interval in seconds.
std::string statsLine(const lineKey& key, const std::vector<tcclass::Class>& cur,
                      const std::vector<tcclass::Class>* old, double interval,
                      const std::vector<uint64_t>& appRate);

// The rate-limited applications of the request with their classification
// bytes (slot beyond the rate list: left out).
std::vector<qdisc::AppClass> appClasses(const config::AppId& ids);

// The statistics line of a line in the htb compatible mode: cls[k] are the
// priority classes ffee:1..3 (bytes of the whole class, drops and
// overlimits of its leaves), apps the application classes by slot.
std::string htbStatsLine(const lineKey& key, const std::vector<tcclass::Class>& cur,
                         const std::vector<tcclass::Class>* old, double interval,
                         const std::vector<uint64_t>& appRate, const std::vector<qdisc::AppClass>& apps);

// ---- metrics

// One configured line as the metrics show it.
struct MetricsLine {
  const config::LineInfo* Info = nullptr;
  LineState State;
  const tcclass::LineSample* Sample = nullptr;  // none: not read
  const tcclass::LineSample* Prev = nullptr;    // the previous write's
};

struct MetricsSnapshot {
  std::string Version;
  std::string Mode;  // ptb, tbf or htb
  int64_t StartTime = 0;
  std::array<uint64_t, kPassTriggers> Passes{};
  double LastPassSeconds = 0;
  std::map<std::string, uint64_t> Errors;
  std::vector<MetricsLine> Lines;
  const config::AppId* Apps = nullptr;
  bool Plain = false;   // app ids may be shown
  double Interval = 0;  // seconds since Prev was read; 0: no rates
};

// The metrics file's text (Prometheus text exposition format).
std::string renderMetrics(const MetricsSnapshot& s);
// A label value: backslash, double quote and line feed escaped; other
// control and non-ASCII bytes as the text \xNN.
std::string escapeLabel(std::string_view v);

// Replaces <dir>/qos.prom atomically: a temporary file created in dir
// (O_EXCL, never through a link), mode 0644 on the descriptor, renamed over
// the old one. A reader sees the old file or the new one, never a part.
errors::Error writeMetricsFile(const std::string& dir, const std::string& text);
// Removes <dir>/qos.prom when it is a regular file; true when one was removed.
bool removeMetricsFile(const std::string& dir);

// ---- MARK rules

// The group (its directory's inode) each cgroup path rule was written for,
// by family, namespace and path.
using PathRuleGroups = std::map<std::tuple<bool, int64_t, std::string>, uint64_t>;

// Keeps the first current rule of the family that claims the task (State
// Keep), or adds a new one to added. A path rule claims it only while its
// group is the task's group (written); the task's group goes into next,
// what the rules are for after this pass.
void claimRule(const task::Task& t, bool v6, std::vector<iptables::IptablesRulePtr>& current,
               std::vector<iptables::IptablesRulePtr>& added, const PathRuleGroups& written,
               PathRuleGroups& next);

// Whether the current root already carries what the line asks for.
bool rootMatches(const tc::Object& current, uint64_t ceil, uint64_t rate,
                 const std::vector<uint64_t>& appRate, bool autoMode);

}  // namespace detail

}  // namespace qos
