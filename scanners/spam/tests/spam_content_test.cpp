// What the anti-spam engine is given of a mail: the meta content records
// built from a parsed MIME message (headers in order with their charsets,
// one body record per entity with a body, decoded and bounded), and the
// Notes-style records of a held mail through the scanner.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "KvMIMEBody.h"
#include "KvSpamContent.h"
#include "KvSpamScanner.h"
#include "dynKORVI.h"
#include "kvmsg/kvmsg.h"
#include "notes/osenv.h"
#include "scanner_fixture.h"

namespace {

// A record as the engine saw it, its texts copied.
struct Seen {
  // A null text is stored as "<null>", which lets a test tell a field that was not given from one
  // that is empty.
  std::string defaultCharset, name, content, contentType, declaredCharset, encoding, fileName;
  uint32_t length = 0;
  uint32_t hasParent = 0;
  // Stays false for a record without content, since there is no byte to look at.
  bool terminated = false;
};

std::string TextOf(const char* text) { return text ? text : "<null>"; }

Seen Copy(const KV_AS_CONTENT& record) {
  Seen seen;
  seen.defaultCharset = TextOf(record.default_charset);
  seen.name = TextOf(record.name);
  // Built from pointer and length, so zero bytes inside a body are kept and a wrong length shows
  // up in the comparison.
  seen.content = record.content ? std::string(record.content, record.content_length) : "<null>";
  seen.length = record.content_length;
  seen.hasParent = record.has_parent;
  // Reads the byte just behind the content. The null test has to come first.
  seen.terminated = record.content != nullptr && record.content[record.content_length] == 0;
  seen.contentType = TextOf(record.content_type);
  seen.declaredCharset = TextOf(record.declared_charset);
  seen.encoding = TextOf(record.transfer_encoding);
  seen.fileName = TextOf(record.file_name);
  return seen;
}

struct ParsedMail {
  KvMsgMessage* message = nullptr;
  // Runs on every way out of Build, so the parsed message is freed there; the Seen copies do not
  // depend on it.
  ~ParsedMail() {
    if (message) KvMsg_DeleteMailMessage(message);
  }
};

class SpamContentTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test works with a library that
  // did not start.
  void SetUp() override { ASSERT_TRUE(KvMsg_Initialize()); }

  // Runs one half of the builder at a time, headers or bodies, so a test can count its records
  // without the other kind. Each record is copied inside the callback, because the message is
  // deleted on return.
  std::vector<Seen> Build(const std::string& source, bool headers) {
    ParsedMail parsed;
    parsed.message = KvMsg_CreateMailMessage(0);
    KvMsgResourceLocator* input = KvMsg_CreateResourceLocator(source.data(), 1, source.size(), source.size(), 1);
    EXPECT_EQ(0, parsed.message->Parse(input));
    std::vector<Seen> seen;
    KvASContent content;
    KvSpamContentBuilder builder(&content, [&seen](const KV_AS_CONTENT& record) { seen.push_back(Copy(record)); });
    if (headers)
      builder.AddHeaders(parsed.message->GetRootEntity());
    else
      builder.AddEntities(parsed.message->GetRootEntity(), false);
    return seen;
  }
};

// Shared by three tests. It has five top-level header fields and two leaf parts with different
// transfer encodings; adding a field or a part changes the counts and indexes they expect.
const char kMultipart[] =
    "From: =?iso-8859-1?Q?Ren=E9?= <rene@outside.test>\r\n"
    "To: alice@example.test\r\n"
    "Subject: Report\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
    "--b1\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
    "caf=E9 au lait\r\n"
    "--b1\r\nContent-Type: application/octet-stream; name=\"data.bin\"\r\n"
    "Content-Disposition: attachment; filename=\"data.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
    "aGVsbG8gd29ybGQ=\r\n"
    "--b1--\r\n";

TEST_F(SpamContentTest, HeaderRecordsInOrderWithTheirCharsets) {
  std::vector<Seen> seen = Build(kMultipart, true);
  // An ASSERT, because the lines below index the vector and would read past its end if records
  // were missing.
  ASSERT_EQ(5u, seen.size());
  const char* names[] = {"From", "To", "Subject", "MIME-Version", "Content-Type"};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(names[i], seen[i].name);
    EXPECT_EQ("utf-8", seen[i].defaultCharset);
    EXPECT_EQ(0u, seen[i].hasParent);
    EXPECT_EQ("<null>", seen[i].contentType) << "header records carry no content type";
  }
  EXPECT_EQ("=?iso-8859-1?Q?Ren=E9?= <rene@outside.test>", seen[0].content) << "the value as written";
  EXPECT_EQ("iso-8859-1", seen[0].declaredCharset) << "the charset the value was encoded in";
  // A plain value has an empty declared charset, not a null one, which would read "<null>" here.
  EXPECT_EQ("", seen[2].declaredCharset);
  EXPECT_EQ(strlen("Report"), seen[2].length);
}

TEST_F(SpamContentTest, OneBodyRecordPerLeafDecoded) {
  std::vector<Seen> seen = Build(kMultipart, false);
  ASSERT_EQ(2u, seen.size()) << "the message and the multipart container give no record";
  EXPECT_EQ("body", seen[0].name);
  // Body records default to us-ascii, while the header records above default to utf-8.
  EXPECT_EQ("us-ascii", seen[0].defaultCharset);
  EXPECT_EQ(1u, seen[0].hasParent);
  EXPECT_EQ("text/plain; charset=iso-8859-1", seen[0].contentType) << "the Content-Type field as written";
  EXPECT_EQ("iso-8859-1", seen[0].declaredCharset);
  EXPECT_EQ("quoted-printable", seen[0].encoding);
  // The transfer encoding is undone but the charset is not converted: =E9 becomes the single byte
  // E9 of iso-8859-1, not the two bytes of UTF-8.
  EXPECT_EQ("caf\xe9 au lait", seen[0].content) << "the line break before a boundary belongs to it";
  EXPECT_TRUE(seen[0].terminated);
  EXPECT_EQ("data.bin", seen[1].fileName);
  EXPECT_EQ("base64", seen[1].encoding);
  EXPECT_EQ("hello world", seen[1].content);
  EXPECT_TRUE(seen[1].terminated);
}

TEST_F(SpamContentTest, PartsAreReadUpToTheEnginesLimit) {
  // The body is 4096 bytes over the limit, so a builder that did not cut it would report the limit
  // plus at least 4096.
  std::string big(KvSpamContentBuilder::kPartLimitBytes + 4096, 'x');
  std::vector<Seen> seen = Build("Subject: big\r\nContent-Type: text/plain\r\n\r\n" + big, false);
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ(KvSpamContentBuilder::kPartLimitBytes, seen[0].length);
  // The terminating zero must follow the cut content too, not only a part that ends by itself.
  EXPECT_TRUE(seen[0].terminated);
}

// A null root must be accepted by both calls and give no callback at all.
TEST_F(SpamContentTest, NoRootGivesNoRecords) {
  std::vector<Seen> seen;
  KvASContent content;
  KvSpamContentBuilder builder(&content, [&seen](const KV_AS_CONTENT& record) { seen.push_back(Copy(record)); });
  builder.AddHeaders(nullptr);
  builder.AddEntities(nullptr, true);
  EXPECT_TRUE(seen.empty());
}

// Records the records the scanner adds, and hands them on to the engine.
std::vector<Seen>* g_recorded = nullptr;
// Holds the engine's own function while RecordingAdd stands in its place. A null value tells
// TearDown that nothing was replaced.
decltype(dynamic_KV_AS_addMetaContent) g_engineAdd = nullptr;
// The engine's function pointer takes a plain function that cannot capture anything, so the target
// vector is reached through a global. The engine's result is passed back, so the scanner behaves
// as it would without the recording.
int RecordingAdd(KV_AS_META meta, int kind, const void* record, int size) {
  if (g_recorded) g_recorded->push_back(Copy(*static_cast<const KV_AS_CONTENT*>(record)));
  return g_engineAdd(meta, kind, record, size);
}

class SpamContentScanTest : public ScannerTest {
 protected:
  void TearDown() override {
    // The pointer is put back before StaticCleanup, so the engine is shut down with its own
    // function in place and later tests do not record. g_recorded points to a local of the test
    // body, which no longer exists here.
    if (g_engineAdd) dynamic_KV_AS_addMetaContent = g_engineAdd;
    g_engineAdd = nullptr;
    g_recorded = nullptr;
    KvSpamScanner::StaticCleanup();
    ScannerTest::TearDown();
  }
};

TEST_F(SpamContentScanTest, NotesStyleRecordsOfAHeldMail) {
  // Makes PostsiftItem take the _prepareHeaders and _prepareBody branch in place of the MIME one.
  ASSERT_EQ(NOERROR, OSSetEnvironmentVariable("ZRNExtractMailWithNotesStyle", "1"));
  KvRegKey* antiSpam = Key("antispam", {Text("Enabled", "Y"), Text("Action", "P")});
  // Must come before the scan, since PostsiftItem returns kErrNotStarted for an engine that is not
  // initialized, and before the function pointer is saved and replaced below.
  ASSERT_EQ(0, KvSpamScanner::StaticInit(antiSpam, nullptr));
  std::vector<Seen> recorded;
  g_recorded = &recorded;
  g_engineAdd = dynamic_KV_AS_addMetaContent;
  dynamic_KV_AS_addMetaContent = RecordingAdd;

  auto held = OpenHeld(DepositMime(kMultipart));
  KvSpamScanner scanner;
  // Null local settings are allowed; the scan settings come from the anti-spam key alone. Without
  // this call the mail would be skipped with a result of 0 and nothing would be recorded.
  ASSERT_EQ(0, scanner.LoadSettings(nullptr, nullptr, antiSpam));
  scanner.SetSpamEnabled(1);
  uint16_t outcome = 0;
  EXPECT_EQ(0, scanner.PostsiftItem(held->get(), nullptr, nullptr, &outcome, nullptr, &held->handle));
  // Reset before the next ASSERT, which would leave the test at once and let the setting reach
  // other tests.
  OSSetEnvironmentVariable("ZRNExtractMailWithNotesStyle", nullptr);

  ASSERT_FALSE(recorded.empty());
  EXPECT_EQ("From", recorded[0].name) << "the From item comes first";
  EXPECT_EQ("utf-8", recorded[0].declaredCharset);
  EXPECT_NE(std::string::npos, recorded[0].content.find("rene@outside.test")) << recorded[0].content;
  bool received = false;
  size_t bodies = 0;
  for (const Seen& seen : recorded) {
    if (seen.name == "Received") received = seen.content.find("(SMTP deposit)") != std::string::npos;
    if (seen.name == "body") {
      // Bodies are counted by record name, so the total of 2 does not depend on how many header
      // items the note yields.
      ++bodies;
      EXPECT_TRUE(seen.terminated);
    }
  }
  EXPECT_TRUE(received) << "the RFC822-text items of the note (the deposit's Received value)";
  EXPECT_EQ(2u, bodies) << "the note's MIME parts walked like the MIME style";
  // The text keeps "<absent>" if the item is not found. The header is added in the verdict step,
  // after the scan call, so its presence shows that the scanner got that far with the recorded
  // content.
  EXPECT_NE("<absent>", [&] {
    std::string text = "<absent>";
    held->mail.GetRFC822Text("X-KV-AS-Result", &text);
    return text;
  }()) << "the engine scanned what it was given";
}

}  // namespace
