#pragma once
// A scripted stand-in for the Docker Engine on a unix socket, for the
// answers a real Engine never gives (no state, malformed entries, broken
// streams). It speaks just enough HTTP/1.1: one request at a time per
// connection, kept open unless the answer says otherwise.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/support.h"

namespace tasktest {

struct FakeAnswer {
  int status = 200;
  std::string body;
  // Raw bytes sent after the status line and headers, with no length: the
  // connection is closed after them (like the Engine's exec stream).
  bool stream = false;
  std::string apiVersion = "1.41";
  // Held this long before the answer (an Engine that hangs); cut short when
  // the engine stops or the client goes away.
  std::chrono::milliseconds delay{0};
};

class FakeEngine {
 public:
  // Listens at path (a socket in /tmp by default).
  explicit FakeEngine(std::string path = "/tmp/" + support::UniqueName("qos-fake-engine") + ".sock")
      : path_(std::move(path)) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
    ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd_, 8) == 0;
    if (ok_) thread_ = std::thread([this] { serve(); });
  }
  ~FakeEngine() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (auto& t : streams_) t.join();
    if (fd_ >= 0) close(fd_);
    unlink(path_.c_str());
  }
  FakeEngine(const FakeEngine&) = delete;
  FakeEngine& operator=(const FakeEngine&) = delete;

  bool Ok() const { return ok_; }
  std::string Host() const { return "unix://" + path_; }

  // Answers "METHOD /path" (the path without the version prefix; "/_ping" as is).
  void On(const std::string& methodPath, FakeAnswer a) {
    std::lock_guard<std::mutex> l(mu_);
    answers_[methodPath] = std::move(a);
  }
  // Sends one event (a JSON object) down every open event stream
  // ("GET /events", held open and chunked as the Engine does).
  void PushEvent(const std::string& json) {
    std::lock_guard<std::mutex> l(mu_);
    for (auto& q : pending_) q.second.push_back(json);
  }
  // Event streams accepted so far.
  int EventStreams() {
    std::lock_guard<std::mutex> l(mu_);
    return streamCount_;
  }
  // An Engine that went away: every connection is closed at once, open
  // event streams included, until it comes back.
  void SetDown(bool down) { down_ = down; }
  // Requests seen, as "METHOD /full/path".
  std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> l(mu_);
    return seen_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      if (down_) {
        close(c);
        continue;
      }
      handle(c);
      close(c);
    }
  }

  void handle(int c) {
    std::string buf;
    while (!stop_) {
      size_t end;
      while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
        pollfd p{c, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) {
          if (stop_) return;
          continue;
        }
        char tmp[4096];
        ssize_t n = read(c, tmp, sizeof tmp);
        if (n <= 0) return;
        buf.append(tmp, static_cast<size_t>(n));
      }
      std::string head = buf.substr(0, end);
      size_t len = 0;
      auto cl = head.find("Content-Length: ");
      if (cl != std::string::npos) len = std::stoul(head.substr(cl + 16));
      while (buf.size() < end + 4 + len) {
        char tmp[4096];
        ssize_t n = read(c, tmp, sizeof tmp);
        if (n <= 0) return;
        buf.append(tmp, static_cast<size_t>(n));
      }
      buf.erase(0, end + 4 + len);
      std::string line = head.substr(0, head.find("\r\n"));
      std::string method = line.substr(0, line.find(' '));
      std::string path = line.substr(line.find(' ') + 1);
      path = path.substr(0, path.find(' '));
      std::string key = method + " " + path;
      if (path.rfind("/v", 0) == 0) key = method + " " + path.substr(path.find('/', 1));
      if (key.rfind("GET /events", 0) == 0) {
        int held = dup(c);
        std::lock_guard<std::mutex> l(mu_);
        seen_.push_back(method + " " + path);
        ++streamCount_;
        int id = streamCount_;
        pending_[id];
        streams_.emplace_back([this, held, id] { stream(held, id); });
        return;
      }
      FakeAnswer a{404, R"({"message":"no such thing"})"};
      {
        std::lock_guard<std::mutex> l(mu_);
        seen_.push_back(method + " " + path);
        auto it = answers_.find(key);
        if (it != answers_.end()) a = it->second;
      }
      for (auto until = std::chrono::steady_clock::now() + a.delay; std::chrono::steady_clock::now() < until;) {
        pollfd p{c, POLLIN, 0};
        if (stop_ || (poll(&p, 1, 10) > 0 && (p.revents & (POLLHUP | POLLERR)))) return;
        if (p.revents & POLLIN) {
          char peek;
          if (recv(c, &peek, 1, MSG_PEEK | MSG_DONTWAIT) == 0) return;  // the client closed
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
      std::string out =
          "HTTP/1.1 " + std::to_string(a.status) + " X\r\nApi-Version: " + a.apiVersion + "\r\n";
      if (a.stream) {
        out += "Content-Type: application/vnd.docker.raw-stream\r\n\r\n" + a.body;
        sendAll(c, out);
        return;
      }
      out += "Content-Type: application/json\r\nContent-Length: " + std::to_string(a.body.size()) +
             "\r\n\r\n" + a.body;
      if (!sendAll(c, out)) return;
    }
  }

  // One event stream: the header, then each pushed event as a chunk, until
  // the engine stops or goes down or the client goes away.
  void stream(int c, int id) {
    bool ok = sendAll(c, "HTTP/1.1 200 OK\r\nApi-Version: 1.41\r\nContent-Type: application/json\r\n"
                         "Transfer-Encoding: chunked\r\n\r\n");
    while (ok && !stop_ && !down_) {
      std::vector<std::string> events;
      {
        std::lock_guard<std::mutex> l(mu_);
        events.swap(pending_[id]);
      }
      for (const auto& e : events) {
        std::string body = e + "\n";
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", body.size());
        ok = ok && sendAll(c, size + body + "\r\n");
      }
      pollfd p{c, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) {
        char b;
        if (recv(c, &b, 1, MSG_DONTWAIT) == 0) break;
      }
    }
    {
      std::lock_guard<std::mutex> l(mu_);
      pending_.erase(id);
    }
    close(c);
  }

  static bool sendAll(int c, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      ssize_t n = send(c, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }

  std::string path_;
  int fd_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::map<std::string, FakeAnswer> answers_;
  std::atomic<bool> down_{false};
  int streamCount_ = 0;
  std::map<int, std::vector<std::string>> pending_;  // by stream
  std::vector<std::thread> streams_;
  std::vector<std::string> seen_;
};

}  // namespace tasktest
