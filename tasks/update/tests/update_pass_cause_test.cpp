// Why an update pass failed, said on the console: the shipped source whose
// host name does not resolve, and the cause of each answer of the update
// library.
#include <grp.h>
#include <sys/stat.h>

#include "KvUpdatePassCause.h"
#include "KvZRNFileOpUtil.h"
#include "e2e_support.h"
#include "update_fixture.h"

namespace {

// Checks the wording that tells an administrator why an update pass failed. HostOf and Describe
// are called directly with tables of inputs, while the shipped settings and the missing group are
// followed through the real calls to the text in console.log. Messages there are counted, not just
// searched for, so one that is repeated fails the test as well.
class UpdatePassCauseTest : public UpdateTest {
 protected:
  std::string ConsoleLog() { return kvu_test::ReadFile(dir_ + "/console.log"); }
};

// The host is what remains without scheme, user name, port, path and query. An address without a
// scheme is accepted, the brackets of an IPv6 address are dropped while its colons stay, and an
// empty source gives an empty host.
TEST(UpdatePassCauseHost, TheHostNameOfASourceAddress) {
  const struct {
    const char* source;
    const char* host;
  } cases[] = {
      {"https://update.example.invalid/zrn", "update.example.invalid"},
      {"http://127.0.0.1:8080/zrn/", "127.0.0.1"},
      {"https://user@updates.test:443", "updates.test"},
      {"https://[::1]:8443/zrn", "::1"},
      {"updates.test/zrn", "updates.test"},
      {"https://updates.test?x=1", "updates.test"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.host, KvUpdatePassCause::HostOf(c.source)) << c.source;
}

TEST_F(UpdatePassCauseTest, TheShippedSourceThatDoesNotResolveIsNamedOnTheConsole) {
  // The shipped on-demand settings name a source under ".invalid", a name
  // that never resolves.
  _KvUpdateContext context;
  InitContext(&context);
  // The pass ends with this code because the versions on offer cannot be read, which is the second
  // message expected below.
  EXPECT_EQ(KV_UPD_ERR_LOCK, KvUpdateFromPX(&context));
  KvReleaseContext(&context);
  const std::string log = ConsoleLog();
  EXPECT_EQ(1u, e2e::CountOf(log, "Update source https://update.example.invalid/zrn/: its host name "
                                  "update.example.invalid does not resolve."))
      << log;
  EXPECT_EQ(1u, e2e::CountOf(log, "Cannot read the component versions the update source offers.")) << log;
}

TEST_F(UpdatePassCauseTest, EveryAnswerOfTheLibraryHasItsCause) {
  const struct {
    uint32_t code;
    const char* source;
    bool proxy;
    const char* cause;
  } cases[] = {
      {KVU_ERR_SOURCE, "https://update.example.invalid/zrn", false, "its host name update.example.invalid does not resolve"},
      // Through a proxy the name is the proxy's to resolve.
      {KVU_ERR_SOURCE, "https://update.example.invalid/zrn", true, "its manifest or the manifest's signature cannot be fetched"},
      {KVU_ERR_SOURCE, "http://127.0.0.1:1/zrn", false, "its manifest or the manifest's signature cannot be fetched"},
      {KVU_ERR_PARAMETER, "", false, "no update source is set"},
      {KVU_ERR_SIGNATURE, "http://127.0.0.1/", false, "the manifest's signature does not verify, or the signing key cannot be read"},
      {KVU_ERR_MANIFEST, "http://127.0.0.1/", false, "the manifest is malformed"},
      {KVU_ERR_DOWNLOAD, "http://127.0.0.1/", false, "a component file cannot be fetched"},
      {KVU_ERR_DIGEST, "http://127.0.0.1/", false, "a component file has the wrong size or digest"},
      {KVU_ERR_WRITE, "http://127.0.0.1/", false, "a destination folder cannot be written"},
      {KVU_ERR_MERGE, "http://127.0.0.1/", false, "the base of an incremental component is missing"},
      {77, "http://127.0.0.1/", false, "the update library answered 77"},
  };
  // For KVU_ERR_SOURCE the code alone does not decide: the name is blamed when it does not resolve
  // and no proxy is used, otherwise the manifest. An unknown code such as 77 is reported by its
  // number.
  for (const auto& c : cases)
    EXPECT_EQ(c.cause, KvUpdatePassCause::Describe(c.code, c.source, c.proxy)) << c.code << " " << c.source;
}

TEST_F(UpdatePassCauseTest, AMissingProductGroupIsSaidOnceOnTheConsole) {
  const std::string tree = dir_ + "/owned";
  // Mode 0700 gives the group nothing, so the group read bit checked below must come from
  // ChangeOwner.
  ASSERT_EQ(0, mkdir(tree.c_str(), 0700));
  // The machine running the test may have the group, in which case no message is due.
  const bool groupExists = getgrnam("zrngroup") != nullptr;
  for (int call = 0; call < 3; ++call) ChangeOwner(tree.c_str());
  // The modes are set with or without the group.
  struct stat info;
  ASSERT_EQ(0, stat(tree.c_str(), &info));
  EXPECT_TRUE(info.st_mode & S_IRGRP);
  EXPECT_FALSE(info.st_mode & S_IWOTH);
  const std::string line = "ZRN: the group zrngroup does not exist: the product's files keep their group.";
  EXPECT_EQ(groupExists ? 0u : 1u, e2e::CountOf(ConsoleLog(), line)) << ConsoleLog();
}

}  // namespace
