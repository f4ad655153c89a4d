#pragma once
// A stand-in socket for the Docker Engine that a test can cut: every
// connection made to Path() is relayed to the real Engine's socket until Cut,
// which closes the listening socket and every relayed connection and removes
// the socket file, as an Engine that stops does; Resume listens again. The
// Engine itself, shared by everyone on the machine, is never stopped.
// Everything is closed and the socket file removed on destruction.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace support {

class EngineProxy {
 public:
  EngineProxy(std::string path, std::string engine = "/var/run/docker.sock");
  ~EngineProxy();
  EngineProxy(const EngineProxy&) = delete;
  EngineProxy& operator=(const EngineProxy&) = delete;

  bool Ok() const { return listenFd_ >= 0; }
  const std::string& Path() const { return path_; }
  std::string Host() const { return "unix://" + path_; }
  // Connections accepted so far.
  int Accepted() const { return accepted_.load(); }

  void Cut();
  bool Resume();

 private:
  bool listen();
  void run();
  void closeAll();

  std::string path_, engine_;
  std::mutex mu_;  // the descriptors below, between the test and the relay thread
  int listenFd_ = -1;
  std::vector<std::pair<int, int>> pairs_;  // client, engine
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

}  // namespace support
