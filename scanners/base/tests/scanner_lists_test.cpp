// scanner_lists_test.cpp - file names against name and extension lists
// (case-blind, with wildcards), true file types through the virus-scan
// engine stand-in, and the bounded detection-text append.
#include <string.h>

#include <string>

#include "probe_scanner.h"
#include "sample_files.h"
#include "scanner_fixture.h"

namespace {

class ScannerListsTest : public ScannerTest {};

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
  struct Case {
    std::string fileName;
    std::string extensions;
    std::string names;
    bool matched;
  } cases[] = {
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
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.matched, KvScanner::_matchedInTwoList(c.fileName.c_str(), c.extensions.c_str(), c.names.c_str()))
        << c.fileName << " / " << c.extensions << " / " << c.names;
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
