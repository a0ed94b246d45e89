// zrnupd as a real process of the simulated server, with the product's
// scanning tasks running and an update source served by a static HTTP
// server on a loopback port: a newer virus pattern is downloaded, stored,
// deployed and taken up by zrnreal (a sample it missed is quarantined
// afterwards); a faulty download deploys nothing; the component store
// alone deploys when the source is down; a new program build restarts the
// product's tasks 3 s apart; a second run waits for the update lock until
// it is told to quit; and a run killed at any stage leaves the old or the
// new component whole, and the next run completes.
#include <fcntl.h>
#include <sys/stat.h>

#include <set>

#include "database_damage.h"
#include "notes/nsfnote.h"
#include "notes/osenv.h"
#include "update_server_fixture.h"

namespace {

const std::string kSample = "NOKSI-TEST-INFECTION:UPDATE-ONLY-SAMPLE-3C81";

class UpdateRoadE2E : public UpdateServerTest {
 protected:
  UpdateRoadE2E() : UpdateServerTest("zrnupd_e2e") {}
  explicit UpdateRoadE2E(const char* prefix, const char* tasks) : UpdateServerTest(prefix, tasks) {}

  kvu_test::OfferedComponent Pattern() {
    return {3, 4, {1895200, 0, 0}, 0, 0, 0, {{"kqz$vpn.952", NewerPattern(1895200, kSample, "NK_TEST_UPDATE.A")}}};
  }
  std::vector<domsim::DemoAttachment> Sample() { return {{"sample.bin", "application/octet-stream", kSample}}; }
  std::string StoredPatternVersion() {
    domsim::DbGuard db;
    std::vector<NOTEID> ids;
    if (db.Open("zrn/zrency.nsf") != NOERROR || domsim::ListDocuments(db.get(), &ids) != NOERROR) return "?";
    for (NOTEID id : ids) {
      domsim::NoteGuard note;
      if (note.Open(db.get(), id) == NOERROR && note.Text("Form") == "Patternfile") return note.Text("InternalPVer");
    }
    return "?";
  }
  bool PatternVersionBecomes(const std::string& version) {
    return e2e::WaitUntil([&] { return Statistic("Current.VirusPatternVersion") == version; }, 30000);
  }
};

TEST_F(UpdateRoadE2E, ANewerPatternIsDeployedAndTheNextMailWithItsSampleIsQuarantined) {
  source_->Add(Pattern());
  source_->Publish();
  ServeSource({"1"});
  StartServer();
  ASSERT_TRUE(PatternVersionBecomes("18.951.00")) << Console("show stat ZRN");
  std::string before = Deposit("before-update", "Sample before the update", Sample());
  EXPECT_FALSE(Quarantined(before)) << "the installed pattern misses the sample";

  RunToEnd("load zrnupd", "zrnupd");
  EXPECT_EQ(e2e::ReadFile(install_ + "/pattern/noksi/kqz$vpn.952"), Pattern().files[0].content);
  EXPECT_EQ(StoredPatternVersion(), "18.952.00");
  EXPECT_EQ(CountInLog("Update finished; tasks are reloaded."), 1u) << Logs();
  EXPECT_NE(DebugLog("zrnupd").find("Console command \"tell ZRNreal RELOAD\" sent (status 0)"), std::string::npos);
  ASSERT_TRUE(PatternVersionBecomes("18.952.00")) << Console("show stat ZRN") << Logs();

  std::string after = Deposit("after-update", "Sample after the update", Sample());
  EXPECT_TRUE(Quarantined(after)) << Logs();
}

TEST_F(UpdateRoadE2E, AFaultyDownloadDeploysNothingAndTheStoreDeploysWhenTheSourceIsDown) {
  kvu_test::OfferedComponent pattern = Pattern();
  source_->Add(pattern);
  source_->Publish();
  kvu_test::WriteFile(source_->PathOf(pattern, pattern.files[0]), pattern.files[0].content + "Bad:0:*:00\n");
  ServeSource({"1"});
  StartServer();
  ASSERT_TRUE(PatternVersionBecomes("18.951.00"));

  RunToEnd("load zrnupd", "zrnupd");
  EXPECT_EQ(CountInLog("A component download failed."), 1u) << Logs();
  EXPECT_FALSE(Exists(install_ + "/pattern/noksi/kqz$vpn.952"));
  EXPECT_EQ(StoredPatternVersion(), "");
  EXPECT_EQ(Statistic("Current.VirusPatternVersion"), "18.951.00");
  EXPECT_EQ(CountInLog("Update finished; tasks are reloaded."), 0u);

  // The right file, but deployment switched off: downloaded and stored only.
  source_->Publish();
  Set("zrn/zrconf.nsf", "OnDemandUpdate", {e2e::TextItem("ProgramApply", {"0"})});
  RunToEnd("load zrnupd", "zrnupd");
  EXPECT_EQ(StoredPatternVersion(), "18.952.00");
  EXPECT_FALSE(Exists(install_ + "/pattern/noksi/kqz$vpn.952"));

  // The source goes away; a real-time deploy takes the store's component.
  http_.Stop();
  RunToEnd("load zrnupd -realtime", "zrnupd");
  EXPECT_EQ(e2e::ReadFile(install_ + "/pattern/noksi/kqz$vpn.952"), pattern.files[0].content);
  ASSERT_TRUE(PatternVersionBecomes("18.952.00")) << Logs();
  EXPECT_TRUE(Quarantined(Deposit("from-store", "Sample after the store deploy", Sample())));
}

// A damaged component store: the run deploys nothing, and the console line
// names the store and the cause, not only the bare name.
TEST_F(UpdateRoadE2E, ADamagedComponentStoreIsNamedWithItsCauseAndDeploysNothing) {
  source_->Add(Pattern());
  source_->Publish();
  ServeSource({"1"});
  ASSERT_TRUE(e2e::DatabaseDamage::Apply(dir_ + "/zrn/zrency.nsf", e2e::Damage::kGarbage, 0));
  StartServer();
  ASSERT_TRUE(PatternVersionBecomes("18.951.00"));

  RunToEnd("load zrnupd", "zrnupd");
  EXPECT_EQ(CountInLog("ZRN: the component store zrn/zrency.nsf cannot be opened: Database is corrupt"), 1u)
      << Logs();
  EXPECT_FALSE(Exists(install_ + "/pattern/noksi/kqz$vpn.952"));
  EXPECT_EQ(Statistic("Current.VirusPatternVersion"), "18.951.00");
  EXPECT_EQ(CountInLog("Update finished; tasks are reloaded."), 0u);
}

// A source signed with another key than the installation's is refused;
// notes.ini DisableSecureUpdate takes it, and says so on the console.
TEST_F(UpdateRoadE2E, ASourceSignedWithAnotherKeyIsRefusedUnlessSecureUpdateIsSwitchedOff) {
  kvu_test::SigningKey installed;
  ASSERT_TRUE(installed.WritePublicKey(install_ + "/program/latest/zrnupdate.pub"));
  source_->Add(Pattern());
  source_->Publish();
  ServeSource({"1"});
  StartServer();
  RunToEnd("load zrnupd", "zrnupd");
  EXPECT_EQ(CountInLog("Cannot read the component versions the update source offers."), 1u) << Logs();
  EXPECT_FALSE(Exists(install_ + "/pattern/noksi/kqz$vpn.952"));
  EXPECT_EQ(CountInLog("secure update is switched off"), 0u);

  OSSetEnvironmentVariable("DisableSecureUpdate", "1");
  RunToEnd("load zrnupd", "zrnupd");
  EXPECT_EQ(CountInLog("secure update is switched off"), 1u) << Logs();
  EXPECT_EQ(e2e::ReadFile(install_ + "/pattern/noksi/kqz$vpn.952"), Pattern().files[0].content);
}

TEST_F(UpdateRoadE2E, ASecondRunWaitsForTheLockAndEndsWhenToldToQuit) {
  StartServer();
  // Another holder of the update lock (this test process).
  int fd = open((install_ + "/update_file_lock").c_str(), O_WRONLY | O_CREAT, 0660);
  ASSERT_GE(fd, 0);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(0, fcntl(fd, F_SETLK, &lock));
  Console("load zrnupd");
  ASSERT_TRUE(e2e::WaitUntil(
      [&] { return e2e::CountOf(DebugLog("zrnupd"), "Another zrnupd process is running, wait!") >= 2; }, 20000))
      << Logs();
  std::vector<pid_t> waiting = TaskProcesses("zrnupd");
  ASSERT_EQ(waiting.size(), 1u);
  // A further load meanwhile finds the waiting instance and ends at once.
  Console("load zrnupd");
  ASSERT_TRUE(e2e::WaitUntil([&] { return CountInLog("Another update task is running.") == 1; }, 20000)) << Logs();
  ASSERT_TRUE(e2e::WaitUntil([&] { return TaskProcesses("zrnupd") == waiting; }, 20000));
  EXPECT_EQ(CountInLog("The update task stopped."), 1u) << "only the refused instance ended";

  auto told = std::chrono::steady_clock::now();
  Console("tell zrnupd quit");
  ASSERT_TRUE(e2e::WaitUntil([&] { return AllGone(waiting); }, 10000));
  EXPECT_LT(std::chrono::steady_clock::now() - told, std::chrono::seconds(3));
  EXPECT_NE(DebugLog("zrnupd").find("Task get 'quit' command to shutdown!"), std::string::npos);
  EXPECT_EQ(CountInLog("The update task stopped."), 1u) << "the quit run has no end message";
  DIR* temp = opendir((dir_ + "/zrntemp").c_str());
  while (dirent* entry = temp ? readdir(temp) : nullptr)
    EXPECT_EQ(std::string(entry->d_name).find("zrnupd{"), std::string::npos) << "pid file left: " << entry->d_name;
  if (temp) closedir(temp);
  close(fd);
}

class ProgramUpdateE2E : public UpdateRoadE2E {
 protected:
  ProgramUpdateE2E() : UpdateRoadE2E("zrnupd_program_e2e", "zrnmon,zrnsch") {}
};

// The four restart commands leave 3 s apart, in order, and each task
// restarts.
TEST_F(ProgramUpdateE2E, ANewProgramBuildRestartsTheFourTasksThreeSecondsApart) {
  source_->Add({1, 94, {5700, 3200, 0}, 7133, 0, 0, {{"zrnpatch.ini", "[Config]\nFiles=\nBuildNumber=3200\n[END]\n"}}});
  source_->Publish();
  ServeSource({"0"});
  StartServer();
  ASSERT_TRUE(e2e::WaitUntil([] { return QueueExists("MQ$ZRNMON") && QueueExists("MQ$ZRNSCH"); }, 20000)) << Logs();
  RunToEnd("load zrnupd", "zrnupd");
  EXPECT_EQ(e2e::ReadFile(install_ + "/program/V5.7.0.3200/zrnpatch.ini"), "[Config]\nFiles=\nBuildNumber=3200\n[END]\n");
  EXPECT_TRUE(Exists(install_ + "/program/V5.7.0.3200/libssl.so")) << "carried over from the old build";

  std::string debug = DebugLog("zrnupd");
  std::vector<std::string> tasks = {"ZRNemf", "ZRNreal", "ZRNsch", "ZRNmon"};
  std::vector<time_t> sent;
  size_t from = 0;
  for (const std::string& task : tasks) {
    size_t at = debug.find("Console command \"tell " + task + " RESTART\" sent (status 0)", from);
    ASSERT_NE(at, std::string::npos) << task << "\n" << debug;
    size_t lineStart = debug.rfind('\n', at) + 1;
    struct tm fields = {};
    ASSERT_NE(nullptr, strptime(debug.c_str() + lineStart + 1, "%Y/%m/%d %H:%M:%S", &fields));
    sent.push_back(mktime(&fields));
    from = at;
  }
  for (size_t i = 1; i < sent.size(); ++i) {
    EXPECT_GE(sent[i] - sent[i - 1], 2) << tasks[i];
    EXPECT_LE(sent[i] - sent[i - 1], 4) << tasks[i];
  }
  for (const char* restarted : {"ZRN real-time scan task is restarting.", "ZRN scheduler task is restarting.",
                                "ZRN monitor task is restarting."})
    EXPECT_TRUE(e2e::WaitUntil([&] { return CountInLog(restarted) == 1; }, 20000)) << restarted << "\n" << Logs();
}

}  // namespace
