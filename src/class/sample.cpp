// The counters of a namespace's lines at one moment, and the table of
// `-top` made from two such samples.

#include <fmt/format.h>

#include <algorithm>

#include "class/class.h"
#include "ns/ns.h"
#include "qdisc/qdisc.h"
#include "util/util.h"

namespace tcclass {

namespace {

// Empty when the object carries neither form. The table then leaves the counter cells blank
// instead of showing zeros, and a later sample has nothing to take a rate from.
std::optional<Counters> countersOf(const tc::Object& o) {
  // TCA_STATS first, as the statistics line reads it; a kernel that sends
  // only the nested form still has its counters shown.
  if (o.Stats)
    return Counters{o.Stats->Bytes, o.Stats->Packets, o.Stats->Drops, o.Stats->Overlimits, o.Stats->Backlog};
  if (o.Stats2)
    return Counters{o.Stats2->Bytes, o.Stats2->Packets, o.Stats2->Drops, o.Stats2->Overlimits,
                    o.Stats2->Backlog};
  return std::nullopt;
}

ObjectSample sampleOf(const tc::Object& o) {
  ObjectSample s{o.Kind, o.Handle, o.Parent, countersOf(o), {}};
  // Only a ptb object with decoded extended statistics yields application counters; for everything
  // else Apps stays empty and the table gets no app rows.
  if (o.Kind == "ptb" && o.XStats && o.XStats->Ptb) {
    const tc::PtbXStats& x = *o.XStats->Ptb;
    // The reported count is capped by the array size, so a larger App cannot read past Apps.
    for (uint32_t j = 0; j < x.App && j < tc::kPtbApps; ++j) {
      const auto& a = x.Apps[j];
      // The fourth field, Overlimits, is filled with 0 because no such figure is taken per
      // application; TopTable blanks that column for these rows.
      s.Apps.push_back(Counters{a.Bytes, a.Packets, a.Drops, 0, a.Backlog});
    }
  }
  return s;
}

// Must run inside the namespace of pid, on a connection opened there. A failure that concerns the
// whole namespace goes to err with an empty result; a failure of one line is kept in its Err and
// the other lines are still read.
std::vector<LineSample> sampleHere(const tc::Tc& t, int pid, const std::vector<std::string>& names,
                                   errors::Error& err) {
  auto ifs = util::interfaceInNetPid(pid);
  if (!ifs.has_value()) {
    err = ifs.error();
    return {};
  }
  std::vector<LineSample> out;
  if (names.empty()) {
    for (const auto& i : *ifs) out.push_back(LineSample{i.Name, i.Index, {}, {}, {}});
  } else {
    for (const auto& n : names) {
      auto it = std::find_if(ifs->begin(), ifs->end(), [&](const util::Interface& i) { return i.Name == n; });
      LineSample l{n, 0, {}, {}, {}};
      // The line stays in the result with IfIndex 0, which both loops below skip, so its error
      // reaches the table in the place where the name was asked for.
      if (it == ifs->end() || n.empty()) {
        l.Err = errors::ErrInterfaceIndexInvalid;
      } else {
        l.IfIndex = it->Index;
      }
      out.push_back(std::move(l));
    }
  }
  // One dump serves every line. The inner loop does not stop at the first match, since a name
  // given twice has two entries and each needs its Root.
  err = qdisc::detail::eachQdisc(t, pid, [&](const qdisc::Qdisc& q) {
    if (q.Parent != qdisc::kRootParent) return;
    for (auto& l : out) {
      if (l.IfIndex > 0 && static_cast<uint32_t>(l.IfIndex) == q.IfIndex) l.Root = sampleOf(q);
    }
  });
  // Roots set before the dump failed are dropped with the rest.
  if (err) return {};
  for (auto& l : out) {
    if (l.IfIndex <= 0) continue;
    auto classes = detail::getClass(t, pid, l.Line, l.IfIndex);
    if (!classes.has_value()) {
      // Root is kept, so the table can still show the line's root row above this error.
      l.Err = classes.error();
      continue;
    }
    for (const auto& c : *classes) l.Classes.push_back(sampleOf(c));
  }
  return out;
}

std::string handleText(uint32_t h) { return fmt::format("{:x}:{:x}", h >> 16, h & 0xFFFF); }

// The kind must match too: a handle reused by another kind would otherwise be compared with
// unrelated counters. The pointer refers into all and lasts only while that vector is unchanged.
const ObjectSample* findObject(const std::vector<ObjectSample>& all, const ObjectSample& o) {
  for (const auto& p : all) {
    if (p.Handle == o.Handle && p.Kind == o.Kind) return &p;
  }
  return nullptr;
}

const LineSample* findLine(const std::vector<LineSample>* all, const std::string& line) {
  if (!all) return nullptr;
  for (const auto& l : *all) {
    if (l.Line == line) return &l;
  }
  return nullptr;
}

// Nine columns. The string is parsed at run time, so a tableRow call with fewer than nine
// arguments compiles but throws when it runs.
constexpr const char* kRowFormat = "{:>12}  {:>9}  {:>8}  {:>8}  {:>4}  {:>12}  {:>10}  {:>10}  {:>10}";

// One row of the table, without the blanks of its empty last columns.
template <class... Args>
std::string tableRow(Args&&... args) {
  std::string s = fmt::format(fmt::runtime(kRowFormat), std::forward<Args>(args)...);
  s.erase(s.find_last_not_of(' ') + 1);
  return s + "\n";
}

// "-" means no rate can be given, for want of an earlier reading or of elapsed time; an idle
// counter gives a rate of zero instead.
std::string rateText(const Counters* was, const Counters& is, double seconds) {
  if (!was || seconds <= 0) return "-";
  return util::ByteToString(static_cast<uint64_t>(RateOf(was->Bytes, is.Bytes, seconds)));
}

std::string row(const std::string& line, const std::string& cls, const std::string& kind,
                const ClassPlace& place, const Counters* was, const std::optional<Counters>& is,
                double seconds, bool overlimits = true) {
  std::string slot = place.Slot > 0 ? std::to_string(place.Slot) : "";
  if (!is) return tableRow(line, cls, kind, place.Priority, slot, "", "", "", "");
  return tableRow(line, cls, kind, place.Priority, slot, rateText(was, *is, seconds), is->Drops,
                  overlimits ? std::to_string(is->Overlimits) : "", is->Backlog);
}

}  // namespace

errors::Result<std::vector<LineSample>> SampleLines(int pid, const std::vector<std::string>& names) {
  if (pid < 0) return errors::ErrNetnsPidInvalid;
  // The connection is opened inside the callback because a netlink socket belongs to the namespace
  // it was created in.
  return ns::RunInNetNSPid(pid, [&]() -> errors::Result<std::vector<LineSample>> {
    auto t = tc::Open();
    if (!t.has_value()) return t.error();
    errors::Error err;
    std::vector<LineSample> out = sampleHere(*t, pid, names, err);
    if (err) return err;
    return out;
  });
}

ClassPlace PlaceOf(const std::string& kind, uint32_t handle) {
  static const char* const kPriorities[] = {"", "high", "mid", "low"};
  // A tbf's one inner class is no priority class, whatever its minor.
  if (kind != "ptb" && kind != "htb") return {};
  if ((handle >> 16) != (qdisc::kRootHandle >> 16)) return {};
  uint32_t minor = handle & 0xFFFF;
  // These three minors map by their distance from the base, so base + 2 is "mid" with slot 0, and
  // they never reach the digit split below.
  if (minor >= qdisc::kHtbOwnLeafBase + 1 && minor <= qdisc::kHtbOwnLeafBase + 3)
    return {kPriorities[minor - qdisc::kHtbOwnLeafBase], 0};
  if (minor == 0 || minor > 0xFF) return {};
  // The low hex digit is the priority and the high one the slot: minor 0x23 gives "low", slot 2,
  // while 0x10 has digit 0 and gets an empty place.
  uint32_t cls = minor & 0xF;
  uint32_t slot = minor >> 4;
  if (cls < 1 || cls > 3) return {};
  return {kPriorities[cls], static_cast<int>(slot)};
}

double RateOf(uint64_t previous, uint64_t current, double seconds) {
  if (seconds <= 0) return 0;
  // Going from 1000 to 4000 in 2 seconds gives 1500; from 4000 to 1000 gives 500, where an
  // unsigned subtraction would wrap to a huge number.
  uint64_t grown = current >= previous ? current - previous : current;
  return static_cast<double>(grown) / seconds;
}

std::string TopTable(const std::vector<LineSample>& cur, const std::vector<LineSample>* prev,
                     double seconds) {
  std::string text =
      tableRow("LINE", "CLASS", "KIND", "PRIORITY", "SLOT", "RATE", "DROPS", "OVERLIMIT", "BACKLOG");
  text +=
      "------------  ---------  --------  --------  ----  ------------  ----------  ----------  ----------\n";
  for (const auto& l : cur) {
    // Only a line with nothing read is reduced to its error; a partly read one prints its rows
    // first and the error after them.
    if (l.Err && !l.Root && l.Classes.empty()) {
      text += fmt::format("{:>12}  err:{}\n", l.Line, l.Err);
      continue;
    }
    const LineSample* was = findLine(prev, l.Line);
    if (l.Root) {
      // A root replaced by another kind since prev has no usable earlier reading, so its rate
      // shows "-".
      const ObjectSample* p = was && was->Root && was->Root->Kind == l.Root->Kind ? &*was->Root : nullptr;
      text += row(l.Line, handleText(l.Root->Handle), l.Root->Kind, {}, p && p->Stats ? &*p->Stats : nullptr,
                  l.Root->Stats, seconds);
    } else {
      text += tableRow(l.Line, "-", "", "", "", "", "", "", "");
    }
    // by handle: the priority classes first, then leaves and application classes
    std::vector<const ObjectSample*> classes;
    for (const auto& c : l.Classes) classes.push_back(&c);
    // Pointers are sorted because cur is const; classes with equal handles keep their dump order.
    std::stable_sort(classes.begin(), classes.end(),
                     [](const ObjectSample* a, const ObjectSample* b) { return a->Handle < b->Handle; });
    for (const ObjectSample* cp : classes) {
      const ObjectSample& c = *cp;
      const ObjectSample* p = was ? findObject(was->Classes, c) : nullptr;
      text += row(l.Line, handleText(c.Handle), c.Kind, PlaceOf(c.Kind, c.Handle),
                  p && p->Stats ? &*p->Stats : nullptr, c.Stats, seconds);
      for (size_t j = 0; j < c.Apps.size(); ++j) {
        // Slots are matched by position, so one absent from the earlier sample shows "-" for its
        // rate.
        const Counters* pa = p && j < p->Apps.size() ? &p->Apps[j] : nullptr;
        text += row(l.Line, handleText(c.Handle), "app", {"", static_cast<int>(j + 1)}, pa, c.Apps[j],
                    seconds, false);
      }
    }
    if (l.Err) text += fmt::format("{:>12}  err:{}\n", l.Line, l.Err);
  }
  return text;
}

}  // namespace tcclass
