// attachment_results_test.cpp - everything the attachment filter leaves
// behind for a table of mails, held against what the filter left when these
// figures were recorded: the outcome, each detection-log entry, the
// administrator's notification with every mail token (sender, recipients,
// subject, send and scan time), the stored subject (with its stamp), the
// attachments the delivered mail still has and the quarantine copies.
// Mails of many kinds: attachment names in ASCII (spaces, case, past 255
// bytes), RFC 2231 UTF-8, RFC 2047 Latin-1, raw 8-bit and invalid UTF-8;
// true types; a total size; damaged and partial mails; a Notes mail; a
// whole-mail quarantine. Each action and the stamp leave their traces.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "KvAttachmentScanner.h"
#include "KvDateTimes.h"
#include "KvScanText.h"
#include "filter_fixture.h"
#include "sample_files.h"

namespace {

using noksi_test::PeExecutable;

// Harmless content for the text attachments that sit beside an executable. No rule in the tables
// matches it, so a file holding it should still be there after its neighbour has been removed.
const char kWords[] = "plain words, nothing to see here\r\n";

// A multipart mail whose attachment headers are given whole (names that the
// shared helper cannot write: encoded, 8-bit, cut short).
std::string MailWithHeaders(const std::string& subject, const std::vector<std::string>& headers,
                            const std::string& content) {
  std::string mail =
      "From: Alice Sender <alice@acme.example>\r\nTo: bob@acme.example, carol@acme.example\r\nSubject: " + subject +
      "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b0\"\r\n\r\n"
      "--b0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nPlease see the attached files.\r\n";
  // A header entry may hold several header lines joined by CRLF, but must not end in one, because
  // the line break is added here. The next delimiter is appended straight after the encoded
  // content, so it starts a line only if Base64 ends its output with a line break. The parts all
  // carry the same content and differ in their headers alone.
  for (const std::string& header : headers)
    mail += "--b0\r\n" + header + "\r\nContent-Transfer-Encoding: base64\r\n\r\n" + Base64(content);
  // The closing delimiter makes the mail complete. Without it the filter may report unreadable
  // MIME content, as the cut mail in the table shows, and the name checks would no longer be what
  // is tested.
  return mail + "--b0--\r\n";
}

// One row of a table, filled by position, so the order of the fields must match the initialisers.
// A MIME row leaves the files empty and a Notes row leaves the source empty; the kind decides
// which of the two is read.
struct ResultCase {
  const char* what;
  enum Kind { kMime, kNotes } kind;
  std::string source;                 // MIME source (kMime)
  std::vector<MimeAttachment> files;  // attached files (kNotes)
  // Filter settings of this row alone; ResultOf puts them after the ones it gives to all rows.
  std::vector<KeyValue> settings;
  // The whole text ResultOf must return, byte for byte, including the CRLF that the
  // administrator's message brings into the notice.
  const char* expected;
};

// Turns one scan into a single text, so that a row can be checked with one comparison and a
// failure shows the whole outcome at once. Parts that change from run to run, the send and scan
// times, are replaced by fixed marks first.
class AttachmentResultsTest : public FilterTest {
 protected:
  // What one scan of the case's mail leaves, as one text.
  std::string ResultOf(const ResultCase& c) {
    // The rows of a table share the log and quarantine databases, so both counts are taken before
    // the scan. Only documents added after them belong to this row.
    size_t logged = Documents(kVirusLogDb).size();
    size_t quarantined = Documents(kQuarantineDb).size();
    // A Notes row gets its subject here, which is why its expected text says "results case"; a
    // MIME row brings its subject in the source.
    NOTEID id = c.kind == ResultCase::kNotes ? DepositNotesWith("results case", c.files) : DepositMime(c.source);
    // A failed deposit becomes a text that matches no expected result, so the row fails in the
    // comparison and the scan never runs on a missing mail.
    if (id == 0) return "<not deposited>";
    // The message pattern produces the found= part of the notice, for example "run.exe: Blocked
    // file name or extension, Quarantined". The stamp text starts with a space because it is
    // joined directly to the subject: "ascii" is stored as "ascii [checked]".
    std::vector<KeyValue> settings = {Text("AdminMessage", "%FILE%: %CAUSE%, %ACTION%"), Text("EmailStampEnabled", "Y"),
                                      Text("EmailStampMessage", " [checked]")};
    settings.insert(settings.end(), c.settings.begin(), c.settings.end());
    KvAttachmentScanner* scanner = Loaded<KvAttachmentScanner>(settings);
    auto held = OpenHeld(id);
    // Each token has its own label, so a wrong value can be told from a misplaced one. The space
    // after the sent= and scanned= tokens is needed: the replacements below search for the time
    // together with that space.
    BindNotifications(&held->handle,
                      "subject=%SUBJECT% sender=%SENDER% to=%RECIPIENTS% sent=%SEND_TIME% scanned=%SCAN_TIME% "
                      "filter=%MATCHING_FILTER% found=%ADMIN_FILTER_INFORMATION% final=%FINAL_ACTION%");
    // Stays empty when the mail has no readable PostedDate, which the replacement below checks
    // for.
    std::string sent;
    KvDateTimes posted;
    if (posted.Initialize(held->note.get(), "PostedDate", 0) == NOERROR) posted.GetText(&sent);
    // The scan time is a second's text: the one before or after the scan.
    const std::string scannedFrom = KvScanText::LocalTimeLmbcs();
    uint16_t outcome = Scan(scanner, held.get());
    // Taken directly after the scan. If the clock steps from one second to the next during it, the
    // notice may carry either text, so both are kept. A scan time lying strictly between the two
    // would match neither and stay visible in the result.
    const std::string scannedTo = KvScanText::LocalTimeLmbcs();

    std::string result = "outcome " + std::to_string(outcome);
    // The notice is sent by hand after the scan, so that %FINAL_ACTION% can reflect the finished
    // scan. With no hit there is no notice, and the loop adds nothing, as for the clean mail.
    held->handle.SendNotification(held->get(), 0);
    for (const KvNotification::NMail& notice : AdminNotifications(held->handle)) {
      result += "\nnotice " + notice.subject;
      for (std::string line : notice.lines) {
        // With an empty send time the search text would be "sent= ", which would match a blank
        // token and pass it off as a real date. The check leaves the blank in the result, where
        // the comparison shows it.
        if (!sent.empty()) line = Replace(line, "sent=" + sent + " ", "sent=<posted> ");
        // When both texts are equal, the second pass finds nothing, as the first has already put
        // the mark in place.
        for (const std::string& scanned : {scannedFrom, scannedTo})
          line = Replace(line, "scanned=" + scanned + " ", "scanned=<scan time> ");
        // A line may itself contain a line break. The found= text ends in CRLF, so " final="
        // appears with the single space of the template and not with the two spaces added here.
        result += "\n  " + line;
      }
    }
    result += LogAndQuarantineSince(logged, quarantined);
    // In the tables, 0 and 1 are the outcomes after which the mail goes on: nothing removed, or
    // attachments deleted. Blocked (2), whole mail quarantined (3) and attachment quarantined (6)
    // end with the quarantine count, so their expected texts have no stored subject.
    if (outcome < 2) {
      Deliver(held.get());
      // The held mail is released before the stored one is read back through its id.
      held.reset();
      result += "\nstored subject=" + ItemText(kMailBoxDb, id, "Subject");
      if (c.kind == ResultCase::kNotes) {
        for (const std::string& name : AttachmentNames(id)) result += " file=" + name;
      } else {
        // Must be a named variable, because the regex iterator points into this string for the
        // whole loop.
        std::string stored = StoredMime(id);
        // Matches both name="..." and filename="...", so a part that has both headers appears
        // twice. Only quoted values count; an encoded filename*= is not matched.
        static const std::regex kName("(file)?name=\"([^\"]*)\"");
        for (std::sregex_iterator at(stored.begin(), stored.end(), kName), done; at != done; ++at)
          result += " " + at->str();
      }
    }
    return result;
  }

  // Replaces the first match only and returns the text unchanged if there is none, so an
  // unexpected time remains in the result and fails the comparison.
  static std::string Replace(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  }
};

TEST_F(AttachmentResultsTest, EveryMailLeavesWhatItLeftBefore) {
  const std::string exe = PeExecutable();
  // Ends inside the open quote; each row that uses it adds the name and the closing quote itself.
  const std::string exeName = "Content-Type: application/octet-stream; name=\"";
  const std::string clean = MimeMail("clean report", {{"report.txt", std::string(4096, 'w'), "text/plain"}});
  // A complete mail from which one row cuts the final "--b0--" line, eight bytes with its CRLF.
  // That row lists only *.pdf, so data.bin can be hit only for the damage and not for its name.
  const std::string whole = MimeMail("cut", {{"data.bin", std::string(3000, 'q')}});
  const KeyValue typeOn = Text("AttTypeEnabled", "Y");
  const KeyValue listed = Text("AttTypeBlockingChoice", "1");
  // The patterns mix upper and lower case on purpose of the check: "my setup Evil.ExE" has to
  // match "*.exe".
  const KeyValue exeList = List("AttTypeExtensionsList", {"*.exe", "*.COM"});
  auto action = [](const char* letter) { return Text("AttTypeMatchAction", letter); };
  // With choice "2" the row's two files of 1500 bytes count together: 3000 is over the threshold
  // of 2000, though neither file is alone. Both names then share one log entry and both files are
  // replaced.
  auto sizeCheck = [](const char* choice, long threshold, const char* letter) {
    return std::vector<KeyValue>{Text("AttSizeEnabled", "Y"), Text("AttSizeChoice", choice),
                                 Text("AttSizeCompare", "2"), Number("AttSizeThreshold", threshold),
                                 Text("AttSizeMatchAction", letter)};
  };
  const std::vector<KeyValue> exeDelete = {typeOn, listed, exeList, action("D")};
  // 300 letters plus ".exe" give 304 bytes, past the 255 the row is about.
  const std::string longName = std::string(300, 'n') + ".exe";

  // In the expected names, a non-ASCII character from Latin-1 or UTF-8 input appears as the bytes
  // 14 81 and its Latin-1 value, so both %C3%A9 gives 14 81 E9 and =FC gives 14 81 FC. Take care
  // when adding names: a C++ hex escape swallows any hex digits that follow it, so split the
  // literal if the next letter is a to f or a digit.
  const ResultCase cases[] = {
      {"clean text attachment",
       ResultCase::kMime,
       clean,
       {},
       exeDelete,
       "outcome 0\n"
       "quarantined 0\n"
       "stored subject=clean report name=\"report.txt\" filename=\"report.txt\""},
      {"ASCII name with spaces, case variant, delete",
       ResultCase::kMime,
       MimeMail("ascii", {{"my setup Evil.ExE", exe}, {"keep.txt", kWords, "text/plain"}}),
       {},
       exeDelete,
       "outcome 1\n"
       "notice Scanner alert\n"
       "  subject=ascii sender=alice@acme.example to=bob@acme.example sent=<posted> scanned=<scan time> "
       "filter=Attachment Filter found=my setup Evil.ExE: Blocked file name or extension, Deleted\r\n"
       " final=No action\n"
       "log I_Infectfilename=my setup Evil.ExE I_VirusName=Blocked file name or extension I_Actual_Action=TD "
       "I_UserName=alice@acme.example I_Empfaenger=bob@acme.example Subject=ascii\n"
       "quarantined 0\n"
       "stored subject=ascii [checked] name=\"keep.txt\" filename=\"keep.txt\" name=\"ZRN_Removed_Attachment_0.txt\" "
       "filename=\"ZRN_Removed_Attachment_0.txt\""},
      {"exe named .txt by true type, quarantine copy",
       ResultCase::kMime,
       MimeMail("true type", {{"notes.txt", exe}}),
       {},
       {typeOn, listed, List("AttTypeRealTypeList", {"7,"}), action("Q")},
       "outcome 6\n"
       "notice Scanner alert\n"
       "  subject=true type sender=alice@acme.example to=bob@acme.example sent=<posted> scanned=<scan time> "
       "filter=Attachment Filter found=notes.txt: Blocked true file type or embedded object, Quarantined\r\n"
       " final=No action\n"
       "log I_Infectfilename=notes.txt I_VirusName=Blocked true file type or embedded object I_Actual_Action=TQ "
       "I_UserName=alice@acme.example I_Empfaenger=bob@acme.example Subject=true type\n"
       "quarantined 1"},
      {"RFC 2231 UTF-8 name, delete",
       ResultCase::kMime,
       MailWithHeaders("rfc2231",
                       {exeName + "x.bin\"\r\nContent-Disposition: attachment; filename*=utf-8''r%C3%A9sum%C3%A9.exe"},
                       exe),
       {},
       exeDelete,
       "outcome 1\n"
       "notice Scanner alert\n"
       "  subject=rfc2231 sender=Alice Sender <alice@acme.example> to=bob@acme.example,carol@acme.example "
       "sent=<posted> scanned=<scan time> filter=Attachment Filter found=r\x14\x81\xe9sum\x14\x81\xe9.exe: Blocked "
       "file name or extension, Deleted\r\n"
       " final=No action\n"
       "log I_Infectfilename=r\x14\x81\xe9sum\x14\x81\xe9.exe I_VirusName=Blocked file name or extension "
       "I_Actual_Action=TD I_UserName=Alice Sender <alice@acme.example> "
       "I_Empfaenger=bob@acme.example,carol@acme.example Subject=rfc2231\n"
       "quarantined 0\n"
       "stored subject=rfc2231 [checked] name=\"ZRN_Removed_Attachment_0.txt\" "
       "filename=\"ZRN_Removed_Attachment_0.txt\""},
      {"RFC 2047 Latin-1 name, block",
       ResultCase::kMime,
       MailWithHeaders("rfc2047", {exeName + "=?iso-8859-1?Q?f=FCr_dich.exe?=\""}, exe),
       {},
       {typeOn, listed, exeList, action("B")},
       "outcome 2\n"
       "notice Scanner alert\n"
       "  subject=rfc2047 sender=Alice Sender <alice@acme.example> to=bob@acme.example,carol@acme.example "
       "sent=<posted> scanned=<scan time> filter=Attachment Filter found=f\x14\x81\xfcr dich.exe: Blocked file name or "
       "extension, Blocked\r\n"
       " final=Blocked\n"
       "log I_Infectfilename=f\x14\x81\xfcr dich.exe I_VirusName=Blocked file name or extension I_Actual_Action=TB "
       "I_UserName=Alice Sender <alice@acme.example> I_Empfaenger=bob@acme.example,carol@acme.example Subject=rfc2047\n"
       "quarantined 0"},
      {"raw Latin-1 name with the part's charset, pass",
       ResultCase::kMime,
       MailWithHeaders("latin1",
                       {"Content-Type: application/octet-stream; charset=iso-8859-1; name=\"gr\xfc\xdf.exe\""}, exe),
       {},
       {typeOn, listed, exeList, action("P")},
       "outcome 0\n"
       "notice Scanner alert\n"
       "  subject=latin1 sender=Alice Sender <alice@acme.example> to=bob@acme.example,carol@acme.example sent=<posted> "
       "scanned=<scan time> filter=Attachment Filter found=gr\x14\x81\xfc\x14\x81\xdf.exe: Blocked file name or "
       "extension, Passed\r\n"
       " final=No action\n"
       "log I_Infectfilename=gr\x14\x81\xfc\x14\x81\xdf.exe I_VirusName=Blocked file name or extension "
       "I_Actual_Action=TP I_UserName=Alice Sender <alice@acme.example> "
       "I_Empfaenger=bob@acme.example,carol@acme.example Subject=latin1\n"
       "quarantined 0\n"
       "stored subject=latin1 [checked] name=\"gr\xfc\xdf.exe\""},
      {"invalid UTF-8 in the name, delete",
       ResultCase::kMime,
       MailWithHeaders("invalid", {exeName + "bad\xff\xfe.exe\""}, exe),
       {},
       exeDelete,
       "outcome 1\n"
       "notice Scanner alert\n"
       "  subject=invalid sender=Alice Sender <alice@acme.example> to=bob@acme.example,carol@acme.example "
       "sent=<posted> scanned=<scan time> filter=Attachment Filter found=bad\x14\x81\xff\x14\x81\xfe.exe: Blocked file "
       "name or extension, Deleted\r\n"
       " final=No action\n"
       "log I_Infectfilename=bad\x14\x81\xff\x14\x81\xfe.exe I_VirusName=Blocked file name or extension "
       "I_Actual_Action=TD I_UserName=Alice Sender <alice@acme.example> "
       "I_Empfaenger=bob@acme.example,carol@acme.example Subject=invalid\n"
       "quarantined 0\n"
       "stored subject=invalid [checked] name=\"ZRN_Removed_Attachment_0.txt\" "
       "filename=\"ZRN_Removed_Attachment_0.txt\""},
      {"name past 255 bytes",
       ResultCase::kMime,
       MailWithHeaders("long", {exeName + longName + "\""}, exe),
       {},
       exeDelete,
       "outcome 0\n"
       "quarantined 0\n"
       "stored subject=long "
       "name="
       "\"nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"
       "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"
       "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn.exe\""},
      {"total size over the threshold, delete",
       ResultCase::kMime,
       MimeMail("total", {{"one.dat", std::string(1500, 'o')}, {"two.dat", std::string(1500, 't')}}),
       {},
       sizeCheck("2", 2000, "D"),
       "outcome 1\n"
       "notice Scanner alert\n"
       "  subject=total sender=alice@acme.example to=bob@acme.example sent=<posted> scanned=<scan time> "
       "filter=Attachment Filter found=one.dat,two.dat: Attachment size, Deleted\r\n"
       " final=No action\n"
       "log I_Infectfilename=one.dat,two.dat I_VirusName=Attachment size I_Actual_Action=SD "
       "I_UserName=alice@acme.example I_Empfaenger=bob@acme.example Subject=total\n"
       "quarantined 0\n"
       "stored subject=total [checked] name=\"ZRN_Removed_Attachment_0.txt\" filename=\"ZRN_Removed_Attachment_0.txt\" "
       "name=\"ZRN_Removed_Attachment_1.txt\" filename=\"ZRN_Removed_Attachment_1.txt\""},
      {"cut at a line end, delete",
       ResultCase::kMime,
       whole.substr(0, whole.size() - strlen("--b0--\r\n")),
       {},
       {typeOn, listed, List("AttTypeExtensionsList", {"*.pdf"}), action("D")},
       "outcome 1\n"
       "notice Scanner alert\n"
       "  subject=cut sender=alice@acme.example to=bob@acme.example sent=<posted> scanned=<scan time> "
       "filter=Attachment Filter found=data.bin: Unreadable MIME content, Deleted\r\n"
       " final=No action\n"
       "log I_Infectfilename=data.bin I_VirusName=Unreadable MIME content I_Actual_Action=TD "
       "I_UserName=alice@acme.example I_Empfaenger=bob@acme.example Subject=cut\n"
       "quarantined 0\n"
       "stored subject=cut [checked] name=\"ZRN_Removed_Attachment_0.txt\" filename=\"ZRN_Removed_Attachment_0.txt\""},
      {"partial mail, delete",
       ResultCase::kMime,
       "From: alice@acme.example\r\nTo: bob@acme.example\r\nSubject: part 1\r\nMIME-Version: 1.0\r\n"
       "Content-Type: message/partial; id=\"abc@acme\"; number=1; total=2\r\n\r\n"
       "Content-Type: application/octet-stream; name=\"evil.exe\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           Base64(exe.substr(0, 200)),
       {},
       {typeOn, listed, List("AttTypeExtensionsList", {"*.pdf"}), action("D")},
       "outcome 3\n"
       "notice Scanner alert\n"
       "  subject=part 1 sender=alice@acme.example to=bob@acme.example sent=<posted> scanned=<scan time> "
       "filter=Attachment Filter found=Mail body: Unreadable MIME content, Deleted\r\n"
       " final=Quarantined\n"
       "log I_Infectfilename=Mail body I_VirusName=Unreadable MIME content I_Actual_Action=TQ "
       "I_UserName=alice@acme.example I_Empfaenger=bob@acme.example Subject=part 1\n"
       "quarantined 1"},
      {"Notes mail, exe by name, delete",
       ResultCase::kNotes,
       "",
       {{"RUN.exe", exe}, {"keep.txt", kWords}},
       exeDelete,
       "outcome 1\n"
       "notice Scanner alert\n"
       "  subject=results case sender=Alice/Acme to=Bob/Acme sent=<posted> scanned=<scan time> filter=Attachment "
       "Filter found=RUN.exe: Blocked file name or extension, Deleted\r\n"
       " final=No action\n"
       "log I_Infectfilename=RUN.exe I_VirusName=Blocked file name or extension I_Actual_Action=TD "
       "I_UserName=CN=Alice/O=Acme I_Empfaenger=CN=Bob/O=Acme Subject=results case\n"
       "quarantined 0\n"
       "stored subject=results case [checked] file=keep.txt file=ZRN_Removed_Attachment_0.txt"},
  };
  for (const ResultCase& c : cases) {
    // Names the row in a failure message; since the check below does not stop the test, the
    // remaining rows still run.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.expected, ResultOf(c));
  }
}

}  // namespace

// The same with notes.ini asking that a quarantined attachment take the
// whole mail.
class AttachmentResultsWholeTest : public AttachmentResultsTest {
 protected:
  void SetUp() override {
    AttachmentResultsTest::SetUp();
    // Appending keeps the settings already in the file. The temporary stream closes at the end of
    // the statement, so the line is on disk before a test body loads a scanner.
    std::ofstream(dir_ + "/notes.ini", std::ios::app) << "ZRNAttQuarMail=1\n";
  }
};

TEST_F(AttachmentResultsWholeTest, QuarantinedAttachmentTakesTheMailAsBefore) {
  const std::string exe = PeExecutable();
  // The counterpart of the quarantine row in the first table. There the outcome is 6 with
  // "final=No action"; with the ini setting it is 3 with "final=Quarantined". The harmless
  // keep.txt is held back too, as nothing is delivered.
  const ResultCase cases[] = {
      {"MIME exe by name, quarantine",
       ResultCase::kMime,
       MimeMail("whole", {{"run.exe", exe}, {"keep.txt", kWords, "text/plain"}}),
       {},
       {Text("AttTypeEnabled", "Y"), Text("AttTypeBlockingChoice", "1"), List("AttTypeExtensionsList", {"*.exe"}),
        Text("AttTypeMatchAction", "Q")},
       "outcome 3\n"
       "notice Scanner alert\n"
       "  subject=whole sender=alice@acme.example to=bob@acme.example sent=<posted> scanned=<scan time> "
       "filter=Attachment Filter found=run.exe: Blocked file name or extension, Quarantined\r\n"
       " final=Quarantined\n"
       "log I_Infectfilename=run.exe I_VirusName=Blocked file name or extension I_Actual_Action=TQ "
       "I_UserName=alice@acme.example I_Empfaenger=bob@acme.example Subject=whole\n"
       "quarantined 1"},
  };
  for (const ResultCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.expected, ResultOf(c));
  }
}
