// The metrics file for node_exporter's textfile collector: what the agent
// asked for on each line, whether the line has it, and the counters of its
// root and classes, in the Prometheus text exposition format.
//
// An encrypted request's application ids are not public: applications are
// labelled by their slot, with the app id only for a plain request. What
// else the file shows (lines, rates, classes) anyone can read with tc.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <random>

#include "logger/logger.h"
#include "qdisc/qdisc.h"
#include "qos/qos.h"
#include "util/util.h"

namespace qos {

// The result is the trigger label of qos_passes_total. agentMetrics casts the indexes of Passes to
// PassTrigger, so the enumerators' numeric values must match the slots of that array. A value
// outside the cases gives an empty label.
const char* TriggerName(PassTrigger trigger) {
  switch (trigger) {
    case PassTrigger::Start:
      return "start";
    case PassTrigger::Tick:
      return "tick";
    case PassTrigger::Refresh:
      return "refresh";
    case PassTrigger::Sighup:
      return "sighup";
    case PassTrigger::Event:
      return "event";
  }
  return "";
}

namespace detail {

namespace {

// Indexed by the low four bits of a classification byte. Index 0 has no priority name, and
// appMetrics checks the bound before it reads, since those bits can go up to 15.
constexpr const char* kPriorities[] = {"", "high", "mid", "low"};

// Writes a handle as tc does: the high 16 bits, a colon, the low 16 bits, in hex without padding.
// 0xffee0021 becomes "ffee:21".
std::string handleText(uint32_t h) { return fmt::format("{:x}:{:x}", h >> 16, h & 0xFFFF); }

// Integers have overloads of their own so that a large counter keeps all its digits instead of
// being rounded through a double. An int argument would be ambiguous between the three and not
// compile, hence std::to_string for slots.
std::string num(double v) { return fmt::format("{}", v); }
std::string num(uint64_t v) { return std::to_string(v); }
std::string num(int64_t v) { return std::to_string(v); }

using Labels = std::vector<std::pair<std::string_view, std::string>>;

// Appends to a string it does not own, which must outlive it. The text format wants the samples of
// one family together under its header, so callers loop over lines inside a family, not over
// families inside a line. Nothing here checks that order.
class exposition {
 public:
  explicit exposition(std::string& out) : out_(out) {}
  // The help text goes out unescaped, so it must hold no newline or backslash.
  void family(std::string_view name, std::string_view type, std::string_view help) {
    out_ += fmt::format("# HELP {} {}\n# TYPE {} {}\n", name, help, name, type);
  }
  // Label names and the value are written as given; label values are escaped here, so callers pass
  // them raw. A call with line "eth0" and value "10" ends in {line="eth0"} 10.
  void sample(std::string_view name, const Labels& labels, const std::string& value) {
    out_ += name;
    if (!labels.empty()) {
      out_ += '{';
      for (size_t i = 0; i < labels.size(); ++i) {
        if (i > 0) out_ += ',';
        out_ += labels[i].first;
        out_ += "=\"";
        out_ += escapeLabel(labels[i].second);
        out_ += '"';
      }
      out_ += '}';
    }
    out_ += ' ';
    out_ += value;
    out_ += '\n';
  }

 private:
  std::string& out_;
};

// The namespace is labelled by its inode, which is also the key of lineStates; the samples are
// keyed by the namespace pid instead.
Labels lineLabels(const config::LineInfo& l) {
  return {{"line", l.Line}, {"line_id", std::to_string(l.LineId)}, {"netns", std::to_string(l.NetNSInode)}};
}

// Takes the labels by value, so the extra label goes on a copy and the caller's own set stays as
// it was.
Labels with(Labels base, std::string_view name, std::string value) {
  base.emplace_back(name, std::move(value));
  return base;
}

// The classes of the agent's tree: ptb or htb classes under ffee:.
bool agentClass(const tcclass::ObjectSample& c) {
  // Shifting both handles by 16 compares the major numbers alone, so the minor number of the class
  // does not matter.
  return (c.Kind == "ptb" || c.Kind == "htb") && (c.Handle >> 16) == (qdisc::kRootHandle >> 16);
}

// Finds the same class in an earlier sample. The kind must match too: a class rebuilt as another
// kind under the same handle has counters that do not continue the old ones. The pointer leads
// into the sample and lives as long as it does.
const tcclass::ObjectSample* findClass(const tcclass::LineSample* line, const tcclass::ObjectSample& c) {
  if (!line) return nullptr;
  for (const auto& p : line->Classes) {
    if (p.Handle == c.Handle && p.Kind == c.Kind) return &p;
  }
  return nullptr;
}

// Without an earlier reading, or with no time between the two, there is nothing to divide, so the
// rate reads 0. That is the case for the first file written and for a class that has just
// appeared.
double rate(const tcclass::Counters* was, const tcclass::Counters& is, double interval) {
  if (!was || interval <= 0) return 0;
  return tcclass::RateOf(was->Bytes, is.Bytes, interval);
}

// Every application of the request with a slot or, for a plain request,
// every application: (slot, classification byte, app id).
struct appEntry {
  int slot;
  uint8_t index;
  // Borrowed from the request's application lists, so an entry must not outlive the config it was
  // made from.
  const std::string* app;
};

std::vector<appEntry> appEntries(const config::AppId& ids, bool plain) {
  std::vector<appEntry> out;
  for (const auto* specs : {&ids.High, &ids.Mid, &ids.Low}) {
    for (const auto& s : *specs) {
      // The high four bits are the slot and the low four the priority: 0x21 is slot 2, priority 1
      // ("high").
      int slot = s.Index >> 4;
      // Without a slot and without a public app id nothing would tell one application from
      // another, and their samples would repeat the same labels.
      if (slot == 0 && !plain) continue;
      out.push_back({slot, s.Index, &s.App});
    }
  }
  return out;
}

// The per-application counters of a line by slot (1-based; none: not
// found): a ptb class's virtual queues, or the htb class of the slot.
const tcclass::Counters* appCounters(const tcclass::LineSample* line, int slot, uint8_t index) {
  if (!line) return nullptr;
  // The fallback is the first ptb class that has application counters; the one at index 2 replaces
  // it if it has some as well. This goes by position, so it relies on the order of Classes. A
  // matching htb class returns at once and ends the search.
  const tcclass::ObjectSample* ptb = nullptr;
  for (size_t i = 0; i < line->Classes.size(); ++i) {
    const auto& c = line->Classes[i];
    // The classification byte is the minor number of the htb class: byte 0x21 is looked up as
    // ffee:21.
    if (c.Kind == "htb" && c.Handle == qdisc::kRootHandle + index && c.Stats) return &*c.Stats;
    // the third class carries the virtual queues' counters
    if (c.Kind == "ptb" && !c.Apps.empty() && (!ptb || i == 2)) ptb = &c;
  }
  // Slots count from 1 and Apps from 0, so slot 3 reads Apps[2]. A slot past the end has no
  // counters and gives null, not a zero.
  if (ptb && slot >= 1 && static_cast<size_t>(slot) <= ptb->Apps.size()) return &ptb->Apps[slot - 1];
  return nullptr;
}

void agentMetrics(exposition& e, const MetricsSnapshot& s) {
  e.family("qos_build_info", "gauge", "The agent's version; always 1.");
  e.sample("qos_build_info", {{"version", s.Version}}, "1");
  e.family("qos_mode_info", "gauge", "The root kind the agent shapes with (ptb, tbf or htb); always 1.");
  e.sample("qos_mode_info", {{"mode", s.Mode}}, "1");
  e.family("qos_start_time_seconds", "gauge", "When the agent started, in seconds since the epoch.");
  e.sample("qos_start_time_seconds", {}, num(s.StartTime));
  e.family("qos_passes_total", "counter", "Reconciliation passes run, by what triggered them.");
  // Triggers that have not fired yet are written as 0, so their series exist from the first file
  // on.
  for (size_t t = 0; t < kPassTriggers; ++t)
    e.sample("qos_passes_total", {{"trigger", TriggerName(static_cast<PassTrigger>(t))}}, num(s.Passes[t]));
  e.family("qos_last_pass_duration_seconds", "gauge", "How long the last reconciliation pass took.");
  e.sample("qos_last_pass_duration_seconds", {}, num(s.LastPassSeconds));
  e.family("qos_errors_total", "counter", "Failures the agent logged, by kind.");
  // A kind shows up after its first countError; until then the family may be a header with no
  // samples.
  for (const auto& [kind, n] : s.Errors) e.sample("qos_errors_total", {{"kind", kind}}, num(n));
}

void lineMetrics(exposition& e, const MetricsSnapshot& s) {
  e.family("qos_line_requested_ceil_bytes_per_second", "gauge", "The ceiling the request asks for the line.");
  for (const auto& l : s.Lines)
    e.sample("qos_line_requested_ceil_bytes_per_second", lineLabels(*l.Info), num(l.Info->Ceil));
  e.family("qos_line_requested_rate_bytes_per_second", "gauge", "The rate the request asks for the line.");
  for (const auto& l : s.Lines)
    e.sample("qos_line_requested_rate_bytes_per_second", lineLabels(*l.Info), num(l.Info->Rate));
  e.family("qos_line_root_info", "gauge",
           "The kind of the line's root queueing discipline (none: no root); always 1.");
  for (const auto& l : s.Lines) {
    // A line without a sample, for instance because its namespace could not be read, is reported
    // as "none" too.
    std::string kind = l.Sample && l.Sample->Root ? l.Sample->Root->Kind : "none";
    e.sample("qos_line_root_info", with(lineLabels(*l.Info), "kind", kind), "1");
  }
  e.family("qos_line_shaped", "gauge", "1 when the line is shaped as the request asks, else 0.");
  for (const auto& l : s.Lines) e.sample("qos_line_shaped", lineLabels(*l.Info), l.State.Shaped ? "1" : "0");
  e.family("qos_line_last_change_timestamp_seconds", "gauge",
           "When the line's root was last written or its state last changed, in seconds since the epoch.");
  for (const auto& l : s.Lines)
    e.sample("qos_line_last_change_timestamp_seconds", lineLabels(*l.Info), num(l.State.ChangedAt));
  e.family("qos_line_error_info", "gauge", "Why the line is not shaped as asked; always 1.");
  for (const auto& l : s.Lines) {
    // The series exists just while there is an error. The text is part of the labels, so a new
    // message is a new series.
    if (!l.State.Error.empty())
      e.sample("qos_line_error_info", with(lineLabels(*l.Info), "error", l.State.Error), "1");
  }

  struct counter {
    const char* name;
    const char* type;
    const char* help;
    // A pointer to the counter's member lets one loop serve the whole table; a new counter needs
    // one more row and no new code.
    uint64_t tcclass::Counters::*field;
  };
  static const counter kRootCounters[] = {
      {"qos_line_bytes_total", "counter", "Bytes sent through the line's root.", &tcclass::Counters::Bytes},
      {"qos_line_packets_total", "counter", "Packets sent through the line's root.",
       &tcclass::Counters::Packets},
      {"qos_line_dropped_packets_total", "counter", "Packets the line's root dropped.",
       &tcclass::Counters::Drops},
      {"qos_line_overlimits_total", "counter", "Times the line's root was over its limit.",
       &tcclass::Counters::Overlimits},
      {"qos_line_backlog_bytes", "gauge", "Bytes queued in the line's root.", &tcclass::Counters::Backlog},
  };
  for (const auto& c : kRootCounters) {
    e.family(c.name, c.type, c.help);
    for (const auto& l : s.Lines) {
      // A line without root counters gets no sample. A 0 would look like a counter reset to
      // whoever computes rates from the file.
      if (!l.Sample || !l.Sample->Root || !l.Sample->Root->Stats) continue;
      e.sample(c.name, lineLabels(*l.Info), num((*l.Sample->Root->Stats).*(c.field)));
    }
  }
  e.family("qos_line_rate_bytes_per_second", "gauge",
           "Bytes per second sent through the line's root over the last interval.");
  for (const auto& l : s.Lines) {
    if (!l.Sample || !l.Sample->Root || !l.Sample->Root->Stats) continue;
    // A root of another kind started counting anew, so its predecessor's numbers are dropped and
    // the rate reads 0 for this interval.
    const tcclass::Counters* was =
        l.Prev && l.Prev->Root && l.Prev->Root->Stats && l.Prev->Root->Kind == l.Sample->Root->Kind
            ? &*l.Prev->Root->Stats
            : nullptr;
    e.sample("qos_line_rate_bytes_per_second", lineLabels(*l.Info),
             num(rate(was, *l.Sample->Root->Stats, s.Interval)));
  }
}

void classMetrics(exposition& e, const MetricsSnapshot& s) {
  struct counter {
    const char* name;
    const char* type;
    const char* help;
    uint64_t tcclass::Counters::*field;
  };
  static const counter kClassCounters[] = {
      {"qos_class_bytes_total", "counter", "Bytes sent through the class.", &tcclass::Counters::Bytes},
      {"qos_class_packets_total", "counter", "Packets sent through the class.", &tcclass::Counters::Packets},
      {"qos_class_dropped_packets_total", "counter", "Packets the class dropped.", &tcclass::Counters::Drops},
      {"qos_class_overlimits_total", "counter", "Times the class was over its limit.",
       &tcclass::Counters::Overlimits},
      {"qos_class_backlog_bytes", "gauge", "Bytes queued in the class.", &tcclass::Counters::Backlog},
  };
  // Priority and slot are worked out from the class's kind and handle, not from the request, so a
  // class is labelled by where it sits in the tree.
  auto classLabels = [](const config::LineInfo& l, const tcclass::ObjectSample& c) {
    tcclass::ClassPlace place = tcclass::PlaceOf(c.Kind, c.Handle);
    return Labels{{"line", l.Line},
                  {"class", handleText(c.Handle)},
                  {"priority", place.Priority},
                  {"slot", std::to_string(place.Slot)}};
  };
  for (const auto& k : kClassCounters) {
    e.family(k.name, k.type, k.help);
    for (const auto& l : s.Lines) {
      if (!l.Sample) continue;
      for (const auto& c : l.Sample->Classes) {
        // Classes of a foreign tree on the same line are left out here, while the root counters
        // above are written whoever owns the root.
        if (!agentClass(c) || !c.Stats) continue;
        e.sample(k.name, classLabels(*l.Info, c), num((*c.Stats).*(k.field)));
      }
    }
  }
  e.family("qos_class_rate_bytes_per_second", "gauge",
           "Bytes per second sent through the class over the last interval.");
  for (const auto& l : s.Lines) {
    if (!l.Sample) continue;
    for (const auto& c : l.Sample->Classes) {
      if (!agentClass(c) || !c.Stats) continue;
      const tcclass::ObjectSample* p = findClass(l.Prev, c);
      e.sample("qos_class_rate_bytes_per_second", classLabels(*l.Info, c),
               num(rate(p && p->Stats ? &*p->Stats : nullptr, *c.Stats, s.Interval)));
    }
  }
}

void appMetrics(exposition& e, const MetricsSnapshot& s) {
  // With no Apps the list is empty, so the loops below never run and the later reads through
  // s.Apps are not reached.
  std::vector<appEntry> apps = s.Apps ? appEntries(*s.Apps, s.Plain) : std::vector<appEntry>{};
  e.family(
      "qos_app_class_info", "gauge",
      "The class an application's traffic goes to, by slot (0: no rate of its own); the app id only for a "
      "plain request; always 1.");
  for (const auto& a : apps) {
    // For byte 0x21 the labels are slot "2", class "ffee:21" and priority "high". A low half above
    // 3, as in 0x25, gives an empty priority instead of a read past the end of kPriorities.
    Labels labels = {{"slot", std::to_string(a.slot)},
                     {"class", handleText(qdisc::kRootHandle + a.index)},
                     {"priority", (a.index & 0xF) <= 3 ? kPriorities[a.index & 0xF] : ""}};
    // This is the one place where an app id enters the file; the condition keeps those of an
    // encrypted request out.
    if (s.Plain) labels.emplace_back("app_id", *a.app);
    e.sample("qos_app_class_info", labels, "1");
  }
  e.family("qos_app_rate_limit_bytes_per_second", "gauge",
           "The rate the request gives the application slot.");
  for (const auto& a : apps) {
    // AppRate may be shorter than the highest slot. Slot 2 reads AppRate[1]; a slot with no entry
    // is skipped.
    if (a.slot == 0 || static_cast<size_t>(a.slot) > s.Apps->AppRate.size()) continue;
    e.sample("qos_app_rate_limit_bytes_per_second", {{"slot", std::to_string(a.slot)}},
             num(s.Apps->AppRate[a.slot - 1]));
  }
  struct counter {
    const char* name;
    const char* type;
    const char* help;
    uint64_t tcclass::Counters::*field;
  };
  static const counter kAppCounters[] = {
      {"qos_app_bytes_total", "counter", "Bytes the application slot sent on the line.",
       &tcclass::Counters::Bytes},
      {"qos_app_dropped_packets_total", "counter", "Packets of the application slot dropped on the line.",
       &tcclass::Counters::Drops},
  };
  for (const auto& k : kAppCounters) {
    e.family(k.name, k.type, k.help);
    for (const auto& l : s.Lines) {
      for (const auto& a : apps) {
        if (a.slot == 0) continue;
        const tcclass::Counters* c = appCounters(l.Sample, a.slot, a.index);
        if (c)
          e.sample(k.name, {{"line", l.Info->Line}, {"slot", std::to_string(a.slot)}}, num((*c).*(k.field)));
      }
    }
  }
  e.family("qos_app_rate_bytes_per_second", "gauge",
           "Bytes per second the application slot sent on the line over the last interval.");
  for (const auto& l : s.Lines) {
    for (const auto& a : apps) {
      if (a.slot == 0) continue;
      const tcclass::Counters* c = appCounters(l.Sample, a.slot, a.index);
      if (!c) continue;
      // The earlier reading is looked up by the same slot and byte; if the previous sample lacks
      // it, the rate is 0.
      e.sample("qos_app_rate_bytes_per_second", {{"line", l.Info->Line}, {"slot", std::to_string(a.slot)}},
               num(rate(appCounters(l.Prev, a.slot, a.index), *c, s.Interval)));
    }
  }
}

}  // namespace

// Backslash, quote and newline get the escapes the format defines. Other bytes outside printable
// ASCII become a literal \x and two hex digits, with the backslash itself escaped, so the file
// stays plain ASCII even when a label is not valid UTF-8.
std::string escapeLabel(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  // Read as unsigned so that a byte such as 0xC3 compares as 195 and prints as c3, not as a
  // negative number.
  for (unsigned char c : v) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c >= 0x7F) {
      out += fmt::format("\\\\x{:02x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Builds the text in memory and touches no file, so a failed write can't come from here. The
// reserved size is a starting guess; the string grows past it if needed.
std::string renderMetrics(const MetricsSnapshot& s) {
  std::string out;
  out.reserve(16384);
  exposition e(out);
  agentMetrics(e, s);
  lineMetrics(e, s);
  classMetrics(e, s);
  appMetrics(e, s);
  return out;
}

// Writes a temporary file in the same directory and renames it over the old one, so a reader finds
// either the old text or the new, never half of it. On failure the old file stays and the
// temporary one is removed. The calls go through dfd, so they keep to one directory even if its
// path is changed meanwhile.
errors::Error writeMetricsFile(const std::string& dir, const std::string& text) {
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return errors::Errno("open " + dir, errno);
  util::UniqueFd dirCloser(dfd);
  // A name the collector does not read (it reads *.prom), new each time:
  // O_EXCL never opens what someone else put there.
  static std::mt19937_64 random{std::random_device{}()};
  std::string tmp;
  int fd = -1;
  // Only a name already taken is worth another try, with a new random part; any other error would
  // come back, so it ends the loop.
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    tmp = fmt::format(".{}.{}.{:016x}", kMetricsFileName, ::getpid(), random());
    // The umask can take bits off this mode, which is why fchmod sets 0644 once more below: the
    // collector may run as another user.
    fd = ::openat(dfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return errors::Errno(fmt::format("create {}/{}", dir, tmp), errno);
  errors::Error err;
  {
    // The inner scope closes the file before the rename.
    util::UniqueFd closer(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      err = errors::Errno("stat " + tmp, errno);
    } else if (!S_ISREG(st.st_mode)) {
      err = errors::Errorf("open {}: not a regular file", tmp);
    } else if (::fchmod(fd, 0644) != 0) {
      err = errors::Errno("chmod " + tmp, errno);
    } else {
      size_t done = 0;
      while (done < text.size() && !err) {
        // A write may take fewer bytes than asked, so each round goes on from what is done: after
        // 4096 of 10000 bytes, the next asks for 5904.
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          // A return of 0 sets no errno, so EIO stands in. Without this exit the loop could spin
          // without progress.
          err = errors::Errno("write " + tmp, n < 0 ? errno : EIO);
          break;
        }
        done += static_cast<size_t>(n);
      }
    }
  }
  if (!err && ::renameat(dfd, tmp.c_str(), dfd, kMetricsFileName) != 0)
    err = errors::Errno(fmt::format("rename {}/{}", dir, kMetricsFileName), errno);
  // Covers failed writes and a failed rename alike. The error of the first failure is what the
  // caller gets; the result of the unlink is dropped.
  if (err) ::unlinkat(dfd, tmp.c_str(), 0);
  return err;
}

// True means that a file was really deleted, and the caller logs just then. A missing file gives
// false, and so does a symlink or other non-regular file under that name, which is left in place.
bool removeMetricsFile(const std::string& dir) {
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return false;
  util::UniqueFd closer(dfd);
  struct stat st {};
  if (::fstatat(dfd, kMetricsFileName, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::unlinkat(dfd, kMetricsFileName, 0) == 0;
}

}  // namespace detail

// An empty directory turns writeMetrics off. The start time is taken at this call, by the wall
// clock, since the metric counts from the epoch.
void QosContext::SetMetrics(std::string dir, std::string v) {
  metricsDir = std::move(dir);
  version = std::move(v);
  startTime =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
}

// A kind not seen before starts from zero. The kind becomes a label value, so it should come from
// a small fixed set and not carry details such as a line name.
void QosContext::countError(const char* kind) { ++errorCounts[kind]; }

// Records the outcome for a line. Reporting the same state again leaves ChangedAt alone unless the
// root was written.
void QosContext::setLineState(const config::LineInfo& l, bool shaped, std::string error, bool written) {
  int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  auto [it, fresh] = lineStates.try_emplace({l.NetNSInode, l.Line});
  LineState& st = it->second;
  // Must come before the two assignments below, which overwrite the old state it compares with and
  // move the error text away.
  if (fresh || written || st.Shaped != shaped || st.Error != error) st.ChangedAt = now;
  st.Shaped = shaped;
  st.Error = std::move(error);
}

// Samples the lines, pairs each with its previous sample and its recorded state, renders and
// writes the file, then keeps the samples for the next rates. It can also change a line's state
// when the root found is not the agent's.
void QosContext::writeMetrics() {
  if (metricsDir.empty()) return;
  if (!config) {
    // Dropping the samples makes the next Interval 0, so rates start afresh when a config returns.
    // Clearing metricsWritten below lets the next success be logged again.
    lastSamples.clear();
    if (detail::removeMetricsFile(metricsDir))
      logger::Infof("remove qos metrics file, {}/{}", metricsDir, kMetricsFileName);
    metricsWritten = false;
    return;
  }
  struct stat st {};
  // Other stat errors fall through on purpose: writeMetricsFile then meets the problem, and it is
  // counted and logged.
  if (::stat(metricsDir.c_str(), &st) != 0 && errno == ENOENT) return;  // no collector here

  // One read per namespace, of the lines that the pass resolved.
  std::map<int64_t, std::vector<std::string>> byNamespace;
  for (const auto& l : config->Lines) {
    // A line whose namespace or interface is not resolved is not sampled, but it still appears in
    // the file with its requested rates and its state.
    if (l.NetNSPid >= 0 && l.IfIndex > 0) byNamespace[l.NetNSPid].push_back(l.Line);
  }
  std::map<lineKey, tcclass::LineSample> samples;
  for (const auto& [pid, names] : byNamespace) {
    auto got = tcclass::SampleLines(static_cast<int>(pid), names);
    // One unreadable namespace does not stop the others; its lines just have no sample this time.
    if (!got) continue;
    for (auto& s : *got) samples[lineKey{pid, s.Line}] = std::move(s);
  }
  TimePoint now = Clock::now();

  detail::MetricsSnapshot snap;
  snap.Version = version;
  snap.Mode = std::string(qdisc::KindOf(mode));
  snap.StartTime = startTime;
  snap.Passes = passes;
  snap.LastPassSeconds = lastPassSeconds;
  snap.Errors = errorCounts;
  snap.Apps = &config->AppIds;
  snap.Plain = !config->Encrypted;
  // In seconds, between the sampling of the last call and this one; 0 tells rate() that there is
  // nothing to compare with.
  snap.Interval = lastSamples.empty() ? 0 : std::chrono::duration<double>(now - lastSampleTs).count();
  for (const auto& l : config->Lines) {
    detail::MetricsLine m;
    m.Info = &l;
    lineKey key{l.NetNSPid, l.Line};
    // The snapshot holds pointers into samples, lastSamples and config, so none of them may change
    // before renderMetrics has returned.
    if (auto it = samples.find(key); it != samples.end()) m.Sample = &it->second;
    if (auto it = lastSamples.find(key); it != lastSamples.end()) m.Prev = &it->second;
    auto st = lineStates.find({l.NetNSInode, l.Line});
    // Between passes the root can go: the line is then no longer shaped.
    if (st != lineStates.end() && st->second.Shaped && m.Sample && !m.Sample->Err) {
      const auto& root = m.Sample->Root;
      if (!root) {
        // This updates the very entry that st points to, so the copy into m.State below already
        // carries the new state. The entry exists, so nothing is inserted. A sample with an error
        // never gets here: a failed read says nothing about the root.
        setLineState(l, false, "the line has no root qdisc", false);
      } else if (root->Handle != qdisc::kRootHandle || root->Kind != qdisc::KindOf(mode)) {
        setLineState(l, false,
                     fmt::format("the line's root is not the agent's, kind:{}, handle:{:x}:{:x}", root->Kind,
                                 root->Handle >> 16, root->Handle & 0xFFFF),
                     false);
      }
    }
    // A line with no recorded state keeps the default one of MetricsLine.
    if (st != lineStates.end()) m.State = st->second;
    snap.Lines.push_back(m);
  }
  std::string text = detail::renderMetrics(snap);
  if (auto err = detail::writeMetricsFile(metricsDir, text)) {
    // The text is rendered by now, so this error first shows in the next file that is written.
    countError("metrics");
    logger::Errorf("write qos metrics file failed, err:{}", err);
  } else if (!metricsWritten) {
    logger::Infof("write qos metrics file, {}/{}", metricsDir, kMetricsFileName);
    metricsWritten = true;
  }
  // Comes after rendering, because m.Prev points into the old map. It happens even if the write
  // failed, so the next rates cover the time since this sampling. A line missing from samples has
  // no previous reading next time, and its rates read 0 then.
  lastSamples = std::move(samples);
  lastSampleTs = now;
}

}  // namespace qos
