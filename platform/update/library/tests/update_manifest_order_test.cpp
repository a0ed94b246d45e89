// A pass never goes back to an older manifest than the one the last pass
// kept: a source that replays an older signed manifest (a valid signature,
// older versions) would otherwise freeze every component at its versions.
// The pass is refused, nothing is placed, and the kept manifest stays.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "kvpexline/kvupdate.h"
#include "update_source.h"

namespace {

using kvu_test::OfferedComponent;

// Plays pairs of passes against a signed source on a local HTTP server. Each case publishes one
// manifest and lets a pass keep it, then publishes another and runs a second pass over the same
// folders. Pass creates and releases its own context, so whatever the second pass knows of the
// first comes from the files under px. The cases compare the returned code, the kept manifest and
// the pattern folder.
const uint32_t kSecure = KVU_OPT_BASE | KVU_OPT_SECURE;

class ManifestOrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kvu_order_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ASSERT_TRUE(key_.WritePublicKey(dir_ + "/key.pem"));
    ASSERT_TRUE(server_.Start(dir_ + "/source"));
  }
  void TearDown() override {
    server_.Stop();
    // After a failure the folder stays, so its files can be inspected.
    if (!HasFailure()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  // The file name follows from the version: 1895200 / 100 % 1000 = 952 gives "kqz$vpn.952".
  static OfferedComponent Pattern(uint32_t version) {
    return {3, 4, {version, 0, 0}, 0, 0, 0, {{"kqz$vpn." + std::to_string(version / 100 % 1000), "pattern"}}};
  }
  static OfferedComponent Engine(uint32_t build) {
    return {2, 0x20000400, {9800, build, 0}, 0, 0, 0, {{"libnoksi.so", "engine " + std::to_string(build)}}};
  }
  // Publishes the components as the source's signed manifest.
  std::string Publish(const std::vector<OfferedComponent>& components) {
    // The server keeps serving this same path, so the old offer is cleared before the new one is
    // written.
    std::system(("rm -rf '" + dir_ + "/source'").c_str());
    kvu_test::UpdateSource source(dir_ + "/source", key_);
    for (const OfferedComponent& c : components) source.Add(c);
    return source.Publish();
  }
  // A pass that downloads the pattern into <dir>/px/pattern/noksi.
  uint32_t Pass() {
    std::string folder = dir_ + "/px/pattern/noksi";
    // Points into folder's own buffer, so folder must stay alive and unchanged until the pass
    // returns.
    char* destination = &folder[0];
    std::vector<KvuComponentRecord> records = {kvu_test::ComponentRecord(3, 4, &destination)};
    KvuParameter parameter;
    memset(&parameter, 0, sizeof parameter);
    std::string address = server_.url();
    parameter.source = address.c_str();
    KVU_HANDLE handle = KvuCreateContext(0);
    EXPECT_EQ(KvuSetPropertyEx("PublicKeyFile", (dir_ + "/key.pem").c_str(), handle), 0);
    EXPECT_EQ(KvuSetPropertyEx("ManifestFolder", (dir_ + "/px").c_str(), handle), 0);
    uint32_t code = KvuUpdateEx(records.data(), 1, &parameter, kSecure, 0, nullptr, handle);
    KvuReleaseContext(handle);
    return code;
  }

  std::string dir_;
  kvu_test::SigningKey key_;
  kvu_test::StaticHttpServer server_;
};

TEST_F(ManifestOrderTest, AManifestOlderThanTheKeptOneIsRefusedAndNotKept) {
  const std::vector<OfferedComponent> kept = {Pattern(1895200), Engine(1030)};
  // An offer is refused as soon as one component is older, even beside a newer pattern. The engine
  // counts too, although Pass asks only for the pattern.
  struct Case {
    const char* name;
    std::vector<OfferedComponent> offered;
    uint32_t code;
  } cases[] = {
      {"the same manifest again", kept, KVU_OK},
      {"newer versions", {Pattern(1895300), Engine(1031)}, KVU_OK},
      {"an older pattern", {Pattern(1895100), Engine(1030)}, KVU_ERR_OLDER_MANIFEST},
      {"an older engine build, a newer pattern", {Pattern(1895300), Engine(1027)}, KVU_ERR_OLDER_MANIFEST},
      {"everything older", {Pattern(1800000), Engine(1000)}, KVU_ERR_OLDER_MANIFEST},
      {"a component the kept one lacks dropped, the other the same", {Pattern(1895200)}, KVU_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a manifest kept by the previous case, the first pass here starts from nothing.
    std::system(("rm -rf '" + dir_ + "/px'").c_str());
    std::string before = Publish(kept);
    ASSERT_EQ(Pass(), static_cast<uint32_t>(KVU_OK));
    ASSERT_EQ(kvu_test::ReadFile(dir_ + "/px/zrnupdate.manifest"), before);
    std::string placedBefore = kvu_test::ReadFile(dir_ + "/px/pattern/noksi/kqz$vpn.952");

    std::string offered = Publish(c.offered);
    EXPECT_EQ(Pass(), c.code);
    std::string keptNow = kvu_test::ReadFile(dir_ + "/px/zrnupdate.manifest");
    if (c.code == KVU_ERR_OLDER_MANIFEST) {
      EXPECT_EQ(keptNow, before) << "the older manifest is not kept";
      // 952 is the file of the first pass; a file such as "kqz$vpn.951" beside it would mean that
      // the refused offer had been placed.
      EXPECT_EQ(kvu_test::FolderNames(dir_ + "/px/pattern/noksi"), std::set<std::string>{"kqz$vpn.952"})
          << "nothing of the older manifest is placed";
      EXPECT_EQ(kvu_test::ReadFile(dir_ + "/px/pattern/noksi/kqz$vpn.952"), placedBefore);
    } else {
      // An accepted offer replaces the kept manifest, even if it no longer lists the engine.
      EXPECT_EQ(keptNow, offered);
    }
  }
}

}  // namespace
