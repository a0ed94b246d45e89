// The sealing of the configuration secrets: what is stored is not the clear text
// and opens again only with the same key and item name, the key file is
// made 0600 and a key file others may read, or a link in its place, is
// refused.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "KvSealedSecret.h"

namespace {

// Seals and opens values against a key file in a throwaway folder. Sealing without a key file
// creates one; opening must fail when the value, the item name or the key differs, and sealing
// must fail when an unsuitable key file is already in place. The key path is static state of
// KvSealedSecret, so it is set before each test and reset afterwards.
class SealedSettingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zrn-sealed-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    key_ = dir_ + "/zrnsecret.key";
    KvSealedSecret::SetKeyFileForTest(key_);
  }
  void TearDown() override {
    KvSealedSecret::SetKeyFileForTest("");
    // The folder goes only after a pass; a failed test leaves its files to look at.
    if (!HasFailure()) {
      EXPECT_EQ(0, system(("rm -rf '" + dir_ + "'").c_str()));
    }
  }
  std::string dir_, key_;
};

TEST_F(SealedSettingTest, ASealedSecretHidesTheClearTextAndOpensOnlyWithItsKeyAndName) {
  const std::string secret = "e2e-sandbox-key";
  std::string sealed, again, clear;
  ASSERT_TRUE(KvSealedSecret::Seal(secret, "APIKey", &sealed));
  ASSERT_TRUE(KvSealedSecret::Seal(secret, "APIKey", &again));
  EXPECT_TRUE(KvSealedSecret::IsSealed(sealed));
  EXPECT_EQ(std::string::npos, sealed.find(secret));
  EXPECT_NE(sealed, again) << "a fresh nonce each time";
  struct stat info;
  ASSERT_EQ(0, stat(key_.c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 07777);
  EXPECT_EQ(32, info.st_size);

  ASSERT_TRUE(KvSealedSecret::Open(sealed, "APIKey", &clear));
  EXPECT_EQ(secret, clear);
  std::string changed = sealed;
  // Swaps the last digit for another valid one, so the text keeps its length and format and the
  // refusal must come from the content.
  changed[changed.size() - 1] = changed.back() == '0' ? '1' : '0';
  const struct {
    const char* label;
    std::string value;
    const char* item;
  } refused[] = {
      {"another item's name", sealed, "ProxyPassword"},
      {"a changed byte", changed, "APIKey"},
      {"cut short", sealed.substr(0, 30), "APIKey"},
      {"not hexadecimal", std::string(KvSealedSecret::kPrefix) + std::string(80, 'z'), "APIKey"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.label);
    EXPECT_FALSE(KvSealedSecret::Open(c.value, c.item, &clear));
  }
  // Another key (the file replaced) does not open it.
  ASSERT_EQ(0, unlink(key_.c_str()));
  EXPECT_FALSE(KvSealedSecret::Open(sealed, "APIKey", &clear));
}

TEST_F(SealedSettingTest, AKeyFileOthersMayReadOrALinkInItsPlaceIsRefused) {
  std::string sealed;
  const struct {
    const char* label;
    void (*plant)(const std::string& key, const std::string& dir);
  } cases[] = {
      {"readable by the group and others",
       [](const std::string& key, const std::string&) {
         // The temporary stream closes at the end of the statement, so the 32 bytes are written
         // before chmod. The length is right, which leaves the mode as the reason for refusal.
         std::ofstream(key) << std::string(32, 'k');
         chmod(key.c_str(), 0644);
       }},
      {"a link to a file of the right size",
       [](const std::string& key, const std::string& dir) {
         std::ofstream(dir + "/other") << std::string(32, 'k');
         chmod((dir + "/other").c_str(), 0600);
         if (symlink((dir + "/other").c_str(), key.c_str()) != 0) abort();
       }},
      {"a short file", [](const std::string& key, const std::string&) {
         std::ofstream(key) << "short";
         chmod(key.c_str(), 0600);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Clears the previous case's file or link. Otherwise symlink would fail on the existing name
    // and abort, and the short file would be written through the link into its target.
    unlink(key_.c_str());
    c.plant(key_, dir_);
    EXPECT_FALSE(KvSealedSecret::Seal("secret", "APIKey", &sealed));
  }
}

}  // namespace
