// End-to-end: mails of every kind deposited by the smtp program (domsim
// deposit) on a fresh data directory - the samples, a 30 MB mail, a mail kept
// as one file and a mail composed as Notes mail - read back through the MIME
// stream and the rich-text calls, then routed into the inbox.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "data_directory_setup.h"
#include "e2e_support.h"
#include "mail_reading.h"
#include "mail_router.h"
#include "notes/compound.h"
#include "notes/mime.h"
#include "notes/nif.h"
#include "notes/osmem.h"
#include "notes/runtime.h"
#include "notes_handles.h"
#include "notes_runtime.h"
#include "program_runner.h"

namespace domsim {
namespace {

const std::string kBin = DOMSIM_BIN_DIR;
const std::string kSamples = DOMSIM_SAMPLES_DIR;

// Each test gets its own new data directory. Mails are stored there by separate domsim processes
// started through Deposit; the test then calls OpenRuntime and reads the notes in its own process,
// finding them by the note ids Deposit returned.
class DepositedMail : public ::testing::Test {
 protected:
  void SetUp() override {
    // This must be a writable array: mkdtemp replaces the six X characters in place with the name
    // it created.
    char pattern[] = "/tmp/domsim_e2e_mail_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    std::string output;
    ASSERT_EQ(0, ProgramRunner::Run(kBin + "/domsim", {"setup", dir_}, &output)) << output;
  }
  void TearDown() override {
    // The runtime works inside dir_, so it is closed before the directory is removed.
    runtime_.Close();
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  // Runs domsim deposit; the acknowledged lines (file, id, box, note id).
  std::vector<std::vector<std::string>> Deposit(std::vector<std::string> args) {
    std::string output;
    // Putting these in front leaves room for options: {"--as-file", kept} becomes deposit, dir_,
    // --as-file, kept.
    args.insert(args.begin(), {"deposit", dir_});
    EXPECT_EQ(0, ProgramRunner::Run(kBin + "/domsim", args, &output)) << output;
    std::vector<std::vector<std::string>> lines;
    size_t pos = 0;
    while (pos < output.size()) {
      size_t eol = output.find('\n', pos);
      // A last line without a newline runs to the end of the output; pos then becomes size + 1,
      // which ends the loop.
      if (eol == std::string::npos) eol = output.size();
      std::string line = output.substr(pos, eol - pos);
      pos = eol + 1;
      std::vector<std::string> fields;
      size_t start = 0, tab;
      while ((tab = line.find('\t', start)) != std::string::npos) {
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
      }
      // The text after the last tab is a field too, so three tabs make four fields, empty ones
      // included.
      fields.push_back(line.substr(start));
      // Other output lines are dropped here without an error, which is why callers compare the
      // number of lines with the number of mails.
      if (fields.size() == 4) lines.push_back(fields);
    }
    return lines;
  }
  void OpenRuntime() { ASSERT_EQ(NOERROR, runtime_.Open(dir_)); }
  static std::string Stream(NOTEHANDLE note) {
    HMIMESTREAM stream = NULLHANDLE;
    EXPECT_EQ(NOERROR, MIMEStreamOpen(note, "Body", 4, 49, &stream));
    std::string all;
    std::vector<char> chunk(2097152);
    DWORD got = 0;
    // Only chunks that come with MIME_STREAM_SUCCESS are added; every other result ends the loop.
    // At 2 MB at most per call, the large mail is put together from many reads.
    while (MIMEStreamRead(chunk.data(), &got, static_cast<DWORD>(chunk.size()), stream) == MIME_STREAM_SUCCESS) {
      all.append(chunk.data(), got);
    }
    MIMEStreamClose(stream);
    return all;
  }
  // Gives bare line feeds a carriage return and leaves existing pairs alone: "a\nb\r\n" becomes
  // "a\r\nb\r\n". Files written with either line end can so be compared with the stream.
  static std::string Crlf(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
      out += text[i];
    }
    return out;
  }
  std::string dir_;
  e2e::NotesRuntime runtime_;
};

TEST_F(DepositedMail, EveryKindReadsBackWholeAndReachesTheInbox) {
  // A 30 MB mail: a text part and a large base64 attachment.
  std::string large = dir_ + "/large.eml";
  {
    // The enclosing block closes the file, so all of it is on disk before the deposit process
    // reads it.
    std::ofstream out(large, std::ios::binary);
    out << "From: big@outside.test\r\nTo: alice@example.test\r\nSubject: large\r\nMessage-ID: <large@outside.test>\r\n"
           "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"L\"\r\n\r\n"
           "--L\r\nContent-Type: text/plain\r\n\r\nsee the attachment\r\n"
           "--L\r\nContent-Type: application/octet-stream; name=\"big.bin\"\r\nContent-Transfer-Encoding: "
           "base64\r\n\r\n";
    std::string line = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAxMjM0\r\n";
    // Each line is 76 base64 characters without padding plus CRLF, 78 bytes, so the lines join
    // into one valid encoding. The loop stops at the first total of at least 31,457,280 bytes:
    // 403,299 lines.
    for (size_t written = 0; written < (30u << 20); written += line.size()) out << line;
    out << "--L--\r\n";
  }
  std::string kept = dir_ + "/kept.eml";
  std::ofstream(kept)
      << "From: a@outside.test\nTo: bob@example.test\nSubject: kept\nMessage-ID: <kept@outside.test>\n\nwhole\n";
  // The memo below attaches this file by its bare name, so it lies in the same directory and
  // exists before the deposit.
  std::ofstream(dir_ + "/report.doc", std::ios::binary) << std::string(100000, 'R');
  std::string notes = dir_ + "/memo.notesmail";
  std::ofstream(notes) << "From \"CN=Pat Lee/O=SimOrg\"\nTo \"alice@example.test\"\nSubject \"memo\"\n"
                          "Text \"Please read the report.\"\nAttach \"report.doc\"\nLink \"names.nsf\" \"directory\"\n";

  std::vector<std::string> samples = {kSamples + "/01-plain-text.eml", kSamples + "/02-html-alternative.eml",
                                      kSamples + "/03-attachment-to-group.eml", kSamples + "/05-japanese-subject.eml",
                                      large};
  auto internet = Deposit(samples);
  ASSERT_EQ(samples.size(), internet.size());
  auto whole = Deposit({"--as-file", kept});
  ASSERT_EQ(1u, whole.size());
  // Results are read by position: composed[0] is the memo written above, composed[1] the shipped
  // sample.
  auto composed = Deposit({"--notes", notes, kSamples + "/06-notes-memo.notesmail"});
  ASSERT_EQ(2u, composed.size());

  OpenRuntime();
  DbGuard box;
  ASSERT_EQ(NOERROR, box.Open("mail.box"));
  for (const auto& line : internet) {
    SCOPED_TRACE(line[0]);
    NoteGuard note;
    ASSERT_EQ(NOERROR, note.Open(box.get(), static_cast<NOTEID>(std::stoul(line[3]))));
    EXPECT_EQ("1", note.Text("$SMTPNotFromNotes"));
    std::string streamed = Stream(note.get());
    // The stream is the mail as received, after the listener's Received line.
    std::string original = Crlf(e2e::ReadFile(line[0]));
    ASSERT_EQ(0u, streamed.find("Received: "));
    // Cuts up to the first CRLF, so the added Received field has to be a single line. The
    // comparison sits inside EXPECT_TRUE so that a mismatch prints two sizes, not two 30 MB texts.
    EXPECT_TRUE(streamed.substr(streamed.find("\r\n") + 2) == original)
        << streamed.size() << " against " << original.size();
    if (line[0] == large) {
      EXPECT_TRUE(NSFItemIsPresent(note.get(), "$FILE", 5));
    }
  }
  {
    NoteGuard note;
    ASSERT_EQ(NOERROR, note.Open(box.get(), static_cast<NOTEID>(std::stoul(whole[0][3]))));
    EXPECT_EQ("mailmsg.eml", note.Text("$IntMailMsgFileName"));
    std::string streamed = Stream(note.get());
    // kept.eml was written with bare line feeds; its body is expected back with CRLF, right after
    // the blank line that ends the headers.
    EXPECT_NE(std::string::npos, streamed.find("\r\n\r\nwhole\r\n")) << streamed;
  }
  {
    NoteGuard note;
    ASSERT_EQ(NOERROR, note.Open(box.get(), static_cast<NOTEID>(std::stoul(composed[0][3]))));
    // A mail composed as Notes mail holds its body as rich text, with no MIME parts.
    EXPECT_FALSE(NSFNoteHasMIME(note.get()));
    WORD type = 0;
    std::string plain;
    ASSERT_EQ(NOERROR, ReadBodyText(note.get(), &type, &plain));
    EXPECT_EQ(TYPE_COMPOSITE, type);
    EXPECT_NE(std::string::npos, plain.find("Please read the report.")) << plain;
    EXPECT_TRUE(NSFItemIsPresent(note.get(), "$Links", 6));
    EXPECT_TRUE(NSFItemIsPresent(note.get(), "$FILE", 5));
  }
  box.Close();

  // The router delivers all of them; alice's inbox holds hers.
  MailRouter router(DataDirectorySetup::MailBoxNames(1));
  std::vector<RoutingEvent> events;
  std::string error;
  // The passes themselves do the work: they repeat until one returns zero or less, and the error
  // text is checked afterwards.
  while (router.RoutePass(&events, &error) > 0) {
  }
  EXPECT_TRUE(error.empty()) << error;
  DbGuard mailFile;
  ASSERT_EQ(NOERROR, mailFile.Open("mail/aable.nsf"));
  std::vector<NOTEID> filed;
  ASSERT_EQ(NOERROR, ReadInboxEntries(mailFile.get(), &filed));
  // Every mail delivered to alice (the profile document aside) is in her inbox.
  std::vector<NOTEID> ids;
  ASSERT_EQ(NOERROR, ListDocuments(mailFile.get(), &ids));
  bool foundLarge = false;
  size_t mails = 0;
  for (NOTEID id : ids) {
    NoteGuard note;
    ASSERT_EQ(NOERROR, note.Open(mailFile.get(), id));
    // Documents without a message id are not mails and must not count in the comparison with the
    // inbox.
    if (note.Text("$MessageID").empty()) continue;
    ++mails;
    EXPECT_NE(filed.end(), std::find(filed.begin(), filed.end(), id)) << note.Text("$MessageID");
    if (note.Text("$MessageID") != "<large@outside.test>") continue;
    foundLarge = true;
    // The original starts with "From: big", so subtracting that position leaves out whatever
    // header lines were put in front on the way. Only sizes are compared.
    EXPECT_EQ(Crlf(e2e::ReadFile(large)).size(), Stream(note.get()).size() - Stream(note.get()).find("From: big"));
  }
  EXPECT_TRUE(foundLarge);
  EXPECT_GE(mails, 3u);  // at least the plain sample, the large mail and the Notes memo
  // With the check in the loop that each mail is filed, equal counts mean the inbox lists nothing
  // besides these mails.
  EXPECT_EQ(mails, filed.size());
}

TEST_F(DepositedMail, AMailWhoseSaveFailsIsRefusedAndStoredNowhere) {
  std::string first = dir_ + "/first.eml", second = dir_ + "/second.eml";
  std::ofstream(first) << "From: a@outside.test\nTo: alice@example.test\nMessage-ID: <first@x>\n\none\n";
  std::ofstream(second) << "From: a@outside.test\nTo: alice@example.test\nMessage-ID: <second@x>\n\ntwo\n";
  // The smtp process's first save fails (12306: an I/O error of the stand-in).
  setenv("NOTES_SA_FAIL", "NSFNoteUpdate:0:1:12306", 1);
  std::string output;
  // Called directly because the Deposit helper expects exit code 0, while one refused mail must
  // make this run return 1.
  int code = ProgramRunner::Run(kBin + "/domsim", {"deposit", dir_, first, second}, &output);
  // The child inherited the setting; it is removed before OpenRuntime so that the test's own
  // runtime does not start with it.
  unsetenv("NOTES_SA_FAIL");
  EXPECT_EQ(1, code) << output;
  EXPECT_EQ(std::string::npos, output.find("<first@x>")) << output;
  EXPECT_NE(std::string::npos, output.find("<second@x>")) << output;
  OpenRuntime();
  DbGuard box;
  ASSERT_EQ(NOERROR, box.Open("mail.box"));
  std::vector<NOTEID> ids;
  ASSERT_EQ(NOERROR, ListDocuments(box.get(), &ids));
  // One document, not two: the failed save left nothing behind, and the mail after it was still
  // stored.
  ASSERT_EQ(1u, ids.size());
  NoteGuard note;
  ASSERT_EQ(NOERROR, note.Open(box.get(), ids[0]));
  EXPECT_EQ("<second@x>", note.Text("$MessageID"));
}

}  // namespace
}  // namespace domsim
