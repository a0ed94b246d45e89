// zrnupd against a source that goes back to an older signed manifest (a
// valid signature, older versions than the manifest the last run kept):
// the run refuses it with a console line, keeps the newer manifest and
// deploys nothing of the older one; a newer manifest after it goes through.
#include <sys/stat.h>

#include "update_server_fixture.h"

namespace {

const std::string kSample = "NOKSI-TEST-INFECTION:OLDER-MANIFEST-SAMPLE-77A2";
const char kRefusedLine[] =
    "The update source offers an older manifest than the installed one; it is refused and nothing is updated.";

class OlderManifestE2E : public UpdateServerTest {
 protected:
  OlderManifestE2E() : UpdateServerTest("zrnupd_older") {}

  kvu_test::OfferedComponent Pattern(uint32_t version) {
    std::string name = "kqz$vpn." + std::to_string(version / 100 % 1000);
    return {3, 4, {version, 0, 0}, 0, 0, 0, {{name, NewerPattern(version, kSample, "NK_TEST_OLDER.A")}}};
  }
  // The source offers exactly these components, signed with the
  // installation's key.
  void Offer(const std::vector<kvu_test::OfferedComponent>& components) {
    source_.reset(new kvu_test::UpdateSource(dir_ + "/source", key_));
    for (const auto& c : components) source_->Add(c);
    source_->Publish();
  }
  std::string Kept() const { return e2e::ReadFile(dir_ + "/zrntemp/px/zrnupdate.manifest"); }
  std::string Deployed(uint32_t version) const {
    return install_ + "/pattern/noksi/kqz$vpn." + std::to_string(version / 100 % 1000);
  }
};

TEST_F(OlderManifestE2E, AnOlderSignedManifestIsRefusedWithAConsoleLineAndTheNewerOneStays) {
  Offer({Pattern(1895300)});
  ServeSource({"1"});
  StartServer();
  RunToEnd("load zrnupd", "zrnupd");
  ASSERT_TRUE(Exists(Deployed(1895300))) << Logs();
  std::string newer = Kept();
  ASSERT_NE(std::string::npos, newer.find("version=1895300")) << "the run keeps the manifest it took";

  // Older versions, validly signed: the replay of an older release, alone
  // or beside a component the kept manifest does not offer.
  kvu_test::OfferedComponent other = {3, 9, {1, 0, 0}, 0, 0, 0, {{"other.dat", "another component"}}};
  const std::vector<std::vector<kvu_test::OfferedComponent>> replays = {{Pattern(1895200)},
                                                                       {other, Pattern(1895200)}};
  for (const auto& replay : replays) {
    SCOPED_TRACE(replay.size());
    Offer(replay);
    size_t before = CountInLog(kRefusedLine);
    RunToEnd("load zrnupd", "zrnupd");
    EXPECT_EQ(CountInLog(kRefusedLine), before + 1) << Logs();
    EXPECT_EQ(Kept(), newer) << "the older manifest is not kept";
    EXPECT_FALSE(Exists(Deployed(1895200)));
    EXPECT_EQ(e2e::ReadFile(Deployed(1895300)), Pattern(1895300).files[0].content);
  }

  // A newer release after the refused one goes through.
  Offer({Pattern(1895400)});
  size_t refused = CountInLog(kRefusedLine);
  RunToEnd("load zrnupd", "zrnupd");
  EXPECT_EQ(CountInLog(kRefusedLine), refused);
  EXPECT_TRUE(Exists(Deployed(1895400))) << Logs();
  EXPECT_NE(std::string::npos, Kept().find("version=1895400"));
}

}  // namespace
