/*
 * Renders a loaded QoS configuration as readable text: a numbered table of lines, then the
 * application specs of the three priorities, then the application rates if there are any. Rates
 * are divided by kBytesPerMbit as integers, so a smaller non-zero rate prints as 0.
 */
#include "config/config.h"

#include <fmt/format.h>

#include <iterator>

#include "logger/logger.h"

namespace config {

namespace {

void appendSpecs(std::string& out, const char* label, const std::vector<Spec>& specs) {
  auto it = std::back_inserter(out);
  out += label;
  bool first = true;
  for (const Spec& s : specs) {
    if (!first) out += ' ';
    first = false;
    // A spec named web with index 3 and a rate of 50 * kBytesPerMbit becomes web(0x03.50); with
    // rate 0 it is web(0x03).
    fmt::format_to(it, "{}(0x{:02x}", logger::Escape(s.App), static_cast<unsigned>(s.Index));
    if (s.Rate != 0) fmt::format_to(it, ".{}", s.Rate / kBytesPerMbit);
    out += ')';
  }
}

}  // namespace

std::string QosConfig::String() const {
  std::string out;
  auto it = std::back_inserter(out);
  fmt::format_to(it, "{:>3}  {:>12}  {:>3}  {:>3}  {:>12}  {:>8}  {:>5}  {:>5}\n", "NO", "LINE", "LID", "IDX",
                 "INODE", "PID", "CEIL", "RATE");
  out += "---  ------------  ---  ---  ------------  --------  -----  -----\n";
  int no = 1;
  for (const LineInfo& l : Lines) {
    fmt::format_to(it, "{:>3}  {:>12}  {:>3}  {:>3}  {:>12}  {:>8}  {:>5}  {:>5}\n", no++, logger::Escape(l.Line), l.LineId,
                   l.IfIndex, l.NetNSInode, l.NetNSPid, l.Ceil / kBytesPerMbit, l.Rate / kBytesPerMbit);
  }
  appendSpecs(out, "AppId High: ", AppIds.High);
  out += '\n';
  appendSpecs(out, "AppId Mid : ", AppIds.Mid);
  out += '\n';
  appendSpecs(out, "AppId Low : ", AppIds.Low);
  if (!AppIds.AppRate.empty()) {
    out += "\nApp Rates : ";
    // Positions count from 1 in the order of AppRate.
    int pos = 1;
    for (uint64_t rate : AppIds.AppRate) {
      if (pos > 1) out += ' ';
      fmt::format_to(it, "[{}].{}", pos++, rate / kBytesPerMbit);
    }
  }
  return out;
}

}  // namespace config
