// virus_results_test.cpp - everything the virus filter leaves behind for a
// table of mails, held against what the filter left when these figures were
// recorded: the outcome and counters, the administrator's notifications with
// every mail token (subject, sender, recipients, send and scan time), each
// detection-log entry, the quarantine copies and the stored subject with its
// stamps. Mails of many kinds: clean ones with and without safe stamps,
// detections in attachments and archives under each action, a subject
// warning, a cleanable file, unscannable files and a partial mail, names
// with spaces, 8-bit bytes and past 255 bytes, Notes mails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KvDateTimes.h"
#include "KvScanText.h"
#include "notes/nsfitem.h"
#include "virus_scan_fixture.h"

namespace {

using noksi_test::ArchiveKind;
using noksi_test::MakeArchive;

// Runs one scan per table entry and flattens all it leaves behind into a single text, which is
// compared as a whole with the text stored in that entry. ResultOf configures the filter from the
// case's values, deposits its mail, scans it and appends the counters, notices, log entries,
// quarantine count and subject in that fixed order. The two times that change from run to run are
// replaced by placeholders first, so the stored texts can stay constant. All cases run in one test
// and share its databases, so each result counts only what was added after its own start.
struct ResultCase {
  const char* what;
  // Picks the deposit function in ResultOf: kNotes goes to DepositNotes, anything else to
  // DepositMime, so source must be written in the matching format.
  enum Kind { kMime, kNotes } kind;
  std::string source;  // MIME source, or the Notes mail's description
  // Added to the notification values that ResultOf sets for every case. An empty list therefore
  // still gives a scan that notifies the administrator.
  std::vector<KeyValue> scan;
  std::vector<KeyValue> unscan;
  // Compared byte for byte, including the \r\n that ends the finding text inside a notice. A
  // change in wording, spacing or order fails the case even when the mail was handled the same
  // way.
  const char* expected;
};

class VirusResultsTest : public VirusScanTest {
 protected:
  // What one scan of the case's mail leaves, as one text.
  std::string ResultOf(const ResultCase& c) {
    // Both counts are taken before the deposit because earlier cases have left their documents in
    // the same databases. LogAndQuarantineSince later gets them as the starting points for this
    // case's entries.
    const size_t logged = Documents(kVirusLogDb).size();
    const size_t quarantined = Documents(kQuarantineDb).size();
    // With these values a finding reads, for example, "EICAR test file in eicar.com: Deleted".
    // That text comes back in the notice body where the tokens below say found=, so changing the
    // template changes the expected text of the cases with a detection.
    std::vector<KeyValue> scan = {Text("AdminNotifyEnabled", "1"),
                                  Text("AdminMessage", "%DETECTION% in %FILE%: %ACTION%")};
    scan.insert(scan.end(), c.scan.begin(), c.scan.end());
    // A separate message for the unscannable side: the password zip's notice has found=unscannable
    // where the virus cases have the detection sentence.
    std::vector<KeyValue> unscan = {Text("AdminNotifyEnabled", "1"), Text("AdminMessage", "unscannable %FILE%")};
    unscan.insert(unscan.end(), c.unscan.begin(), c.unscan.end());
    Load(scan, unscan);
    // The labels are part of the masking below: it looks for "sent=" and "scanned=" followed by
    // the time and one space. Renaming either label, or moving its token to the end where no space
    // follows, would leave real times in the result.
    const std::string tokens =
        "subject=%SUBJECT% sender=%SENDER% to=%RECIPIENTS% sent=%SEND_TIME% scanned=%SCAN_TIME% "
        "filter=%MATCHING_FILTER% found=%ADMIN_FILTER_INFORMATION% final=%FINAL_ACTION%";
    // Goes under the same rule_ that is set as the rule policy and passed to the scan. The subject
    // template holds no time token, which is why only the body lines need masking.
    AddValues(rule_, {Text("AdminSubject", "Virus in %SUBJECT%"), Text("AdminBody", tokens)}, "Notify");
    // This address is the one that every expected notice shows after "to=".
    KvRegKey* policy = Key("policy", {List("AllMailRecipients", {"admin@example.test"})});

    NOTEID id = c.kind == ResultCase::kNotes ? DepositNotes(c.source) : DepositMime(c.source);
    // No expected text equals this one, so a failed deposit fails its own case with a readable
    // reason and the loop goes on to the next.
    if (id == 0) return "<not deposited>";
    held_ = OpenHeld(id);
    // The handle gets its three policies before the scan, since the notices are read back from
    // this same handle afterwards.
    held_->handle.SetRulePolicy(rule_);
    held_->handle.SetFilterPolicy(filter_);
    held_->handle.SetEffectivePolicy(policy);
    // Stays empty when PostedDate cannot be read. The masking then skips the send time, so the
    // case fails on the visible text instead of hiding the missing date.
    std::string sent;
    KvDateTimes posted;
    // The send time is read from the stored note rather than from the case, because no source in
    // the table gives a date.
    if (posted.Initialize(held_->note.get(), "PostedDate", 0) == NOERROR) posted.GetText(&sent);
    // The scan time is a second's text: the one before or after the scan.
    const std::string scannedFrom = KvScanText::LocalTimeLmbcs();
    // A value that no case expects. If the scan returned without setting an outcome, the result
    // would say "outcome 99" instead of passing for 0, which is a valid outcome here.
    uint16_t outcome = 99;
    // The counters belong to the fixture and are shared by the whole table. Without the reset, a
    // case's figures could include those of the cases before it.
    for (uint32_t& counter : stats_) counter = 0;
    int status = scanner_->PostsiftItem(held_->get(), filter_, rule_, &outcome, stats_, &held_->handle);
    const std::string scannedTo = KvScanText::LocalTimeLmbcs();

    std::string result = "status " + std::to_string(status) + " outcome " + std::to_string(outcome) + " scanned " +
                         std::to_string(stats_[KvScanner::kStatScannedFiles]) + " infected " +
                         std::to_string(stats_[KvScanner::kStatInfectedFiles]);
    // Takes its text by value and returns the changed copy, so the notices held by the handle stay
    // as they are.
    auto masked = [&](std::string text) {
      if (!sent.empty()) text = Replace(text, "sent=" + sent + " ", "sent=<posted> ");
      // Both readings are tried because the clock may move to the next second during the scan. If
      // they are equal, the first pass has already put in the placeholder and the second finds
      // nothing to replace.
      for (const std::string& scanned : {scannedFrom, scannedTo})
        text = Replace(text, "scanned=" + scanned + " ", "scanned=<scan time> ");
      return text;
    };
    // Walks all lists, not just the expected one, so a notice that lands in the wrong list shows
    // up in the text. In the table, the blocked mail and the quarantined partial mail notify
    // through list 0, and the other cases with a notice through list 4.
    for (int list = 0; list < KvNotification::kListCount; ++list) {
      for (const KvNotification::NMail& notice : held_->handle.GetNotifications().GetList(list)) {
        result += "\nnotice " + std::to_string(list) + " to=" + notice.recipients + " " + notice.subject;
        for (const std::string& line : notice.lines) result += "\n  " + masked(line);
      }
    }
    // Supplies the "log ..." lines and the "quarantined N" line. The latter appears even when N is
    // 0, so a case without detections still states that no copy was made.
    result += LogAndQuarantineSince(logged, quarantined);
    // For these two outcomes the text ends with the quarantine count, as in the blocked case.
    // Outcome 6, which also leaves a quarantine copy, is not one of them and still reports its
    // subject.
    if (outcome != KvScanner::kOutcomeBlocked && outcome != KvScanner::kOutcomeQuarantined) {
      char subject[512] = {0};
      // Read after the scan, so stamps and warnings are included: "warned mail" comes back as
      // "warned mail[VIRUS]", while the unscannable stamp stands in front, as in
      // "[unscanned]locked mail".
      NSFItemGetText(held_->note.get(), "Subject", subject, sizeof(subject));
      result += "\nsubject=" + std::string(subject);
    }
    return result;
  }

  // Replaces the first occurrence only and returns the text unchanged when there is none. That is
  // enough here because each time token occurs once in the body template.
  static std::string Replace(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  }
};

// A multipart mail whose attachment header is given whole.
std::string MailWithHeader(const std::string& subject, const std::string& header, const std::string& content) {
  // The header is passed without a final line break, which is added here together with the
  // transfer encoding. Two To addresses and one Cc address make the expected recipient list bob,
  // carol, dave, in that order, where the MimeMail cases list only bob.
  return "From: Alice Sender <alice@example.test>\r\nTo: bob@example.test, carol@example.test\r\nCc: "
         "dave@example.test\r\nSubject: " +
         subject +
         "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b0\"\r\n\r\n"
         "--b0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nSee the file.\r\n--b0\r\n" +
         header + "\r\nContent-Transfer-Encoding: base64\r\n\r\n" + Base64(content) + "\r\n--b0--\r\n";
}

TEST_F(VirusResultsTest, EveryMailLeavesWhatItLeftBefore) {
  const std::string eicar = noksi_test::Eicar();
  const std::string cleanable = std::string(noksi_test::kCleanableMarker) + " in a report\n";
  // The password keeps the content from being read, so the expected result is "infected 0" with a
  // "Password-protected file" log entry, although the same test virus is inside.
  const std::string locked = MakeArchive({{"eicar.com", eicar}}, ArchiveKind::kZip, "secret");
  // The infected member sits in a folder so that the reported name shows the full path,
  // "files.zip/inner/eicar.com". The expected scanned count is still 2, the same as for a mail
  // with one plain attachment, so the two members do not raise it.
  const std::string zipped = MakeArchive({{"inner/eicar.com", eicar}, {"notes.txt", "fine"}}, ArchiveKind::kZip);
  // 300 + 4 = 304 bytes. The expected notice and log entry hold a shortened name that has lost its
  // ".com", yet the file is still detected and deleted.
  const std::string longName = std::string(300, 'n') + ".com";
  const KeyValue noActive = Text("ActiveActionEnabled", "0");
  // Builds the values for a case with a fixed action. Q, B and P give the logged actions UQ, UB
  // and UP with outcomes 6, 2 and 0, whereas the eicar cases that leave these values out log AD.
  auto action = [&](const char* letter) { return std::vector<KeyValue>{noActive, Text("CleanableAction", letter)}; };
  // The Notes case at the end of the table attaches this file by name, so it has to be on disk
  // before that mail is deposited. The MIME cases carry their content in the source.
  WriteFile("eicar.com", eicar);
  // Used by one MIME and one Notes case. Only the subject stamp can be seen in the result, because
  // ResultOf does not read the body. The warned mail also sets a subject safe stamp, but its
  // expected subject carries only the warning.
  const std::vector<KeyValue> safeStamps = {Text("SubjectSafeStampMessage", "[scanned]"),
                                            Text("BodySafeStampMessage", "No virus found.")};

  // When adding a case, note that "scanned" is 2 for a MIME mail with one attachment, but 1 for
  // the Notes mail with one and 0 for the Notes mail with none. The partial mail is quarantined
  // with nothing scanned and logged as "Whole mail". In the 8-bit names a hex escape runs on while
  // hex digits follow; it ends here because the next letter is r, and a name with a to f in that
  // place would need the string split.
  const ResultCase cases[] = {
      {"clean text attachment",
       ResultCase::kMime,
       MimeMail("clean report", {{"report.txt", "quarterly words\n"}}),
       {},
       {},
       "status 0 outcome 0 scanned 2 infected 0\n"
       "quarantined 0\n"
       "subject=clean report"},
      {"clean, safe stamps",
       ResultCase::kMime,
       MimeMail("stamped report", {{"report.txt", "quarterly words\n"}}),
       safeStamps,
       {},
       "status 0 outcome 0 scanned 2 infected 0\n"
       "quarantined 0\n"
       "subject=stamped report[scanned]"},
      {"eicar deleted as the engine says",
       ResultCase::kMime,
       MimeMail("eicar mail", {{"eicar.com", eicar}}),
       {},
       {},

       "status 0 outcome 1 scanned 2 infected 1\n"
       "notice 4 to=admin@example.test Virus in eicar mail\n"
       "  subject=eicar mail sender=Alice Sender <alice@example.test> to=bob@example.test sent=<posted> scanned=<scan "
       "time> filter=Virus Filter found=EICAR test file in eicar.com: Deleted\r\n"
       " final=No action\n"
       "log I_Infectfilename=eicar.com I_VirusName=EICAR test file I_Actual_Action=AD I_UserName=Alice Sender "
       "<alice@example.test> I_Empfaenger=bob@example.test Subject=eicar mail\n"
       "quarantined 0\n"
       "subject=eicar mail"},
      {"eicar with a subject warning and safe stamps",
       ResultCase::kMime,
       MimeMail("warned mail", {{"eicar.com", eicar}}),
       {Text("SubjectWarningMessage", "[VIRUS]"), Text("SubjectSafeStampMessage", "[scanned]")},
       {},
       "status 0 outcome 1 scanned 2 infected 1\n"
       "notice 4 to=admin@example.test Virus in warned mail\n"
       "  subject=warned mail sender=Alice Sender <alice@example.test> to=bob@example.test sent=<posted> scanned=<scan "
       "time> filter=Virus Filter found=EICAR test file in eicar.com: Deleted\r\n"
       " final=No action\n"
       "log I_Infectfilename=eicar.com I_VirusName=EICAR test file I_Actual_Action=AD I_UserName=Alice Sender "
       "<alice@example.test> I_Empfaenger=bob@example.test Subject=warned mail\n"
       "quarantined 0\n"
       "subject=warned mail[VIRUS]"},
      {"eicar in a zip, quarantine copy",
       ResultCase::kMime,
       MimeMail("zipped", {{"files.zip", zipped}}),
       action("Q"),
       {},
       "status 0 outcome 6 scanned 2 infected 1\n"
       "notice 4 to=admin@example.test Virus in zipped\n"
       "  subject=zipped sender=Alice Sender <alice@example.test> to=bob@example.test sent=<posted> scanned=<scan "
       "time> filter=Virus Filter found=EICAR test file in files.zip/inner/eicar.com: Quarantined\r\n"
       " final=No action\n"
       "log I_Infectfilename=files.zip/inner/eicar.com I_VirusName=EICAR test file I_Actual_Action=UQ I_UserName=Alice "
       "Sender <alice@example.test> I_Empfaenger=bob@example.test Subject=zipped\n"
       "quarantined 1\n"
       "subject=zipped"},
      {"eicar blocked",
       ResultCase::kMime,
       MimeMail("blocked mail", {{"eicar.com", eicar}}),
       action("B"),
       {},
       "status 0 outcome 2 scanned 2 infected 1\n"
       "notice 0 to=admin@example.test Virus in blocked mail\n"
       "  subject=blocked mail sender=Alice Sender <alice@example.test> to=bob@example.test sent=<posted> "
       "scanned=<scan time> filter=Virus Filter found=EICAR test file in eicar.com: Blocked\r\n"
       " final=Blocked\n"
       "log I_Infectfilename=eicar.com I_VirusName=EICAR test file I_Actual_Action=UB I_UserName=Alice Sender "
       "<alice@example.test> I_Empfaenger=bob@example.test Subject=blocked mail\n"
       "quarantined 0"},
      {"eicar passed as set",
       ResultCase::kMime,
       MimeMail("passed mail", {{"eicar.com", eicar}}),
       action("P"),
       {},
       "status 0 outcome 0 scanned 2 infected 1\n"
       "notice 4 to=admin@example.test Virus in passed mail\n"
       "  subject=passed mail sender=Alice Sender <alice@example.test> to=bob@example.test sent=<posted> scanned=<scan "
       "time> filter=Virus Filter found=EICAR test file in eicar.com: Passed\r\n"
       " final=No action\n"
       "log I_Infectfilename=eicar.com I_VirusName=EICAR test file I_Actual_Action=UP I_UserName=Alice Sender "
       "<alice@example.test> I_Empfaenger=bob@example.test Subject=passed mail\n"
       "quarantined 0\n"
       "subject=passed mail"},
      {"cleanable file cleaned",
       ResultCase::kMime,
       MimeMail("cleaned mail", {{"report.txt", cleanable}}),
       {},
       {},
       "status 0 outcome 1 scanned 2 infected 1\n"
       "notice 4 to=admin@example.test Virus in cleaned mail\n"
       "  subject=cleaned mail sender=Alice Sender <alice@example.test> to=bob@example.test sent=<posted> "
       "scanned=<scan time> filter=Virus Filter found=Cleanable test infection in report.txt: Cleaned\r\n"
       " final=No action\n"
       "log I_Infectfilename=report.txt I_VirusName=Cleanable test infection I_Actual_Action=AC I_UserName=Alice "
       "Sender <alice@example.test> I_Empfaenger=bob@example.test Subject=cleaned mail\n"
       "quarantined 0\n"
       "subject=cleaned mail"},
      {"password zip, unscannable stamp",
       ResultCase::kMime,
       MimeMail("locked mail", {{"locked.zip", locked}}),
       {},
       {Text("PasswordEnabled", "Y"), Text("PasswordAction", "Q"), Text("StampEnabled", "1"),
        Text("StampSubject", "[unscanned]")},

       "status 0 outcome 6 scanned 2 infected 0\n"
       "notice 4 to=admin@example.test Virus in locked mail\n"
       "  subject=locked mail sender=Alice Sender <alice@example.test> to=bob@example.test sent=<posted> scanned=<scan "
       "time> filter=Unscannable File found=unscannable \r\n"
       " final=No action\n"
       "log I_Infectfilename=locked.zip I_VirusName=Password-protected file I_Actual_Action=AQ I_UserName=Alice Sender "
       "<alice@example.test> I_Empfaenger=bob@example.test Subject=locked mail\n"
       "quarantined 1\n"
       "subject=[unscanned]locked mail"},
      {"name with spaces and case",
       ResultCase::kMime,
       MailWithHeader("spaced name", "Content-Type: application/octet-stream; name=\"My Report FINAL.com\"", eicar),
       {},
       {},
       "status 0 outcome 1 scanned 2 infected 1\n"
       "notice 4 to=admin@example.test Virus in spaced name\n"
       "  subject=spaced name sender=Alice Sender <alice@example.test> "
       "to=bob@example.test,carol@example.test,dave@example.test sent=<posted> scanned=<scan time> filter=Virus Filter "
       "found=EICAR test file in My Report FINAL.com: Deleted\r\n"
       " final=No action\n"
       "log I_Infectfilename=My Report FINAL.com I_VirusName=EICAR test file I_Actual_Action=AD I_UserName=Alice "
       "Sender <alice@example.test> I_Empfaenger=bob@example.test,carol@example.test,dave@example.test Subject=spaced "
       "name\n"
       "quarantined 0\n"
       "subject=spaced name"},
      {"name in raw 8-bit",
       ResultCase::kMime,
       MailWithHeader("8-bit name", "Content-Type: application/octet-stream; name=\"Rechnung M\xC3\xA4rz.com\"", eicar),
       {},
       {},
       "status 0 outcome 1 scanned 2 infected 1\n"
       "notice 4 to=admin@example.test Virus in 8-bit name\n"
       "  subject=8-bit name sender=Alice Sender <alice@example.test> "
       "to=bob@example.test,carol@example.test,dave@example.test sent=<posted> scanned=<scan time> filter=Virus Filter "
       "found=EICAR test file in Rechnung M\x14\x81\xE4rz.com: Deleted\r\n"
       " final=No action\n"
       "log I_Infectfilename=Rechnung M\x14\x81\xE4rz.com I_VirusName=EICAR test file I_Actual_Action=AD "
       "I_UserName=Alice Sender <alice@example.test> "
       "I_Empfaenger=bob@example.test,carol@example.test,dave@example.test Subject=8-bit name\n"
       "quarantined 0\n"
       "subject=8-bit name"},
      {"name past 255 bytes",
       ResultCase::kMime,
       MailWithHeader("long name", "Content-Type: application/octet-stream; name=\"" + longName + "\"", eicar),
       {},
       {},
       "status 0 outcome 1 scanned 2 infected 1\n"
       "notice 4 to=admin@example.test Virus in long name\n"
       "  subject=long name sender=Alice Sender <alice@example.test> "
       "to=bob@example.test,carol@example.test,dave@example.test sent=<posted> scanned=<scan time> filter=Virus Filter "
       "found=EICAR test file in "
       "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"
       "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"
       "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn: Deleted\r\n"
       " final=No action\n"
       "log "
       "I_Infectfilename="
       "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"
       "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"
       "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn I_VirusName=EICAR test file I_Actual_Action=AD I_UserName=Alice Sender "
       "<alice@example.test> I_Empfaenger=bob@example.test,carol@example.test,dave@example.test Subject=long name\n"
       "quarantined 0\n"
       "subject=long name"},
      {"partial mail",
       ResultCase::kMime,
       "From: alice@example.test\r\nTo: bob@example.test\r\nSubject: part 1\r\nMIME-Version: 1.0\r\n"
       "Content-Type: message/partial; id=\"abc@example.test\"; number=1; total=2\r\n\r\n"
       "From: alice@example.test\r\nSubject: inner\r\nContent-Type: application/octet-stream\r\n"
       "Content-Transfer-Encoding: base64\r\n\r\n" +
           Base64(eicar).substr(0, 30) + "\r\n",
       {},
       {},
       "status 0 outcome 3 scanned 0 infected 0\n"
       "notice 0 to=admin@example.test Virus in part 1\n"
       "  subject=part 1 sender=alice@example.test to=bob@example.test sent=<posted> scanned=<scan time> filter=Virus "
       "Filter found= final=Quarantined\n"
       "log I_Infectfilename=Whole mail I_VirusName=Unreadable content I_Actual_Action=LQ "
       "I_UserName=alice@example.test I_Empfaenger=bob@example.test Subject=part 1\n"
       "quarantined 1"},
      {"Notes mail, clean, safe stamps",
       ResultCase::kNotes,
       "From \"CN=Alice Sender/O=Acme\"\nTo \"bob@example.test\"\nSubject \"notes clean\"\nText \"see attached\"\n",
       safeStamps,
       {},
       "status 0 outcome 0 scanned 0 infected 0\n"
       "quarantined 0\n"
       "subject=notes clean[scanned]"},
      {"Notes mail, eicar attached",
       ResultCase::kNotes,
       "From \"CN=Alice Sender/O=Acme\"\nTo \"bob@example.test\"\nCC \"carol@example.test\"\nSubject \"notes "
       "eicar\"\nText \"see attached\"\nAttach \"eicar.com\" \"eicar.com\"\n",
       {Text("SubjectWarningMessage", "[VIRUS]")},
       {},
       "status 0 outcome 1 scanned 1 infected 1\n"
       "notice 4 to=admin@example.test Virus in notes eicar\n"
       "  subject=notes eicar sender=Alice Sender/Acme to=bob@example.test,carol@example.test sent=<posted> "
       "scanned=<scan time> filter=Virus Filter found=EICAR test file in eicar.com: Deleted\r\n"
       " final=No action\n"
       "log I_Infectfilename=eicar.com I_VirusName=EICAR test file I_Actual_Action=AD I_UserName=CN=Alice "
       "Sender/O=Acme I_Empfaenger=bob@example.test,carol@example.test Subject=notes eicar\n"
       "quarantined 0\n"
       "subject=notes eicar[VIRUS]"},
  };
  // The order is not significant for the expected texts: counts are taken relative to each case's
  // start and the counters are cleared, so cases can be added or moved freely.
  for (const ResultCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string result = ResultOf(c);
    // EXPECT rather than ASSERT, so one differing case does not hide the others. The whole result
    // is printed again unescaped, which makes it easier to compare with the table than the quoted
    // form.
    EXPECT_EQ(c.expected, result) << "    got:\n" << result;
  }
}

}  // namespace
