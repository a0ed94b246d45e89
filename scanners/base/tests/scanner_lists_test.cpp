// scanner_lists_test.cpp - file names against name and extension lists
// (case-blind, with wildcards), true file types through the virus-scan
// engine stand-in, and the bounded detection-text append.
#include <string.h>

#include <string>
#include <vector>

#include "notes/nls.h"
#include "probe_scanner.h"
#include "sample_files.h"
#include "scanner_fixture.h"

namespace {

class ScannerListsTest : public ScannerTest {};

// A file name against an extension list and a name list.
struct TwoListCase {
  std::string fileName;
  std::string extensions;
  std::string names;
  bool matched;
};

void ExpectTwoListCases(const std::vector<TwoListCase>& cases) {
  for (const TwoListCase& c : cases)
    EXPECT_EQ(c.matched, KvScanner::_matchedInTwoList(c.fileName.c_str(), c.extensions.c_str(), c.names.c_str()))
        << c.fileName.substr(0, 40) << " (" << c.fileName.size() << ") / " << c.extensions.substr(0, 60) << " / "
        << c.names.substr(0, 60);
}

TEST_F(ScannerListsTest, NameListMatchesExactEntriesAndWildcardsWithoutRegardToCase) {
  struct Case {
    const char* list;
    const char* name;
    bool matched;
  } cases[] = {
      {",EXE,COM,", "EXE", true},
      {",EXE,COM,", "exe", true},  // a sender chooses the case
      {",exe,", "ExE", true},
      {",EXE,COM,", "EX", false},  // whole entries only
      {",*.exe,", "evil.ExE", true},
      {",*.EXE,", "evil.exe.txt", false},
      {",?ad.doc,", "bad.doc", true},
      {",?ad.doc,", "baad.doc", false},
      {",a,b,", "a,b", true},  // the substring search spans two entries
      {"", "x", false},
      {",report*,", "Report 2026.pdf", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.matched, KvScanner::_matchedInList(c.list, c.name)) << c.list << " / " << c.name;
  // Wildcard entries at the list's ends, with or without the outer commas,
  // and one over 1,023 bytes, which is compared cut there: "*" and 1,022
  // of its 1,100 "d"s.
  const std::string longEntry = "*" + std::string(1100, 'd');
  const struct {
    std::string list;
    std::string name;
    bool matched;
  } edges[] = {
      {"*.exe,COM,", "run.EXE", true},
      {",COM,do?", "DOC", true},
      {",COM,do?", "DOCX", false},
      {",y," + longEntry + ",", "x" + std::string(1022, 'D'), true},
      {",y," + longEntry + ",", "x" + std::string(1021, 'd') + "e", false},
  };
  for (const auto& c : edges)
    EXPECT_EQ(c.matched, KvScanner::_matchedInList(c.list.c_str(), c.name.c_str()))
        << c.list.substr(0, 40) << " / " << c.name.substr(0, 40);
}

TEST_F(ScannerListsTest, TwoListsTestTheExtensionThenTheWholeName) {
  const std::string longExtension(255, 'x');
  const std::string longName = "a." + longExtension;
  const std::string longList = "," + longExtension + ",";
  ExpectTwoListCases({
      {"evil.ExE", ",EXE,", "", true},
      {"report.exe   ", ",EXE,", "", true},  // trailing spaces do not count
      {"archive.tar.gz", ",GZ,", "", true},  // the last extension
      {"archive.tar.gz", ",TAR,", "", false},
      {"README", ",README,", "", false},  // no "." : only the name list
      {"README", "", ",readme,", true},
      {"invoice.pdf", ",DOC,", ",INV*.PDF,", true},
      {"evil.exe", ",*X?,", "", true},
      {longName, longList, "", false},             // an extension of 255 characters skips the list
      {longName, "", "," + longName + ",", true},  // but the name list still applies
  });
}

std::string Lmbcs(const std::string& utf8) {
  std::string out(utf8.size() * 3 + 1, '\0');
  WORD n = OSTranslate(OS_TRANSLATE_UTF8_TO_LMBCS, utf8.data(), static_cast<WORD>(utf8.size()), &out[0],
                       static_cast<WORD>(out.size()));
  out.resize(n);
  return out;
}

// Names of every length around the eight-byte steps of the upper-casing and
// around the 257-byte key, in mixed case with the bytes one bit 0x20 away
// from letters ('`' '{' are no lower case of '@' '['): an entry matches as
// its ASCII upper case does, never as a neighbour folded with it.
TEST_F(ScannerListsTest, NamesOfEveryLengthMatchTheirUpperCaseOnly) {
  const std::string cycle = "aZ`{@[m0 _q";
  std::vector<size_t> lengths;
  for (size_t n = 1; n <= 40; ++n) lengths.push_back(n);
  for (size_t n = 240; n <= 262; ++n) lengths.push_back(n);
  for (size_t n : lengths) {
    std::string name;
    for (size_t i = 0; i < n; ++i) name += cycle[i % cycle.size()];
    if (name.back() == ' ') name.back() = 'x';  // trailing spaces have their own rule
    std::string upper = name, folded = name;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
    for (char& c : folded) c = c == '`' ? '@' : c == '{' ? '[' : c;
    EXPECT_TRUE(KvScanner::_matchedInTwoList(name.c_str(), ",EXE,", (",y," + upper + ",").c_str())) << n;
    EXPECT_TRUE(KvScanner::_matchedInList((",y," + upper + ",").c_str(), name.c_str())) << n;
    if (n >= 3) {
      EXPECT_FALSE(KvScanner::_matchedInTwoList(name.c_str(), ",EXE,", (",y," + folded + ",").c_str())) << n;
      EXPECT_FALSE(KvScanner::_matchedInList((",y," + folded + ",").c_str(), name.c_str())) << n;
    }
    EXPECT_TRUE(KvScanner::_matchedInTwoList((name + ".eXe").c_str(), ",COM,EXE,", ",none,")) << n;
  }
}

// Wildcard entries at either end of long names, empty entries, trailing
// spaces (the name is looked for trimmed, then whole) and multibyte names.
TEST_F(ScannerListsTest, LongNamesWildcardsEmptyEntriesAndMultibyteNames) {
  const std::string ns(246, 'n');
  const std::string resume = Lmbcs("r\xC3\xA9sum\xC3\xA9"), resumeUpper = Lmbcs("R\xC3\x89SUM\xC3\x89");
  const std::string eightThenE = "abcdefgh" + Lmbcs("\xC3\xA9");
  const std::string bench = ",setup*.*,invoice_*.pdf,readme.txt,autorun.inf,*.exe.*,payment?.zip,install.*,~$*,";
  ExpectTwoListCases({
      {ns + ".pdf", ",EXE,DO?,", bench, false},
      {ns + ".PDF", ",EXE,DO?,", bench + "*.pdf,", true},
      {ns + ".exe.pdf", ",EXE,", bench, true},
      {ns + "x", "", ",*X,", true},
      {ns + "x.pdf", "", ",*X,", false},
      {"x" + ns, "", ",X*,", true},
      {"x" + ns, "", ",*,", true},
      {ns + "Q" + ns, "", ",*q*,", true},
      {ns + "Q" + ns, "", ",*Q?N*,", true},
      {ns + "Q", "", ",*Q?,", false},
      {ns + "\xD1" + ns, "", ",*q*,", false},  // 0xD1 is no case of 'q'
      {"a.exe", ",,EXE,,", "", true},
      {"a.", ",,", ",,x,", false},
      {"x", "", ",,,", false},
      {"abc  ", "", ",ABC,", true},    // trimmed
      {"abc  ", "", ",ABC  ,", true},  // whole
      {"abc  ", "", ",ABC ,", false},
      {ns + "12345678   ", "", "," + ns + "12345678,", true},
      {resume + ".exe", ",EXE,", "", true},
      {resume + ".txt", "", "," + resumeUpper + ".TXT,", true},
      {resume + ".txt", "", "," + resume + ".txt,", true},
      {resume + ".txt", "", ",*" + Lmbcs("M\xC3\x89") + ".TXT,", true},
      {resume + ".txt", "", ",RESUME.TXT,", false},
      {eightThenE + ".txt", "", ",ABCDEFGH" + Lmbcs("\xC3\x89") + ".TXT,", true},
      {eightThenE + ".txt", "", ",ABCDEFGH?.TXT,", false},  // one character, more than one byte
      {ns + resume, "", "," + ns + resumeUpper + ",", true},
  });
}

// The lists are settings buffers checked again and again: one rewritten in
// place (the same length or another, another case) is matched as it reads
// now, and so is each of more lists than a thread keeps upper-cased, asked
// in turn.
TEST_F(ScannerListsTest, AListRewrittenInPlaceOrAskedAmongManyMatchesAsItReadsNow) {
  char extensions[64] = ",exe,";
  char names[64] = ",setup*,";
  EXPECT_TRUE(KvScanner::_matchedInTwoList("a.EXE", extensions, names));
  EXPECT_TRUE(KvScanner::_matchedInList(extensions, "Exe"));
  strcpy(extensions, ",com,");  // the same length
  EXPECT_FALSE(KvScanner::_matchedInTwoList("a.EXE", extensions, names));
  EXPECT_TRUE(KvScanner::_matchedInTwoList("a.Com", extensions, names));
  EXPECT_FALSE(KvScanner::_matchedInList(extensions, "exe"));
  strcpy(extensions, ",com,scr,");  // longer
  EXPECT_TRUE(KvScanner::_matchedInTwoList("a.scr", extensions, names));
  strcpy(names, ",install*,");
  EXPECT_FALSE(KvScanner::_matchedInTwoList("SETUP.txt", extensions, names));
  EXPECT_TRUE(KvScanner::_matchedInTwoList("Install.txt", extensions, names));
  extensions[0] = '\0';
  EXPECT_FALSE(KvScanner::_matchedInList(extensions, "com"));

  const char* const lists[] = {",a1,", ",b2,", ",c3,", ",d4,", ",e5,", ",f6,", ",g7,"};
  for (int round = 0; round < 3; ++round) {
    for (const char* list : lists) {
      for (const char* entry : lists) {
        const std::string name(entry + 1, 2);
        EXPECT_EQ(list == entry, KvScanner::_matchedInList(list, name.c_str())) << list << " / " << name;
        EXPECT_EQ(list == entry, KvScanner::_matchedInTwoList(("x." + name).c_str(), list, ",none,"))
            << list << " / " << name;
      }
    }
  }
}

TEST(ScannerTypeList, EntriesMatchByTypeAndSubtype) {
  KvScanner::RealTypeItem anyExecutable{7, -1}, zipOnly{4003, 2}, text{18, -1};
  KvScanner::RealTypeList types = {&zipOnly, &anyExecutable};
  EXPECT_TRUE(KvScanner::_typeTriggered(7, 12, types));
  EXPECT_TRUE(KvScanner::_typeTriggered(4003, 2, types));
  EXPECT_FALSE(KvScanner::_typeTriggered(4003, 3, types));
  EXPECT_FALSE(KvScanner::_typeTriggered(18, 0, types));
  EXPECT_FALSE(KvScanner::_typeTriggered(7, 0, {}));
  EXPECT_TRUE(KvScanner::_typeTriggered(18, 5, {&text}));
}

// The true type comes from the engine, whatever the name says; a small
// "COM program" not named ".com" counts as text.
TEST_F(ScannerListsTest, TrueTypeComesFromTheEngine) {
  long engine = VirusEngine();
  ASSERT_NE(0, engine);
  KvScanner::RealTypeItem executable{7, -1}, com{5, -1}, text{18, -1};
  const KvScanner::RealTypeList executables = {&executable}, coms = {&com}, texts = {&text};
  ProbeScanner scanner;

  std::string pe = noksi_test::PeExecutable();
  char lying[] = "notes.txt";
  EXPECT_TRUE(scanner._realtypeMatch(engine, &pe[0], KvScanner::kResourceMemory, static_cast<uint32_t>(pe.size()),
                                     executables, lying));
  EXPECT_FALSE(scanner._realtypeMatch(engine, &pe[0], KvScanner::kResourceMemory, static_cast<uint32_t>(pe.size()),
                                      texts, lying));
  std::string path = WriteFile("lying.txt", pe);
  EXPECT_TRUE(scanner._realtypeMatch(engine, &path[0], KvScanner::kResourceFile, static_cast<uint32_t>(pe.size()),
                                     executables, lying));

  std::string program = noksi_test::ComProgram();
  ASSERT_LT(program.size(), 71680u);
  struct Case {
    const char* name;
    bool asCom;
  } cases[] = {{"tool.com", true}, {"TOOL.COM", true}, {"tool.txt", false}, {"tool", false}};
  for (const Case& c : cases) {
    std::string name = c.name;
    EXPECT_EQ(c.asCom, scanner._realtypeMatch(engine, &program[0], KvScanner::kResourceMemory,
                                              static_cast<uint32_t>(program.size()), coms, &name[0]))
        << c.name;
    EXPECT_EQ(!c.asCom, scanner._realtypeMatch(engine, &program[0], KvScanner::kResourceMemory,
                                               static_cast<uint32_t>(program.size()), texts, &name[0]))
        << c.name;
  }
  // Past 71680 bytes type 5 stays 5 whatever the name.
  std::string large = program + std::string(71681 - program.size(), '\x90');
  char textName[] = "tool.txt";
  EXPECT_TRUE(scanner._realtypeMatch(engine, &large[0], KvScanner::kResourceMemory, static_cast<uint32_t>(large.size()),
                                     coms, textName));

  // An engine error is a type that is in no list.
  char missing[] = "/nonexistent/file";
  EXPECT_FALSE(scanner._realtypeMatch(engine, missing, KvScanner::kResourceFile, 0, executables, lying));
  EXPECT_FALSE(scanner._realtypeMatch(engine, missing, KvScanner::kResourceFile, 0, texts, lying));
}

TEST_F(ScannerListsTest, DetectionTextAppendTurnsTabsIntoSpacesAndStaysInItsBuffer) {
  ProbeScanner scanner;
  char text[KvScanner::kDetectionTextSize + 8];
  memset(text, '#', sizeof(text));
  text[0] = '\0';
  scanner._cleantab_ncat(text, "a\tb\tc", 5, 0);
  EXPECT_STREQ("a b c", text);
  std::string piece(511, 'x');
  for (int i = 0; i < 20; ++i) scanner._cleantab_ncat(text, piece.c_str(), 600, 0);
  EXPECT_EQ(KvScanner::kDetectionTextSize - 1, strlen(text));
  for (size_t i = KvScanner::kDetectionTextSize; i < sizeof(text); ++i) EXPECT_EQ('#', text[i]);
  char small[8] = {0};
  scanner._cleantab_ncat(small, "abcdefghijk", 11, 1, sizeof(small));
  EXPECT_STREQ("abcdefg", small);
}

TEST(ScannerText, LowerCasesInPlace) {
  char text[] = "EVIL.ExE";
  EXPECT_EQ(text, KvScanner::KvStrlwr(text));
  EXPECT_STREQ("evil.exe", text);
}

}  // namespace
