/*
 * Keeps the emulated state of one namespace on disk and in memory. A StateFile takes the lock,
 * then fills its state from the in-process cache when the file is unchanged, or else from the file
 * through DecodeState. The caller edits what State() returns and calls Save, which encodes it,
 * writes a temporary file and renames it into place. The encode and decode helpers come in pairs
 * that must agree on key names and on which keys may be absent. Reading and saving both end in
 * remember(), which keeps the cache in step with the file.
 */
#include "state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

namespace standin {

namespace {

using nlohmann::json;

// Writes two lower-case digits per byte, high nibble first, so 0xA5 becomes "a5".
std::string hex(const Bytes& b) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(b.size() * 2);
  for (uint8_t c : b) {
    s.push_back(digits[c >> 4]);
    s.push_back(digits[c & 15]);
  }
  return s;
}

// Reverses hex() and also takes upper-case digits. It never fails: a character that is no hex
// digit counts as 0, so "1g" gives 0x10.
Bytes unhex(const std::string& s) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
  };
  Bytes b;
  // The i + 1 bound drops a last digit without a partner: "abc" yields the single byte 0xab.
  for (size_t i = 0; i + 1 < s.size(); i += 2)
    b.push_back(static_cast<uint8_t>(nibble(s[i]) << 4 | nibble(s[i + 1])));
  return b;
}

// An empty optional writes no key at all, which is how absent stays distinct from a stored 0.
template <typename T>
void putOpt(json& j, const char* key, const std::optional<T>& v) {
  if (v) j[key] = *v;
}

// A missing key leaves v as it was, so callers pass a freshly built object. A value of the wrong
// type throws, which DecodeState turns into nullopt.
template <typename T>
void getOpt(const json& j, const char* key, std::optional<T>& v) {
  if (j.contains(key)) v = j.at(key).get<T>();
}

json encodeStats(const ClassStats& s) {
  json j;
  const Counters& c = s.counters;
  j["bytes"] = c.bytes;
  j["packets"] = c.packets;
  j["drops"] = c.drops;
  j["overlimits"] = c.overlimits;
  j["requeues"] = c.requeues;
  j["qlen"] = c.qlen;
  j["backlog"] = c.backlog;
  putOpt(j, "tokens", s.tokens);
  putOpt(j, "ptoken", s.ptoken);
  putOpt(j, "ctokens", s.ctokens);
  json apps = json::array();
  for (const auto& a : s.apps) {
    json ja;
    ja["packets"] = a.packets;
    ja["bytes"] = a.bytes;
    putOpt(ja, "tokens", a.tokens);
    ja["backlog"] = a.backlog;
    ja["drops"] = a.drops;
    apps.push_back(ja);
  }
  j["apps"] = apps;
  return j;
}

// Every key may be missing and then keeps its default, so a hand-written record can name just the
// counters it cares about.
ClassStats decodeStats(const json& j) {
  ClassStats s;
  Counters& c = s.counters;
  c.bytes = j.value("bytes", uint64_t{0});
  c.packets = j.value("packets", uint64_t{0});
  c.drops = j.value("drops", uint32_t{0});
  c.overlimits = j.value("overlimits", uint32_t{0});
  c.requeues = j.value("requeues", uint32_t{0});
  c.qlen = j.value("qlen", uint32_t{0});
  c.backlog = j.value("backlog", uint32_t{0});
  getOpt(j, "tokens", s.tokens);
  getOpt(j, "ptoken", s.ptoken);
  getOpt(j, "ctokens", s.ctokens);
  if (j.contains("apps")) {
    size_t i = 0;
    for (const auto& ja : j.at("apps")) {
      // The array in ClassStats has a fixed size; entries beyond kPtbApps are ignored instead of
      // written past its end.
      if (i >= kPtbApps) break;
      AppCounters& a = s.apps[i++];
      a.packets = ja.value("packets", uint64_t{0});
      a.bytes = ja.value("bytes", uint64_t{0});
      getOpt(ja, "tokens", a.tokens);
      a.backlog = ja.value("backlog", uint32_t{0});
      a.drops = ja.value("drops", uint32_t{0});
    }
  }
  return s;
}

// The kind decides the layout: "fw" stores the mask and its filter list, and any other kind is
// stored with the cgroup fields. decodeClassifier branches on the same test.
json encodeClassifier(const Classifier& c) {
  json j;
  j["chain"] = c.chain;
  j["prio"] = c.prio;
  j["protocol"] = c.protocol;
  j["kind"] = c.kind;
  if (c.kind == "fw") {
    j["mask"] = c.fwMask;
    json fs = json::array();
    for (const auto& f : c.fw) {
      json jf;
      jf["handle"] = f.handle;
      putOpt(jf, "classid", f.classid);
      if (!f.indev.empty()) jf["indev"] = f.indev;
      jf["serial"] = f.serial;
      fs.push_back(jf);
    }
    j["filters"] = fs;
  } else {
    putOpt(j, "handle", c.cgroupHandle);
    j["ematch_hdr"] = hex(c.ematchHdr);
    j["ematch_list"] = hex(c.ematchList);
  }
  return j;
}

// The four identifying keys are read with at(), which throws when one is missing and so rejects
// the whole state; the rest fall back to defaults.
Classifier decodeClassifier(const json& j) {
  Classifier c;
  c.chain = j.at("chain").get<uint32_t>();
  c.prio = j.at("prio").get<uint16_t>();
  c.protocol = j.at("protocol").get<uint16_t>();
  c.kind = j.at("kind").get<std::string>();
  if (c.kind == "fw") {
    c.fwMask = j.value("mask", 0xFFFFFFFFu);
    for (const auto& jf : j.value("filters", json::array())) {
      FwFilter f;
      f.handle = jf.at("handle").get<uint32_t>();
      getOpt(jf, "classid", f.classid);
      f.indev = jf.value("indev", std::string());
      f.serial = jf.value("serial", uint64_t{0});
      c.fw.push_back(f);
    }
  } else {
    getOpt(j, "handle", c.cgroupHandle);
    c.ematchHdr = unhex(j.value("ematch_hdr", std::string()));
    c.ematchList = unhex(j.value("ematch_list", std::string()));
  }
  return c;
}

// The last state read or written per file, so that a process making many
// requests (a listing of hundreds of lines) parses the file once. A file is
// only ever replaced by rename, so inode, size and time tell a change.
struct CachedState {
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  NetnsState state;
};

std::mutex& cacheMutex() {
  static std::mutex m;
  return m;
}

// Keyed by the path of the JSON file. Hold cacheMutex() for as long as the map or an iterator into
// it is in use.
std::map<std::string, CachedState>& cache() {
  static std::map<std::string, CachedState> c;
  return c;
}

bool sameFile(const CachedState& c, const struct stat& st) {
  return c.ino == st.st_ino && c.size == st.st_size && c.mtime.tv_sec == st.st_mtim.tv_sec &&
         c.mtime.tv_nsec == st.st_mtim.tv_nsec;
}

// Call this with the namespace's file lock held, once the file on disk matches state; otherwise
// the cache would pair one version's stat data with another version's content. When the file is
// gone the entry is dropped.
void remember(const std::string& path, const NetnsState& state) {
  struct stat st {};
  std::lock_guard lock(cacheMutex());
  if (stat(path.c_str(), &st) != 0) {
    cache().erase(path);
    return;
  }
  cache()[path] = CachedState{st.st_ino, st.st_size, st.st_mtim, state};
}

}  // namespace

// A variable that is set but empty counts as unset.
std::string StateDir() {
  const char* dir = std::getenv("QOS_STANDIN_DIR");
  if (dir != nullptr && *dir != '\0') return dir;
  return "/run/qos-standin";
}

std::string EncodeState(const NetnsState& s) {
  json j;
  j["serial"] = s.serial;
  json links = json::array();
  for (const auto& [ifindex, l] : s.links) {
    json jl;
    jl["ifindex"] = l.ifindex;
    jl["name"] = l.name;
    // Written only when true, since the decoder reads a missing key as false.
    if (l.realRoot) jl["realRoot"] = true;
    json root;
    root["handle"] = l.root.handle;
    root["parms"] = hex(l.root.parms);
    putOpt(root, "burst", l.root.burst);
    putOpt(root, "rate64", l.root.rate64);
    putOpt(root, "ceil64", l.root.ceil64);
    jl["root"] = root;
    json stats = json::object();
    // JSON object keys are strings, so the class minor is written in decimal: minor 0x10 becomes
    // "16", and DecodeState reads it back with stoul.
    for (const auto& [minor, st] : l.stats) stats[std::to_string(minor)] = encodeStats(st);
    jl["stats"] = stats;
    json cls = json::array();
    for (const auto& c : l.classifiers) cls.push_back(encodeClassifier(c));
    jl["classifiers"] = cls;
    jl["chains"] = l.chains;
    links.push_back(jl);
  }
  j["links"] = links;
  return j.dump(1);
}

// All or nothing: a syntax error, a missing required key or a wrong type anywhere gives nullopt,
// never a partly filled state.
std::optional<NetnsState> DecodeState(const std::string& text) {
  try {
    json j = json::parse(text);
    NetnsState s;
    s.serial = j.value("serial", uint64_t{0});
    for (const auto& jl : j.value("links", json::array())) {
      Link l;
      l.ifindex = jl.at("ifindex").get<int>();
      l.name = jl.at("name").get<std::string>();
      l.realRoot = jl.value("realRoot", false);
      const json& root = jl.at("root");
      l.root.handle = root.at("handle").get<uint32_t>();
      l.root.parms = unhex(root.at("parms").get<std::string>());
      getOpt(root, "burst", l.root.burst);
      getOpt(root, "rate64", l.root.rate64);
      getOpt(root, "ceil64", l.root.ceil64);
      // A named copy is needed here because items() only refers to the object it walks, and a
      // temporary from value() could be gone before the loop runs.
      const json stats = jl.value("stats", json::object());
      for (const auto& [key, st] : stats.items())
        l.stats[static_cast<uint16_t>(std::stoul(key))] = decodeStats(st);
      for (const auto& jc : jl.value("classifiers", json::array()))
        l.classifiers.push_back(decodeClassifier(jc));
      l.chains = jl.value("chains", std::vector<uint32_t>());
      // The map key comes from the record itself, so of two links with the same ifindex the later
      // one stays.
      s.links[l.ifindex] = std::move(l);
    }
    return s;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Blocks until the lock is free. flock belongs to the open file, not the process, so a second
// StateFile for the same directory and cookie waits even within one process; in a single thread it
// would wait forever.
StateFile::StateFile(const std::string& dir, uint64_t netnsCookie) {
  // The result is not needed: an existing directory is the usual case, and if there is none the
  // open below fails.
  mkdir(dir.c_str(), 0700);
  std::string base = dir + "/netns-" + std::to_string(netnsCookie);
  path_ = base + ".json";
  // The lock sits on a file of its own because Save replaces the JSON file by rename, and a lock
  // on that would stay with the old inode. O_CLOEXEC keeps an executed child from inheriting the
  // lock.
  lockFd_ = open((base + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd_ < 0) return;
  while (flock(lockFd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      close(lockFd_);
      lockFd_ = -1;
      return;
    }
  }
  struct stat st {};
  // No file yet means an empty state, and Ok() still holds.
  if (stat(path_.c_str(), &st) != 0) return;
  {
    // This scope releases the mutex before the file is read, because remember() takes the same
    // non-recursive mutex.
    std::lock_guard lock(cacheMutex());
    auto it = cache().find(path_);
    if (it != cache().end() && sameFile(it->second, st)) {
      state_ = it->second.state;
      return;
    }
  }
  int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  // Text that does not decode leaves the state empty and is not cached.
  if (auto s = DecodeState(text)) {
    state_ = std::move(*s);
    remember(path_, state_);
  }
}

// Nothing is written here; changes not passed to Save() are lost.
StateFile::~StateFile() {
  if (lockFd_ >= 0) close(lockFd_);  // closing drops the lock
}

bool StateFile::Save() {
  if (lockFd_ < 0) return false;
  // A namespace without links has no file. The serial goes with it, so the next reader starts
  // again from 0.
  if (state_.links.empty()) {
    unlink(path_.c_str());
    remember(path_, state_);
    return true;
  }
  std::string text = EncodeState(state_);
  // The fixed temporary name relies on the lock, which admits one writer per namespace at a time.
  std::string tmp = path_ + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t off = 0;
  // write() may take only part of the text, so off advances until all of it is out.
  while (off < text.size()) {
    ssize_t n = write(fd, text.data() + off, text.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      unlink(tmp.c_str());
      return false;
    }
    off += static_cast<size_t>(n);
  }
  close(fd);
  if (rename(tmp.c_str(), path_.c_str()) != 0) return false;
  // Must follow the rename, so that the stat data cached is that of the new file.
  remember(path_, state_);
  return true;
}

}  // namespace standin
