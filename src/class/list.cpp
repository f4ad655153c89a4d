// The three tables of `-list`.

#include <algorithm>
#include <functional>
#include <optional>

#include <fmt/compile.h>

#include "class/class.h"
#include "filter/filter.h"
#include "ns/ns.h"
#include "qdisc/qdisc.h"
#include "util/util.h"

namespace tcclass {

namespace {

void write(std::FILE* f, const std::string& s) { std::fwrite(s.data(), 1, s.size(), f); }

// Major number from the upper 16 bits and minor from the lower 16, both in hex: 0x00010010 becomes
// "1:10".
std::string handleText(uint32_t h) { return fmt::format("{:x}:{:x}", h >> 16, h & 0xFFFF); }

// An htb class: where it hangs in the tree and its rates.
std::string htbClassExtra(const tc::Object& c) {
  // Without its parameter block a class gets no extra text, even when a 64-bit rate is present.
  if (!c.Htb || !c.Htb->Parms) return {};
  const tc::HtbOpt& p = *c.Htb->Parms;
  // The 64-bit attribute wins when present, because the rate field in the kernel's parameter block
  // is 32 bits wide and cannot hold larger rates.
  uint64_t rate = c.Htb->Rate64 ? *c.Htb->Rate64 : p.Rate.Rate;
  uint64_t ceil = c.Htb->Ceil64 ? *c.Htb->Ceil64 : p.Ceil.Rate;
  std::string parent = c.Parent == qdisc::kRootParent ? "root" : handleText(c.Parent);
  return fmt::format("  parent:{} rate:{} ceil:{} prio:{}", parent, util::ByteToString(rate),
                     util::ByteToString(ceil), p.Prio);
}

// Starts from the rates in the parameter block, or 0 without one, and lets the 64-bit attributes
// replace them. Ceiling and rate are replaced independently, so one may come from each source.
std::string ptbExtra(const tc::Ptb& ptb) {
  uint64_t ceil = ptb.Parms ? ptb.Parms->Ceil.Rate : 0;
  uint64_t rate = ptb.Parms ? ptb.Parms->Rate.Rate : 0;
  if (ptb.Ceil64) ceil = *ptb.Ceil64;
  if (ptb.Rate64) rate = *ptb.Rate64;
  std::string s = fmt::format("  ceil:{} rate:{}", util::ByteToString(ceil), util::ByteToString(rate));
  // The application rates end at the first zero: slots holding 5, 7, 0, 9 list only the first two.
  // A zero in the first slot drops the whole "apprate" part.
  if (ptb.Parms && ptb.Parms->Apps[0].Rate != 0) {
    std::vector<std::string> apps;
    for (const auto& a : ptb.Parms->Apps) {
      if (a.Rate == 0) break;
      apps.push_back(util::ByteToString(a.Rate));
    }
    s += fmt::format(" apprate:{}", fmt::join(apps, ","));
  }
  return s;
}

std::string protocolName(uint32_t info) {
  // The low 16 bits hold the protocol in network byte order.
  uint16_t raw = static_cast<uint16_t>(info & 0xFFFF);
  // Swaps the two bytes. With info 0x00010008 raw is 0x0008, the swap gives 0x0800 and the result
  // is "ip"; the upper half, here 1, is the preference that printFilters prints.
  uint16_t proto = static_cast<uint16_t>((raw >> 8) | (raw << 8));
  switch (proto) {
    case 0x0003:
      return "all";
    case 0x0800:
      return "ip";
    case 0x86DD:
      return "ipv6";
    // Other protocols leave the column blank instead of failing the row.
    default:
      return "";
  }
}

// Prints one match as nested "Name:{...}" groups. The header is always there, and each kind of
// match adds its group only when it is set. Doubled braces are how fmt writes a literal brace.
std::string matchText(const tc::EmatchMatch& m) {
  std::string s = fmt::format("{{Hdr:{{MatchID:{} Kind:{} Flags:{} Pad:{}}}", m.Hdr.MatchID, m.Hdr.Kind,
                              m.Hdr.Flags, m.Hdr.Pad);
  if (m.ContainerMatch) s += fmt::format(" ContainerMatch:{{Pos:{}}}", m.ContainerMatch->Pos);
  if (m.CmpMatch) {
    const auto& c = *m.CmpMatch;
    s += fmt::format(" CmpMatch:{{Val:{} Mask:{} Off:{} Align:{} Flags:{} Layer:{} Opnd:{}}}", c.Val, c.Mask,
                     c.Off, c.Align, c.Flags, c.Layer, c.Opnd);
  }
  if (m.NByteMatch) {
    const auto& n = *m.NByteMatch;
    s += fmt::format(" NByteMatch:{{Offset:{} Layer:{} Needle:[{}]}}", n.Offset, n.Layer,
                     fmt::join(n.Needle, " "));
  }
  if (m.U32Match) {
    const auto& u = *m.U32Match;
    s += fmt::format(" U32Match:{{Mask:{} Value:{} Off:{} OffMask:{}}}", u.Mask, u.Value, u.Off, u.OffMask);
  }
  if (m.IPSetMatch) {
    std::vector<int> dirs;
    for (auto d : m.IPSetMatch->Dir) dirs.push_back(static_cast<int>(d));
    s += fmt::format(" IPSetMatch:{{IPSetID:{} Dir:[{}]}}", m.IPSetMatch->IPSetID, fmt::join(dirs, " "));
  }
  if (m.IptMatch) {
    const auto& i = *m.IptMatch;
    // Dereferences a field only when it is set, so a missing one prints as "<nil>" and stays
    // distinct from a zero. The fields below follow the same rule by hand.
    auto opt = [](const auto& v) { return v ? fmt::format("{}", *v) : std::string("<nil>"); };
    s += fmt::format(" IptMatch:{{Hook:{} MatchName:{} Revision:{} NFProto:{} MatchData:{}}}", opt(i.Hook),
                     i.MatchName ? *i.MatchName : "<nil>", i.Revision ? std::to_string(*i.Revision) : "<nil>",
                     i.NFProto ? std::to_string(*i.NFProto) : "<nil>",
                     i.MatchData ? fmt::format("[{}]", fmt::join(*i.MatchData, " ")) : "<nil>");
  }
  s += "}";
  return s;
}

std::string filterExtra(const tc::Object& f) {
  std::string s;
  if (f.Fw) {
    if (f.Fw->ClassID)
      s += fmt::format(" classid(0x{:x}:{:x})", *f.Fw->ClassID >> 16, *f.Fw->ClassID & 0xFFFF);
    if (f.Fw->Mask) s += fmt::format(" mask:0x{:x}", *f.Fw->Mask);
    return s;
  }
  if (f.Cgroup) {
    if (f.Cgroup->Actions && !f.Cgroup->Actions->empty()) s += " action,";
    if (f.Cgroup->Ematch) {
      const tc::Ematch& e = *f.Cgroup->Ematch;
      s += " ematch(";
      if (e.Hdr) s += fmt::format("nmatches:{},progid:{}", e.Hdr->NMatches, e.Hdr->ProgID);
      s += ")";
      if (e.Matches) {
        s += ",matches(";
        for (size_t i = 0; i < e.Matches->size(); ++i)
          s += fmt::format("[{}]={},", i, matchText((*e.Matches)[i]));
        s += ")";
      }
    }
  }
  return s;
}

// The class table's blank line, header and rule, written before its first row.
std::string classHeader() {
  std::string text = "\n";
  text +=
      fmt::format("{:>12}  {:>8}  {:>9}  {:>6}  {:>16}  {:>10}  {:>10}  {:>10}  {:>10}  {}\n", "LINE",
                  "CLASS", "HANDEL", "PARENT", "BYTES", "PACKETS", "DROPS", "OVERLIMIT", "BACKLOG", "EXTRA");
  text +=
      "------------  --------  ---------  ------  ----------------  ----------  ----------  ----------  "
      "----------  --------------------\n";
  return text;
}

// The row of the class at position i (from 0) in dump order.
void appendClassRow(std::string& text, const std::string& line, size_t i, const tc::Object& c) {
  auto to = std::back_inserter(text);
  fmt::format_to(to, "{:>12}  {:>8}  {:>9}  {:>5x}:", line, c.Kind, handleText(c.Handle), c.Parent >> 16);
  if (c.Stats) {
    fmt::format_to(to, "  {:>16}  {:>10}  {:>10}  {:>10}  {:>10}", c.Stats->Bytes, c.Stats->Packets,
                   c.Stats->Drops, c.Stats->Overlimits, c.Stats->Backlog);
  }
  if (c.Kind == "htb") text += htbClassExtra(c);
  // The token details of the third class only.
  if (i == 2 && c.Kind == "ptb" && c.XStats && c.XStats->Ptb) {
    const tc::PtbXStats& x = *c.XStats->Ptb;
    fmt::format_to(to, "  ctok:{},tok:{}", x.CTokens, x.Tokens);
    if (x.App > 0) {
      text += " ";
      for (uint32_t j = 0; j < x.App && j < tc::kPtbApps; ++j) {
        const auto& a = x.Apps[j];
        fmt::format_to(to, " {}:{}.{}.{}.{}", j + 1, a.Tokens, a.Bytes, a.Drops, a.Backlog);
      }
    }
  }
  text += "\n";
}

// The classifier table's blank line, header and rule.
std::string filterHeader() {
  std::string text = "\n";
  text += fmt::format("{:>12}  {:>8}  {:>6}  {:>8}  {:>4}  {:>10}  {}\n", "LINE", "FILTER", "PARENT",
                      "PROTOCOL", "PREF", "HANDLE", "EXTRA");
  text += "------------  --------  --------  ------  ----  ----------  ------------------\n";
  return text;
}

// The format is compiled in: a line of ten thousand classifiers makes as many
// rows.
void appendFilterRow(std::string& text, const std::string& line, const tc::Object& f) {
  char handle[16];
  auto end = fmt::format_to_n(handle, sizeof handle, FMT_COMPILE("0x{:x}"), f.Handle).out;
  fmt::format_to(std::back_inserter(text), FMT_COMPILE("{:>12}  {:>8}  {:>5x}:  {:>8}  {:>4}  {:>10} "), line,
                 f.Kind, f.Parent >> 16, protocolName(f.Info), f.Info >> 16,
                 std::string_view(handle, static_cast<size_t>(end - handle)));
  text += filterExtra(f);
  text += "\n";
}

// A class or classifier table whose rows are made as the dump is read: only
// their text is held, not the objects. Nothing is written before the whole
// dump has been read, so a failed dump prints its error alone, and a line
// without rows prints nothing, not even the header.
class tableText {
 public:
  explicit tableText(std::string (*header)()) : header_(header) {}
  // The text to append the next row to.
  std::string& row() {
    if (rows_++ == 0) text_ = header_();
    return text_;
  }
  // A class's row, which depends on its position.
  void addClass(const std::string& line, const tc::Object& c) {
    size_t at = rows_;
    appendClassRow(row(), line, at, c);
  }
  // Writes the table, or the failure line instead of it.
  void finish(const errors::Error& err, const std::string& failure, std::FILE* out, std::FILE* errOut) const {
    if (err) {
      write(errOut, failure);
      return;
    }
    write(out, text_);
  }

 private:
  std::string (*header_)();
  std::string text_;
  size_t rows_ = 0;
};

std::string classFailure(const std::string& line, const errors::Error& err) {
  return fmt::format("could not get line all class, line:{}, err:{}\n", line, err);
}

std::string filterFailure(const std::string& line, const errors::Error& err) {
  return fmt::format("could not get line all filters, line:{}, err:{}\n", line, err);
}

void printClasses(const std::string& line, const errors::Result<std::vector<Class>>& classes, std::FILE* out,
                  std::FILE* err) {
  if (!classes.has_value()) return write(err, classFailure(line, classes.error()));
  tableText table(classHeader);
  for (const Class& c : *classes) table.addClass(line, c);
  table.finish({}, "", out, err);
}

void printFilters(const std::string& line, const errors::Result<std::vector<filter::Filter>>& filters,
                  std::FILE* out, std::FILE* err) {
  if (!filters.has_value()) return write(err, filterFailure(line, filters.error()));
  tableText table(filterHeader);
  for (const auto& f : *filters) appendFilterRow(table.row(), line, f);
  table.finish({}, "", out, err);
}

std::string qdiscRow(const std::string& name, const qdisc::Qdisc& q) {
  std::string row = fmt::format("{:>12}  {:>12}  {:>9}", name, q.Kind, handleText(q.Handle));
  if (q.Stats) {
    row += fmt::format("  {:>16}  {:>10}  {:>10}  {:>10}", q.Stats->Bytes, q.Stats->Packets, q.Stats->Drops,
                       q.Stats->Overlimits);
  } else {
    // Blank columns of the same widths keep the extra text aligned when the kernel sent no
    // statistics.
    row += fmt::format("  {:>16}  {:>10}  {:>10}  {:>10}", "", "", "", "");
  }
  // Each discipline's details need both the matching kind and the parsed options, so a discipline
  // without options still gets a plain row.
  if (q.Kind == "ptb" && q.Ptb) row += ptbExtra(*q.Ptb);
  if (q.Kind == "tbf" && q.Tbf && q.Tbf->Parms)
    row += fmt::format("  rate:{}", util::ByteToString(q.Tbf->Parms->Rate.Rate));
  if (q.Kind == "htb" && q.Htb && q.Htb->Init) row += fmt::format("  default:{:x}", q.Htb->Init->Defcls);
  // The leaves of the agent's classes name their class.
  if (q.Parent != qdisc::kRootParent && (q.Parent >> 16) == (qdisc::kRootHandle >> 16))
    row += fmt::format("  parent:{}", handleText(q.Parent));
  return row + "\n";
}

// The tables of one namespace, made inside it: the interface list is read
// once and one connection serves every dump. When that connection cannot be
// opened, each dump opens its own, which logs the failure in its own words.
class lister {
 public:
  lister(int pid, std::FILE* out, std::FILE* err) : pid_(pid), out_(out), err_(err) {
    auto t = tc::Open();
    if (t.has_value()) conn_.emplace(std::move(*t));
  }
  lister(const lister&) = delete;
  lister& operator=(const lister&) = delete;

  void qdiscs(const std::vector<std::string>& names);
  void classes(const std::string& line);
  void filters(const std::string& line);
  // Every interface of the namespace in the kernel's order; none when they
  // cannot be read.
  std::vector<std::string> interfaceNames();

 private:
  // The interface list, read at the first call that succeeds.
  const std::vector<util::Interface>* interfaces();
  errors::Result<std::string> nameOf(int index);
  // The line's index from the list; 0 (resolved by name in the dump) when
  // the list does not hold it.
  int indexOf(const std::string& line);

  int pid_;
  std::FILE* out_;
  std::FILE* err_;
  // Empty when the open failed; otherwise owned by this object and closed by its destructor.
  std::optional<tc::Tc> conn_;
  // Empty means not read yet or failed so far, while an engaged but empty vector is a successful
  // read of no interfaces.
  std::optional<std::vector<util::Interface>> interfaces_;
};

// A failed read is not remembered, so the next call tries again. The returned pointer refers to
// the member and stays valid as long as the lister does; callers must handle null.
const std::vector<util::Interface>* lister::interfaces() {
  if (!interfaces_) {
    auto all = util::interfaceInNetPid(pid_);
    if (all.has_value()) interfaces_ = std::move(*all);
  }
  return interfaces_ ? &*interfaces_ : nullptr;
}

errors::Result<std::string> lister::nameOf(int index) {
  if (const auto* all = interfaces()) {
    for (const auto& i : *all) {
      if (i.Index == index) return i.Name;
    }
  }
  // Not in the list: looked up on its own, so its error is the lookup's.
  auto ifc = util::interfaceByIndexInNetPid(pid_, index);
  if (!ifc.has_value()) return ifc.error();
  return ifc->Name;
}

int lister::indexOf(const std::string& line) {
  if (const auto* all = interfaces()) {
    for (const auto& i : *all) {
      // An interface without a name is skipped, so an empty line cannot match it and gets 0.
      if (!i.Name.empty() && i.Name == line) return i.Index;
    }
  }
  return 0;
}

std::vector<std::string> lister::interfaceNames() {
  std::vector<std::string> names;
  if (const auto* all = interfaces()) {
    for (const auto& i : *all) names.push_back(i.Name);
  }
  return names;
}

void lister::qdiscs(const std::vector<std::string>& names) {
  // Nothing is printed before the whole dump has been read, so a failed dump
  // prints its error alone; the interface list is read at the first row.
  std::string text = fmt::format("{:>12}  {:>12}  {:>9}  {:>16}  {:>10}  {:>10}  {:>10}  {}\n", "LINE",
                                 "QDISC", "HANDLE", "BYTES", "PACKETS", "DROPS", "OVERLIMIT", "EXTRA");
  text +=
      "------------  ------------  ---------  ----------------  ----------  ----------  ----------  "
      "-------------------------------------\n";
  // (rows, error line) in order, for rows whose interface was not found
  std::vector<std::pair<std::string, std::string>> pieces;
  // Called once per discipline. When a name cannot be found, the rows so far are set aside
  // together with the error line. For rows A, B, C with B unknown, pieces holds the header, A and
  // B's error, and text ends up holding C, which keeps the two streams in dump order.
  auto row = [&](const qdisc::Qdisc& q) {
    auto name = nameOf(static_cast<int>(q.IfIndex));
    if (!name.has_value()) {
      pieces.emplace_back(std::move(text),
                          fmt::format("could not get interface from id {}: {}\n", q.IfIndex, name.error()));
      // A moved-from string has an unspecified value, so it is cleared before further rows are
      // added.
      text.clear();
      return;
    }
    // The filter compares names, so the index has to be looked up first; a failed lookup is
    // therefore reported even when names is not empty.
    if (names.empty() || std::find(names.begin(), names.end(), *name) != names.end())
      text += qdiscRow(*name, q);
  };
  errors::Error err = conn_ ? qdisc::detail::eachQdisc(*conn_, pid_, row) : qdisc::eachQdisc(pid_, row);
  // Rows and lookup errors gathered before the failure are dropped with pieces and text.
  if (err) {
    write(err_, fmt::format("could not get all qdiscs, err:{}\n", err));
    return;
  }
  for (const auto& [rows, errLine] : pieces) {
    write(out_, rows);
    write(err_, errLine);
  }
  write(out_, text);
}

void lister::classes(const std::string& line) {
  int index = indexOf(line);
  tableText table(classHeader);
  auto row = [&](const Class& c) { table.addClass(line, c); };
  errors::Error err = conn_ && index > 0 ? detail::eachClass(*conn_, pid_, line, index, row)
                                         : eachClass(pid_, line, index, row);
  table.finish(err, err ? classFailure(line, err) : "", out_, err_);
}

void lister::filters(const std::string& line) {
  int index = indexOf(line);
  tableText table(filterHeader);
  auto row = [&](const filter::Filter& f) { appendFilterRow(table.row(), line, f); };
  errors::Error err = conn_ && index > 0 ? filter::detail::eachFilter(*conn_, pid_, line, index, row)
                                         : filter::eachFilter(pid_, line, index, row);
  table.finish(err, err ? filterFailure(line, err) : "", out_, err_);
}

// Runs fn on a lister inside the namespace of pid. The namespace's own
// error when it cannot be entered (a negative PID without a log line).
errors::Error inNamespace(int pid, std::FILE* out, std::FILE* err, const std::function<void(lister&)>& fn) {
  if (pid < 0) return errors::ErrNetnsPidInvalid;
  return ns::RunInNetNSPid(pid, [&]() -> errors::Error {
    // Created inside the callback, so the connection is opened, used and closed while the thread
    // is in the target namespace. The lister reports dump failures itself and the callback returns
    // no error, so an error from this function concerns the namespace.
    lister l(pid, out, err);
    fn(l);
    return {};
  });
}

}  // namespace

void ListQdisc(int pid, const std::vector<std::string>& names, std::FILE* out, std::FILE* err) {
  // A failed dump has already been printed by qdiscs and does not show up in entered, so the
  // message below does not repeat it.
  errors::Error entered = inNamespace(pid, out, err, [&](lister& l) { l.qdiscs(names); });
  if (entered) write(err, fmt::format("could not get all qdiscs, err:{}\n", entered));
}

void ListClass(int pid, const std::string& line, std::FILE* out, std::FILE* err) {
  // Index 0 makes GetClass resolve the line by name after it has entered the namespace.
  printClasses(line, GetClass(pid, line, 0), out, err);
}

void ListFilters(int pid, const std::string& line, std::FILE* out, std::FILE* err) {
  printFilters(line, filter::GetFilters(pid, line, 0), out, err);
}

void List(int pid, const std::vector<std::string>& names, std::FILE* out, std::FILE* err) {
  errors::Error entered = inNamespace(pid, out, err, [&](lister& l) {
    l.qdiscs(names);
    // With no names given, the list comes from the cached read that the first table may already
    // have made. If it cannot be read, no class or classifier tables follow.
    std::vector<std::string> lines = names.empty() ? l.interfaceNames() : names;
    // Two separate loops keep all class tables ahead of the first classifier table.
    for (const auto& line : lines) l.classes(line);
    for (const auto& line : lines) l.filters(line);
  });
  if (!entered) return;
  // The namespace could not be entered: each table says so in its own words.
  write(err, fmt::format("could not get all qdiscs, err:{}\n", entered));
  std::vector<std::string> lines = names;
  // Without names, the interfaces are asked for once more by PID; if that fails too, the message
  // above is the only output.
  if (lines.empty()) {
    auto all = util::InterfaceInNetPid(pid);
    if (all.has_value()) {
      for (const auto& i : *all) lines.push_back(i.Name);
    }
  }
  // Each call tries to enter the namespace on its own and prints its own error, so every line gets
  // one message per table.
  for (const auto& line : lines) ListClass(pid, line, out, err);
  for (const auto& line : lines) ListFilters(pid, line, out, err);
}

}  // namespace tcclass
