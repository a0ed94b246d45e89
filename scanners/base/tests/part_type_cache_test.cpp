// part_type_cache_test.cpp - one engine typing per part and mail: the
// scanners' type queries answered from the mail's cache give the engine's
// own types, each part is typed once however often it is asked, and nothing
// stays after the mail.
#include <string.h>

#include <string>
#include <vector>

#include "KvPartTypeCache.h"
#include "probe_scanner.h"
#include "sample_files.h"
#include "scanner_fixture.h"

namespace {

class PartTypeCacheTest : public ScannerTest {
 protected:
  static int TypeOf(long engine, std::string bytes, NKDTYPE* type) {
    return KvScanner::_engineDataType(engine, &bytes[0], KvScanner::kResourceMemory,
                                      static_cast<uint32_t>(bytes.size()), type);
  }
};

TEST_F(PartTypeCacheTest, EachPartIsTypedOncePerMailAsTheEngineTypesIt) {
  long engine = VirusEngine();
  ASSERT_NE(0, engine);
  std::string prose;
  while (prose.size() < 9 * 1024) prose += "The figures of the quarter, line " + std::to_string(prose.size()) + ".\r\n";
  const std::string zip = noksi_test::MakeArchive({{"a.txt", "hello"}}, noksi_test::ArchiveKind::kZip);
  const std::vector<std::string> parts = {
      "Item 12 of the inventory.\r\n",
      prose,
      "<html><body><p>figures</p></body></html>\n",
      "From: bob\nSubject: x\n\nbody\n",
      noksi_test::PeExecutable(),
      noksi_test::ComProgram(),
      noksi_test::RtfDocument(),
      noksi_test::PdfDocument(),
      noksi_test::WordDocument(false),
      zip,
      zip.substr(0, 30),  // an archive cut short
      std::string("report\0figures\n", 15),
  };
  std::vector<NKDTYPE> uncached;
  for (const std::string& part : parts) {
    NKDTYPE type = {0xFFFF, 0xFFFF};
    ASSERT_GE(TypeOf(engine, part, &type), 0);
    uncached.push_back(type);
  }
  ASSERT_EQ(nullptr, KvPartTypeCache::Current()) << "no cache outside a mail's scan";

  KvPartTypeCache mail;
  {
    KvPartTypeCache::Scope scope(&mail);
    ASSERT_EQ(&mail, KvPartTypeCache::Current());
    // Three scanners ask for every part, each from its own copy of the bytes.
    for (int scanner = 0; scanner < 3; ++scanner) {
      for (size_t i = 0; i < parts.size(); ++i) {
        SCOPED_TRACE(std::to_string(scanner) + "/" + std::to_string(i));
        NKDTYPE type = {0xFFFF, 0xFFFF};
        ASSERT_GE(TypeOf(engine, parts[i], &type), 0);
        EXPECT_EQ(uncached[i].type, type.type);
        EXPECT_EQ(uncached[i].subtype, type.subtype);
      }
    }
  }
  EXPECT_EQ(parts.size(), mail.EngineCalls()) << "one engine typing per part";
  EXPECT_EQ(2 * parts.size(), mail.Hits());
  EXPECT_EQ(nullptr, KvPartTypeCache::Current()) << "the cache goes with the mail";
}

TEST_F(PartTypeCacheTest, ABufferHoldingAnotherPartIsTypedAgain) {
  long engine = VirusEngine();
  ASSERT_NE(0, engine);
  const std::string text = "Item 12 of the inventory.\r\n";
  std::string pe = noksi_test::PeExecutable();
  std::vector<char> buffer(pe.size(), ' ');
  KvPartTypeCache mail;
  KvPartTypeCache::Scope scope(&mail);
  NKDTYPE first = {0, 0}, second = {0, 0}, shorter = {0, 0};
  memcpy(buffer.data(), text.data(), text.size());
  ASSERT_GE(KvScanner::_engineDataType(engine, buffer.data(), KvScanner::kResourceMemory,
                                       static_cast<uint32_t>(text.size()), &first),
            0);
  memcpy(buffer.data(), pe.data(), pe.size());  // the same memory, the next part
  ASSERT_GE(KvScanner::_engineDataType(engine, buffer.data(), KvScanner::kResourceMemory,
                                       static_cast<uint32_t>(pe.size()), &second),
            0);
  // The same first bytes, fewer of them: another part.
  ASSERT_GE(KvScanner::_engineDataType(engine, buffer.data(), KvScanner::kResourceMemory, 2, &shorter), 0);
  EXPECT_EQ(NKDT_TEXT, first.type);
  EXPECT_EQ(NKDT_EXE, second.type);
  EXPECT_NE(NKDT_EXE, shorter.type);
  EXPECT_EQ(3u, mail.EngineCalls());
  EXPECT_EQ(0u, mail.Hits());
}

// Parts of one length whose bytes differ, some only in their last byte,
// more of them than the cache keeps with their bytes, asked in turns from
// one buffer: each keeps its own type and is typed once, whether it is
// found by its bytes or, once older, by its digest.
TEST_F(PartTypeCacheTest, PartsOfOneLengthKeepTheirOwnTypesOldOrRecent) {
  long engine = VirusEngine();
  ASSERT_NE(0, engine);
  const std::string zip = noksi_test::MakeArchive({{"a.txt", "hello"}}, noksi_test::ArchiveKind::kZip).substr(0, 30);
  std::vector<std::string> parts = {zip, std::string(zip.size(), 'z'), zip.substr(0, zip.size() - 1) + "\n"};
  for (char c = 'a'; c < 'e'; ++c) parts.push_back(std::string(zip.size() - 1, 'y') + c);
  std::vector<NKDTYPE> uncached;
  for (const std::string& part : parts) {
    NKDTYPE type = {0xFFFF, 0xFFFF};
    ASSERT_GE(TypeOf(engine, part, &type), 0);
    uncached.push_back(type);
  }
  KvPartTypeCache mail;
  KvPartTypeCache::Scope scope(&mail);
  std::vector<char> buffer(zip.size());
  for (int turn = 0; turn < 3; ++turn) {
    for (size_t i = 0; i < parts.size(); ++i) {
      const size_t at = turn == 1 ? parts.size() - 1 - i : i;  // newest first in the middle turn
      SCOPED_TRACE(std::to_string(turn) + "/" + std::to_string(at));
      memcpy(buffer.data(), parts[at].data(), parts[at].size());
      NKDTYPE type = {0xFFFF, 0xFFFF};
      ASSERT_GE(KvScanner::_engineDataType(engine, buffer.data(), KvScanner::kResourceMemory,
                                           static_cast<uint32_t>(buffer.size()), &type),
                0);
      EXPECT_EQ(uncached[at].type, type.type);
      EXPECT_EQ(uncached[at].subtype, type.subtype);
    }
  }
  EXPECT_EQ(parts.size(), mail.EngineCalls()) << "one engine typing per part";
  EXPECT_EQ(2 * parts.size(), mail.Hits());
}

TEST(PartTypeCacheScope, NestedScopesGiveBackTheOuterCache) {
  KvPartTypeCache outer, inner;
  {
    KvPartTypeCache::Scope first(&outer);
    {
      KvPartTypeCache::Scope second(&inner);
      EXPECT_EQ(&inner, KvPartTypeCache::Current());
    }
    EXPECT_EQ(&outer, KvPartTypeCache::Current());
  }
  EXPECT_EQ(nullptr, KvPartTypeCache::Current());
}

}  // namespace
