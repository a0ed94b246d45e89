// Whether a zip's central directory accounts for every local header: only
// then may the reading of the local headers from the front be left out.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "../src/zip_directory.h"
#include "sample_files.h"

namespace {

std::string Le(uint32_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// A zip of stored members written by hand, so that every offset can be
// bent: members listed in the directory, members only in local headers, a
// directory entry that points elsewhere, a comment.
class StoredZip {
 public:
  StoredZip& Member(const std::string& name, const std::string& data, bool listed = true) {
    const uint32_t offset = static_cast<uint32_t>(bytes_.size());
    bytes_ += Le(0x04034B50, 4) + Le(10, 2) + Le(0, 2) + Le(0, 2) + Le(0, 4) + Le(0, 4) + Le(data.size(), 4) +
              Le(data.size(), 4) + Le(name.size(), 2) + Le(0, 2) + name + data;
    if (listed) entries_.push_back({name, data.size(), offset});
    return *this;
  }
  // One more directory entry for the member at index's local header.
  StoredZip& ListAgain(size_t index, const std::string& name) {
    entries_.push_back({name, entries_[index].size, entries_[index].offset});
    return *this;
  }
  std::string Bytes(const std::string& comment = "") const {
    std::string directory;
    for (const Entry& e : entries_) {
      directory += Le(0x02014B50, 4) + Le(20, 2) + Le(10, 2) + Le(0, 2) + Le(0, 2) + Le(0, 4) + Le(0, 4) +
                   Le(e.size, 4) + Le(e.size, 4) + Le(e.name.size(), 2) + Le(0, 2) + Le(0, 2) + Le(0, 2) + Le(0, 2) +
                   Le(0, 4) + Le(e.offset, 4) + e.name;
    }
    return bytes_ + directory + Le(0x06054B50, 4) + Le(0, 2) + Le(0, 2) + Le(entries_.size(), 2) +
           Le(entries_.size(), 2) + Le(directory.size(), 4) + Le(bytes_.size(), 4) + Le(comment.size(), 2) + comment;
  }

 private:
  struct Entry {
    std::string name;
    size_t size;
    uint32_t offset;
  };
  std::string bytes_;
  std::vector<Entry> entries_;
};

bool Covers(const std::string& bytes) {
  return noksi::ZipDirectory::CoversEveryLocalHeader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(ZipDirectoryTest, OnlyADirectoryOfEveryLocalHeaderCoversThem) {
  const std::string plain = StoredZip().Member("a.txt", "hello").Member("b.txt", "world").Bytes();
  const std::string zipInside = StoredZip().Member("inner.zip", plain).Bytes();
  struct Case {
    const char* name;
    std::string bytes;
    bool covers;
  } cases[] = {
      {"every member listed", plain, true},
      {"a comment after the end record", StoredZip().Member("a.txt", "hello").Bytes("made by hand"), true},
      {"a member only in the local headers",
       StoredZip().Member("a.txt", "hello").Member("eicar.com", "payload", false).Bytes(), false},
      {"the unlisted member first", StoredZip().Member("eicar.com", "payload", false).Member("a.txt", "hi").Bytes(),
       false},
      {"two entries of one header beside an unlisted one",
       StoredZip().Member("a.txt", "hello").Member("eicar.com", "payload", false).ListAgain(0, "b.txt").Bytes(), false},
      {"bytes in front", "MZ stub " + plain, false},
      {"a zip behind a zip", plain + StoredZip().Member("c.txt", "more").Bytes(), false},
      {"a stored zip inside (signatures in a member's data)", zipInside, false},
      {"a directory cut short", plain.substr(0, plain.size() - 30) + plain.substr(plain.size() - 22), false},
      {"no end record", plain.substr(0, plain.size() - 22), false},
      {"an empty archive", StoredZip().Bytes(), false},
      {"not a zip", std::string(100, 'x'), false},
      {"nothing", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.covers, Covers(c.bytes)) << c.name;
}

// A zip as libarchive writes it (deflated members, data descriptors after
// their data), of one member and of many.
TEST(ZipDirectoryTest, AZipAsAnArchiverWritesItIsCovered) {
  std::vector<noksi_test::Member> many;
  for (int m = 0; m < 2000; ++m) many.push_back({"t" + std::to_string(m), "x"});
  EXPECT_TRUE(Covers(noksi_test::MakeArchive({{"readme.txt", "hello there"}}, noksi_test::ArchiveKind::kZip)));
  EXPECT_TRUE(Covers(noksi_test::MakeArchive(many, noksi_test::ArchiveKind::kZip)));
}

// An end record that says ZIP64 (counts or offsets at their maximum) or a
// spanned archive: not read, the local headers are.
TEST(ZipDirectoryTest, Zip64AndSpannedArchivesAreLeftToTheLocalHeaders) {
  const std::string plain = StoredZip().Member("a.txt", "hello").Bytes();
  const size_t end = plain.size() - 22;
  for (size_t field : {4u, 8u, 10u, 12u, 16u}) {
    std::string bent = plain;
    const int width = field >= 12 ? 4 : 2;
    bent.replace(end + field, width, std::string(width, '\xFF'));
    EXPECT_FALSE(Covers(bent)) << "field at " << field;
  }
}

}  // namespace
