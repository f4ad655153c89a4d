#include "app/oneshot.h"

#include <optional>
#include <climits>
#include <cstdint>
#include <cstdio>

#include "class/class.h"
#include "errors/errors.h"
#include "filter/filter.h"
#include "logger/logger.h"
#include "qdisc/qdisc.h"
#include "util/util.h"

namespace app {

namespace {

// The test classifier of -set: mark 0x1122 under mask 0xFFFFFFEE into ffee:2.
constexpr uint32_t kTestMark = 0x1122;
constexpr uint32_t kTestMask = 0xFFFFFFEE;
constexpr uint32_t kTestPriority = 2;

struct setArgs {
  uint64_t ceil = 0;  // bytes per second
  uint64_t rate = 0;
};

void printErr(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stderr); }

void printOut(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stdout); }

// The namespace PID of -netns; a value no process can have reads as -1,
// which every operation refuses as an invalid PID.
int netnsPid(int64_t netns) {
  if (netns < INT_MIN || netns > INT_MAX) return -1;
  return static_cast<int>(netns);
}

// "ceil,rate" in megabits per second -> bytes per second. The messages go to
// standard error without a line end.
errors::Result<setArgs> parseSetArgs(const std::string& value) {
  std::vector<std::string> items;
  size_t start = 0;
  for (;;) {
    size_t comma = value.find(',', start);
    items.push_back(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (items.size() != 2) return errors::New("set qos must specific the ceil and rate speed, e.g. 100,50");
  // Plain unsigned decimals: digits only, no sign, no blanks, no overflow.
  std::optional<uint64_t> ceilMbit = util::ParseDecimal<uint64_t>(items[0]);
  if (!ceilMbit) return errors::New("parse ceil speed failed, must be digit");
  std::optional<uint64_t> rateMbit = util::ParseDecimal<uint64_t>(items[1]);
  if (!rateMbit) return errors::New("parse rate speed failed, must be digit");
  uint64_t ceil = *ceilMbit, rate = *rateMbit;
  // The rate is below the ceiling, so a ceiling that fits in bits per second
  // is the only check needed.
  if (ceil > UINT64_MAX / 1000000) {
    return errors::New(
        fmt::format("parse ceil speed failed, out of range, must be at most {}", UINT64_MAX / 1000000));
  }
  if (rate >= ceil) return errors::New("ceil speed must greater than rate speed");
  return setArgs{(ceil * 1000000) >> 3, (rate * 1000000) >> 3};
}

}  // namespace

int runList(const std::vector<std::string>& lines, int64_t netns) {
  tcclass::List(netnsPid(netns), lines);
  return 0;
}

int runSet(const std::vector<std::string>& lines, int64_t netns, const std::string& value,
           const std::string& compatKind) {
  if (lines.empty()) {
    printErr("set qos need nic name list\n");
    return 1;
  }
  auto args = parseSetArgs(value);
  if (!args.has_value()) {
    printErr(args.error().Message());
    return 1;
  }
  std::vector<qdisc::ProbeNote> notes;
  qdisc::Mode mode = qdisc::checkPtb(compatKind, &notes);
  qdisc::LogProbeNotes(notes);
  int pid = netnsPid(netns);
  for (const auto& name : lines) {
    // Names are echoed escaped: a control byte never reaches the terminal.
    std::string shown = logger::Escape(name);
    printOut(fmt::format("set interface {} ptb qdisc, ceil:{}, rate:{}\n", shown, args->ceil, args->rate));
    std::fflush(stdout);
    errors::Error err = util::CheckInterfaceName(name);
    if (!err) err = qdisc::setQdiscByNetNSPid(mode, pid, false, name, 0, args->ceil, args->rate, {});
    if (err) {
      std::fflush(stdout);
      printErr(fmt::format("set interface ptb qdisc failed, name:{}, err:{}\n", shown, err));
      continue;
    }
    // A root without classes (tbf) has no place for a classifier: the kernel
    // refuses it ("Class doesn't support blocks").
    if (qdisc::IsClassful(mode)) (void)filter::ReplaceFwFilter(pid, name, 0, kTestMark, kTestMask, kTestPriority);
  }
  return 0;
}

int runClear(const std::vector<std::string>& lines, int64_t netns) {
  if (lines.empty()) {
    printErr("clear qos need nic name list\n");
    return 1;
  }
  int pid = netnsPid(netns);
  for (const auto& name : lines) {
    // A name no interface can have would reach the kernel cut short.
    if (auto err = util::CheckInterfaceName(name)) {
      printErr(fmt::format("clear interface ptb qdisc failed, name:{}, err:{}\n", logger::Escape(name), err));
      continue;
    }
    (void)qdisc::ClearQdisc(pid, name, 0);
  }
  return 0;
}

}  // namespace app
