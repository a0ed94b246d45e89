// The string pool and the message catalogue loaded from zrn/zrmsg.nsf.
#include <climits>
#include <cmath>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "KvI18NMessage.h"
#include "KvMessageFormats.h"
#include "StringPool.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "runtime_fixture.h"

// Checks the string pool's fixed order and lengths, the conversion signatures that decide whether
// a text suits its callers, and the catalogue KvI18NMessage loads from the message database.
// CatalogueTest creates that database in the temporary data directory; its tests store notes
// first, then call Init and look the numbers up. The loaded table is static state shared by the
// whole process, so the fixture releases it after each test. When KV_CATALOGUE_FILE is defined,
// two further tests read a tab-separated list of texts and check them against the signatures and
// roles of their numbers.
TEST(RuntimeStringPool, HoldsEveryConstantInItsFixedOrder) {
  EXPECT_EQ(1388, KV_STRINGPOOL_FIXED_COUNT);
  EXPECT_STREQ("PRK_DOCID_STR", StringPoolNames[0]);
  EXPECT_STREQ("PDB_FORM", StringPoolNames[491]);
  EXPECT_STREQ("KV_MESSAGE_RECIPIENTS", StringPoolNames[491 + 498]);
  EXPECT_STREQ("IN_HasReturnReceipt", StringPoolNames[1387]);
  // Index 1388 equals KV_STRINGPOOL_FIXED_COUNT, so this is the first name after the fixed block;
  // the loop below runs on to KV_STRINGPOOL_COUNT and covers the names behind it too.
  EXPECT_STREQ("KV_WHITE_DB_NAME", StringPoolNames[1388]);
  // Every slot points at its constant; the one name listed twice shares it.
  int duplicates = 0;
  std::set<std::string> seen;
  for (int i = 0; i < KV_STRINGPOOL_COUNT; ++i) {
    ASSERT_NE(nullptr, StringPool[i]) << StringPoolNames[i];
    if (!seen.insert(StringPoolNames[i]).second) ++duplicates;
  }
  EXPECT_EQ(1, duplicates);
}

TEST(RuntimeStringPool, ValuesAndLengths) {
  struct Case {
    const char* value;
    int length;
    const char* expected;
  } cases[] = {
      {KV_EM_APPLock, KV_EM_APPLock_LEN, "Mailbox_AppLock"},
      {KV_EM_APPLock_Value, KV_EM_APPLock_Value_LEN, "Quorvantix_ZRN"},
      {KV_MESSAGE_DB_NAME, KV_MESSAGE_DB_NAME_LEN, "zrn/zrmsg.nsf"},
      {KV_MON_QUEUE, KV_MON_QUEUE_LEN, "KV_MON_QUEUE"},
      {lmbcsStatSearchFormula, lmbcsStatSearchFormula_LEN, "Form=\"ZRKWSTATS\" & ModifyDate >="},
      {PDB_FORM, PDB_FORM_LEN, "Form"},
      {KV_AdjustUNID_QUEUE, KV_AdjustUNID_QUEUE_LEN, "KV_AdjustUNID_QUEUE"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(c.expected, c.value);
    // The _LEN constants leave out the terminating zero: "Mailbox_AppLock" has 15 characters and
    // its constant is 15.
    EXPECT_EQ(static_cast<int>(strlen(c.expected)), c.length) << c.expected;
  }
  EXPECT_EQ(15, KV_EM_APPLock_LEN);
  EXPECT_STREQ("local", PRK_LOCAL_STR);
  EXPECT_STREQ("VirusScan", PRK_FILTER_VIRUSSCAN_STR);
  EXPECT_STREQ("Policy", PDB_POLICY_STR);
  // Three approval constants are the product's own choice: fixed and distinct.
  EXPECT_EQ(8u, strlen(ZRN_APPROVALTAG));
  EXPECT_EQ(8u, strlen(ZRN_REJECTTAG));
  EXPECT_STRNE(ZRN_APPROVALTAG, ZRN_REJECTTAG);
}

TEST(RuntimeMessageFormats, TextsMustFitTheirCallersArguments) {
  struct Case {
    const char* text;
    bool parses;
    const char* conversions;
  } cases[] = {
      {"plain", true, ""}, {"100%% done", true, ""}, {"%s and %d", true, "sd"}, {"%-10s|%5.2f|%lu", true, "sfl"},
      {"%n", false, ""},   {"%*d", false, ""},       {"%1$s", false, ""},       {"cut %", false, ""},
      {"%p", false, ""},
  };
  // A signature holds one letter per conversion, without flags, width or precision:
  // "%-10s|%5.2f|%lu" gives "sfl", where the long conversion is noted by its 'l'. "%%" consumes no
  // argument and adds nothing. "%n", "%*d", "%1$s", "%p" and a lone final '%' make the parse fail,
  // and then the signature is not looked at.
  for (const Case& c : cases) {
    std::string got;
    EXPECT_EQ(c.parses, KvMessageFormats::TextSignature(c.text, &got)) << c.text;
    if (c.parses) {
      EXPECT_EQ(c.conversions, got) << c.text;
    }
  }
  // A number nobody formats into accepts only texts without conversions.
  EXPECT_TRUE(KvMessageFormats::Fits(999999, "no arguments"));
  EXPECT_FALSE(KvMessageFormats::Fits(999999, "%s"));
}

// Keeps the message database open for the length of a test so that AddMessage can store notes in
// it before Init reads them.
class CatalogueTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    // KV_MESSAGE_DB_NAME is "zrn/zrmsg.nsf", so its folder has to exist before the database is
    // created.
    mkdir((dir_ + "/zrn").c_str(), 0755);
    ASSERT_EQ(NOERROR, NSFDbCreate(KV_MESSAGE_DB_NAME, DBCLASS_NOTEFILE, FALSE));
    ASSERT_EQ(NOERROR, NSFDbOpen(KV_MESSAGE_DB_NAME, &db_));
  }
  // The base class comes last because it ends the Notes runtime and deletes the directory, while
  // the handle still has to be closed through that runtime. A test that closes db_ itself must set
  // it to NULLHANDLE, or it would be closed twice here.
  void TearDown() override {
    KvI18NMessage::Release();
    if (db_ != NULLHANDLE) NSFDbClose(db_);
    RuntimeTest::TearDown();
  }
  // Stores one message note; the two flags leave out the number or the text item to build
  // incomplete notes. The text is passed with its size, so zero bytes inside it are stored as
  // well. A failed ASSERT leaves only this helper, and the calling test goes on.
  void AddMessage(double number, const std::string& text, bool withNumber = true, bool withText = true) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &note));
    if (withNumber) {
      NUMBER value = number;
      ASSERT_EQ(NOERROR, NSFItemSetNumber(note, ZRN_NUMBER, &value));
    }
    if (withText) {
      ASSERT_EQ(NOERROR, NSFItemSetText(note, ZRN_Errormessage, text.data(), static_cast<WORD>(text.size())));
    }
    ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
    NSFNoteClose(note);
  }
  DBHANDLE db_ = NULLHANDLE;
};

TEST_F(CatalogueTest, LoadsMessagesByNumber) {
  EXPECT_STREQ("", KvI18NMessage::GetMessage(1234));  // before Init
  // Release returns 1 when nothing is loaded and 0 when it has dropped a loaded table.
  EXPECT_EQ(1, KvI18NMessage::Release());
  // The fraction is cut off, not rounded: 1234.9 is found under 1234, not 1235.
  AddMessage(1234.9, "truncated number");
  // The 18 bytes are 8 + 1 + 8 + 1, two lines each ended by a zero byte. The inner zero becomes
  // '\r' and the final one is dropped, while the two-byte text of number 81 keeps its final break
  // as "a\r".
  AddMessage(77, std::string("Line one\0line two\0", 18));
  AddMessage(78, "first");
  AddMessage(78, "second");
  AddMessage(79, "no number", false, true);
  AddMessage(80, "no text", true, false);
  AddMessage(81, std::string("a\0", 2));  // too short for the final break to be cut
  ASSERT_EQ(0, KvI18NMessage::Init());
  EXPECT_EQ(0, KvI18NMessage::Init());  // already loaded
  EXPECT_STREQ("truncated number", KvI18NMessage::GetMessage(1234));
  EXPECT_STREQ("Line one\rline two", KvI18NMessage::GetMessage(77));
  EXPECT_STREQ("first", KvI18NMessage::GetMessage(78));
  EXPECT_STREQ("", KvI18NMessage::GetMessage(80));
  EXPECT_STREQ("a\r", KvI18NMessage::GetMessage(81));
  // Seven notes were stored, but the table counts five entries.
  EXPECT_EQ(5, KvI18NMessage::iMsgNum);
  EXPECT_EQ(0, KvI18NMessage::Release());
  EXPECT_STREQ("", KvI18NMessage::GetMessage(1234));
  EXPECT_EQ(1, KvI18NMessage::Release());
}

// Numbers stored in no order, some twice (the first stored wins), looked up
// across the whole table, and again after the table was released and loaded
// with more messages.
TEST_F(CatalogueTest, EveryNumberOfAnUnorderedTableIsFound) {
  const int kPrime = 257;  // i * 100 % kPrime visits every number below it once
  std::map<int, std::string> expected;
  for (int i = 0; i < kPrime; ++i) {
    // The operators apply from left to right: i = 3 gives 300 % 257 = 43, then 43 * 3 - 200 = -71.
    // The numbers run from -200 to 568 in steps of 3, stored out of order.
    int number = i * 100 % kPrime * 3 - 200;  // negative numbers too, gaps between
    AddMessage(number, "m" + std::to_string(number));
    expected[number] = "m" + std::to_string(number);
  }
  // The lowest number, the highest and two between them get a second note. These are stored last,
  // so the texts in expected must still win.
  for (int number : {-200, 1, 367, 568}) AddMessage(number, "later copy");
  ASSERT_EQ(0, KvI18NMessage::Init());
  for (const auto& entry : expected) EXPECT_STREQ(entry.second.c_str(), KvI18NMessage::GetMessage(entry.first));
  // Covers both sides of each boundary: -201 and 569 lie just outside the table, -199, 0 and 2
  // fall into gaps, and INT_MIN and INT_MAX would overflow a lookup that compared numbers by
  // subtracting them.
  for (int missing : {-201, -199, 0, 2, 569, 100000, INT_MIN, INT_MAX}) EXPECT_STREQ("", KvI18NMessage::GetMessage(missing));

  // Init on a loaded catalogue just returns 0, so the table is released before the larger set is
  // loaded. Of the two notes stored last, -1000 sorts before all others and 2 falls between 1 and
  // 4.
  ASSERT_EQ(0, KvI18NMessage::Release());
  AddMessage(-1000, "lowest");
  AddMessage(2, "between");
  ASSERT_EQ(0, KvI18NMessage::Init());
  EXPECT_STREQ("lowest", KvI18NMessage::GetMessage(-1000));
  EXPECT_STREQ("between", KvI18NMessage::GetMessage(2));
  EXPECT_STREQ("m568", KvI18NMessage::GetMessage(568));
}

TEST_F(CatalogueTest, TextWithForeignConversionsIsReplaced) {
  AddMessage(999999, "Stopped %s %n");
  AddMessage(999998, "safe 100%%");
  ASSERT_EQ(0, KvI18NMessage::Init());
  // No caller passes arguments for 999999, so its "%s %n" does not fit and the fallback text takes
  // its place. The other text has no conversion and comes back unformatted, still with both
  // percent signs.
  EXPECT_STREQ(KvMessageFormats::Fallback(), KvI18NMessage::GetMessage(999999));
  EXPECT_STREQ("safe 100%%", KvI18NMessage::GetMessage(999998));
}

TEST_F(CatalogueTest, NumbersNoMessageCanHaveAreSkipped) {
  // Converting a double outside the int range, or a NaN, to int is undefined in C++, so such
  // numbers have to be rejected before the conversion.
  AddMessage(1e11, "too big");
  AddMessage(-1e11, "too small");
  AddMessage(std::nan(""), "not a number");
  // Only the whole part has to fit: 2147483647.5 is above INT_MAX but truncates to it, and
  // -2147483648.5 truncates to INT_MIN. A plain comparison of the untruncated value with the int
  // limits would lose both.
  AddMessage(2147483647.5, "largest");
  AddMessage(-2147483648.5, "smallest");
  ASSERT_EQ(0, KvI18NMessage::Init());
  EXPECT_EQ(2, KvI18NMessage::iMsgNum);
  EXPECT_STREQ("largest", KvI18NMessage::GetMessage(INT_MAX));
  EXPECT_STREQ("smallest", KvI18NMessage::GetMessage(INT_MIN));
}

TEST(RuntimeCatalogueBuiltIns, ConfigurationErrorTextsNeedNoDatabase) {
  EXPECT_STREQ("Can't find specified subkey in policy!", KvI18NMessage::GetErrorText(49001));
  EXPECT_STREQ("Can't convert value to required type!", KvI18NMessage::GetErrorText(49006));
  // A number without a built-in text gives an empty string, not a null pointer.
  EXPECT_STREQ("", KvI18NMessage::GetErrorText(49007));
}

TEST_F(CatalogueTest, MissingDatabaseLeavesTheCatalogueUnloaded) {
  NSFDbClose(db_);
  // Tells TearDown that the handle is already closed.
  db_ = NULLHANDLE;
  ASSERT_EQ(0, unlink((dir_ + "/" + KV_MESSAGE_DB_NAME).c_str()));
  EXPECT_EQ(KV_ERR_NO_CATALOGUE, KvI18NMessage::Init());
  EXPECT_EQ(0, KvI18NMessage::bHasLoaded);
  EXPECT_STREQ("", KvI18NMessage::GetMessage(1));
}

TEST_F(CatalogueTest, LoadingStopsAtTheTableSize) {
  // Stores two notes more than the table holds. Init still reports success, so a full table is no
  // error and the surplus is dropped without notice.
  for (int i = 1; i <= KV_I18N_MAX_MESSAGES + 2; ++i) AddMessage(i, "m" + std::to_string(i));
  ASSERT_EQ(0, KvI18NMessage::Init());
  EXPECT_EQ(KV_I18N_MAX_MESSAGES, KvI18NMessage::iMsgNum);
}

#ifdef KV_CATALOGUE_FILE
TEST(RuntimeCatalogueTexts, EveryShippedTextFitsItsCallers) {
  std::ifstream in(KV_CATALOGUE_FILE);
  ASSERT_TRUE(in.good()) << KV_CATALOGUE_FILE;
  std::string line;
  std::set<int> numbers;
  while (std::getline(in, line)) {
    // Empty lines and lines starting with '#' carry no message; every other line must be a number,
    // a tab and the text.
    if (line.empty() || line[0] == '#') continue;
    size_t tab = line.find('\t');
    ASSERT_NE(std::string::npos, tab) << line;
    int number = std::stoi(line.substr(0, tab));
    std::string text = line.substr(tab + 1);
    EXPECT_TRUE(numbers.insert(number).second) << "number listed twice: " << number;
    EXPECT_LT(text.size(), static_cast<size_t>(KV_I18N_MAX_TEXT)) << number;
    EXPECT_TRUE(KvMessageFormats::Fits(number, text.c_str())) << number << ": " << text;
    std::string conversions;
    // Fits alone does not demand that a text use every argument, so the signatures are also
    // compared for equality. Numbers whose signature is "*" are exempt from that comparison.
    if (KvMessageFormats::TextSignature(text.c_str(), &conversions) &&
        std::string(KvMessageFormats::Signature(number)) != "*") {
      EXPECT_EQ(KvMessageFormats::Signature(number), conversions)
          << "text uses fewer arguments than its callers pass: " << number;
    }
  }
  // The messages the task runtime itself shows, and a sample of the others.
  for (int number : {29001, 29002, 29003, 20500, 21400, 22154, 70001, 80002, 90040}) {
    EXPECT_EQ(1u, numbers.count(number)) << number;
  }
}

// Each number the scanners and tasks show stands for one role: the text must
// say that role and nothing of another (an unscannable cause that reads like
// a virus, a database-scan line that names the wrong scan).
TEST(RuntimeCatalogueTexts, EachNumberSaysTheRoleItsCallersGiveIt) {
  std::map<int, std::string> texts;
  std::ifstream in(KV_CATALOGUE_FILE);
  ASSERT_TRUE(in.good()) << KV_CATALOGUE_FILE;
  std::string line;
  while (std::getline(in, line)) {
    size_t tab = line.find('\t');
    // Lines without a tab are skipped here because the test above already fails on them. If a
    // number were listed twice, the later line would replace the earlier one.
    if (line.empty() || line[0] == '#' || tab == std::string::npos) continue;
    texts[std::stoi(line.substr(0, tab))] = line.substr(tab + 1);
  }
  struct Role {
    int number;
    const char* role;
    const char* says;     // pattern the text must match (case ignored)
    const char* notSays;  // pattern it must not match ("" none)
  };
  // The patterns are searched anywhere in the text, so stems cover several word forms: "delet"
  // finds both "deleted" and "deletion". Only an anchored pattern such as "^event$" looks at the
  // whole text, and "customi[sz]ed" accepts both spellings. For 70050 a text like "Passed, not
  // cleaned" would satisfy "pass" but fail on "clean".
  const Role roles[] = {
      // Causes of unscannable files: never a virus kind.
      {70016, "cause: password-protected file", "password", "virus"},
      {70017, "cause: too many compression layers", "layer|nest|depth", "virus"},
      {70018, "cause: decompressed size over the limit", "size", "virus"},
      {70019, "cause: any other unreadable file", "unreadable|cannot be read", "virus"},
      {70034, "cause: encrypted document", "encrypt", "virus"},
      {70035, "detection: encrypted content", "encrypt", "virus"},
      {70055, "detection: unscannable file", "unscannable", "virus"},
      {70029, "filter: unscannable file notification", "unscannable", "virus"},
      // Detection-log action texts (letters P, D, C, B, Q).
      {70050, "log action: passed", "pass", "delet|clean|block|quarantin"},
      {70051, "log action: deleted", "delet", "pass|clean|block|quarantin"},
      {70052, "log action: cleaned", "clean", "pass|delet|block|quarantin"},
      {70053, "log action: blocked", "block", "pass|delet|clean|quarantin"},
      {70054, "log action: quarantined", "quarantin", "pass|delet|clean|block"},
      {70020, "action: passed", "pass", "delet|clean|block|quarantin"},
      {70021, "action: deleted", "delet", "pass|clean|block|quarantin"},
      {70022, "action: cleaned", "clean", "pass|delet|block|quarantin"},
      {70023, "action: blocked", "block", "pass|delet|clean|quarantin"},
      {70024, "action: quarantined", "quarantin", "pass|delet|clean|block"},
      {70025, "action: redirected for approval", "approv", ""},
      {70026, "action: delayed", "delay", ""},
      {70027, "action: none", "no action", ""},
      {70062, "database action: attachment deleted", "delet", ""},
      {70063, "database action: mail deleted", "delet", ""},
      // Filter and scanner names.
      {70002, "attachment filter name", "attachment", ""},
      {70006, "message-property filter name", "message", ""},
      {70013, "content-filter scanner name", "content", "script|event"},
      {70015, "sandbox hand-off scanner name", "sandbox", ""},
      {70039, "customized-rule scanner name", "customi[sz]ed rule", "compress|size"},
      {70045, "customized rule name", "rule", ""},
      {70046, "URL scanner name", "url", "^event$"},
      {70056, "DLP scanner name", "dlp", ""},
      {70057, "sandbox verdict filter name", "sandbox", ""},
      {70058, "virus filter name", "virus", ""},
      {90208, "URL scanner filter name", "url", "sandbox"},
      // Causes of the attachment and message-property filters.
      {70003, "cause: attachment size", "size", ""},
      {70004, "cause: file name or extension", "name|extension", ""},
      {70005, "cause: true file type (and embedded objects)", "type", ""},
      {70007, "cause: message size", "size", ""},
      {70011, "cause: partial message", "partial", ""},
      {70042, "cause: unreadable MIME content", "unreadable", "virus"},
      // Names of objects in the log.
      {70012, "unnamed attachment", "unnamed", ""},
      {70028, "whole mail", "mail", ""},
      {70032, "embedded object", "embedded", ""},
      {70036, "encrypted document in the log", "document", ""},
      {70041, "mail body", "body", ""},
      // Console lines of a detection, by the task kind that found it.
      {20500, "console: detection in a mail", "mail", "database|manual|scheduled"},
      {20501, "console: real-time database scan", "real-time database", "manual|scheduled|in a mail"},
      {20502, "console: manual or scheduled database scan", "manual|scheduled", "real-time|in a mail"},
      {90062, "engine name: virus scan", "virus", ""},
      {90063, "engine name: advanced threat scan", "threat", ""},
  };
  for (const Role& r : roles) {
    SCOPED_TRACE(std::to_string(r.number) + " (" + r.role + ")");
    auto found = texts.find(r.number);
    // Must be an ASSERT: the lines below dereference found, which is not allowed for the end
    // iterator. The first missing number therefore ends the test.
    ASSERT_NE(texts.end(), found) << "missing from the catalogue";
    const std::regex says(r.says, std::regex::icase);
    EXPECT_TRUE(std::regex_search(found->second, says)) << found->second;
    // An empty regular expression matches every text, so without this check each role that forbids
    // nothing would fail.
    if (r.notSays[0] != '\0') {
      EXPECT_FALSE(std::regex_search(found->second, std::regex(r.notSays, std::regex::icase))) << found->second;
    }
  }
}
#endif
