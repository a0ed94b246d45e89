// One part of a message through the dispatch and the entity scan: separator
// passes, bodies with and without content, files, the too-large rules,
// attachments, and the string helpers of the dispatch.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "lumbrin/config/scan_option.h"
#include "lumbrin/dispatch/classify_info.h"
#include "lumbrin/dispatch/filter_dispatcher.h"
#include "lumbrin/expr/scan_section.h"
#include "test_host.h"

namespace {

// Success is a word of its own and not zero, so results are compared with it and never tested as
// true or false.
const KvlbErrorCode kOk = 0x01D10000u;

// A started library and a scan option; each scan opens its own section.
class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(lib_.word(), kOk); }
  // Runs before lib_ is destroyed, so the option is freed while the library is still up. A test
  // that never got as far as useFilters has no option to free.
  void TearDown() override {
    KvlbErrorCode err = kOk;
    if (option_) kvlb_hf_freeScanOption(&err, option_);
  }
  // The order given here is the order of the outcomes close returns. Call it once per test: a
  // second call would overwrite option_ and lose the first option.
  void useFilters(const std::vector<tagLbData*>& filters) {
    KvlbErrorCode err = kOk;
    option_ = kvlb_hf_allocScanOption(&err, "us-ascii", "dispatch");
    for (tagLbData* f : filters) kvlb_hf_addFiltertoScanOption(&err, option_, f);
    ASSERT_EQ(err, kOk);
  }
  // The size is what the message claims to be. The too-large rules go by this number, not by the
  // bytes handed over later.
  lb_handle_t open(uint32_t messageSize = 100) {
    KvlbErrorCode err = kOk;
    LbSGlobalMsgInfo msg = {messageSize, 1};
    lb_handle_t handle = kvlb_hf_prepareScanSection(&err, option_, &msg);
    EXPECT_EQ(err, kOk);
    return handle;
  }
  // The outcomes start as 9, which is neither 0 nor 1, so one that the library leaves unwritten
  // fails its comparison. The count has to match the number of filters in the option.
  std::vector<lb_outcome_t> close(lb_handle_t handle, size_t count) {
    KvlbErrorCode err = kOk;
    std::vector<lb_outcome_t> outcomes(count, 9);
    EXPECT_EQ(kvlb_hf_closeScanSection(&err, handle, outcomes.data(), (kvlb_uint32)count, nullptr), kOk);
    return outcomes;
  }
  // Finds the session behind a handle so that a test can look at its flags. Ask before close,
  // since the handle ends there.
  static CClassifyInfo* sessionOf(lb_handle_t handle) {
    tagSaaSOptor call = {&handle, 0};
    return CFilterDispatcher::FindSession(&call);
  }

  StartedLibrary lib_;
  tagLbData* option_ = nullptr;
};

}  // namespace

TEST_F(Dispatch, EachFilterIsDecidedInItsOwnSeparatorPass) {
  KvlbErrorCode err = kOk;
  // The first mask chooses what is searched in a message: 0x1 the body, 0x2 the subject. The last
  // argument of the second filter adds "(" to its separators, so "(pear" holds the word pear for
  // it, while the first filter does not find apple in "(apple)".
  useFilters({contentFilter(&err, "apple", {"apple"}, 0x1 | 0x2), contentFilter(&err, "pear", {"pear"}, 0x1, 0, "(")});
  struct Case {
    const char* subject;
    const char* body;
    std::vector<lb_outcome_t> outcomes;
  } cases[] = {
      {"Apple pie", "nothing", {1, 0}},  // the subject is scanned as its header field
      {"hello", "(pear", {0, 1}},        // "(" separates words only in the second filter's pass
      {"hello", "(apple)", {0, 0}},
      {"hello", "an apple, a pear", {1, 1}},
  };
  for (const Case& c : cases) {
    // A section for each row, so that a hit from one row cannot show up in the next.
    lb_handle_t handle = open();
    HeaderFields fields;
    fields.add("Subject", c.subject);
    EXPECT_EQ(kvlb_hf_scanContentM(&err, handle, 1, fields.get(), c.body, strlen(c.body), nullptr), kOk);
    // Both outcomes are compared at once, so a row also fails when the other filter matches by
    // mistake.
    EXPECT_EQ(close(handle, 2), c.outcomes) << c.subject << " / " << c.body;
  }
}

TEST_F(Dispatch, BodiesWithoutContentFilesAndByteOrderMarks) {
  KvlbErrorCode err = kOk;
  useFilters({contentFilter(&err, "apple", {"apple"}, 0x1 | 0x2)});
  TempDir dir;
  struct Case {
    const char* what;
    // Chooses the call together with memoryForm. In the rows the byte order mark and "apple" are
    // separate literals, because the "a" would otherwise be read as another digit of the \xBF
    // escape.
    std::string fileBytes;  // empty: no file
    bool memoryForm;
    // "pear" where only the body may match, so that a hit can come from nowhere else. "apple" in
    // the first row shows that header fields are judged even without content.
    const char* subject;
    lb_outcome_t outcome;
  } cases[] = {
      {"file form without path: header fields only", "", false, "apple", 1},
      {"file form without path: content never read", "", false, "pear", 0},
      {"UTF-8 file with its byte order mark", "\xEF\xBB\xBF" "apple", false, "pear", 1},
      {"a file of the mark alone", "\xEF\xBB\xBF", false, "pear", 0},
      {"memory form, null data and a size", "", true, "pear", 0},
  };
  for (const Case& c : cases) {
    lb_handle_t handle = open();
    HeaderFields fields;
    fields.add("Subject", c.subject);
    KvlbErrorCode word;
    if (c.memoryForm) {
      // The size of 5 does not count when the data pointer is null: the part is marked as having
      // no content and nothing is read.
      word = kvlb_hf_scanContentM(&err, handle, 1, fields.get(), nullptr, 5, nullptr);
      EXPECT_TRUE(sessionOf(handle)->m_bNoContent) << c.what;
    } else if (c.fileBytes.empty()) {
      word = kvlb_hf_scanContentF(&err, handle, 1, fields.get(), "", nullptr);
      EXPECT_TRUE(sessionOf(handle)->m_bNoContent) << c.what;
    } else {
      std::string path = dir.file("body.txt");
      writeFile(path, c.fileBytes);
      // Parameters are a name and a value separated by a tab. Only the file rows need a charset,
      // having bytes to convert.
      fields.add("Content-Type", "text/plain", "charset\tutf-8");
      word = kvlb_hf_scanContentF(&err, handle, 1, fields.get(), path.c_str(), nullptr);
    }
    EXPECT_EQ(word, kOk) << c.what;
    EXPECT_EQ(close(handle, 1)[0], c.outcome) << c.what;
  }
  lb_handle_t handle = open();
  HeaderFields fields;
  // An empty path means that there is no content, but a path that cannot be opened is an error and
  // ends with a word of its own.
  EXPECT_EQ(kvlb_hf_scanContentF(&err, handle, 1, fields.get(), "/nonexistent/body.txt", nullptr), 0x81D10018u);
  // A section is closed after a failed scan too, and close itself expects that to succeed.
  close(handle, 1);
}

TEST_F(Dispatch, BodyCharsetsRtfBodiesAndAttachments) {
  KvlbErrorCode err = kOk;
  // The keyword is spelled in UTF-8, with two bytes for its last letter. The first mask covers the
  // body, the second an attachment's content (0x1) and its names (0x2).
  useFilters({contentFilter(&err, "cafe", {"caf\xC3\xA9"}, 0x1, 0x1 | 0x2)});
  struct Case {
    const char* what;
    bool isBody;
    const char* charsetParameter;
    const char* content;
    // The Latin-1 row carries the last letter as the single byte E9, so it can match only after
    // conversion. In the RTF row that fails, "zz" is not a pair of hex digits: the scan ends with
    // an error instead of falling back to the raw text.
    KvlbErrorCode word;
    lb_outcome_t outcome;
  } cases[] = {
      {"Latin-1 body converted", true, "charset\tiso-8859-1", "au caf\xE9", kOk, 1},
      {"UTF-8 body", true, "charset\tutf-8", "au caf\xC3\xA9", kOk, 1},
      {"charset detected from the content", true, "", "au caf\xC3\xA9 et encore un caf\xC3\xA9 noir", kOk, 1},
      {"RTF body decoded, never scanned raw", true, "", "{\\rtf1\\ansi\\ansicpg1252 caf\\'e9}", kOk, 1},
      {"RTF body that does not decode", true, "", "{\\rtf1 caf\\'zz}", 0x81D10017u, 0},
      {"plain-text attachment scanned", false, "name\ta.txt", "caf\xC3\xA9", kOk, 1},
  };
  for (const Case& c : cases) {
    lb_handle_t handle = open();
    HeaderFields fields;
    fields.add("Content-Type", "text/plain", c.charsetParameter);
    KvlbErrorCode word = kvlb_hf_scanContentM(&err, handle, c.isBody, fields.get(), c.content, strlen(c.content), nullptr);
    // The variable is shared by all rows, and a failed scan may leave its word in it. It is reset
    // so that the failure does not travel into the next row's call.
    err = kOk;
    EXPECT_EQ(word, c.word) << c.what;
    EXPECT_EQ(close(handle, 1)[0], c.outcome) << c.what;
  }
  // A body without embedded base64 parts is scanned as itself.
  ASSERT_TRUE(kvlb_hf_setOption(&err, nullptr, "AllowScanEmbeddedBase64Attachment", "yes", 0));
  lb_handle_t handle = open();
  HeaderFields fields;
  // No Content-Type field is given, so the charset has to be found from the 5 bytes themselves.
  EXPECT_EQ(kvlb_hf_scanContentM(&err, handle, 1, fields.get(), "caf\xC3\xA9", 5, nullptr), kOk);
  err = kOk;
  EXPECT_EQ(close(handle, 1)[0], 1);
  // The setting was made with a null option, not on option_, so it does not go away with this
  // test's option and has to be put back by hand.
  kvlb_hf_setOption(&err, nullptr, "AllowScanEmbeddedBase64Attachment", "no", 0);
}

TEST_F(Dispatch, TooLargeMessages) {
  KvlbErrorCode err = kOk;
  useFilters({contentFilter(&err, "apple", {"apple"}, 0x1, 0x1 | 0x2)});
  // 100 << 20 is 104857600. A message that just reaches the limit already counts as too large.
  const uint32_t tooLarge = 100u << 20;  // exactly MaxFrontScanSize
  // Only the declared size is large; the body scanned below has 5 bytes and holds the keyword. The
  // outcome of 0 therefore comes from the size rule alone.
  lb_handle_t handle = open(tooLarge);
  HeaderFields fields;
  EXPECT_EQ(kvlb_hf_scanContentM(&err, handle, 1, fields.get(), "apple", 5, nullptr), kOk);  // body passed over
  EXPECT_EQ(close(handle, 1)[0], 0);
  // An attachment above the file-attribute limit (100 MB here) is passed over
  // without being opened; one within it gets only the file-attribute checks.
  ASSERT_TRUE(kvlb_hf_setOption(&err, option_, "DLP_MaxFAScanSize", "100", 0));
  TempDir dir;
  std::string big = dir.file("big.bin");
  // The global open is named explicitly, because inside this fixture a plain open would be the
  // member that starts a section.
  int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // One byte more than the limit: 104857601.
  ASSERT_EQ(ftruncate(fd, (100LL << 20) + 1), 0);  // sparse
  ::close(fd);
  handle = open(tooLarge);
  HeaderFields attachment;
  attachment.add("Content-Type", "application/octet-stream", "name\tbig.bin");
  EXPECT_EQ(kvlb_hf_scanContentF(&err, handle, 0, attachment.get(), big.c_str(), nullptr), kOk);
  // Being passed over is not the same as being reduced to the file-attribute checks, so the flag
  // is still clear after this part.
  EXPECT_FALSE(sessionOf(handle)->m_bOnlyFA);
  // A second part in the same section, this time 5 bytes long and so within the limit. The flag
  // changes only now.
  EXPECT_EQ(kvlb_hf_scanContentM(&err, handle, 0, attachment.get(), "apple", 5, nullptr), kOk);
  EXPECT_TRUE(sessionOf(handle)->m_bOnlyFA);
  // Here a megabyte is 1048576 bytes: the setting "100" becomes 104857600.
  EXPECT_EQ(sessionOf(handle)->m_lFAScanSizeLimit, 100LL << 20);
  EXPECT_EQ(close(handle, 1)[0], 0) << "only file attributes: the keyword is not looked for";
}

TEST_F(Dispatch, AttachmentNeedsAndEntityFlags) {
  KvlbErrorCode err = kOk;
  // A filter on attachment names only: attachments are needed, not their content.
  tagLbData* names = contentFilter(&err, "names", {"invoice"}, 0, 0x2);
  tagLbData* size = kvlb_hf_composeSizeFilter(&err, "us-ascii", "size", 2, "ALLON", 3, 10, 0);
  // The filter on names is outcome 0 and the size filter outcome 1; the checks at the end depend
  // on this order.
  useFilters({names, size});
  lb_handle_t handle = open(50);
  size_t needed = 0;
  // Attachments have to be handed over because a filter judges their names. The flag checked below
  // records separately that their content is not needed.
  EXPECT_EQ(kvlb_hf_queryIfAttachShouldBeScanned(&err, handle, &needed), 1);
  CClassifyInfo* info = sessionOf(handle);
  // Fatal, because the session is used directly from here on.
  ASSERT_NE(info, nullptr);
  EXPECT_TRUE(info->m_bNoAttachContent);
  // The entity scan of an attachment: its name fields are scanned, its
  // content is not, because no filter needs it.
  LbFieldValueVect fields = {{"content-type/name", "invoice.txt"}};
  CMemoryMedia content("invoice inside", 14);
  // Set by hand because the test calls _processEntity itself and skips the scan call in front of
  // it.
  info->m_strPartName = "invoice.txt";
  EXPECT_EQ(_processEntity(*info, 0, kLbEntityHeader | kLbEntityContent, fields, &content, "invoice.txt", "utf-8", 0,
                           -1, -1, -1),
            kOk);
  // An archive member (depth 1) never triggers the message's size filters.
  EXPECT_EQ(_processEntity(*info, 0, kLbEntityContent, fields, &content, "m.txt", "utf-8", 1, -1, -1, -1), kOk);
  std::vector<lb_outcome_t> outcomes = close(handle, 2);
  // The hit comes from the attachment's name, which the header pass scans even though the content
  // is left out.
  EXPECT_EQ(outcomes[0], 1);
  EXPECT_EQ(outcomes[1], 0);
}

// The text is blanked, not cut. In "the a word" everything from the keyword to the end of the line
// becomes spaces, so the line keeps its 10 characters and the newline its place. Keywords are
// separated by ";", and each line is handled on its own.
TEST(DispatchHelpers, StringsAndFiles) {
  struct Erase {
    std::string text, keywords, expected;
  } erases[] = {
      {"the a word\nthen b here\n", "b;a", "the       \nthen       \n"},
      {"a x a y\nz", "a", "       \nz"},  // only from the first occurrence
      {"nothing", "", "nothing"},
      {"", "a", ""},
  };
  for (const Erase& e : erases) {
    // A copy, because EraseKeywords changes the string it is given and the message below still
    // shows the original.
    std::string text = e.text;
    EraseKeywords(text, e.keywords);
    EXPECT_EQ(text, e.expected) << e.text;
  }
  std::set<std::string> set{"stale"};
  ConvertStringToStringSet("a,,b,", set);
  // The old entry is gone, so the set is emptied first. The gap between two commas is kept as an
  // empty string, though an empty input gives an empty set.
  EXPECT_EQ(set, (std::set<std::string>{"a", "", "b"}));
  ConvertStringToStringSet("", set);
  EXPECT_TRUE(set.empty());
  std::set<std::string> names;
  lb_SplitTemplateNames("Cards, SSNs,,", names);
  // Names are not trimmed: the space after the comma stays part of " SSNs", and a lookup has to
  // use it that way.
  EXPECT_EQ(names, (std::set<std::string>{"Cards", " SSNs", ""}));
  std::set<cString> tokens;
  Tokenize(";;a;bb;", tokens, ";");
  // Unlike the two splitters above, Tokenize drops empty pieces, so only "a" and "bb" remain.
  EXPECT_EQ(tokens.size(), 2u);
  // The extension is what follows the last dot, without the dot. A name without one gives null,
  // not an empty string, so callers have to check.
  EXPECT_STREQ(_getExtName("a.tar.gz"), "gz");
  EXPECT_EQ(_getExtName("noext"), nullptr);
  EXPECT_EQ(_getExtName(nullptr), nullptr);
  EXPECT_EQ(_getFileSize("/nonexistent/x"), -1);
  // A whole file, or false: a read error is never a shorter file.
  std::string out = "stale";
  EXPECT_FALSE(lb_ReadWholeFile("/nonexistent/x", out));
  // The old content is cleared on failure, so a caller that misses the result does not go on with
  // stale bytes.
  EXPECT_TRUE(out.empty());
  char folder[] = "/tmp/lb-read-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so the template has to be a writable array and
  // not a pointer to a literal.
  ASSERT_NE(nullptr, mkdtemp(folder));
  EXPECT_FALSE(lb_ReadWholeFile(folder, out));  // opens, cannot be read
  const std::string path = std::string(folder) + "/f";
  std::string bytes(200000, 'x');
  // A zero byte at the front would make the content look empty to anything that measures it as a C
  // string. The comparison below therefore also shows that the real length is kept.
  bytes[0] = '\0';
  int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(fd, bytes.data(), bytes.size()));
  close(fd);
  EXPECT_TRUE(lb_ReadWholeFile(path.c_str(), out));
  EXPECT_EQ(bytes, out);
  // The file goes first, since rmdir removes only an empty folder.
  unlink(path.c_str());
  rmdir(folder);
}

TEST_F(Dispatch, HeaderFieldsAContentFilterJudges) {
  KvlbErrorCode err = kOk;
  // 0x40000000: Subject, From, To and Cc, not the body; 0x80000000: the named fields.
  useFilters({contentFilter(&err, "standard fields", {"apple"}, 0x40000000u),
              contentFilter(&err, "named fields", {"apple"}, 0x80000000u, 0, "", "X-A\t\tX-B")});
  // Each row puts the keyword into one field, and the outcomes tell which filter looked there. Bcc
  // belongs to neither: it is not one of the four standard fields and is not named by the second
  // filter.
  struct Case {
    const char* field;
    const char* body;
    std::vector<lb_outcome_t> outcomes;
  } cases[] = {
      {"Subject", "", {1, 0}}, {"From", "", {1, 0}},   {"To", "", {1, 0}},       {"Cc", "", {1, 0}},
      {"X-A", "", {0, 1}},     {"X-B", "", {0, 1}},    {"X-C", "", {0, 0}},      {"Bcc", "", {0, 0}},
      {"X-C", "apple", {0, 0}},  // neither judges the body
  };
  for (const Case& c : cases) {
    lb_handle_t handle = open();
    HeaderFields fields;
    fields.add(c.field, "an apple");
    EXPECT_EQ(kvlb_hf_scanContentM(&err, handle, 1, fields.get(), c.body, strlen(c.body), nullptr), kOk);
    EXPECT_EQ(close(handle, 2), c.outcomes) << c.field << " / " << c.body;
  }
}

// A body or header field that a reader's program shows as the keyword,
// with characters between its letters that it draws as nothing or after a
// zero byte, is judged as shown; the text itself is scanned as well.
TEST_F(Dispatch, TextsAreAlsoReadWithoutTheCharactersThatShowNothing) {
  KvlbErrorCode err = kOk;
  useFilters({contentFilter(&err, "apple", {"apple"}, 0x1 | 0x2)});
  struct Case {
    const char* what;
    const char* subject;
    const char* charsetParameter;
    // A string and not a char pointer, because some bodies contain zero bytes and a C string would
    // end at the first one.
    std::string body;
    const char* contentType;
    // What is drawn as nothing is taken out, so "ap", a soft hyphen and "ple" read as apple. What
    // shows as a gap or a mark stays: a no-break space or a hyphen keeps the halves apart. In
    // UTF-16BE the zero bytes are halves of letters, so that body has to be converted before zero
    // bytes mean anything.
    lb_outcome_t outcome;
  } cases[] = {
      {"UTF-8 body, soft hyphen", "hello", "charset\tutf-8", "an ap\xC2\xADple", "text/plain", 1},
      {"UTF-8 body, zero-width space", "hello", "charset\tutf-8", "an app\xE2\x80\x8Ble", "text/plain", 1},
      {"Latin-1 body, soft hyphen", "hello", "charset\tiso-8859-1", "an ap\xADple", "text/plain", 1},
      {"body without a declared charset", "hello", "", "caf\xC3\xA9 ap\xE2\x81\xA0ple", "text/plain", 1},
      {"UTF-16BE body without a byte order mark", "hello", "charset\tutf-16be",
       std::string("\0a\0n\0 \0a\0p\0p\0l\0e", 16), "text/plain", 1},
      {"subject, zero-width joiner", "ap\xE2\x80\x8Dple pie", "charset\tutf-8", "nothing", "text/plain", 1},
      {"ASCII body, the keyword after a zero byte", "hello", "charset\tus-ascii", std::string("x\0 an apple", 11),
       "text/plain", 1},
      {"UTF-8 body after zero bytes", "hello", "charset\tutf-8", std::string("\0\0an apple", 10), "text/plain", 1},
      {"HTML body, the keyword after a zero byte", "hello", "charset\tus-ascii",
       std::string("<p>x\0</p><p>an apple</p>", 25), "text/html", 1},
      {"clean: a zero byte inside a word keeps its halves apart", "hello", "charset\tus-ascii",
       std::string("x\0 an ap\0ple", 14), "text/plain", 0},
      {"clean: letters apart that show apart", "ap ple", "charset\tutf-8", "ap\xC2\xA0ple ap-ple", "text/plain", 0},
      {"clean: invisible characters between other words", "hello", "charset\tutf-8", "pe\xC2\xAD" "ar", "text/plain", 0},
      {"clean: a UTF-16BE body of other words", "hello", "charset\tutf-16be", std::string("\0p\0e\0a\0r", 8),
       "text/plain", 0},
  };
  for (const Case& c : cases) {
    lb_handle_t handle = open();
    HeaderFields fields;
    fields.add("Subject", c.subject);
    fields.add("Content-Type", c.contentType, c.charsetParameter);
    EXPECT_EQ(kvlb_hf_scanContentM(&err, handle, 1, fields.get(), c.body.data(), c.body.size(), nullptr), kOk)
        << c.what;
    // Reset so that a failure in one row is reported there and does not carry over to the rows
    // after it.
    err = kOk;
    EXPECT_EQ(close(handle, 1)[0], c.outcome) << c.what;
  }
}

// Longer bodies are looked over 64 bytes a step for the bytes that call for
// the second reading: one anywhere (first step, across a step's end, after
// several steps, in the bytes after the last whole step) is seen.
TEST_F(Dispatch, TheSecondReadingIsMadeWhereverTheBytesThatCallForItStand) {
  KvlbErrorCode err = kOk;
  useFilters({contentFilter(&err, "apple", {"apple"}, 0x1 | 0x2)});
  // 200 bytes are three whole steps of 64, up to 192, and 8 bytes more, so text inserted at 200
  // lies behind the last whole step.
  const std::string filler(200, 'x');
  struct Case {
    const char* what;
    // Where the inserted text begins, not where the telling byte stands. For 60, the space, "a"
    // and "p" fill 60 to 62, so the soft hyphen's two bytes fall on 63 and 64, on either side of
    // the step's end.
    size_t at;
    std::string inserted;
    lb_outcome_t outcome;
  } cases[] = {
      {"soft hyphen in the first step", 10, " ap\xC2\xADple ", 1},
      {"soft hyphen across the first step's end", 60, " ap\xC2\xADple ", 1},
      {"soft hyphen after three steps", 130, " ap\xC2\xADple ", 1},
      {"soft hyphen in the last bytes", 200, " ap\xC2\xADple", 1},
      {"zero byte ending the first step", 63, std::string("\0 an apple ", 11), 1},
      {"zero byte starting the second step", 64, std::string("\0 an apple ", 11), 1},
      {"zero byte in the last bytes", 200, std::string("\0 an apple", 10), 1},
      {"clean: seven-bit text only", 100, " an ap-ple ", 0},
  };
  for (const Case& c : cases) {
    // A fresh copy for each row, because insert changes the string.
    std::string body = filler;
    body.insert(c.at, c.inserted);
    lb_handle_t handle = open();
    HeaderFields fields;
    fields.add("Content-Type", "text/plain", "charset\tutf-8");
    EXPECT_EQ(kvlb_hf_scanContentM(&err, handle, 1, fields.get(), body.data(), body.size(), nullptr), kOk) << c.what;
    err = kOk;
    EXPECT_EQ(close(handle, 1)[0], c.outcome) << c.what;
  }
}

// A text attachment, or the text the kit extracted from a document (handed
// over as UTF-8 text), that its reader's program shows as the keyword, with
// characters drawn as nothing between its letters or after a zero byte, is
// judged as shown, in memory and in a file; the text itself is scanned as
// well.
TEST_F(Dispatch, AttachmentTextsAreAlsoReadAsTheirReaderSeesThem) {
  KvlbErrorCode err = kOk;
  useFilters({contentFilter(&err, "apple", {"apple"}, 0x1, 0x1 | 0x2)});
  // Joined as a string object, so that the zero byte survives. Inside a literal passed as a char
  // pointer it would end the text.
  const std::string zero(1, '\0');
  struct Case {
    const char* what;
    const char* type;
    // Names and values alternate, separated by tabs. The rows for extracted text have no content
    // type and are told by a name such as plan.docx.txt and the charset.
    std::string parameters;
    std::string text;
    lb_outcome_t outcome;
  } cases[] = {
      {"UTF-8 text, soft hyphen", "text/plain", "name\tplan.txt\tcharset\tutf-8", "an ap\xC2\xADple", 1},
      {"UTF-8 text, zero-width space", "text/plain", "name\tplan.txt", "caf\xC3\xA9 app\xE2\x80\x8Ble", 1},
      {"Latin-1 text, soft hyphen", "text/plain", "name\tplan.txt\tcharset\tiso-8859-1", "an ap\xADple", 1},
      {"text after a zero byte", "text/plain", "name\tplan.txt", "Hello." + zero + " an apple", 1},
      {"extracted text, direction mark", "", "name\tplan.docx.txt\tcharset\tUTF-8", "an ap\xE2\x80\x8Eple", 1},
      {"extracted text, word joiner", "", "name\tplan.odt.txt\tcharset\tUTF-8", "an ap\xE2\x81\xA0ple", 1},
      {"clean: the keyword itself", "text/plain", "name\tplan.txt", "an apple", 1},
      {"clean: invisible characters between other words", "text/plain", "name\tplan.txt", "a pe\xC2\xAD" "ar", 0},
      {"clean: a zero byte inside a word keeps its halves apart", "text/plain", "name\tplan.txt",
       "Hello." + zero + " ap" + zero + "ple", 0},
  };
  TempDir dir;
  for (const Case& c : cases) {
    HeaderFields fields;
    fields.add("Content-Type", c.type, c.parameters);
    lb_handle_t handle = open();
    EXPECT_EQ(kvlb_hf_scanContentM(&err, handle, 0, fields.get(), c.text.data(), c.text.size(), nullptr), kOk)
        << c.what;
    err = kOk;
    EXPECT_EQ(close(handle, 1)[0], c.outcome) << c.what << " (in memory)";
    const std::string path = dir.file("attachment.txt");
    // All rows write to the same path, so the file is truncated first. Otherwise the end of a
    // longer text from an earlier row would stay behind a shorter one.
    int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, c.text.data(), c.text.size()), static_cast<ssize_t>(c.text.size()));
    ::close(fd);
    // A section of its own for the file form, so that a hit in memory cannot stand in for one the
    // file scan missed.
    handle = open();
    EXPECT_EQ(kvlb_hf_scanContentF(&err, handle, 0, fields.get(), path.c_str(), nullptr), kOk) << c.what;
    err = kOk;
    EXPECT_EQ(close(handle, 1)[0], c.outcome) << c.what << " (in a file)";
  }
}
