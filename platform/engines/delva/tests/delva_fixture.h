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
#include "ratingpeer/rating_peer.h"

namespace delva_test {

// A temporary folder removed with everything in it.
class TempFolder : public engines_test::TempFolder {
 public:
  TempFolder() : engines_test::TempFolder("delva_test") {}
};

// A loopback HTTP rating server: answers "/rate?host=<h>..." from a map of
// host to answer line (unknown hosts get "score=71 type=0"), or with a fixed
// status; records every request.
using RatingServer = ratingpeer::RatingPeer;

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
