// The Engine's event stream over TLS, against a TLS Engine stand-in on the
// loopback: the stream is asked for with the client certificate of the
// certificate folder, and an Engine whose certificate the folder's CA did
// not sign is not followed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>

#include "support/support.h"
#include "task/task.h"
#include "task/tempdir.h"

namespace {

using Clock = std::chrono::steady_clock;

// A CA, a certificate for 127.0.0.1 signed by it, and one for the client.
bool makeCerts(const std::string& dir, const std::string& ca, const std::string& name) {
  auto run = [](const std::vector<std::string>& argv) { return support::Run(argv).status == 0; };
  const std::string p = dir + "/" + name;
  return run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=qos test ca",
              "-keyout", dir + "/" + ca + "-key.pem", "-out", dir + "/" + ca + ".pem"}) &&
         run({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout",
              p + "-key.pem", "-out", p + ".csr"}) &&
         support::Run({"sh", "-c",
                       "printf 'subjectAltName=IP:127.0.0.1\\nextendedKeyUsage=serverAuth,clientAuth\\n' > '" + p +
                           ".ext'"})
                 .status == 0 &&
         run({"openssl", "x509", "-req", "-in", p + ".csr", "-CA", dir + "/" + ca + ".pem", "-CAkey",
              dir + "/" + ca + "-key.pem", "-CAcreateserial", "-days", "2", "-extfile", p + ".ext", "-out",
              p + ".pem"});
}

// Accepts one TLS connection that must show a certificate signed by
// clientCa, reads the request and answers with an event stream of one
// container event, then keeps the connection open until destroyed.
class TlsEngine {
 public:
  TlsEngine(const std::string& cert, const std::string& key, const std::string& clientCa) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (!ctx_ || SSL_CTX_use_certificate_file(ctx_, cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_load_verify_locations(ctx_, clientCa.c_str(), nullptr) != 1)
      return;
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~TlsEngine() {
    stop_.store(true);
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    if (ctx_) SSL_CTX_free(ctx_);
  }
  int Port() const { return port_; }
  std::string Request() {
    std::lock_guard lock(mu_);
    return request_;
  }
  bool ClientVerified() const { return verified_.load(); }

 private:
  void serve() {
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, c);
    if (SSL_accept(ssl) == 1) {
      verified_.store(SSL_get_verify_result(ssl) == X509_V_OK && SSL_get0_peer_certificate(ssl) != nullptr);
      std::string req;
      char buf[4096];
      while (req.find("\r\n\r\n") == std::string::npos) {
        int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      {
        std::lock_guard lock(mu_);
        request_ = req;
      }
      std::string event = R"({"Type":"container","Action":"start","id":"abc"})" "\n";
      char size[16];
      std::snprintf(size, sizeof size, "%zx\r\n", event.size());
      std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n" +
          std::string(size) + event + "\r\n";
      SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
      while (!stop_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    SSL_free(ssl);
    ::close(c);
  }

  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> verified_{false};
  std::mutex mu_;
  std::string request_;
};

// The client environment of a TLS Engine, restored afterwards.
class TlsEnv {
 public:
  TlsEnv(int port, const std::string& certDir) {
    ::setenv("DOCKER_HOST", ("tcp://127.0.0.1:" + std::to_string(port)).c_str(), 1);
    ::setenv("DOCKER_TLS_VERIFY", "1", 1);
    ::setenv("DOCKER_CERT_PATH", certDir.c_str(), 1);
  }
  ~TlsEnv() {
    for (const char* v : {"DOCKER_HOST", "DOCKER_TLS_VERIFY", "DOCKER_CERT_PATH"}) ::unsetenv(v);
  }
};

// Polls the stream for up to timeout; true once it reports a change.
bool followed(task::EngineEvents& ev, std::chrono::milliseconds timeout) {
  auto end = Clock::now() + timeout;
  while (Clock::now() < end) {
    if (ev.Poll(Clock::now())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

class EngineEventsTls : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.Path().empty());
    // the client's folder: ca.pem, cert.pem, key.pem as the Docker client has them
    ASSERT_TRUE(makeCerts(dir_.Path(), "ca", "server"));
    ASSERT_TRUE(makeCerts(dir_.Path(), "other-ca", "stranger"));
    client_ = dir_.Dir("client");
    ASSERT_TRUE(makeCerts(client_, "ca-unused", "client"));
    // the client's certificate is signed by the same CA as the server's
    ASSERT_EQ(support::Run({"openssl", "x509", "-req", "-in", client_ + "/client.csr", "-CA", dir_.Path() + "/ca.pem",
                            "-CAkey", dir_.Path() + "/ca-key.pem", "-CAcreateserial", "-days", "2", "-extfile",
                            client_ + "/client.ext", "-out", client_ + "/cert.pem"})
                  .status,
              0);
    ASSERT_EQ(support::Run({"cp", client_ + "/client-key.pem", client_ + "/key.pem"}).status, 0);
    ASSERT_EQ(support::Run({"cp", dir_.Path() + "/ca.pem", client_ + "/ca.pem"}).status, 0);
  }
  tasktest::TempDir dir_;
  std::string client_;
};

TEST_F(EngineEventsTls, TheStreamIsAskedForOverTlsWithTheClientsCertificate) {
  TlsEngine engine{dir_.Path() + "/server.pem", dir_.Path() + "/server-key.pem", dir_.Path() + "/ca.pem"};
  ASSERT_GT(engine.Port(), 0);
  TlsEnv env{engine.Port(), client_};
  task::EngineEvents ev;
  EXPECT_TRUE(followed(ev, std::chrono::seconds(5)));
  EXPECT_EQ(engine.Request().rfind("GET /events?filters=", 0), 0u) << engine.Request();
  EXPECT_TRUE(engine.ClientVerified());
  EXPECT_GE(ev.Fd(), 0);
}

TEST_F(EngineEventsTls, AnEngineWhoseCertificateTheCaDidNotSignIsNotFollowed) {
  TlsEngine engine{dir_.Path() + "/stranger.pem", dir_.Path() + "/stranger-key.pem", dir_.Path() + "/ca.pem"};
  ASSERT_GT(engine.Port(), 0);
  TlsEnv env{engine.Port(), client_};
  task::EngineEvents ev;
  EXPECT_FALSE(followed(ev, std::chrono::seconds(2)));
  EXPECT_EQ(engine.Request(), "");
  EXPECT_LT(ev.Fd(), 0);
}

}  // namespace
