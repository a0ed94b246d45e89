// virus_scan_fixture.h - runs the virus scanner on mails deposited through the
// simulated server, with the engines its setup installed: MIME sources with
// attachments, a rule's VirusScan / UnscanFile values, and readers for what
// the scan left on the mail.
#ifndef SCANNERS_VIRUS_TESTS_VIRUS_SCAN_FIXTURE_H
#define SCANNERS_VIRUS_TESTS_VIRUS_SCAN_FIXTURE_H

#include <memory>
#include <string>
#include <vector>

#include "KvAttachment.h"
#include "mime_itemizer.h"
#include "notes/attach.h"
#include "KvMIMEBody.h"
#include "KvZELKScanner.h"
#include "sample_files.h"
#include "scanner_fixture.h"

// A MIME attachment of a test mail.
struct MimeFile {
  std::string name;
  std::string data;
};

inline std::string Base64(const std::string& data) {
  static const char kTable[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t column = 0;
  for (size_t i = 0; i < data.size(); i += 3) {
    uint32_t chunk = static_cast<uint8_t>(data[i]) << 16;
    if (i + 1 < data.size()) chunk |= static_cast<uint8_t>(data[i + 1]) << 8;
    if (i + 2 < data.size()) chunk |= static_cast<uint8_t>(data[i + 2]);
    out += kTable[(chunk >> 18) & 63];
    out += kTable[(chunk >> 12) & 63];
    out += i + 1 < data.size() ? kTable[(chunk >> 6) & 63] : '=';
    out += i + 2 < data.size() ? kTable[chunk & 63] : '=';
    column += 4;
    if (column >= 76) {
      out += "\r\n";
      column = 0;
    }
  }
  return out;
}

// A multipart mail with a text part and the files as base64 attachments.
inline std::string MimeMail(const std::string& subject, const std::vector<MimeFile>& files,
                            const std::string& text = "Please see the attachment.") {
  std::string mail = "From: Alice Sender <alice@example.test>\r\nTo: bob@example.test\r\nSubject: " + subject +
                     "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"SEP\"\r\n\r\n"
                     "--SEP\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n" +
                     text + "\r\n";
  for (const MimeFile& file : files) {
    mail += "--SEP\r\nContent-Type: application/octet-stream; name=\"" + file.name +
            "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"" + file.name +
            "\"\r\n\r\n" + Base64(file.data) + "\r\n";
  }
  return mail + "--SEP--\r\n";
}

class VirusScanTest : public ScannerTest {
 protected:
  explicit VirusScanTest(const char* ini = "") : ScannerTest(ini) {}

  void SetUp() override {
    ScannerTest::SetUp();
    if (HasFatalFailure()) return;
    local_ = Key("local", {});
    ASSERT_EQ(0, KvZELKScanner::StaticInit(local_, false, true));
  }
  void TearDown() override {
    scanner_.reset();
    held_.reset();
    KvZELKScanner::StaticCleanup();
    ScannerTest::TearDown();
  }

  // A rule with the given VirusScan and UnscanFile values, and a scanner
  // loaded with it.
  KvZELKScanner* Load(const std::vector<KeyValue>& scan, const std::vector<KeyValue>& unscan = {},
                      KvZELKScanner::ZRNScannerType type = KvZELKScanner::kMailScan) {
    rule_ = Key("Rule1", {Text("RuleName", "Virus rule"), Number("RulePriority", 3)});
    std::vector<KeyValue> values = scan;
    values.push_back(Text("Enabled", "1"));
    filter_ = AddValues(rule_, values, "VirusScan");
    AddValues(rule_, unscan, "UnscanFile");
    scanner_.reset(new KvZELKScanner());
    scanner_->SetScannerType(type);
    scanner_->LoadLocalSetting(local_);
    EXPECT_EQ(0, scanner_->LoadSettings(local_, rule_, filter_));
    return scanner_.get();
  }

  // Stores a held MIME mail whose only "Body" part has no headers and keeps
  // `mail` whole in a "$FILE" object (a store that lost the mail's
  // structure); with an empty mail the part names the object `objectName`,
  // which does not exist.
  NOTEID StoreHeaderless(const std::string& mail, const std::string& objectName) {
    domsim::DbGuard box;
    domsim::NoteGuard note;
    if (box.Open(kMailBoxDb) != NOERROR || note.Create(box.get()) != NOERROR) {
      ADD_FAILURE() << "cannot create a note in the mail box";
      return 0;
    }
    EXPECT_EQ(NOERROR, note.SetText("Form", "Memo"));
    EXPECT_EQ(NOERROR, note.SetText("From", "alice@example.test"));
    EXPECT_EQ(NOERROR, note.SetTextList("SendTo", {"bob@example.test"}));
    EXPECT_EQ(NOERROR, note.SetTextList("Recipients", {"bob@example.test"}));
    EXPECT_EQ(NOERROR, note.SetText("Subject", "stored without headers"));
    EXPECT_EQ(NOERROR, note.SetText("$NoteHasNativeMIME", "1"));
    EXPECT_EQ(NOERROR, note.SetText("RoutingState", "HOLD"));
    char stored[64] = {0};
    snprintf(stored, sizeof(stored), "%s", objectName.c_str());
    if (!mail.empty()) {
      EXPECT_EQ(NOERROR, NSFNoteAttachMemorySA(note.get(), "$FILE", "ATT00000", mail.data(),
                                               static_cast<DWORD>(mail.size()), 0, stored, sizeof(stored)));
    }
    // No headers; the body in a shared "$FILE" object.
    domsim::MimeSegment segment;
    segment.bodyInObject = true;
    segment.objectName = stored;
    std::string value = domsim::MimeItemizer::Encode(segment);
    EXPECT_EQ(NOERROR,
              NSFItemAppend(note.get(), 0, "Body", 4, TYPE_MIME_PART, value.data(), static_cast<DWORD>(value.size())));
    EXPECT_EQ(NOERROR, NSFNoteUpdate(note.get(), 0));
    NOTEID id = 0;
    NSFNoteGetInfo(note.get(), _NOTE_ID, &id);
    return id;
  }

  // Scans the held mail with the loaded scanner; the outcome.
  uint16_t Scan(NOTEID id, int* status = nullptr) {
    held_ = OpenHeld(id);
    uint16_t outcome = 0;
    for (uint32_t& counter : stats_) counter = 0;
    int result = scanner_->PostsiftItem(held_->get(), filter_, rule_, &outcome, stats_, &held_->handle);
    if (status != nullptr) *status = result;
    return outcome;
  }

  // The raw MIME of every part of the scanned mail (in memory).
  std::string MimeText() {
    KvMIMEBodies parts;
    if (held_->mail.GetMIMEBodies(&parts) != 0) return "<no MIME>";
    std::string text;
    for (size_t i = 0; i < parts.GetItemCount(); ++i) {
      DWORD length = parts[i].GetRawContentLen();
      std::string buffer(length + 1, '\0');
      if (length && parts[i].GetRawContent(&buffer[0]) == 0) text += buffer.substr(0, length);
    }
    return text;
  }

  // Names of the scanned note's attachments (in memory).
  std::vector<std::string> AttachmentNames() {
    KvAttachments attachments;
    std::vector<std::string> names;
    if (held_->mail.GetAttachments(&attachments) != 0) return names;
    for (size_t i = 0; i < attachments.GetItemCount(); ++i) {
      char name[1024] = {0};
      attachments[static_cast<WORD>(i)].GetOriginalAttachmentName(name);
      names.push_back(name);
    }
    return names;
  }

  // Items of the detection-log documents.
  std::vector<std::string> LogItems(const char* item) { return ItemTexts(kVirusLogDb, item); }

  KvRegKey* local_ = nullptr;
  KvRegKey* rule_ = nullptr;
  KvRegKey* filter_ = nullptr;
  std::unique_ptr<KvZELKScanner> scanner_;
  std::unique_ptr<HeldMail> held_;
  uint32_t stats_[21] = {};
};

#endif  // SCANNERS_VIRUS_TESTS_VIRUS_SCAN_FIXTURE_H
