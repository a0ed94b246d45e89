// Which bound stopped an extraction: the nesting depth and the member count
// end it with the same word, and the host asks which to name it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document_corpus.h"
#include "extraction_support.h"
#include "lumbrin/api/kvlb.h"

namespace corpus = dts_corpus;

namespace {

// Extracts zips from memory that stay within or break the nesting bound and the member bound, then
// compares the result word and the limit number the library reports. The cases run in turn on one
// started library, so a case that passes right after a failing one also shows that the earlier
// limit was cleared.
const KvlbErrorCode kOk = 0x01D10000u;
const KvlbErrorCode kLimit = 0x81D11314u;

std::string Nested(int levels) {
  std::string bytes = corpus::BuildZip({{"notes.txt", "deep words"}});
  // The start value is already a zip, so Nested(21) is 21 zips around the one holding notes.txt,
  // 22 archives in all.
  for (int level = 0; level < levels; ++level) bytes = corpus::BuildZip({{"level" + std::to_string(level) + ".zip", bytes}});
  return bytes;
}

std::string Flat(int members, const std::string& folder, const std::string& content) {
  std::vector<corpus::ZipEntry> entries;
  for (int i = 0; i < members; ++i) entries.push_back({folder + "m" + std::to_string(i) + ".txt", content, true});
  return corpus::BuildZip(entries);
}

class ExtractLimit : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(lib_.word(), kOk); }
  StartedLibrary lib_;
  KitBinding kit_;
};

TEST_F(ExtractLimit, TheBoundReachedIsNamedAndForgottenAtTheNextExtraction) {
  const struct {
    const char* what;
    std::string archive;
    KvlbErrorCode word;
    kvlb_uint32 limit;  // 0 none, 1 depth, 2 member count
  } cases[] = {
      {"nested past the depth", Nested(21), kLimit, 1},
      {"within both bounds", Flat(20, "", "x"), kOk, 0},
      {"members past the limit, empty", Flat(2500, "", ""), kLimit, 2},
      {"members past the limit, in a folder", Flat(2100, "a/b/", "words"), kLimit, 2},
      {"nested within the depth", Nested(5), kOk, 0},
      {"many members inside a nested zip", corpus::BuildZip({{"inner.zip", Flat(2300, "", "")}}), kLimit, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Extracted got = ExtractMemory("a.zip", c.archive);
    EXPECT_EQ(c.word, got.word);
    // Read before the loop extracts again, because the number belongs to the latest extraction
    // only.
    EXPECT_EQ(c.limit, kvlb_hf_getExtractLimit());
  }
}

}  // namespace
