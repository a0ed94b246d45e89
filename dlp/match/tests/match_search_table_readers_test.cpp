// The search tables read record by record and counted from their size, and
// the signature helpers, on table files written by the test.
#include <gtest/gtest.h>
#include <stdio.h>

#include <cstring>
#include <string>
#include <vector>

#include "qxe/qf_search_system.h"

namespace {

// A temporary file holding the given bytes, open for reading.
class TableFile {
 public:
  // tmpfile() may fail and give null, which is kept as it is, so a test must check get() before
  // use. The rewind puts the reader at byte 0 and is also what C requires between writing and
  // reading on one stream.
  explicit TableFile(const std::string& bytes) : file_(tmpfile()) {
    if (file_ != nullptr && !bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), file_);
    if (file_ != nullptr) rewind(file_);
  }
  ~TableFile() {
    if (file_ != nullptr) fclose(file_);
  }
  FILE* get() const { return file_; }

 private:
  FILE* file_;
};

// Byte i holds first + i, so a value tells its offset: the 32 bytes at offset 16 of a longer run
// equal Bytes(32, 16).
std::string Bytes(size_t count, unsigned char first = 0) {
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(first + i);
  return bytes;
}

TEST(SearchTableReaders, EntryCountsFromTheFileSize) {
  // A strong entry takes 16 bytes and a weak one 8, so 24 bytes are 3 weak entries but a broken
  // strong table. An empty file is a valid weak table of 0 signatures, while the other two counts
  // refuse it.
  const struct {
    size_t size;
    int32_t strong, weak, fid;           // results
    uint32_t strongN, weakN, fidN;       // counts when 0
  } cases[] = {
      {0, -5, 0, -5, 0, 0, 0},     {7, -5, -5, -5, 0, 0, 0},   {8, -5, 0, 0, 0, 1, 1},
      {16, 0, 0, 0, 1, 2, 2},      {24, -5, 0, 0, 0, 3, 3},    {20, -5, -5, -5, 0, 0, 0},
      {160, 0, 0, 0, 10, 20, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    TableFile table(Bytes(c.size));
    ASSERT_NE(nullptr, table.get());
    // Offset 3 is neither the start nor the end, so a reader that moves to find the size must put
    // the position back.
    fseek(table.get(), 3, SEEK_SET);
    uint32_t strong = 99, weak = 99, fid = 99;
    EXPECT_EQ(c.strong, get_search_table_ele_num(table.get(), strong));
    EXPECT_EQ(c.weak, get_sig_num_in_weak_search_table(table.get(), &weak));
    EXPECT_EQ(c.fid, get_search_table_fid_num(table.get(), fid));
    if (c.strong == 0) {
      EXPECT_EQ(c.strongN, strong);
    }
    if (c.weak == 0) {
      EXPECT_EQ(c.weakN, weak);
    }
    if (c.fid == 0) {
      EXPECT_EQ(c.fidN, fid);
    }
    EXPECT_EQ(3, ftell(table.get())) << "the position is kept";
  }
  uint32_t count = 0;
  EXPECT_EQ(-5, get_search_table_ele_num(nullptr, count));
  EXPECT_EQ(-5, get_sig_num_in_weak_search_table(nullptr, &count));
  EXPECT_EQ(-5, get_search_table_fid_num(nullptr, count));
}

TEST(SearchTableReaders, ElementsAndSignaturesAreReadAtTheirIndex) {
  TableFile strong(Bytes(16 * 4));
  _SearchTableElement elements[2];
  ASSERT_EQ(0, get_sig_fid_ele(strong.get(), 1, 2, elements));
  EXPECT_EQ(0, memcmp(elements, Bytes(32, 16).data(), 32));
  // Entry 3 exists but entry 4 does not: a range that is partly outside the 4 entries fails as a
  // whole.
  EXPECT_EQ(-5, get_sig_fid_ele(strong.get(), 3, 2, elements)) << "past the end";
  TableFile weak(Bytes(8 * 3));
  unsigned char sig[8];
  ASSERT_EQ(0, get_sig_in_weak_search_table(weak.get(), 2, sig));
  EXPECT_EQ(0, memcmp(sig, Bytes(8, 16).data(), 8));
  EXPECT_EQ(-5, get_sig_in_weak_search_table(weak.get(), 3, sig));
  EXPECT_EQ(-5, get_sig_in_weak_search_table(nullptr, 0, sig));
}

TEST(SearchTableReaders, SignatureHelpers) {
  // a and b differ in the last byte alone and share a block; c differs in the second byte, which
  // puts it in another one.
  unsigned char a[8] = {1, 2, 3, 4, 5, 6, 7, 8}, b[8] = {1, 2, 3, 4, 5, 6, 7, 9}, c[8] = {1, 3, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(IsSignatureEqual(a, a));
  EXPECT_FALSE(IsSignatureEqual(a, b));
  EXPECT_TRUE(IsSignatureInSameBlock(a, b));
  EXPECT_FALSE(IsSignatureInSameBlock(a, c));
  EXPECT_TRUE(IsValidSignature(c));
  SwapSignature(a, c);
  EXPECT_EQ(3, a[1]);
  EXPECT_EQ(8, c[7]);
  // After the swap a starts with 1, 3 and c with 1, 2, so a's block number is one higher.
  EXPECT_EQ(getSignatureBlockNo(a), getSignatureBlockNo(c) + 1);
  LogSignature(0, a);
  EXPECT_EQ(3, a[1]) << "logging leaves the signature";
}

}  // namespace
