// The diagnostic mail dump: mails deposited through the simulated server are
// written as header.txt, body.txt and attachment files under zrntemp, in
// folders that names from the sender cannot lead out of.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "../../../platform/notes/tests/notes_body_shapes.h"
#include "KvDumpMailScanner.h"
#include "scanner_fixture.h"

namespace {

std::string MimeMail(const std::string& subjectLine, const std::string& attachmentName,
                     const std::string& attachmentText) {
  return "From: alice@example.com\r\nTo: bob@example.com, carol@example.com\r\nCc: dave@example.com\r\n" + subjectLine +
         "Message-ID: <dump@example.com>\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
         "--b1\r\nContent-Type: text/plain\r\n\r\nfirst text\r\n"
         "--b1\r\nContent-Type: text/plain; name=\"" +
         attachmentName + "\"\r\nContent-Disposition: attachment; filename=\"" + attachmentName + "\"\r\n\r\n" +
         attachmentText +
         "\r\n"
         "--b1\r\nContent-Type: text/plain\r\n\r\nsecond text\r\n"
         "--b1--\r\n";
}

class DumpMailScannerTest : public ScannerTest {
 protected:
  // Made once the runtime knows the data directory, as a task makes it.
  void SetUp() override {
    ScannerTest::SetUp();
    scanner_.reset(new KvDumpMailScanner);
  }
  void Dump(NOTEID id) {
    auto held = OpenHeld(id);
    EXPECT_EQ(0, scanner_->PostsiftItem(held->get(), nullptr, nullptr, nullptr, nullptr, nullptr));
  }
  static bool Exists(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0;
  }
  std::unique_ptr<KvDumpMailScanner> scanner_;
};

TEST_F(DumpMailScannerTest, MimeMailIsWrittenAsHeaderBodyAndAttachments) {
  Dump(DepositMime(MimeMail("Subject: quarterly report\r\n", "figures.csv", "a,b,c")));
  EXPECT_EQ(dir_ + "/zrntemp/", scanner_->GetDumpRoot());
  std::string folder = scanner_->GetDumpRoot() + "quarterly report/";
  std::string header = ReadFile(folder + "header.txt");
  EXPECT_NE(std::string::npos, header.find("sender:")) << header;
  EXPECT_NE(std::string::npos, header.find("\nto:")) << header;
  EXPECT_NE(std::string::npos, header.find("bob@example.com")) << header;
  EXPECT_NE(std::string::npos, header.find("\nsubject:quarterly report\n")) << header;
  std::string body = ReadFile(folder + "body.txt");
  // Parts without a file name give their text, in order, and no file.
  EXPECT_NE(std::string::npos, body.find("first text")) << body;
  EXPECT_LT(body.find("first text"), body.find("second text")) << body;
  EXPECT_EQ(std::string::npos, body.find("a,b,c")) << body;
  EXPECT_EQ("a,b,c", ReadFile(folder + "attachment/figures.csv").substr(0, 5));
}

TEST_F(DumpMailScannerTest, SameSubjectSharesAFolderAndTheLaterFileWins) {
  Dump(DepositMime(MimeMail("Subject: same\r\n", "a.txt", "first mail")));
  Dump(DepositMime(MimeMail("Subject: same\r\n", "a.txt", "second mail")));
  EXPECT_EQ("second mail", ReadFile(scanner_->GetDumpRoot() + "same/attachment/a.txt").substr(0, 11));
}

TEST_F(DumpMailScannerTest, NamesFromTheSenderStayInsideTheDumpFolder) {
  struct NameCase {
    std::string subjectLine;
    std::string attachment;
    std::string expectedFile;  // below the dump root
  };
  const std::vector<NameCase> cases = {
      {"", "x.txt", "attachment/x.txt"},  // no subject: the dump root itself
      {"Subject: ../../../etc\r\n", "../../evil.sh", ".._.._.._etc/attachment/.._.._evil.sh"},
      {"Subject: ..\r\n", "..", "_/attachment/_"},
      {"Subject: a/b\r\n", "c\\\\d.txt", "a_b/attachment/c_d.txt"},  // a quoted "\\"
  };
  for (const NameCase& c : cases) {
    Dump(DepositMime(MimeMail(c.subjectLine, c.attachment, "payload")));
    EXPECT_TRUE(Exists(scanner_->GetDumpRoot() + c.expectedFile)) << c.expectedFile;
  }
  EXPECT_FALSE(Exists(dir_ + "/evil.sh"));
  EXPECT_FALSE(Exists(scanner_->GetDumpRoot() + "../evil.sh"));
}

TEST_F(DumpMailScannerTest, NotesMailIsWrittenWithItsRichTextAndAttachments) {
  WriteFile("plan.doc", "plan bytes");
  Dump(
      DepositNotes("From \"CN=Pat Lee/O=Acme\"\nTo \"bob@example.com\"\nSubject \"notes dump\"\n"
                   "Text \"the body paragraph\"\nAttach \"plan.doc\" \"Plan Q3.doc\"\n"));
  std::string folder = scanner_->GetDumpRoot() + "notes dump/";
  EXPECT_NE(std::string::npos, ReadFile(folder + "body.txt").find("the body paragraph"));
  EXPECT_EQ("plan bytes", ReadFile(folder + "attachment/Plan Q3.doc"));
  EXPECT_NE(std::string::npos, ReadFile(folder + "header.txt").find("subject:notes dump\n"));
}

// A Notes body of any shape the client shows one text: its "Body" of text
// or a text list, a text item beside the rich text, rich text over items
// where the next one starts a new paragraph. body.txt holds the text.
TEST_F(DumpMailScannerTest, NotesBodiesOfEveryShapeAreWrittenAsTheClientShowsThem) {
  using notes_test::BodyShape;
  const struct {
    const char* what;
    BodyShape shape;
  } shapes[] = {{"text body", BodyShape::kText},
                {"text-list body", BodyShape::kTextList},
                {"text item beside rich text", BodyShape::kTextBesideRich},
                {"new paragraph in the next item", BodyShape::kSplitParagraphs}};
  for (const auto& c : shapes) {
    SCOPED_TRACE(c.what);
    const std::string subject = std::string("notes shape ") + c.what;
    NOTEID id = DepositNotes("From \"CN=Pat Lee/O=Acme\"\nTo \"bob@example.com\"\nSubject \"" + subject +
                             "\"\nText \"x\"\n");
    ASSERT_NE(0u, id);
    {
      auto held = OpenHeld(id);
      NOTEHANDLE note = held->note.get();
      while (NSFItemIsPresent(note, "Body", 4)) ASSERT_EQ(NOERROR, NSFItemDelete(note, "Body", 4));
      ASSERT_EQ(NOERROR, notes_test::AppendBody(note, c.shape, "hello", "the body paragraph"));
      ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
    }
    Dump(id);
    EXPECT_NE(std::string::npos, ReadFile(scanner_->GetDumpRoot() + subject + "/body.txt").find("the body paragraph"));
  }
}

TEST_F(DumpMailScannerTest, NoMailIsRefused) {
  EXPECT_EQ(44004, scanner_->PostsiftItem(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
}

}  // namespace
