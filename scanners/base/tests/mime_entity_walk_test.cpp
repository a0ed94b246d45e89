// mime_entity_walk_test.cpp - the part walk of the content, DLP and
// outbreak scanners over deposited MIME mails: the parts of the other
// readings are visited after their body's own, marked as such; a part of a
// reading that should go ends the walk as not written back; a reading that
// cannot be made ends it unparsed.
#include <string>
#include <vector>

#include "KvMimeEntityWalk.h"
#include "scanner_fixture.h"

namespace {

// Runs the part walk over small hand-written mails and checks both its result code and the parts
// it showed to the visitor. Each test gives Walk the rest of a mail; Walk deposits it behind the
// common header, opens it again and records every visited part before answering for it. The
// optional answer function lets a test refuse or stop at a part, which is how the results other
// than a full walk are provoked.
const char kHead[] = "From: a@example.test\r\nTo: b@example.test\r\nSubject: walk\r\nMIME-Version: 1.0\r\n";

// Content in memory is copied by its size, so zero bytes within it survive; anything else is read
// through a reader.
std::string Text(KvMsgResourceLocator* content) {
  if (content->GetKind() == KVMSG_RESOURCE_MEMORY && content->GetData() != nullptr)
    return std::string(static_cast<const char*>(content->GetData()), static_cast<size_t>(content->GetSize()));
  std::string text;
  // The reader goes back to the content that opened it. If none can be opened, the text stays
  // empty.
  if (KvMsgReader* reader = content->OpenReader()) {
    char chunk[4096];
    long got;
    while ((got = reader->Read(chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(got));
    content->ReleaseReader(reader);
  }
  return text;
}

class MimeEntityWalkTest : public ScannerTest {
 protected:
  // Holds a copy of the text, so the checks made after the walk do not depend on the part still
  // existing.
  struct Seen {
    std::string text;
    bool inReading;
  };
  // Walks a deposited mail; `answer` says what the visitor answers a part.
  KvMimeEntityWalk::Result Walk(const std::string& mail, std::vector<Seen>* seen,
                                KvMimeEntityWalk::Step (*answer)(const KvMimeEntityWalk::Part&) = nullptr) {
    // kHead ends without the blank line that closes a header, so each mail text can go on with its
    // own Content-Type first.
    auto held = OpenHeld(DepositMime(kHead + mail));
    auto visit = [&](const KvMimeEntityWalk::Part& part) {
      // Recorded before the answer is given, so a part that ends the walk is in the list too.
      seen->push_back({Text(part.content), part.inReading});
      return answer != nullptr ? answer(part) : KvMimeEntityWalk::kNext;
    };
    // Always reports success, so a kRewriteFailed result in these tests cannot come from the write
    // step.
    auto write = [](KvMIMEbody&, int) { return 0; };
    return KvMimeEntityWalk::Walk(held->get(), visit, write);
  }
  // Looks for a substring, so line breaks around the words do not matter, and skips parts of the
  // body's own reading.
  static bool SeenInReading(const std::vector<Seen>& seen, const std::string& text) {
    for (const Seen& one : seen)
      if (one.inReading && one.text.find(text) != std::string::npos) return true;
    return false;
  }
};

TEST_F(MimeEntityWalkTest, EveryReadingsPartsAreVisitedAndMarked) {
  // Every case hides the same words, so one check serves them all. In the last two they are not in
  // plain sight in the mail, and the check passes only if the part arrives decoded.
  const struct {
    const char* what;
    std::string mail;
  } cases[] = {
      {"part after the closing delimiter",
       "Content-Type: multipart/mixed; boundary=\"AAA\"\r\n\r\n--AAA\r\nContent-Type: text/plain\r\n\r\nHello.\r\n"
       "--AAA--\r\n--AAA\r\nContent-Type: text/plain\r\n\r\nhidden words\r\n--AAA--\r\n"},
      {"second boundary parameter",
       "Content-Type: multipart/mixed; boundary=\"AAA\"; boundary=\"BBB\"\r\n\r\n--BBB\r\nContent-Type: "
       "text/plain\r\n\r\nhidden words\r\n--BBB--\r\n"},
      {"repeated Content-Transfer-Encoding",
       "Content-Type: text/plain\r\nContent-Transfer-Encoding: 7bit\r\nContent-Transfer-Encoding: base64\r\n\r\n"
       "aGlkZGVuIHdvcmRz\r\n"},
      {"uuencoded file in a text body",
       "Content-Type: text/plain\r\n\r\nSee below.\r\nbegin 644 a.txt\r\n,:&ED9&5N('=O<F1S\r\n`\r\nend\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Seen> seen;
    // EXPECT rather than ASSERT lets the remaining cases run after a failure, and the trace names
    // the one that failed.
    EXPECT_EQ(KvMimeEntityWalk::kWalked, Walk(c.mail, &seen));
    EXPECT_TRUE(SeenInReading(seen, "hidden words")) << seen.size() << " parts seen";
  }
  // A plain mail has no other reading.
  std::vector<Seen> seen;
  EXPECT_EQ(KvMimeEntityWalk::kWalked, Walk("Content-Type: text/plain\r\n\r\nplain words\r\n", &seen));
  // Must be an ASSERT, because the next line reads the first element.
  ASSERT_EQ(1u, seen.size());
  EXPECT_FALSE(seen[0].inReading);
}

TEST_F(MimeEntityWalkTest, APartOfAReadingThatShouldGoEndsTheWalkNotWrittenBack) {
  std::vector<Seen> seen;
  // Only parts of other readings are refused; the body's own part is passed, so the result can be
  // due to the reading alone.
  auto removeInReading = [](const KvMimeEntityWalk::Part& part) {
    return part.inReading ? KvMimeEntityWalk::kCannotRemove : KvMimeEntityWalk::kNext;
  };
  EXPECT_EQ(KvMimeEntityWalk::kRewriteFailed,
            Walk("Content-Type: multipart/mixed; boundary=\"AAA\"\r\n\r\n--AAA\r\nContent-Type: text/plain\r\n\r\n"
                 "Hello.\r\n--AAA--\r\n--AAA\r\nContent-Type: text/plain\r\n\r\nhidden\r\n--AAA--\r\n",
                 &seen, removeInReading));
  // The same list is used again without clearing, which is harmless here as only the result codes
  // are checked.
  auto stopInReading = [](const KvMimeEntityWalk::Part& part) {
    // Stopping on purpose must give its own result and not be mistaken for a failed write.
    return part.inReading ? KvMimeEntityWalk::kStop : KvMimeEntityWalk::kNext;
  };
  EXPECT_EQ(KvMimeEntityWalk::kStopped,
            Walk("Content-Type: text/plain\r\n\r\nSee.\r\nbegin 644 a.txt\r\n#86)C\r\n`\r\nend\r\n", &seen,
                 stopInReading));
}

TEST_F(MimeEntityWalkTest, AReadingThatCannotBeMadeEndsTheWalkUnparsed) {
  // More files in one body than readings are kept.
  std::string mail = "Content-Type: text/plain\r\n\r\n";
  // Adds files f0 to f299 to a single body. The count has to stay above the number of readings
  // kept, or the walk would not end unparsed.
  for (int i = 0; i < 300; ++i) mail += "begin 644 f" + std::to_string(i) + "\r\n#86)C\r\n`\r\nend\r\n";
  std::vector<Seen> seen;
  EXPECT_EQ(KvMimeEntityWalk::kUnparsed, Walk(mail, &seen));
}

}  // namespace
