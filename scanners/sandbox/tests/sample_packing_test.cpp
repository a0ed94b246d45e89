// Sample packing of mails forwarded out of quarantine: the attachments are
// replaced by one password-protected archive holding them under their own
// names, and no attachment is lost when the archive cannot be attached.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KvAttachment.h"
#include "KvPostZELKScanner.h"
#include "notes/sa_faults.h"
#include "scanner_fixture.h"

namespace {

// Runs PostsiftItem over mails released from quarantine and compares the attachments they then
// carry with those that went in. A test deposits a mail, opens it, lets ReleaseFromQuarantine turn
// it into a recognised forward and only then calls the scanner. The results are read back from the
// open mail through Attachments, and the archive's bytes are handed on to ArchiveEntries, for MIME
// mails by way of Base64Decoded. Two tests make the attaching call fail and expect the originals
// to be still there.
class SamplePackingTest : public ScannerTest {
 protected:
  void SetUp() override {
    ScannerTest::SetUp();
    scanner_.reset(new KvPostZELKScanner);
  }

  // Makes the held mail a release of a quarantined mail, as the product's
  // release does: RefUNID on the mail, the release record in the quarantine
  // document, the mail marked as re-sent.
  void ReleaseFromQuarantine(HeldMail* held) {
    domsim::DbGuard quarantine;
    ASSERT_EQ(NOERROR, quarantine.Open(kQuarantineDb));
    domsim::NoteGuard document;
    ASSERT_EQ(NOERROR, document.Create(quarantine.get()));
    ASSERT_EQ(NOERROR, document.SetText("Form", "Memo"));
    ASSERT_EQ(NOERROR, NSFNoteUpdate(document.get(), UPDATE_FORCE));
    // The universal ID is the File and Note part of the originator ID. Its 16 bytes make 32 hex
    // digits, hence 33 characters with the terminator.
    ORIGINATORID oid;
    NSFNoteGetInfo(document.get(), _NOTE_OID, &oid);
    UNIVERSALNOTEID unid;
    unid.File = oid.File;
    unid.Note = oid.Note;
    char refUnid[33] = {0};
    KvScanner::convertUNIDToString(unid, refUnid);
    ASSERT_EQ(NOERROR, held->note.SetText("RefUNID", refUnid));
    ASSERT_EQ(NOERROR, NSFNoteUpdate(held->note.get(), UPDATE_FORCE));
    document.Close();
    // The call is handed no document, just the ID text. It has to be the same text as in the
    // mail's RefUNID, since that ties the mail to its quarantine document.
    ASSERT_EQ(0, KvScanner::WriteReleaseRecord(refUnid, held->get()));
    held->mail.SetResend(1);
    // Checks the finished setup before any test relies on it. ASSERT returns from this helper
    // alone: the failure is recorded, but the calling test runs on.
    ASSERT_EQ(1, KvScanner::IsValidForwardMail(held->get()));
  }

  // The attachments of the open mail: shown name -> extracted bytes.
  std::map<std::string, std::string> Attachments(HeldMail* held) {
    std::map<std::string, std::string> found;
    KvAttachments attachments;
    if (held->mail.GetAttachments(&attachments) != NOERROR) return found;
    for (size_t i = 0; i < attachments.GetItemCount(); ++i) {
      char name[1024] = {0};
      attachments[static_cast<WORD>(i)].GetOriginalAttachmentName(name);
      // The index names the work file, so a shown name with a path in it, such as
      // "../figures.xls", has no say in where the bytes are written.
      std::string path = dir_ + "/extracted-" + std::to_string(i);
      found[name] = attachments[static_cast<WORD>(i)].Extract(path.c_str()) == NOERROR ? ReadFile(path) : "<none>";
    }
    return found;
  }

  // The entries of a zip archive read with the password: name -> content.
  static std::map<std::string, std::string> ArchiveEntries(const std::string& bytes, const char* password) {
    std::map<std::string, std::string> entries;
    struct archive* reader = archive_read_new();
    archive_read_support_format_zip(reader);
    archive_read_add_passphrase(reader, password);
    if (archive_read_open_memory(reader, bytes.data(), bytes.size()) == ARCHIVE_OK) {
      struct archive_entry* header;
      while (archive_read_next_header(reader, &header) == ARCHIVE_OK) {
        std::string data;
        char buffer[4096];
        la_ssize_t got;
        while ((got = archive_read_data(reader, buffer, sizeof buffer)) > 0) data.append(buffer, got);
        // The read loop ends with 0 at the end of an entry and with a negative value on an error,
        // such as a password that does not fit. Partly read data is then dropped for the marker.
        entries[archive_entry_pathname(header)] = got == 0 ? data : "<unreadable>";
      }
    }
    archive_read_free(reader);
    return entries;
  }

  // A MIME attachment's object holds the base64 text of the file.
  static std::string Base64Decoded(std::string text) {
    std::string clean;
    // The line breaks of the MIME text have to go first, because EVP_DecodeBlock does not skip
    // them inside the data and wants a multiple of four characters.
    for (char c : text)
      if (c != '\r' && c != '\n') clean += c;
    std::vector<unsigned char> out(clean.size() + 3);
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(clean.data()),
                            static_cast<int>(clean.size()));
    if (n < 0) return "<not base64>";
    // EVP_DecodeBlock counts padding as decoded zero bytes, so its result is a multiple of 3.
    // "TVo=" gives n = 3 with one '=', and 3 - 1 leaves the two bytes "MZ".
    size_t padding = 0;
    for (size_t i = clean.size(); i > 0 && clean[i - 1] == '='; --i) ++padding;
    return std::string(reinterpret_cast<char*>(out.data()), n - padding);
  }

  // New for each test. It is destroyed with the fixture object, which is after TearDown has run.
  std::unique_ptr<KvPostZELKScanner> scanner_;
};

TEST_F(SamplePackingTest, NotesAttachmentsAreReplacedByOneArchive) {
  WriteFile("one.bin", "first file");
  WriteFile("two.bin", "second file");
  NOTEID id = DepositNotes(
      "From \"CN=Pat Lee/O=Acme\"\nTo \"bob@example.com\"\nSubject \"released\"\n"
      "Text \"see the files\"\nAttach \"one.bin\" \"report.doc\"\n"
      "Attach \"two.bin\" \"../figures.xls\"\n");
  auto held = OpenHeld(id);
  ReleaseFromQuarantine(held.get());
  // Marks on a forward do not send it to the sandbox: it is packed.
  ASSERT_EQ(NOERROR, held->note.SetTextList("X_ZELK_SUSPICIOUSFILE", {"report.doc"}));
  uint16_t outcome = 0;
  ASSERT_EQ(0, scanner_->PostsiftItem(held->get(), nullptr, nullptr, &outcome, nullptr, &held->handle));
  EXPECT_EQ(0, outcome);
  EXPECT_TRUE(Documents(kSandboxDb).empty());
  EXPECT_TRUE(HasDocument(kMailBoxDb, id));

  std::map<std::string, std::string> attachments = Attachments(held.get());
  // Has to stop the test on a mismatch, as begin() of an empty map must not be dereferenced below.
  ASSERT_EQ(1u, attachments.size());
  ASSERT_EQ("KV_Sample_with_pwd[kavlopix].zip", attachments.begin()->first);
  std::map<std::string, std::string> entries = ArchiveEntries(attachments.begin()->second, "kavlopix");
  // The entry for "../figures.xls" is expected without its folder part.
  EXPECT_EQ((std::map<std::string, std::string>{{"report.doc", "first file"}, {"figures.xls", "second file"}}),
            entries);
  // No work file is left behind.
  EXPECT_EQ(0, std::system(
                   ("test -d '" + dir_ + "/zrntemp' && test -z \"$(ls -A '" + dir_ + "/zrntemp' | grep -v '\\.dbg$')\"")
                       .c_str()));
}

TEST_F(SamplePackingTest, NotesMailWithoutAttachmentsGetsNoArchive) {
  NOTEID id = DepositNotes("From \"CN=Pat Lee/O=Acme\"\nTo \"bob@example.com\"\nSubject \"plain\"\nText \"hi\"\n");
  auto held = OpenHeld(id);
  ReleaseFromQuarantine(held.get());
  ASSERT_EQ(0, scanner_->PostsiftItem(held->get(), nullptr, nullptr, nullptr, nullptr, &held->handle));
  EXPECT_TRUE(Attachments(held.get()).empty());
}

TEST_F(SamplePackingTest, OriginalsStayWhenTheArchiveCannotBeAttached) {
  WriteFile("one.bin", "first file");
  NOTEID id = DepositNotes(
      "From \"CN=Pat Lee/O=Acme\"\nTo \"bob@example.com\"\nSubject \"released\"\n"
      "Attach \"one.bin\" \"report.doc\"\n");
  auto held = OpenHeld(id);
  ReleaseFromQuarantine(held.get());
  // Set after the mail is deposited and released, so the setup runs without the fault.
  ASSERT_EQ(NOERROR, NotesSAFailCall("NSFNoteAttachFile", 0, 1, ERR_SA_BAD_ARGUMENT));
  // EXPECT, not ASSERT: on a mismatch the test must still reach the line that clears the fault. A
  // failed attach is expected to leave the result at 0.
  EXPECT_EQ(0, scanner_->PostsiftItem(held->get(), nullptr, nullptr, nullptr, nullptr, &held->handle));
  NotesSAClearFailures();
  EXPECT_EQ((std::map<std::string, std::string>{{"report.doc", "first file"}}), Attachments(held.get()));
}

// The base64 line is 16 characters without padding and decodes to the 12 bytes "MZexecutable".
const char kMimeForward[] =
    "From: alice@example.com\r\nTo: bob@example.com\r\nSubject: released mime\r\n"
    "Message-ID: <pack@example.com>\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
    "--b1\r\nContent-Type: text/plain\r\n\r\nthe text stays\r\n"
    "--b1\r\nContent-Type: application/octet-stream; name=\"a.exe\"\r\n"
    "Content-Disposition: attachment; filename=\"a.exe\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
    "TVpleGVjdXRhYmxl\r\n"
    "--b1--\r\n";

TEST_F(SamplePackingTest, MimeAttachmentsAreReplacedByOneArchive) {
  NOTEID id = DepositMime(kMimeForward);
  auto held = OpenHeld(id);
  ReleaseFromQuarantine(held.get());
  ASSERT_EQ(0, scanner_->PostsiftItem(held->get(), nullptr, nullptr, nullptr, nullptr, &held->handle));
  // Saves the open note, because the body is checked further down through a second opening of the
  // same mail.
  ASSERT_EQ(NOERROR, NSFNoteUpdate(held->note.get(), UPDATE_FORCE));

  std::map<std::string, std::string> attachments = Attachments(held.get());
  auto archive = attachments.find("KV_Sample_with_pwd[kavlopix].zip");
  ASSERT_NE(attachments.end(), archive);
  EXPECT_EQ((std::map<std::string, std::string>{{"a.exe", "MZexecutable"}}),
            ArchiveEntries(Base64Decoded(archive->second), "kavlopix"));
  // The packed part is gone from the MIME body, the text part stays.
  auto reopened = OpenHeld(id);
  KvMIMEBodies bodies;
  ASSERT_EQ(0, reopened->mail.GetMIMEBodies(&bodies));
  std::string all;
  for (size_t i = 0; i < bodies.GetItemCount(); ++i) {
    DWORD length = bodies[i].GetRawContentLen();
    // One byte more than the content keeps the buffer from being empty at length 0. Just the first
    // length bytes are appended.
    std::vector<char> raw(length + 1);
    if (length && bodies[i].GetRawContent(raw.data()) == 0) all.append(raw.data(), length);
  }
  // Also gives the next check its weight: if no body could be read, the text would be empty and
  // the file name missing from it anyway.
  EXPECT_NE(std::string::npos, all.find("the text stays"));
  EXPECT_EQ(std::string::npos, all.find("filename=\"a.exe\""));
}

TEST_F(SamplePackingTest, MimeAttachmentsStayWhenTheArchiveCannotBeAttached) {
  NOTEID id = DepositMime(kMimeForward);
  auto held = OpenHeld(id);
  ReleaseFromQuarantine(held.get());
  // The MIME case fails a different call than the Notes case, which fails NSFNoteAttachFile.
  ASSERT_EQ(NOERROR, NotesSAFailCall("MailAddMessageAttachment", 0, 1, ERR_SA_BAD_ARGUMENT));
  EXPECT_EQ(0, scanner_->PostsiftItem(held->get(), nullptr, nullptr, nullptr, nullptr, &held->handle));
  NotesSAClearFailures();
  KvMIMEBodies bodies;
  // Read from the mail that is still open, with no save in between, so this is the state the
  // scanner left in memory.
  ASSERT_EQ(0, held->mail.GetMIMEBodies(&bodies));
  std::string all;
  for (size_t i = 0; i < bodies.GetItemCount(); ++i) {
    DWORD length = bodies[i].GetRawContentLen();
    std::vector<char> raw(length + 1);
    if (length && bodies[i].GetRawContent(raw.data()) == 0) all.append(raw.data(), length);
  }
  EXPECT_NE(std::string::npos, all.find("a.exe"));
}

}  // namespace
