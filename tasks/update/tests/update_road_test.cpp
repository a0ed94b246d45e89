// Both update roads in one process against a real static HTTP server: what
// a run downloads, stores, deploys, tells the scanning tasks and mails the
// administrators; that a failed download leaves every folder, the store and
// the running versions as they were; and that the component store alone can
// bring a server up to date.
#include <set>

#include "KvStatusInfo.h"
#include "e2e_support.h"
#include "notes/attach.h"
#include "update_fixture.h"

namespace {

using kvu_test::OfferedComponent;

// Runs complete updates from an offered component to their visible effects: installed files,
// version items in the store, commands to the tasks and mails. A test fills Source(), publishes it
// and lets ServeSource point the settings at it; RunDownloadRoad then fetches over HTTP, while
// RunStoreRoad works from the component store. Both read the configuration anew through
// InitContext, so settings must be changed before a run. The console recorder and the mail box
// collect over the whole test, so a second run adds to what the first one left.
const std::string kPatternText = "#NOKSI-PATTERN version=1895200\nEicar_test_file:0:*:00\n";

class UpdateRoadTest : public UpdateTest {
 protected:
  void SetUp() override {
    // The base class comes first because it makes the data directory that the recorder, the status
    // and the settings below need.
    UpdateTest::SetUp();
    console_.reset(new e2e::ConsoleRecorder(dir_));
    ASSERT_TRUE(console_->open());
    // The scanning tasks run the pattern 18.951.00.
    Status_StatusInfo running;
    memset(&running, 0, sizeof running);
    strcpy(running.patternVersion, "18.951.00");
    // Publishes the running version, so that the offered 18.952.00 counts as newer than 18.951.00.
    KvStatusInfo().UpdateStatusInVlog(&running);
    SetItems("zrn/zrconf.nsf", "OnDemandUpdate",
             {{"Message", {"%COMPONENT% %VERSION% on %SERVER% (%OS%)"}},
              {"FailureMessagesAdmin", {"%COMPONENT% failed [%VERSION%]"}},
              {"FailureAdminYN", {"1"}},
              {"PatternAdminYN", {"1"}}});
  }
  void TearDown() override {
    // The recorder works on the data directory, so it goes before the base class closes that.
    console_.reset();
    UpdateTest::TearDown();
  }
  int RunDownloadRoad() {
    _KvUpdateContext context;
    InitContext(&context);
    int result = KvUpdateFromPX(&context);
    KvReleaseContext(&context);
    return result;
  }
  int RunStoreRoad() {
    _KvUpdateContext context;
    InitContext(&context);
    // Set after InitContext, which fills the context from the configuration.
    context.storeFlag = 1;
    int result = KvUpdateFromDB(&context);
    KvReleaseContext(&context);
    return result;
  }
  std::vector<std::string> MailSubjects() { return e2e::Subjects("mail.box"); }
  std::string ConsoleLog() { return kvu_test::ReadFile(dir_ + "/console.log"); }
  std::string Installed(const std::string& path) { return kvu_test::ReadFile(install_ + "/" + path); }
  bool IsInstalled(const std::string& path) { return KvZRNFileOpUtil::isExist((install_ + "/" + path).c_str()); }

  // Version 1895200 reads as 18.952.00, and the file's ending follows from it: 1895200 / 100 =
  // 18952, and 18952 % 1000 = 952.
  OfferedComponent Pattern() { return {3, 4, {1895200, 0, 0}, 0, 0, 0, {{"kqz$vpn.952", kPatternText}}}; }

  std::unique_ptr<e2e::ConsoleRecorder> console_;
};

TEST_F(UpdateRoadTest, ANewerPatternIsDownloadedStoredDeployedAndTheScannerReloads) {
  Source().Add(Pattern());
  Source().Publish();
  ServeSource({"1"});
  ASSERT_EQ(0, RunDownloadRoad());
  EXPECT_EQ(Installed("pattern/noksi/kqz$vpn.952"), kPatternText);
  EXPECT_EQ(Texts("zrn/zrency.nsf", "Patternfile", "InternalPVer"), std::vector<std::string>{"18.952.00"});
  EXPECT_EQ(console_->Texts(), std::vector<std::string>{"tell ZRNreal RELOAD"});
  // This is the Message template from SetUp with its four placeholders filled in.
  EXPECT_EQ(MailSubjects(), std::vector<std::string>{"Virus pattern 18.952.00 on Sim01/SimOrg (Linux (64-bit))"});
  // The local settings ask for a console line per download and deployment.
  EXPECT_EQ(e2e::CountOf(ConsoleLog(), "Virus pattern was downloaded."), 1u) << ConsoleLog();
  EXPECT_EQ(e2e::CountOf(ConsoleLog(), "Virus pattern was deployed."), 1u) << ConsoleLog();
  // The older installed patterns stay (three are kept).
  EXPECT_TRUE(IsInstalled("pattern/noksi/kqz$vpn.002"));
}

TEST_F(UpdateRoadTest, AFailedDownloadDeploysAndStoresNothing) {
  struct Case {
    const char* why;
    void (*spoil)(kvu_test::UpdateSource& source, const OfferedComponent& pattern);
  } cases[] = {
      {"wrong digest",
       [](kvu_test::UpdateSource& s, const OfferedComponent& p) {
         kvu_test::WriteFile(s.PathOf(p, p.files[0]), kPatternText + "Evil:0:*:01\n");
       }},
      {"missing file",
       [](kvu_test::UpdateSource& s, const OfferedComponent& p) { unlink(s.PathOf(p, p.files[0]).c_str()); }},
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The second case must not find the source or the downloaded files of the first.
    std::system(("rm -rf '" + dir_ + "/source' '" + dir_ + "/zrntemp/px'").c_str());
    // Source() builds a new source only when this pointer is empty; otherwise the pattern would be
    // added to the old one a second time.
    source_.reset();
    Source().Add(Pattern());
    Source().Publish();
    // Spoiled after publishing, so the signed manifest still describes the original file and the
    // failure shows up at the download.
    c.spoil(Source(), Pattern());
    // The server is started once and goes on serving the same folder path after the folder is made
    // again.
    if (first) ServeSource({"1"});
    first = false;
    // The log grows over both cases, so each one is measured against the count before its run.
    size_t logged = e2e::CountOf(ConsoleLog(), "A component download failed.");
    ASSERT_EQ(0, RunDownloadRoad()) << "a failed download ends the road normally";
    EXPECT_EQ(e2e::CountOf(ConsoleLog(), "A component download failed."), logged + 1);
    EXPECT_FALSE(IsInstalled("pattern/noksi/kqz$vpn.952"));
    EXPECT_EQ(Texts("zrn/zrency.nsf", "Patternfile", "InternalPVer"), std::vector<std::string>{""});
    EXPECT_TRUE(console_->Texts().empty());
  }
  // One failure mail per run; a failed virus pattern has no version.
  EXPECT_EQ(MailSubjects(), (std::vector<std::string>{"Virus pattern failed []", "Virus pattern failed []"}));
}

TEST_F(UpdateRoadTest, AManifestChangedAfterSigningIsNotEvenAskedForVersions) {
  Source().Add(Pattern());
  std::string manifest = Source().Publish();
  // Seven digits replace seven, so the manifest keeps its form and length and just its signature
  // no longer fits.
  manifest.replace(manifest.find("1895200"), 7, "1895300");
  kvu_test::WriteFile(Source().folder() + "/zrnupdate.manifest", manifest);
  ServeSource({"1"});
  // Unlike a failed download, which ends with 0, an unreadable offer ends the road with an error
  // code. The failure mail is sent in both cases.
  EXPECT_EQ(KV_UPD_ERR_LOCK, RunDownloadRoad());
  EXPECT_NE(ConsoleLog().find("Cannot read the component versions the update source offers."), std::string::npos);
  EXPECT_FALSE(IsInstalled("pattern/noksi/kqz$vpn.952"));
  EXPECT_EQ(Texts("zrn/zrency.nsf", "Patternfile", "InternalPVer"), std::vector<std::string>{""});
  EXPECT_TRUE(console_->Texts().empty());
  EXPECT_EQ(MailSubjects(), std::vector<std::string>{"Virus pattern failed []"});
}

TEST_F(UpdateRoadTest, AnIncrementalRuleWithoutItsBaseIsFetchedWhole) {
  Source().Add({3, 65537, {1058, 0, 0}, 0, 0, 0, {{"kv001058.rules", "rule 1058 whole"}}});
  // This increment builds on 1057000, which is not installed, so merging fails and the whole rule
  // offered above has to be fetched.
  Source().Add({3, 0x4000001, {1058003, 0, 0}, 0, 0, 1057000,
                {{"kv001058.rules", "rule 1058 whole"}, {"kv001058.rules", "rule 1058 on 1057", true}}});
  Source().Publish();
  ServeSource({"5"});
  // The folder exists already, so the first pass tries to merge.
  ASSERT_EQ(0, KvZRNFileOpUtil::createDir((dir_ + "/zrntemp/px/pattern/korvi").c_str()));
  ASSERT_EQ(0, RunDownloadRoad());
  EXPECT_EQ(Installed("pattern/korvi/V01058/kv001058.rules"), "rule 1058 whole");
  // The store records the increment's version 1058003, although the installed text is that of the
  // whole file.
  EXPECT_EQ(Texts("zrn/zrency.nsf", "SpamDB", "spamdbnumber"), std::vector<std::string>{"1058003"});
  EXPECT_EQ(console_->Texts(), std::vector<std::string>{"tell ZRNreal RELOAD"});
}

TEST_F(UpdateRoadTest, AnotherPlatformsEngineIsStoredButNeverDeployedHere) {
  {
    // The store gets a scan engine document for OS 1, the platform selected below. The inner block
    // closes note and database before the update opens them.
    domsim::DbGuard db;
    ASSERT_EQ(NOERROR, db.Open("zrn/zrency.nsf"));
    domsim::NoteGuard note;
    ASSERT_EQ(NOERROR, note.Create(db.get()));
    ASSERT_EQ(NOERROR, note.SetText("Form", "ScanEngine"));
    ASSERT_EQ(NOERROR, note.SetText("SEVersion", ""));
    ASSERT_EQ(NOERROR, note.SetText("OS", "1"));
    ASSERT_EQ(NOERROR, NSFNoteUpdate(note.get(), 0));
  }
  Source().Add({2, 4, {9800, 1030, 0}, 0, 0, 0, {{"vsapi32.dll", "windows engine"}}});
  Source().Publish();
  ServeSource({"2"});
  SetItems("zrn/zrconf.nsf", "OnDemandUpdate", {{"OS", {"1"}}});
  std::string before = NewestFolder("engine/noksi");
  ASSERT_EQ(0, RunDownloadRoad());
  std::vector<std::string> versions = Texts("zrn/zrency.nsf", "ScanEngine", "SEVersion");
  // A set, because several engine documents may share a version: the one for OS 1 is filled with
  // 9.8.1030, made from 9800 and 1030, and others stay empty.
  EXPECT_EQ(std::set<std::string>(versions.begin(), versions.end()), (std::set<std::string>{"", "9.8.1030"}));
  EXPECT_EQ(NewestFolder("engine/noksi"), before);
  EXPECT_FALSE(KvZRNFileOpUtil::isExist((dir_ + "/zrntemp/px/engine/noksi/Win32").c_str()));
  EXPECT_TRUE(console_->Texts().empty());
}

TEST_F(UpdateRoadTest, ANewProgramBuildRestartsTheFourTasksThreeSecondsApart) {
  // 5700 and 3200 give the folder name V5.7.0.3200.
  Source().Add({1, 94, {5700, 3200, 0}, 7133, 0, 0, {{"zrnpatch.ini", "[Config]\nBuildNumber=3200\n"}}});
  Source().Publish();
  ServeSource({"0"});
  ASSERT_EQ(0, RunDownloadRoad());
  EXPECT_EQ(Installed("program/V5.7.0.3200/zrnpatch.ini"), "[Config]\nBuildNumber=3200\n");
  EXPECT_TRUE(IsInstalled("program/V5.7.0.3200/zrnupdate.pub")) << "carried over from the old build";
  EXPECT_EQ(NewestFolder("program"), install_ + "/program/V5.7.0.3200");
  EXPECT_EQ(console_->Texts(), (std::vector<std::string>{"tell ZRNemf RESTART", "tell ZRNreal RESTART",
                                                         "tell ZRNsch RESTART", "tell ZRNmon RESTART"}));
  // Four commands have three gaps. The fixture's s_wait notes each wait instead of sleeping, so
  // the test does not take nine seconds.
  EXPECT_EQ(waits_, (std::vector<unsigned>{3000, 3000, 3000}));
}

TEST_F(UpdateRoadTest, WithDeploymentSwitchedOffComponentsAreOnlyStored) {
  // ServeSource later writes other items of the same document.
  SetItems("zrn/zrconf.nsf", "OnDemandUpdate", {{"ProgramApply", {"0"}}});
  Source().Add(Pattern());
  Source().Publish();
  ServeSource({"1"});
  ASSERT_EQ(0, RunDownloadRoad());
  EXPECT_EQ(Texts("zrn/zrency.nsf", "Patternfile", "InternalPVer"), std::vector<std::string>{"18.952.00"});
  EXPECT_FALSE(IsInstalled("pattern/noksi/kqz$vpn.952"));
  EXPECT_TRUE(console_->Texts().empty());
}

TEST_F(UpdateRoadTest, TheStoreAloneBringsTheServerUpToDateWhenTheSourceIsDown) {
  Source().Add(Pattern());
  Source().Publish();
  ServeSource({"1"});
  SetItems("zrn/zrconf.nsf", "OnDemandUpdate", {{"ProgramApply", {"0"}}});
  // With ProgramApply at 0 this run fills the store and leaves the installation alone, which
  // prepares the second half.
  ASSERT_EQ(0, RunDownloadRoad());  // stored only
  server_.Stop();
  SetItems("zrn/zrconf.nsf", "OnDemandUpdate", {{"ProgramApply", {"1"}}});
  // With the server stopped and the downloads removed, the pattern deployed next can come only
  // from the store.
  std::system(("rm -rf '" + dir_ + "/zrntemp/px'").c_str());
  ASSERT_EQ(0, RunStoreRoad());
  EXPECT_EQ(Installed("pattern/noksi/kqz$vpn.952"), kPatternText);
  EXPECT_EQ(console_->Texts(), std::vector<std::string>{"tell ZRNreal RELOAD"});

  // A stored file changed after it was stored is not deployed.
  unlink((install_ + "/pattern/noksi/kqz$vpn.952").c_str());
  {
    // Puts a longer file under the same attachment name into the stored pattern document, leaving
    // its other items as they were. The block closes the database before the next run.
    domsim::DbGuard db;
    ASSERT_EQ(NOERROR, db.Open("zrn/zrency.nsf"));
    std::vector<NOTEID> ids;
    ASSERT_EQ(NOERROR, domsim::ListDocuments(db.get(), &ids));
    for (NOTEID id : ids) {
      domsim::NoteGuard note;
      if (note.Open(db.get(), id) != NOERROR || note.Text("Form") != "Patternfile") continue;
      while (NSFItemIsPresent(note.get(), "$FILE", 5)) NSFItemDelete(note.get(), "$FILE", 5);
      kvu_test::WriteFile(dir_ + "/evil", kPatternText + "Evil:0:*:01\n");
      ASSERT_EQ(NOERROR, NSFNoteAttachFile(note.get(), "$FILE", 5, (dir_ + "/evil").c_str(), "kqz$vpn.952", 0));
      ASSERT_EQ(NOERROR, NSFNoteUpdate(note.get(), 0));
    }
  }
  // The changed file is refused with an error code, and the pattern unlinked above stays absent.
  EXPECT_EQ(KV_UPD_ERR_LOCK, RunStoreRoad());
  EXPECT_FALSE(IsInstalled("pattern/noksi/kqz$vpn.952"));
}

}  // namespace
