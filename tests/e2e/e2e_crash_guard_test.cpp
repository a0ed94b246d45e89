// The crash-loop guard of the held-mail hand-over on real processes: a mail
// whose scan is cut three times by a kill (SIGKILL) is scanned again each
// time and delivered once; a mail whose scan crashes zrnreal three times
// (a fatal signal: the handler records the scans in flight) stays held for
// the administrator, said on the console.
#include <signal.h>
#include <unistd.h>


#include "demo_samples.h"
#include "mail_road_fixture.h"
#include "sample_files.h"

namespace {

struct EndCase {
  const char* name;
  int signalNumber;
  bool heldAtTheEnd;
};

class CrashGuardE2E : public MailRoadE2E, public ::testing::WithParamInterface<EndCase> {
 protected:
  // The mail's note in mail.box: its skip mark while held ("" once gone).
  std::string SkipMark(const std::string& messageId) {
    domsim::DbGuard box;
    std::vector<NOTEID> ids;
    if (box.Open("mail.box") != NOERROR || domsim::ListDocuments(box.get(), &ids) != NOERROR) return "";
    for (NOTEID id : ids) {
      domsim::NoteGuard note;
      if (note.Open(box.get(), id) != NOERROR || note.Text("$MessageID") != messageId) continue;
      return note.Text("ZRN_Skip_Mail").empty() ? "none" : note.Text("ZRN_Skip_Mail");
    }
    return "";
  }
  // The mail rule's virus filter unpacks a member up to `kilobytes` (and
  // passes the mail beyond): with the shipped 30 MB the scan of the zip
  // below ends within a fraction of a second, which a loaded machine's
  // polls can miss.
  void UnpackUpTo(double kilobytes) {
    ChangeConfigDocuments("MailConfiguration", [&](domsim::NoteGuard& note) {
      if (note.Text("EnableVirusScan") != "Y") return;
      ASSERT_EQ(NOERROR, note.SetText("USMaxExtractYN", "Y"));
      ASSERT_EQ(NOERROR, NSFItemSetNumber(note.get(), "USMaxFileSize", &kilobytes));
      ASSERT_EQ(NOERROR, note.SetText("USActionMaxExtract", "P"));
    });
  }
};

TEST_P(CrashGuardE2E, OnlyARealCrashCountsAgainstTheMail) {
  const EndCase& c = GetParam();
  SetLocalSetting("ZRStopmail", {"Y"});
  UnpackUpTo(256 * 1024);
  StartServer();
  ASSERT_TRUE(e2e::WaitUntil([&] { return e2e::ReadFile(dir_ + "/notes.ini").find("ZrStopMail=1") != std::string::npos; },
                             20000));
  // A zip of many gigabytes of zeros keeps the scan busy long enough to be
  // cut (each run unpacks up to the extract limit, 256 MB).
  std::string payload = noksi_test::MakeZerosArchive(noksi_test::ArchiveKind::kZip, "zeros.bin", 8ull << 30, false);
  std::string file = Write("big.eml", domsim::DemoSamples::Compose("crash-guard", "alice@example.test",
                                                                    "A mail whose scan is cut", "Attached.",
                                                                    {{"zeros.zip", "application/octet-stream", payload}}));
  std::vector<Deposited> mails = Deposit({file});
  ASSERT_EQ(1u, mails.size());
  const std::string id = mails[0].messageId;
  size_t handOvers = 0;
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    // After a restart the hand-over marks the mail first; then its scan.
    if (round > 1) {
      ASSERT_TRUE(e2e::WaitUntil([&] { return e2e::CountOf(Logs(), "Finished mail.box.") > handOvers; }, 60000))
          << "the mail was not handed over: " << SkipMark(id) << "\n" << Logs();
    }
    ASSERT_TRUE(e2e::WaitUntil([&] { return SkipMark(id) == "Crash_Sample"; }, 60000))
        << "the mail was never seen in scan: " << SkipMark(id) << "\n" << Logs();
    std::vector<pid_t> pids = TaskProcesses("zrnreal");
    ASSERT_EQ(1u, pids.size());
    handOvers = e2e::CountOf(Logs(), "Finished mail.box.");
    kill(pids[0], c.signalNumber);
    ASSERT_TRUE(e2e::WaitUntil([&] { return AllReaped(pids); }, 30000)) << Logs();
    Console("load zrnreal");
  }
  if (c.heldAtTheEnd) {
    ASSERT_TRUE(e2e::WaitUntil([&] { return Logs().find("stopped the real-time scan 3 times and stays held") !=
                                            std::string::npos; },
                               60000))
        << Logs();
    EXPECT_EQ(0, CopiesIn("mail/aable.nsf", id));
  } else {
    ASSERT_TRUE(e2e::WaitUntil([&] { return CopiesIn("mail/aable.nsf", id) == 1; }, 120000))
        << SkipMark(id) << "\n" << Logs();
    EXPECT_EQ(std::string::npos, Logs().find("stays held")) << Logs();
  }
}

const EndCase kEnds[] = {{"Killed", SIGKILL, false}, {"Crashed", SIGSEGV, true}};

INSTANTIATE_TEST_SUITE_P(Ends, CrashGuardE2E, ::testing::ValuesIn(kEnds),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

}  // namespace
