// LMBCS text functions, KvString, KvStringToken and the native-text helpers.
#include <string.h>

#include "KvDetectionConsole.h"
#include "KvLMBCS.h"
#include "KvNABdn.h"
#include "KvString.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "runtime_fixture.h"

namespace {
// "日" in the stand-in's LMBCS: group 0x10 with the Shift_JIS bytes 0x93 0xFA.
const char kKanji[] = "\x10\x93\xFA";
}  // namespace

TEST_F(RuntimeTest, LmbcsCopyNeverSplitsACharacter) {
  std::string text = std::string("ab") + kKanji + "c";
  struct Case {
    size_t dstSize;
    size_t maxBytes;
    std::string expected;
  } cases[] = {
      {5, 100, "ab"},  // 4 bytes of room: the 3-byte character does not fit
      {6, 100, "ab" + std::string(kKanji)},
      {100, 4, "ab"},  // the byte limit works the same way
      {100, 100, text},
      {1, 100, ""},
  };
  for (const Case& c : cases) {
    char dst[128];
    memset(dst, 'z', sizeof(dst));
    EXPECT_EQ(0, nls_strncpy(dst, c.dstSize, text.c_str(), text.size(), c.maxBytes, OSGetLMBCSCLS()));
    EXPECT_EQ(c.expected, std::string(dst)) << c.dstSize << "/" << c.maxBytes;
  }
  char dst[4];
  EXPECT_EQ(KV_ERR_BUFFER_FULL, nls_strncpy(dst, 0, "a", 1, 1, OSGetLMBCSCLS()));
  char full[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(KV_ERR_BUFFER_FULL, nls_strncat(full, sizeof(full), "x", 1, 1, OSGetLMBCSCLS()));
  char cat[8] = "ab";
  EXPECT_EQ(0, nls_strncat(cat, sizeof(cat), kKanji, 3, 100, OSGetLMBCSCLS()));
  EXPECT_EQ("ab" + std::string(kKanji), std::string(cat));
  char small[4];
  EXPECT_EQ(nullptr, MY_strncpy(small, nullptr, sizeof(small)));
  EXPECT_STREQ("ab", MY_strncpy(small, "abcdef", sizeof(small)));
}

TEST_F(RuntimeTest, LmbcsSearchSkipsBytesInsideCharacters) {
  const char* path = "a/b/c";
  EXPECT_EQ(path + 3, MY_strrchr(path, '/'));
  EXPECT_EQ(path + 1, MY_strchr(path, '/'));
  EXPECT_EQ(nullptr, MY_strrchr("abc", '/'));
  // 0x93 0xFA inside the character must not be found as a single byte.
  std::string text = std::string("x") + kKanji;
  EXPECT_EQ(nullptr, MY_strchr(text.c_str(), '\x93'));
  EXPECT_TRUE(MY_UTF8strstr((std::string("ab") + kKanji + "cd").c_str(), (std::string(kKanji) + "c").c_str()));
  EXPECT_FALSE(MY_UTF8strstr("abc", "x"));
}

TEST_F(RuntimeTest, LmbcsCaseAndNumbers) {
  char out[256];
  _LMBCS_toUpperString("mail.nsf", out, sizeof(out));
  EXPECT_STREQ("MAIL.NSF", out);
  _LMBCS_toUpperString("abcdef", out, 4);
  EXPECT_STREQ("ABC", out);
  _toUpperStringLMBCS("zrn", out);
  EXPECT_STREQ("ZRN", out);
  _toUpperString("aZ1", out);
  EXPECT_STREQ("AZ1", out);
  struct Case {
    int value;
    int radix;
    const char* expected;
  } cases[] = {{255, 10, "255"}, {255, 16, "ff"}, {-7, 10, "-7"}, {255, 8, ""}};
  for (const Case& c : cases) EXPECT_STREQ(c.expected, lmbcs_itoa(out, sizeof(out), c.value, c.radix));
  EXPECT_STREQ("12", lmbcs_itoa(out, 3, 12345, 10));
  EXPECT_EQ(42, lmbc_atoi("42abc"));
  EXPECT_EQ(0, lmbc_atoi("x"));
}

TEST_F(RuntimeTest, LmbcsPatternMatching) {
  struct Case {
    const char* text;
    const char* pattern;
    int expected;
  } cases[] = {
      {"MAIL.NSF", "*.nsf", 1},
      {"mail1.box", "mail?.box", 1},
      {"ab", "ab?", 1},
      {"a", "a*", 1},
      {"", "*x", 0},
      {"abc", "a*c", 1},
      {"abd", "a*c", 0},
      {"abc", "abcd", 0},
      {"abcd", "abc", 0},
      {"", "", 1},
      {"x", "", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, lmbcsMatch(c.text, c.pattern)) << c.text << " ~ " << c.pattern;
  std::string kanjiName = std::string(kKanji) + ".nsf";
  EXPECT_EQ(1, lmbcsMatch(kanjiName.c_str(), (std::string(kKanji) + "*").c_str()));
  EXPECT_EQ(0, lmbcsMatch(kanjiName.c_str(), "\x10\x93\xFB*"));
  EXPECT_EQ(0, lmbcsMatch(kanjiName.c_str(), "x*"));
}

TEST(RuntimeLmbcsTables, CharacterSizesFollowTheGroupTable) {
  struct Case {
    unsigned char byte, group;
    int expected;
  } cases[] = {
      {0x00, 0, 1},    {0x01, 0, 2},    {0x09, 0, 1},    {0x10, 0, 3},    {0x18, 0, 2},
      {0x81, 0x10, 2}, {0xA0, 0x10, 1}, {0xE0, 0x10, 2}, {0xFE, 0x11, 2}, {0xFF, 0x11, 1},
      {0xFF, 0x15, 2}, {0x81, 0x01, 1}, {'a', 0x10, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, LMBCSCharSizeBytes(c.byte, c.group)) << std::hex << int(c.byte) << "/" << int(c.group);
  EXPECT_TRUE(IsLMBCSMultibyteGroup(0x17));
  EXPECT_FALSE(IsLMBCSMultibyteGroup(0x18));
}

TEST(RuntimeLmbcsTables, WidensUtf16UnitsWithoutSignAndAlwaysTerminates) {
  const uint16_t src[] = {0x8000, 0x41, 0xFFFF, 0};
  uint32_t dst[8];
  Utf162Utf32(src, dst, 8);
  EXPECT_EQ(32768u, dst[0]);
  EXPECT_EQ(0xFFFFu, dst[2]);
  EXPECT_EQ(0u, dst[3]);
  uint32_t small[2] = {9, 9};
  Utf162Utf32(src, small, 2);
  EXPECT_EQ(32768u, small[0]);
  EXPECT_EQ(0u, small[1]);
}

TEST(RuntimeStrings, TrimmingRemovesOnlyTheRightCharacters) {
  struct Case {
    const char* in;
    const char* trimmed;       // TrimString: blanks and tabs
    const char* spaceTrimmed;  // KvStringTrim: any white space
  } cases[] = {
      {"\t x \t", "x", "x"},
      {"   ", "", ""},
      {"\nx\n", "\nx\n", "x"},
      {"a b", "a b", "a b"},
  };
  for (const Case& c : cases) {
    char a[32], b[32];
    strcpy(a, c.in);
    strcpy(b, c.in);
    TrimString(a);
    EXPECT_STREQ(c.trimmed, a);
    EXPECT_STREQ(c.spaceTrimmed, KvStringTrim(b));
  }
  EXPECT_EQ(nullptr, KvStringTrim(nullptr));
}

TEST_F(RuntimeTest, KvStringBuildsListsAndGrows) {
  KvString list;
  EXPECT_EQ(nullptr, list.data());
  list.cat("a", ',');
  EXPECT_EQ(4096u, list.capacity());
  list.cat("", ',');
  list.cat(nullptr, ',');
  list.cat("b", ',');
  list.done();
  EXPECT_STREQ("a,b", list.data());
  EXPECT_EQ(3u, list.len());
  std::string big(5000, 'x');
  list.cat(big.c_str(), 0);
  EXPECT_EQ(3u + 5000u, list.len());
  EXPECT_GE(list.capacity(), list.len() + 1);
  EXPECT_EQ(0, memcmp(list.data(), "a,b", 3));
  list.cpy("new");
  EXPECT_STREQ("new", list.data());
  list.reset();
  EXPECT_STREQ("", list.data());
  list.done();
  EXPECT_EQ(0u, list.len());
}

TEST_F(RuntimeTest, KvStringTokenKeepsQuotedTextWhole) {
  struct Case {
    const char* text;
    const char* delimiters;
    std::vector<std::string> tokens;
  } cases[] = {
      {"a, b,,\"c,d\",e", ",", {"a", "b", "\"c,d\"", "e"}},
      {"a,", ",", {"a", ""}},
      {" a ;b", ";,", {" a ", "b"}},
      {"\"open,quote", ",", {"\"open,quote"}},
      {"", ",", {}},
  };
  for (const Case& c : cases) {
    KvStringToken tokens(c.text, c.delimiters);
    ASSERT_EQ(static_cast<int>(c.tokens.size()), tokens.getTokenCount()) << c.text;
    for (size_t i = 0; i < c.tokens.size(); ++i) {
      EXPECT_EQ(c.tokens[i], tokens.getToken(static_cast<int>(i))) << c.text;
      EXPECT_EQ(static_cast<int>(c.tokens[i].size()), tokens.getTokenSize(static_cast<int>(i)));
    }
    EXPECT_EQ(nullptr, tokens.getToken(static_cast<int>(c.tokens.size())));
    EXPECT_EQ(-1, tokens.getTokenSize(-1));
  }
  KvStringToken many("1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18", ",");
  EXPECT_EQ(18, many.getTokenCount());
  EXPECT_STREQ("18", many.getToken(17));
  char buf[3] = "zz";
  many.getToken(9, buf, 2);  // "10" needs 3 bytes: nothing copied
  EXPECT_STREQ("zz", buf);
  many.getToken(9, buf, 3);
  EXPECT_STREQ("10", buf);
}

TEST_F(RuntimeTest, WildcardComparisonIgnoresAsciiCase) {
  struct Case {
    const char* pattern;
    const char* text;
    int expected;
  } cases[] = {
      {"*.TXT", "readme.txt", 0}, {"a?c", "abc", 0},    {"a?c", "ac", 1}, {"*", "", 0},
      {"a*b*c", "aXbYc", 0},      {"a*b*c", "aXbY", 1}, {"*??", "a", 1},  {"*??", "ab", 0},
      {"*?x", "abx", 0},          {"abc", "ABC", 0},    {"ab", "abc", 1}, {"*abc", "xxabcabc", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, wildcardComp(c.pattern, c.text)) << c.pattern << " ~ " << c.text;
  EXPECT_EQ(1, wildcardComp(nullptr, "a"));
  EXPECT_EQ(0, wildcardLmbcsCaseComp("mail*.BOX", "MAIL1.box"));
}

TEST(RuntimeStrings, ReplaceAndSplit) {
  EXPECT_EQ("x x", StringReplace("Hello hello", "HELLO", "x"));
  EXPECT_EQ("aaa", StringReplace("aaa", "", "b"));
  EXPECT_EQ("ba", StringReplace("aaa", "aa", "b"));
  struct Case {
    const char* text;
    std::vector<std::string> pieces;
  } cases[] = {{",a,,b,", {"a", "", "b"}}, {",,,", {}}, {"", {}}, {"a", {"a"}}};
  for (const Case& c : cases) {
    std::vector<std::string> pieces{"stale"};
    StringToVector(c.text, ",", pieces);
    EXPECT_EQ(c.pieces, pieces) << c.text;
  }
}

TEST(RuntimeStrings, DirectoryNamesAreAppendedByTheirStoredLength) {
  char name[] = "Jane Doe/Acme-extra";
  char domain[] = "AcmeMail";
  KvNABdn dn;
  memset(&dn, 0, sizeof(dn));
  dn.names[0] = name;
  dn.nameLens[0] = 13;  // "Jane Doe/Acme" only
  dn.nameCount = 1;
  KvString list;
  list.catDN2(&dn, ',');
  dn.domainAsWritten = domain;
  list.catDN(&dn, ',');
  list.catDN2(&dn, 0);
  EXPECT_STREQ("Jane Doe/Acme,Jane Doe/Acme@AcmeMail,Jane Doe/Acme", list.data());
  KvNABdn empty;
  memset(&empty, 0, sizeof(empty));
  list.catDN(&empty, ',');
  EXPECT_EQ(strlen("Jane Doe/Acme,Jane Doe/Acme@AcmeMail,Jane Doe/Acme"), list.len());
}

// The console line of a detection: the catalogue text is filled, never used
// as a format, and the mail is named by its Message-ID or subject.
TEST(RuntimeDetectionConsole, CatalogueTextIsFilledAndTheMailNamed) {
  const struct {
    const char* text;
    const char* mail;
    const char* expected;
  } cases[] = {
      {"Virus %s found in a mail; action: %s", "<a@b>", "Virus EICAR found in a mail; action: Quarantined (mail <a@b>)"},
      {"Virus %s found; action: %s", "", "Virus EICAR found; action: Quarantined"},
      {"Found %s", "", "Found EICAR Quarantined"},                     // a missing value is appended
      {"Detection", "", "Detection EICAR Quarantined"},                // so are both
      {"100%% sure: %s, %d %n %s", "", "100% sure: EICAR, %d %n Quarantined"},  // other conversions stay text
      {"%s %s %s", "", "EICAR Quarantined %s"},                         // a third "%s" stays text
      {"trailing %", "", "trailing % EICAR Quarantined"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, KvDetectionConsole::Line(c.text, "EICAR", "Quarantined", c.mail)) << c.text;
  }
}

TEST_F(RuntimeTest, TheMailIsNamedByItsMessageIdElseItsSubject) {
  ASSERT_EQ(NOERROR, NSFDbCreate("names.nsf", DBCLASS_NOTEFILE, FALSE));
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFDbOpen("names.nsf", &db));
  const struct {
    const char* messageId;
    const char* subject;
    const char* expected;
  } cases[] = {{"<id@outside.test>", "Hello", "<id@outside.test>"},
               {nullptr, "Quarterly numbers", "\"Quarterly numbers\""},
               {nullptr, nullptr, ""}};
  for (const auto& c : cases) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NOERROR, NSFNoteCreate(db, &note));
    if (c.messageId) NSFItemSetText(note, "$MessageID", c.messageId, MAXWORD);
    if (c.subject) NSFItemSetText(note, "Subject", c.subject, MAXWORD);
    EXPECT_EQ(c.expected, KvDetectionConsole::MailName(note));
    NSFNoteClose(note);
  }
  EXPECT_EQ("", KvDetectionConsole::MailName(NULLHANDLE));
  NSFDbClose(db);
}
