// zrnhg's work for the management server as real processes: detections
// logged by zrnreal are uploaded once and marked sent; a deploy command
// writes the update-settings document and runs the update task; an
// outbreak alert writes its QBX document and its stop deletes it.
#include <time.h>
#include <wchar.h>

#include <algorithm>

#include "notes/timedate.h"

#include "agent_server_fixture.h"
#include "product_outcome.h"

namespace {

using qn::Item;
using qn::ManagementPeer;
using qn::PeerRecord;
using qn::Wire;

// The start command of an outbreak alert as the management server sends
// it: the track id and the command id to report, then the policy in the
// product's group (155).
struct OutbreakAlert {
  std::wstring track;
  std::wstring alertId;
  std::wstring fileMasks;
  std::wstring subjects;
  std::wstring backup;
  std::wstring issued;  // UTC, "YYYY-MM-DD HH:MM:SS"
  uint32_t minutes;
  std::vector<Item> StartItems() const {
    return {Wire::WideText(1001, track),
            Wire::UInt16(11, 2111),
            Wire::GroupStart(155),
            Wire::WideText(12, L"alert"),
            Wire::UInt16(1062, 1),
            Wire::UInt16(1068, 1),
            Wire::WideText(1073, fileMasks),
            Wire::WideText(1071, L""),
            Wire::WideText(1179, L""),
            Wire::WideText(1178, L""),
            Wire::WideText(1177, subjects),
            Wire::WideText(1077, backup),
            Wire::WideText(1069, L""),
            Wire::WideText(1070, L""),
            Wire::WideText(1048, issued),
            Wire::UInt32(1049, minutes),
            Wire::WideText(1008, alertId),
            Wire::WideText(1005, L"job-2"),
            Wire::GroupEnd(155)};
  }
};

// The current UTC time in the management server's form.
std::wstring UtcNow() {
  time_t now = time(nullptr);
  struct tm utc;
  gmtime_r(&now, &utc);
  wchar_t text[32];
  wcsftime(text, 32, L"%Y-%m-%d %H:%M:%S", &utc);
  return text;
}

// The command result of one command id.
std::function<bool(const PeerRecord&)> ResultFor(int command) {
  return [command](const PeerRecord& r) {
    return r.kind == "message" && r.sendClass == 0 && r.subtype == 0 && r.Number(2065) == command;
  };
}

TEST_F(AgentServerTest, DetectionsAreUploadedOnceAndMarkedSent) {
  StartServer();
  Deposit("upload-eicar", "EICAR for the management server", domsim::DemoSamples::Eicar());
  ASSERT_TRUE(e2e::WaitUntil([&] { return !Documents("zrn/zrvlog.nsf", "Events", "Form").empty(); }, 30000)) << Logs();
  StartAgent();
  PeerRecord virus;
  ASSERT_TRUE(peer_.WaitFor(ManagementPeer::MessageOf(1, 7), 30000, &virus)) << Logs();
  EXPECT_EQ(1703, virus.Number(11));
  EXPECT_EQ("EICAR for the management server", virus.Text(2096));
  EXPECT_NE(std::string::npos, virus.Text(1133).find("EICAR")) << virus.Text(1133);
  ASSERT_TRUE(e2e::WaitUntil(
      [&] {
        std::vector<long> marks = Numbers("zrn/zrvlog.nsf", "Events", "Has_SendtoHG");
        return !marks.empty() && std::all_of(marks.begin(), marks.end(), [](long m) { return m == 1; });
      },
      10000));
  // Marked documents are not sent again: a restarted agent uploads nothing.
  Console("tell zrnhg quit");
  ASSERT_TRUE(e2e::WaitUntil([&] { return e2e::TaskProcesses(dir_, "zrnhg").empty(); }, 30000)) << Logs();
  size_t before = peer_.Records().size();
  Console("load zrnhg");
  ASSERT_TRUE(e2e::WaitUntil(
      [&] {
        std::vector<PeerRecord> all = peer_.Records();
        return std::count_if(all.begin() + static_cast<long>(before), all.end(),
                             [](const PeerRecord& r) { return r.kind == "message" && r.sendClass == 0 && r.subtype == 1; }) > 0;
      },
      30000));
  std::vector<PeerRecord> all = peer_.Records();
  EXPECT_EQ(0, std::count_if(all.begin() + static_cast<long>(before), all.end(),
                             [](const PeerRecord& r) { return r.kind == "message" && r.sendClass == 1; }));
}

TEST_F(AgentServerTest, ADeployCommandWritesTheUpdateDocumentAndRunsTheUpdateTask) {
  StartServer();
  StartAgent();
  peer_.QueueCommand(1101, {Wire::WideText(1001, L"track-deploy"), Wire::WideText(12, L"deploy"),
                            Wire::WideText(1003, L"http://127.0.0.1:9/source"), Wire::WideText(1005, L"job-1")});
  PeerRecord result;
  ASSERT_TRUE(peer_.WaitFor(ResultFor(1101), 120000, &result)) << Logs();
  EXPECT_EQ(110, result.Number(2066)) << Logs();
  EXPECT_EQ("track-deploy", result.Text(1001));
  EXPECT_EQ("job-1", result.Text(1005));
  std::vector<std::string> sources = Documents("zrn/zrconf.nsf", "HGAgentUpdate", "PXEdit");
  ASSERT_EQ(1u, sources.size());
  EXPECT_EQ("http://127.0.0.1:9/source", sources[0]);
  EXPECT_EQ("N", Documents("zrn/zrconf.nsf", "HGAgentUpdate", "UseProxy")[0]);
  // The update task ran (and failed: nothing serves the source).
  EXPECT_NE(std::string::npos, Log().find("The update is starting.")) << Log();
  EXPECT_NE(std::string::npos, Log().find("The update task stopped.")) << Log();
}

TEST_F(AgentServerTest, AnOutbreakAlertWritesItsDocumentAndItsStopDeletesIt) {
  StartServer();
  StartAgent();
  const OutbreakAlert alert = {L"track-alert",         L"ALERT-1", L"*.exe ; *.scr", L"OUTBREAK-SUBJECT", L"Yes",
                               L"2026-12-18 04:00:00", 120};
  peer_.QueueCommand(2111, alert.StartItems());
  PeerRecord result;
  ASSERT_TRUE(peer_.WaitFor(ResultFor(2111), 30000, &result)) << Logs();
  EXPECT_EQ(110, result.Number(2066));
  EXPECT_EQ("Finish", result.Text(2064));
  std::vector<std::string> alerts = Documents("zrn/zrconf.nsf", "QBX", "QbxAlertID");
  ASSERT_EQ(std::vector<std::string>{"ALERT-1"}, alerts);
  EXPECT_EQ("Y", Documents("zrn/zrconf.nsf", "QBX", "Active")[0]);
  EXPECT_EQ("OUTBREAK-SUBJECT", Documents("zrn/zrconf.nsf", "QBX", "ContentFilter_Subject")[0]);
  EXPECT_EQ("Y", Documents("zrn/zrconf.nsf", "QBX", "DoBackup")[0]);
  {
    // The issue time as sent, and the expiry 120 minutes after it.
    domsim::DbGuard db;
    std::vector<NOTEID> ids;
    ASSERT_EQ(NOERROR, db.Open("zrn/zrconf.nsf"));
    ASSERT_EQ(NOERROR, domsim::ListDocuments(db.get(), &ids));
    for (NOTEID id : ids) {
      domsim::NoteGuard note;
      if (note.Open(db.get(), id) != NOERROR || note.Text("Form") != "QBX") continue;
      TIMEDATE issue, expiry;
      ASSERT_TRUE(NSFItemGetTime(note.get(), "IssueTime", &issue));
      ASSERT_TRUE(NSFItemGetTime(note.get(), "QbxRuleExpiration", &expiry));
      EXPECT_EQ(7200, TimeDateDifference(&expiry, &issue));
      EXPECT_EQ((std::vector<std::string>{"*.exe", "*.scr"}), note.TextList("AttachmentFilter_Filemask"));
    }
  }

  // An alert id holding a quote selects nothing but its own documents.
  peer_.QueueCommand(2113, {Wire::WideText(1001, L"track-quote"), Wire::WideText(1008, L"X\" | Form = \"QBX")});
  ASSERT_TRUE(peer_.WaitFor([](const PeerRecord& r) { return r.Text(1001) == "track-quote"; }, 30000)) << Logs();
  EXPECT_EQ(std::vector<std::string>{"ALERT-1"}, Documents("zrn/zrconf.nsf", "QBX", "QbxAlertID"));

  peer_.QueueCommand(2113, {Wire::WideText(1001, L"track-stop"), Wire::WideText(1008, L"ALERT-1")});
  ASSERT_TRUE(peer_.WaitFor([](const PeerRecord& r) { return r.Text(1001) == "track-stop"; }, 30000, &result))
      << Logs();
  EXPECT_EQ(2113, result.Number(2065));
  EXPECT_EQ(110, result.Number(2066));
  EXPECT_TRUE(Documents("zrn/zrconf.nsf", "QBX", "QbxAlertID").empty());
}

// The alert as the scan task applies it: once zrnreal has reloaded its
// configuration after the alert's document was written, a mail whose
// subject holds the alert's subject text is blocked and logged, another
// subject is delivered; after the stop, the same subject is delivered.
TEST_F(AgentServerTest, AnOutbreakAlertBlocksMailBySubjectUntilItsStop) {
  StartServer();
  StartAgent();
  struct Mail {
    const char* id;
    const char* subject;
    const char* summary;    // how the summary starts
    const char* detection;  // the detection-log line the mail adds, or none
  };
  // The detection log keeps a mail's subject only: a mail adds its line to
  // those of earlier mails of the same subject.
  auto deliver = [&](const std::vector<Mail>& mails) {
    domsim::ProductOutcomeReader reader(dir_);
    std::vector<std::vector<std::string>> expected;
    std::vector<std::string> messageIds;
    for (const Mail& mail : mails) {
      expected.push_back(reader.Read("", mail.subject).detections);
      if (mail.detection != nullptr) expected.back().push_back(mail.detection);
      messageIds.push_back(Deposit(mail.id, mail.subject, ""));
      ASSERT_FALSE(messageIds.back().empty()) << mail.id;
    }
    // Settled: delivered, quarantined, dead, or a detection line added.
    auto settled = [&](size_t i) {
      domsim::ProductOutcome result = reader.Read(messageIds[i], mails[i].subject);
      size_t earlier = expected[i].size() - (mails[i].detection != nullptr ? 1 : 0);
      return !result.location.mailFiles.empty() || result.quarantined ||
             (result.location.inMailBox && result.Settled()) || result.detections.size() > earlier;
    };
    ASSERT_TRUE(e2e::WaitUntil(
        [&] {
          for (size_t i = 0; i < mails.size(); ++i)
            if (!settled(i)) return false;
          return true;
        },
        60000))
        << Logs();
    for (size_t i = 0; i < mails.size(); ++i) {
      SCOPED_TRACE(mails[i].id);
      domsim::ProductOutcome result = reader.Read(messageIds[i], mails[i].subject);
      EXPECT_EQ(0u, result.Summary().find(mails[i].summary)) << result.Summary();
      std::sort(expected[i].begin(), expected[i].end());
      std::sort(result.detections.begin(), result.detections.end());
      EXPECT_EQ(expected[i], result.detections) << result.Summary();
    }
  };
  // Sends a command and waits for its result, then until zrnreal has taken
  // the change the command signalled: its stamp, not any status time, since
  // zrnreal writes the status at start and for earlier signals too.
  auto command = [&](int id, const std::vector<Item>& items, const std::string& track) {
    ASSERT_TRUE(ClockPassedConfigStamp());
    const int64_t previous = NewestConfigStamp();
    peer_.QueueCommand(id, items);
    PeerRecord result;
    ASSERT_TRUE(peer_.WaitFor([&](const PeerRecord& r) { return r.Text(1001) == track; }, 30000, &result)) << Logs();
    ASSERT_EQ(110, result.Number(2066)) << Logs();
    // A reader holds the stamp off the queue for a moment: wait to see it.
    int64_t signalled = 0;
    ASSERT_TRUE(e2e::WaitUntil([&] { return (signalled = NewestConfigStamp()) > previous; }, 30000)) << Logs();
    ASSERT_TRUE(e2e::WaitUntil([&] { return TakenConfigStamp() >= signalled; }, 30000))
        << "signalled " << signalled << ", taken " << TakenConfigStamp() << "\n"
        << Logs();
  };

  const OutbreakAlert alert = {L"track-block", L"ALERT-2", L"", L"outbreak sample", L"No", UtcNow(), 24 * 60};
  ASSERT_NO_FATAL_FAILURE(command(2111, alert.StartItems(), "track-block"));
  ASSERT_EQ(std::vector<std::string>{"outbreak sample"}, Documents("zrn/zrconf.nsf", "QBX", "ContentFilter_Subject"));
  ASSERT_NO_FATAL_FAILURE(
      deliver({{"qbx-hit", "Your OUTBREAK sample", "blocked", "Customized Rules (Blocked) in Blocked by rule"},
               {"qbx-miss", "Quarterly figures", "delivered", nullptr}}));

  // A stop for another alert changes no document, yet signals a reload;
  // this alert stays in force.
  ASSERT_NO_FATAL_FAILURE(
      command(2113, {Wire::WideText(1001, L"track-other"), Wire::WideText(1008, L"ALERT-3")}, "track-other"));
  ASSERT_NO_FATAL_FAILURE(
      deliver({{"qbx-again", "Your OUTBREAK sample", "blocked", "Customized Rules (Blocked) in Blocked by rule"}}));

  ASSERT_NO_FATAL_FAILURE(
      command(2113, {Wire::WideText(1001, L"track-unblock"), Wire::WideText(1008, L"ALERT-2")}, "track-unblock"));
  ASSERT_TRUE(Documents("zrn/zrconf.nsf", "QBX", "QbxAlertID").empty());
  ASSERT_NO_FATAL_FAILURE(deliver({{"qbx-after", "Your OUTBREAK sample", "delivered", nullptr}}));
}

}  // namespace
