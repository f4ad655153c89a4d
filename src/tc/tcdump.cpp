#include "tc/tcdump.h"

#include <fmt/format.h>

#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "tc/record_traits.h"
#include "tc/tc.h"

namespace tc {

namespace {

using detail::HasFieldNames;
using detail::HasMemberNames;
using detail::isArray;
using detail::isOptional;
using detail::isVector;

template <class T>
void render(std::string& out, const T& v);
// A named member of a record that lists no names itself.
template <class R, class M>
struct Member {
  std::string_view Name;
  M R::*Ptr;
};
template <class R, class... M>
std::string braced(const R& rec, const Member<R, M>&... members);

// Writes "Name:value" for each present field, separated by spaces.
struct NamedWriter {
  std::string& out;
  const std::string_view* names;
  bool first = true;

  template <class... A>
  void operator()(const A&... a) {
    (one(a), ...);
  }
  template <class A>
  void one(const A& a) {
    std::string_view name = *names++;
    if constexpr (isOptional<A>::value) {
      if (!a) return;
      field(name, *a);
    } else {
      field(name, a);
    }
  }
  template <class A>
  void field(std::string_view name, const A& a) {
    if (!first) out += ' ';
    first = false;
    out += name;
    out += ':';
    render(out, a);
  }
};

template <class T>
void render(std::string& out, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_enum_v<T>) {
    render(out, static_cast<std::underlying_type_t<T>>(v));
  } else if constexpr (std::is_integral_v<T>) {
    if constexpr (sizeof(T) == 1) {
      out += fmt::format("{}", static_cast<int>(v));
    } else {
      out += fmt::format("{}", v);
    }
  } else if constexpr (std::is_same_v<T, std::string>) {
    out += '"';
    out += v;
    out += '"';
  } else if constexpr (isOptional<T>::value) {
    if (v) {
      render(out, *v);
    } else {
      out += "<nil>";
    }
  } else if constexpr (isVector<T>::value || isArray<T>::value) {
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ' ';
      first = false;
      render(out, e);
    }
    out += ']';
  } else if constexpr (HasMemberNames<T>) {
    NamedWriter w{out, detail::MemberNames<T>::kNames.data()};
    out += '{';
    v.visitMembers(w);
    out += '}';
  } else if constexpr (HasFieldNames<T>) {
    NamedWriter w{out, detail::MemberNames<T>::kNames.data()};
    out += '{';
    v.visitFields(w);
    out += '}';
  } else if constexpr (std::is_same_v<T, Ptb>) {
    out += braced(v, Member<Ptb, std::optional<PtbQopt>>{"Parms", &Ptb::Parms},
                  Member<Ptb, std::optional<uint32_t>>{"Burst", &Ptb::Burst},
                  Member<Ptb, std::optional<uint32_t>>{"Pburst", &Ptb::Pburst},
                  Member<Ptb, std::optional<uint64_t>>{"Rate64", &Ptb::Rate64},
                  Member<Ptb, std::optional<uint64_t>>{"Ceil64", &Ptb::Ceil64});
  } else if constexpr (std::is_same_v<T, Tbf>) {
    out += braced(v, Member<Tbf, std::optional<TbfQopt>>{"Parms", &Tbf::Parms},
                  Member<Tbf, std::optional<uint32_t>>{"Burst", &Tbf::Burst},
                  Member<Tbf, std::optional<uint32_t>>{"Pburst", &Tbf::Pburst});
  } else if constexpr (std::is_same_v<T, Stab>) {
    out += braced(v, Member<Stab, std::optional<SizeSpec>>{"Base", &Stab::Base},
                  Member<Stab, std::optional<Bytes>>{"Data", &Stab::Data});
  } else {
    // a record that does not name its members
    out += "{...}";
  }
}

template <class R, class... M>
void renderMembers(std::string& out, const R& rec, const Member<R, M>&... members) {
  const std::string_view names[] = {members.Name...};
  NamedWriter w{out, names};
  w(rec.*(members.Ptr)...);
}

template <class R, class... M>
std::string braced(const R& rec, const Member<R, M>&... members) {
  std::string s = "{";
  renderMembers(s, rec, members...);
  s += '}';
  return s;
}

std::string handle(uint32_t h) {
  if (h == 0xFFFFFFFF) return "root";
  return fmt::format("{:x}:{:x}", h >> 16, h & 0xFFFF);
}

const char* family(uint16_t msgType) {
  if (msgType >= 36 && msgType <= 39) return "qdisc";
  if (msgType >= 40 && msgType <= 43) return "class";
  if (msgType >= 44 && msgType <= 47) return "filter";
  return "object";
}

}  // namespace

std::string Dump(const Object& obj, uint16_t msgType) {
  std::string out =
      fmt::format("{} {} {} parent {} dev {}", family(msgType), obj.Kind.empty() ? "\"\"" : obj.Kind,
                  handle(obj.Handle), handle(obj.Parent), obj.IfIndex);
  if (obj.Info != 0) out += fmt::format(" info {:#x}", obj.Info);
  using A = Attribute;
  std::string rest;
  renderMembers(
      rest, static_cast<const A&>(obj),
      // header-level attributes
      Member<A, std::optional<uint32_t>>{"EgressBlock", &A::EgressBlock},
      Member<A, std::optional<uint32_t>>{"IngressBlock", &A::IngressBlock},
      Member<A, std::optional<uint8_t>>{"HwOffload", &A::HwOffload},
      Member<A, std::optional<uint32_t>>{"Chain", &A::Chain},
      Member<A, std::optional<::tc::Stab>>{"Stab", &A::Stab},
      // classifiers
      Member<A, Box<::tc::Basic>>{"Basic", &A::Basic}, Member<A, Box<::tc::Bpf>>{"BPF", &A::BPF},
      Member<A, Box<::tc::Cgroup>>{"Cgroup", &A::Cgroup}, Member<A, Box<::tc::U32>>{"U32", &A::U32},
      Member<A, Box<::tc::Rsvp>>{"Rsvp", &A::Rsvp}, Member<A, Box<::tc::Route4>>{"Route4", &A::Route4},
      Member<A, Box<::tc::Fw>>{"Fw", &A::Fw}, Member<A, Box<::tc::Flow>>{"Flow", &A::Flow},
      Member<A, Box<::tc::Flower>>{"Flower", &A::Flower},
      Member<A, Box<::tc::Matchall>>{"Matchall", &A::Matchall},
      Member<A, Box<::tc::TcIndex>>{"TcIndex", &A::TcIndex},
      // queueing disciplines and classes
      Member<A, Box<::tc::Cake>>{"Cake", &A::Cake}, Member<A, Box<::tc::FqCodel>>{"FqCodel", &A::FqCodel},
      Member<A, Box<::tc::Codel>>{"Codel", &A::Codel}, Member<A, Box<::tc::Fq>>{"Fq", &A::Fq},
      Member<A, Box<::tc::Pie>>{"Pie", &A::Pie}, Member<A, Box<::tc::Hhf>>{"Hhf", &A::Hhf},
      Member<A, Box<::tc::Tbf>>{"Tbf", &A::Tbf}, Member<A, Box<::tc::Sfb>>{"Sfb", &A::Sfb},
      Member<A, Box<::tc::Sfq>>{"Sfq", &A::Sfq}, Member<A, Box<::tc::Red>>{"Red", &A::Red},
      Member<A, Box<::tc::MqPrio>>{"MqPrio", &A::MqPrio}, Member<A, Box<FifoOpt>>{"Pfifo", &A::Pfifo},
      Member<A, Box<FifoOpt>>{"Bfifo", &A::Bfifo}, Member<A, Box<::tc::Choke>>{"Choke", &A::Choke},
      Member<A, Box<::tc::Netem>>{"Netem", &A::Netem}, Member<A, Box<::tc::Plug>>{"Plug", &A::Plug},
      Member<A, Box<::tc::Cbs>>{"Cbs", &A::Cbs}, Member<A, Box<::tc::Htb>>{"Htb", &A::Htb},
      Member<A, Box<::tc::Hfsc>>{"Hfsc", &A::Hfsc}, Member<A, Box<::tc::HfscQOpt>>{"HfscQOpt", &A::HfscQOpt},
      Member<A, Box<::tc::Dsmark>>{"Dsmark", &A::Dsmark}, Member<A, Box<::tc::Drr>>{"Drr", &A::Drr},
      Member<A, Box<::tc::Cbq>>{"Cbq", &A::Cbq}, Member<A, Box<::tc::Atm>>{"Atm", &A::Atm},
      Member<A, Box<::tc::Qfq>>{"Qfq", &A::Qfq}, Member<A, Box<::tc::Prio>>{"Prio", &A::Prio},
      Member<A, Box<::tc::TaPrio>>{"TaPrio", &A::TaPrio}, Member<A, Box<::tc::Ptb>>{"Ptb", &A::Ptb},
      // read only
      Member<A, std::optional<::tc::Stats>>{"Stats", &A::Stats});
  if (!rest.empty()) out += ' ' + rest;
  if (obj.Stats2) {
    const Stats2& s = *obj.Stats2;
    out += " Stats2:" + braced(s, Member<Stats2, uint64_t>{"Bytes", &Stats2::Bytes},
                               Member<Stats2, uint32_t>{"Packets", &Stats2::Packets},
                               Member<Stats2, uint32_t>{"Qlen", &Stats2::Qlen},
                               Member<Stats2, uint32_t>{"Backlog", &Stats2::Backlog},
                               Member<Stats2, uint32_t>{"Drops", &Stats2::Drops},
                               Member<Stats2, uint32_t>{"Requeues", &Stats2::Requeues},
                               Member<Stats2, uint32_t>{"Overlimits", &Stats2::Overlimits});
  }
  if (obj.XStats) {
    const XStats& x = *obj.XStats;
    std::string fqCodel;
    if (x.FqCodel) {
      fqCodel = braced(*x.FqCodel, Member<FqCodelXStats, uint32_t>{"Type", &FqCodelXStats::Type},
                       Member<FqCodelXStats, std::optional<FqCodelQdStats>>{"Qd", &FqCodelXStats::Qd},
                       Member<FqCodelXStats, std::optional<FqCodelClStats>>{"Cl", &FqCodelXStats::Cl});
    }
    std::string xs;
    renderMembers(xs, x, Member<XStats, std::optional<SfbXStats>>{"Sfb", &XStats::Sfb},
                  Member<XStats, std::optional<SfqXStats>>{"Sfq", &XStats::Sfq},
                  Member<XStats, std::optional<RedXStats>>{"Red", &XStats::Red},
                  Member<XStats, std::optional<ChokeXStats>>{"Choke", &XStats::Choke},
                  Member<XStats, std::optional<HtbXStats>>{"Htb", &XStats::Htb},
                  Member<XStats, std::optional<CbqXStats>>{"Cbq", &XStats::Cbq},
                  Member<XStats, std::optional<CodelXStats>>{"Codel", &XStats::Codel},
                  Member<XStats, std::optional<HhfXStats>>{"Hhf", &XStats::Hhf},
                  Member<XStats, std::optional<PieXStats>>{"Pie", &XStats::Pie},
                  Member<XStats, std::optional<FqQdStats>>{"Fq", &XStats::Fq},
                  Member<XStats, std::optional<HfscXStats>>{"Hfsc", &XStats::Hfsc},
                  Member<XStats, std::optional<PtbXStats>>{"Ptb", &XStats::Ptb});
    if (!fqCodel.empty()) xs += (xs.empty() ? "" : " ") + std::string("FqCodel:") + fqCodel;
    out += " XStats:{" + xs + "}";
  }
  if (!obj.ExtWarnMsg.empty()) out += " ExtWarnMsg:\"" + obj.ExtWarnMsg + "\"";
  return out;
}

std::string Dump(const std::vector<Object>& objs, uint16_t msgType) {
  std::string out;
  for (const auto& o : objs) {
    out += Dump(o, msgType);
    out += '\n';
  }
  return out;
}

}  // namespace tc
