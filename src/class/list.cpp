// The three tables of `-list`.

#include <algorithm>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "class/class.h"
#include "filter/filter.h"
#include "qdisc/qdisc.h"
#include "util/util.h"

namespace tcclass {

namespace {

void write(std::FILE* f, const std::string& s) { std::fwrite(s.data(), 1, s.size(), f); }

std::string handleText(uint32_t h) { return fmt::format("{:x}:{:x}", h >> 16, h & 0xFFFF); }

std::string ptbExtra(const tc::Ptb& ptb) {
  uint64_t ceil = ptb.Parms ? ptb.Parms->Ceil.Rate : 0;
  uint64_t rate = ptb.Parms ? ptb.Parms->Rate.Rate : 0;
  if (ptb.Ceil64) ceil = *ptb.Ceil64;
  if (ptb.Rate64) rate = *ptb.Rate64;
  std::string s = fmt::format("  ceil:{} rate:{}", util::ByteToString(ceil), util::ByteToString(rate));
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

// An htb class: where it hangs in the tree and its rates.
std::string htbClassExtra(const tc::Object& c) {
  if (!c.Htb || !c.Htb->Parms) return {};
  const tc::HtbOpt& p = *c.Htb->Parms;
  uint64_t rate = c.Htb->Rate64 ? *c.Htb->Rate64 : p.Rate.Rate;
  uint64_t ceil = c.Htb->Ceil64 ? *c.Htb->Ceil64 : p.Ceil.Rate;
  std::string parent = c.Parent == qdisc::kRootParent ? "root" : handleText(c.Parent);
  return fmt::format("  parent:{} rate:{} ceil:{} prio:{}", parent, util::ByteToString(rate),
                     util::ByteToString(ceil), p.Prio);
}

std::string protocolName(uint32_t info) {
  // The low 16 bits hold the protocol in network byte order.
  uint16_t raw = static_cast<uint16_t>(info & 0xFFFF);
  uint16_t proto = static_cast<uint16_t>((raw >> 8) | (raw << 8));
  switch (proto) {
    case 0x0003:
      return "all";
    case 0x0800:
      return "ip";
    case 0x86DD:
      return "ipv6";
    default:
      return "";
  }
}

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
    if (f.Cgroup->Action) s += " action,";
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

void printClasses(const std::string& line, const errors::Result<std::vector<Class>>& classes, std::FILE* out,
                  std::FILE* err) {
  if (!classes.has_value()) {
    write(err, fmt::format("could not get line all class, line:{}, err:{}\n", line, classes.error()));
    return;
  }
  if (classes->empty()) return;
  std::string text = "\n";
  text +=
      fmt::format("{:>12}  {:>8}  {:>9}  {:>6}  {:>16}  {:>10}  {:>10}  {:>10}  {:>10}  {}\n", "LINE",
                  "CLASS", "HANDEL", "PARENT", "BYTES", "PACKETS", "DROPS", "OVERLIMIT", "BACKLOG", "EXTRA");
  text +=
      "------------  --------  ---------  ------  ----------------  ----------  ----------  ----------  "
      "----------  --------------------\n";
  for (size_t i = 0; i < classes->size(); ++i) {
    const Class& c = (*classes)[i];
    text += fmt::format("{:>12}  {:>8}  {:>9}  {:>5x}:", line, c.Kind, handleText(c.Handle), c.Parent >> 16);
    if (c.Stats) {
      text += fmt::format("  {:>16}  {:>10}  {:>10}  {:>10}  {:>10}", c.Stats->Bytes, c.Stats->Packets,
                          c.Stats->Drops, c.Stats->Overlimits, c.Stats->Backlog);
    }
    if (c.Kind == "htb") text += htbClassExtra(c);
    // The token details of the third class only.
    if (i == 2 && c.Kind == "ptb" && c.XStats && c.XStats->Ptb) {
      const tc::PtbXStats& x = *c.XStats->Ptb;
      text += fmt::format("  ctok:{},tok:{}", x.CTokens, x.Tokens);
      if (x.App > 0) {
        text += " ";
        for (uint32_t j = 0; j < x.App && j < tc::kPtbApps; ++j) {
          const auto& a = x.Apps[j];
          text += fmt::format(" {}:{}.{}.{}.{}", j + 1, a.Tokens, a.Bytes, a.Drops, a.Backlog);
        }
      }
    }
    text += "\n";
  }
  write(out, text);
}

// The classifier table of one line (text), or the line for the error
// output when the dump failed (errText).
void filterTable(const std::string& line, const errors::Result<std::vector<filter::Filter>>& filters,
                 std::string& text, std::string& errText) {
  if (!filters.has_value()) {
    errText = fmt::format("could not get line all filters, line:{}, err:{}\n", line, filters.error());
    return;
  }
  if (filters->empty()) return;
  text.assign(1, '\n');
  text += fmt::format("{:>12}  {:>8}  {:>6}  {:>8}  {:>4}  {:>10}  {}\n", "LINE", "FILTER", "PARENT",
                      "PROTOCOL", "PREF", "HANDLE", "EXTRA");
  text += "------------  --------  --------  ------  ----  ----------  ------------------\n";
  for (const auto& f : *filters) {
    text += fmt::format("{:>12}  {:>8}  {:>5x}:  {:>8}  {:>4}  {:>10} ", line, f.Kind, f.Parent >> 16,
                        protocolName(f.Info), f.Info >> 16, fmt::format("0x{:x}", f.Handle));
    text += filterExtra(f);
    text += "\n";
  }
}

void printFilters(const std::string& line, const errors::Result<std::vector<filter::Filter>>& filters,
                  std::FILE* out, std::FILE* err) {
  std::string text, errText;
  filterTable(line, filters, text, errText);
  if (!errText.empty()) write(err, errText);
  if (!text.empty()) write(out, text);
}

}  // namespace

void ListQdisc(int pid, const std::vector<std::string>& names, std::FILE* out, std::FILE* err) {
  Listing(pid).ListQdisc(names, out, err);
}

void ListClass(int pid, const std::string& line, std::FILE* out, std::FILE* err) {
  printClasses(line, GetClass(pid, line, 0), out, err);
}

void ListFilters(int pid, const std::string& line, std::FILE* out, std::FILE* err) {
  printFilters(line, filter::GetFilters(pid, line, 0), out, err);
}

Listing::~Listing() {
  dropConnection();
  if (ns_) (void)ns_->Close();
}

void Listing::prepare() {
  if (prepared_) return;
  prepared_ = true;
  if (pid_ < 0) return;
  if (pid_ == 0) {
    auto all = util::Interfaces();
    if (all.has_value()) keep(std::move(*all));
    return;
  }
  auto h = ns::GetNSByPid(pid_);
  if (!h.has_value()) return;
  ns_ = std::move(*h);
  std::vector<util::Interface> all;
  errors::Error err = ns_->Do([&]() -> errors::Error {
    auto r = util::Interfaces();
    if (!r.has_value()) return r.error();
    all = std::move(*r);
    return {};
  });
  if (!err) keep(std::move(all));
}

void Listing::keep(std::vector<util::Interface> all) {
  table t;
  for (size_t i = 0; i < all.size(); ++i) {
    t.byIndex.emplace(all[i].Index, i);
    if (!all[i].Name.empty()) t.byName.emplace(all[i].Name, all[i].Index);
  }
  t.all = std::move(all);
  table_ = std::move(t);
}

const Listing::table* Listing::interfaces() {
  prepare();
  if (!table_) {
    // The lookup's own way, with its own log lines when it fails.
    auto all = util::InterfaceInNetPid(pid_);
    if (all.has_value()) keep(std::move(*all));
  }
  return table_ ? &*table_ : nullptr;
}

std::optional<int> Listing::indexOf(const std::string& line) {
  prepare();
  if (!table_) return std::nullopt;
  auto it = table_->byName.find(line);
  if (it == table_->byName.end()) return std::nullopt;
  return it->second;
}

errors::Result<tc::Tc> Listing::dial() const {
  if (pid_ == 0) return tc::Open();
  if (!ns_) return errors::ErrNetnsPidInvalid;
  // The socket is made in the namespace and keeps working in it from here.
  tc::Config cfg;
  cfg.NetNS = static_cast<int>(ns_->Fd());
  return tc::Open(&cfg);
}

const tc::Tc* Listing::connection() {
  if (conn_) return &*conn_;
  if (pid_ < 0) return nullptr;
  auto t = dial();
  if (!t.has_value()) return nullptr;
  conn_.emplace(std::move(*t));
  return &*conn_;
}

void Listing::dropConnection() {
  if (!conn_) return;
  (void)conn_->Close();
  conn_.reset();
}

void Listing::ListQdisc(const std::vector<std::string>& names, std::FILE* out, std::FILE* err) {
  // The interface list is read at the first row (a dump that fails at once
  // reads none). A row whose index the list does not hold is looked up on
  // its own, so its error is reported as the lookup gives it.
  const table* ifs = nullptr;
  bool ifsRead = false;
  auto nameOf = [&](int index) -> errors::Result<std::string> {
    if (!ifsRead) {
      ifs = interfaces();
      ifsRead = true;
    }
    if (ifs != nullptr) {
      auto it = ifs->byIndex.find(index);
      if (it != ifs->byIndex.end()) return ifs->all[it->second].Name;
    }
    auto ifc = util::InterfaceByIndexInNetPid(pid_, index);
    if (!ifc.has_value()) return ifc.error();
    return ifc->Name;
  };
  // Rows are made as the dump is decoded, one queueing discipline at a time;
  // nothing is printed before the whole dump has been read, so a failed dump
  // prints its error alone.
  std::string text = fmt::format("{:>12}  {:>12}  {:>9}  {:>16}  {:>10}  {:>10}  {:>10}  {}\n", "LINE",
                                 "QDISC", "HANDLE", "BYTES", "PACKETS", "DROPS", "OVERLIMIT", "EXTRA");
  text +=
      "------------  ------------  ---------  ----------------  ----------  ----------  ----------  "
      "-------------------------------------\n";
  // (text for out, error line) pieces in order, for rows whose name failed
  std::vector<std::pair<std::string, std::string>> pieces;
  errors::Error dumpErr = qdisc::EachQdisc(pid_, [&](const qdisc::Qdisc& q) {
    auto name = nameOf(static_cast<int>(q.IfIndex));
    if (!name.has_value()) {
      pieces.emplace_back(std::move(text),
                          fmt::format("could not get interface from id {}: {}\n", q.IfIndex, name.error()));
      text.clear();
      return;
    }
    if (!names.empty() && std::find(names.begin(), names.end(), *name) == names.end()) return;
    text += fmt::format("{:>12}  {:>12}  {:>9}", *name, q.Kind, handleText(q.Handle));
    if (q.Stats) {
      text += fmt::format("  {:>16}  {:>10}  {:>10}  {:>10}", q.Stats->Bytes, q.Stats->Packets,
                          q.Stats->Drops, q.Stats->Overlimits);
    } else {
      text += fmt::format("  {:>16}  {:>10}  {:>10}  {:>10}", "", "", "", "");
    }
    if (q.Kind == "ptb" && q.Ptb) text += ptbExtra(*q.Ptb);
    if (q.Kind == "tbf" && q.Tbf && q.Tbf->Parms) {
      text += fmt::format("  rate:{}", util::ByteToString(q.Tbf->Parms->Rate.Rate));
    }
    if (q.Kind == "htb" && q.Htb && q.Htb->Init) text += fmt::format("  default:{:x}", q.Htb->Init->Defcls);
    // The leaves of the agent's classes name their class.
    if (q.Parent != qdisc::kRootParent && (q.Parent >> 16) == (qdisc::kRootHandle >> 16))
      text += fmt::format("  parent:{}", handleText(q.Parent));
    text += "\n";
  });
  if (dumpErr) {
    write(err, fmt::format("could not get all qdiscs, err:{}\n", dumpErr));
    return;
  }
  for (const auto& [rows, errLine] : pieces) {
    write(out, rows);
    write(err, errLine);
  }
  write(out, text);
}

std::vector<std::string> Listing::InterfaceNames() {
  std::vector<std::string> names;
  const table* ifs = interfaces();
  if (ifs == nullptr) return names;
  names.reserve(ifs->all.size());
  for (const auto& i : ifs->all) names.push_back(i.Name);
  return names;
}

void Listing::ListClass(const std::string& line, std::FILE* out, std::FILE* err) {
  auto index = indexOf(line);
  const tc::Tc* t = index ? connection() : nullptr;
  if (t == nullptr) {
    printClasses(line, GetClass(pid_, line, 0), out, err);
    return;
  }
  auto classes = detail::getClass(*t, pid_, line, *index);
  // A failed dump may leave the socket in any state; the next line dials again.
  if (!classes.has_value()) dropConnection();
  printClasses(line, classes, out, err);
}

void Listing::ListFilters(const std::string& line, std::FILE* out, std::FILE* err) {
  auto index = indexOf(line);
  const tc::Tc* t = index ? connection() : nullptr;
  if (t == nullptr) {
    printFilters(line, filter::GetFilters(pid_, line, 0), out, err);
    return;
  }
  auto filters = filter::detail::getFilters(*t, pid_, line, *index);
  if (!filters.has_value()) dropConnection();
  printFilters(line, filters, out, err);
}

void Listing::ListClassesAndFilters(const std::vector<std::string>& lines, std::FILE* out, std::FILE* err) {
  struct pending {
    bool inOrder = false;  // left to ListFilters, after the class tables
    std::string text;
    std::string errText;
  };
  std::vector<std::optional<int>> indexes;
  indexes.reserve(lines.size());
  for (const auto& line : lines) indexes.push_back(pid_ < 0 ? std::nullopt : indexOf(line));
  std::vector<pending> tables(lines.size());

  // The worker neither logs nor touches this listing's state: what it cannot
  // do cleanly is redone in order by ListFilters, logs and all.
  auto work = [&] {
    std::optional<tc::Tc> conn;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (!indexes[i]) {
        tables[i].inOrder = true;
        continue;
      }
      if (!conn) {
        auto t = dial();
        if (!t.has_value()) {
          tables[i].inOrder = true;
          continue;
        }
        conn.emplace(std::move(*t));
      }
      auto filters = filter::detail::dumpFilters(*conn, pid_, *indexes[i]);
      if (!filters.has_value()) {
        // the socket may hold anything now: the next line dials again
        (void)conn->Close();
        conn.reset();
        tables[i].inOrder = true;
        continue;
      }
      filterTable(lines[i], filters, tables[i].text, tables[i].errText);
    }
    if (conn) (void)conn->Close();
  };

  std::optional<std::thread> worker;
  try {
    worker.emplace(work);
  } catch (const std::system_error&) {
    // no second thread to be had: the tables one after the other
    for (const auto& line : lines) ListClass(line, out, err);
    for (const auto& line : lines) ListFilters(line, out, err);
    return;
  }
  for (const auto& line : lines) ListClass(line, out, err);
  worker->join();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (tables[i].inOrder) {
      ListFilters(lines[i], out, err);
      continue;
    }
    if (!tables[i].errText.empty()) write(err, tables[i].errText);
    if (!tables[i].text.empty()) write(out, tables[i].text);
  }
}

}  // namespace tcclass
