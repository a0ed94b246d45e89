// delva_fixture.h - set-up for the URL-filtering engine tests: a started
// engine, a container reading a rating table written by the test, a loopback
// rating server of our own (ephemeral port) and URL requests as the
// URL-filtering wrapper builds them.
#ifndef DELVA_TESTS_DELVA_FIXTURE_H
#define DELVA_TESTS_DELVA_FIXTURE_H

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "delva/delva_api.h"
#include "../../testing/temp_folder.h"

namespace delva_test {

// A temporary folder removed with everything in it.
class TempFolder : public engines_test::TempFolder {
 public:
  TempFolder() : engines_test::TempFolder("delva_test") {}
};

// A loopback HTTP rating server: answers "/rate?host=<h>..." from a map of
// host to answer line (unknown hosts get "score=71 type=0"), or with a fixed
// status; records every request.
class RatingServer {
 public:
  RatingServer() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    listen(listener_, 16);
    socklen_t length = sizeof(address);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~RatingServer() { Stop(); }
  void Stop() {
    if (stopping_.exchange(true)) return;
    thread_.join();
    close(listener_);
  }
  unsigned short port() const { return port_; }
  void Answer(const std::string& host, const std::string& line) {
    std::lock_guard<std::mutex> guard(lock_);
    answers_[host] = line;
  }
  void FailWith(int status) { status_ = status; }
  int requests() const { return requests_.load(); }
  std::string lastRequest() {
    std::lock_guard<std::mutex> guard(lock_);
    return last_;
  }

 private:
  void Serve() {
    while (!stopping_) {
      pollfd waiting = {listener_, POLLIN, 0};
      if (poll(&waiting, 1, 20) <= 0) continue;
      int client = accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      // Keep-alive: several requests per connection until the peer closes.
      std::string buffer;
      while (!stopping_) {
        size_t end;
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
          pollfd readable = {client, POLLIN, 0};
          if (poll(&readable, 1, 50) <= 0) {
            if (stopping_) break;
            continue;
          }
          char chunk[4096];
          ssize_t got = read(client, chunk, sizeof(chunk));
          if (got <= 0) break;
          buffer.append(chunk, got);
        }
        if (end == std::string::npos) break;
        std::string request = buffer.substr(0, end);
        buffer.erase(0, end + 4);
        ++requests_;
        std::string host;
        size_t at = request.find("host=");
        if (at != std::string::npos) host = request.substr(at + 5, request.find_first_of("& ", at) - at - 5);
        std::string body, line;
        {
          std::lock_guard<std::mutex> guard(lock_);
          last_ = request;
          auto found = answers_.find(host);
          body = (found != answers_.end() ? found->second : std::string("score=71 type=0")) + "\n";
        }
        int status = status_.load();
        std::string response = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error") +
                               "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                               "\r\n\r\n" + body;
        if (write(client, response.data(), response.size()) < 0) break;
      }
      close(client);
    }
  }

  int listener_ = -1;
  unsigned short port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::atomic<int> status_{200};
  std::mutex lock_;  // guards answers_ and last_
  std::map<std::string, std::string> answers_;
  std::string last_;
};

// One URL request record as the wrapper builds it.
struct UrlRequest {
  std::string host, path;
  bool https = false;
  KV_UF_URLREQ_INFO record;
  UrlRequest(const std::string& h, const std::string& p, bool s = false) : host(h), path(p), https(s) {
    memset(&record, 0, sizeof(record));
    record.https = s ? 1 : 0;
    record.host = host.c_str();
    record.host_length = static_cast<int32_t>(host.size());
    record.path = path.c_str();
    record.path_length = static_cast<int32_t>(path.size());
    record.extra = "";
  }
};

class DelvaFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    KV_UF_ENGINE_INIT start = {0, {0, 0}, 3};
    ASSERT_GT(KV_UF_initEngEx(nullptr, 0, &start), 0);
    KV_UF_CACHE_INIT cacheInit = {4194304, 0, {0, 0, 0}};
    ASSERT_GT(KV_UF_initObject(&cache_, 0, &cacheInit, 8), 0);
    std::ifstream shipped(DELVA_SHIPPED_RATINGS);
    std::ofstream(folder_.path() + "/delva.ratings") << shipped.rdbuf();
    container_ = NewContainer();
    ASSERT_GT(KV_UF_initCtx2(container_, &ctx_), 0);
  }
  void TearDown() override {
    if (ctx_) KV_UF_uninitCtx2(&ctx_);
    if (container_) KV_UF_uninitContainer(&container_);
    if (cache_) KV_UF_uninitObject(&cache_);
    KV_UF_uninitEngEx();
  }
  KV_UF_CONTAINER NewContainer() {
    KV_UF_CONTAINER container = nullptr;
    KV_UF_CONTAINER_INIT init = {folder_.path().c_str(), "ZRKQ50", "ZQJ"};
    EXPECT_GT(KV_UF_initContainer(&container, &init, 24), 0);
    EXPECT_GT(KV_UF_loadObject(container, cache_), 0);
    return container;
  }
  // The wrapper's set-up for a local rating server on this machine.
  void UseServer(KV_UF_CONTAINER container, unsigned short port) {
    KV_UF_RS_INFO server;
    memset(&server, 0, sizeof(server));
    server.port = port;
    strcpy(server.host, "127.0.0.1");
    ASSERT_GT(KV_UF_setContainerOpt(container, KV_UF_OPTION_RS_INFO, &server, sizeof(server)), 0);
    KV_UF_PROXY_INFO proxy;
    memset(&proxy, 0, sizeof(proxy));
    ASSERT_GT(KV_UF_setContainerOpt(container, KV_UF_OPTION_PROXY_INFO, &proxy, sizeof(proxy)), 0);
    const uint32_t one = 1, five = 5, local = 3;
    ASSERT_GT(KV_UF_setContainerOpt(container, KV_UF_OPTION_RATING_PROTOCOL, &one, 4), 0);
    ASSERT_GT(KV_UF_setContainerOpt(container, KV_UF_OPTION_RS_TIMEOUT, &five, 4), 0);
    ASSERT_GT(KV_UF_setContainerOpt(container, KV_UF_OPTION_RATING_TYPE, &local, 4), 0);
    const uint8_t noRetry = 0;
    ASSERT_GT(KV_UF_setContainerOpt(container, KV_UF_OPTION_RETRY, &noRetry, 1), 0);
  }
  // Rates one URL; the engine's code, with the result record filled on success.
  int Rate(KV_UF_CTX ctx, const std::string& host, const std::string& path, KV_UF_RATING_DATA_EX* out) {
    UrlRequest request(host, path);
    int rc = KV_UF_rateURLCtx(ctx, 0, &request.record, 56);
    if (rc <= 0) return rc;
    memset(out, 0x5A, sizeof(*out));
    EXPECT_GT(KV_UF_getResult(ctx, 0, out, 116), 0);
    return rc;
  }
  static bool HasCategory(const KV_UF_RATING_DATA_EX& r, int category) {
    for (int i = 0; i < 4; ++i) {
      if (r.categories[i] == category) return true;
    }
    return false;
  }

  TempFolder folder_;
  KV_UF_OBJECT cache_ = nullptr;
  KV_UF_CONTAINER container_ = nullptr;
  KV_UF_CTX ctx_ = nullptr;
};

}  // namespace delva_test

#endif  // DELVA_TESTS_DELVA_FIXTURE_H
