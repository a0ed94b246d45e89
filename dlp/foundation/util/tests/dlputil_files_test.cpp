// File operations and the free utility functions, on private temporary
// directories: reads and writes, trees (with links that must not be
// followed), checksums, temporary names, substring search and the rest.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "qfbasic/QFFileOperation.h"
#include "qfbasic/QFStringUtil.h"
#include "qfbasic/QFUtility.h"

using qfbasic::QFFileOperation;

namespace {

// Gives each test a fresh directory under root_ and removes the whole tree afterwards, so tests
// can reuse names such as "empty" without meeting each other's files.
class DlpUtilFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so the pattern has to be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/dlputil-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    root_ = pattern;
  }
  void TearDown() override { QFFileOperation::remove(root_); }

  std::string path(const std::string& name) const { return root_ + "/" + name; }
  // The parent directories are made first because an ofstream creates none. The stream is a
  // temporary, so the file is flushed and closed by the end of the statement and can be read right
  // after.
  void writeText(const std::string& name, const std::string& text) const {
    QFFileOperation::makeFileDir(path(name), false);
    std::ofstream(path(name), std::ios::binary) << text;
  }
  // A file that can't be opened reads as an empty string, so a comparison with "" alone would not
  // prove that the file exists.
  std::string readText(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  // Computes the expected checksums from bytes in memory, so the file functions are checked
  // against the plain hash of what was written.
  static unsigned long long fnvA(const std::string& bytes, unsigned long long seed) {
    return fnv_64a_buf(bytes.data(), bytes.size(), seed);
  }

  std::string root_;
};

TEST_F(DlpUtilFiles, ReadWriteAppend) {
  writeText("a.txt", "hello");
  // The buffer belongs to the caller, who releases it with free.
  qfbasic::_QF_FILE_CONTENT whole = QFFileOperation::readFile(path("a.txt").c_str());
  ASSERT_NE(nullptr, whole.data);
  EXPECT_EQ(5u, whole.length);
  EXPECT_STREQ("hello", whole.data);  // NUL-terminated
  std::free(whole.data);
  // Three bytes from offset 1 of "hello" are "ell". The string is built with the length, so the
  // check doesn't depend on a terminator.
  qfbasic::_QF_FILE_CONTENT block = QFFileOperation::readFile(path("a.txt").c_str(), 1, 3);
  ASSERT_NE(nullptr, block.data);
  EXPECT_EQ("ell", std::string(block.data, block.length));
  std::free(block.data);
  // Only "lo" is left from offset 3, so a request for ten bytes yields null data and not a partial
  // block.
  EXPECT_EQ(nullptr, QFFileOperation::readFile(path("a.txt").c_str(), 3, 10).data);  // short read
  EXPECT_EQ(nullptr, QFFileOperation::readFile(path("missing").c_str()).data);
  writeText("empty", "");
  // An empty file looks the same to the caller as a missing one: data is null in both cases.
  EXPECT_EQ(nullptr, QFFileOperation::readFile(path("empty").c_str()).data);

  char bytes[] = "XY";
  qfbasic::_QF_FILE_CONTENT two = {2, bytes};
  // The first append has to create new/dir and the file itself, the second one extends it.
  EXPECT_TRUE(QFFileOperation::appendFile(path("new/dir/b.txt").c_str(), two));
  EXPECT_TRUE(QFFileOperation::appendFile(path("new/dir/b.txt").c_str(), two));
  EXPECT_EQ("XYXY", readText("new/dir/b.txt"));
  // Writing at offset 1 replaces two bytes in place and keeps the tail: X, then XY, then the old
  // last Y.
  EXPECT_TRUE(QFFileOperation::writeFile(path("new/dir/b.txt").c_str(), two, 1));
  EXPECT_EQ("XXYY", readText("new/dir/b.txt"));
  qfbasic::_QF_FILE_CONTENT none = {0, bytes};
  // An append of zero bytes is refused before a file appears, as the next check shows.
  EXPECT_FALSE(QFFileOperation::appendFile(path("zero").c_str(), none));
  EXPECT_FALSE(QFFileOperation::isDirOrFile(path("zero")));
}

TEST_F(DlpUtilFiles, PathsAndDirectories) {
  // Leading, doubled and trailing slashes leave no empty fields behind.
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), QFFileOperation::getFilepathFields("//a///b/"));
  std::string dir, name;
  QFFileOperation::splitpath("bare", dir, name);
  EXPECT_EQ("", dir);
  EXPECT_EQ("bare", name);
  // The directory part of "/x" comes back empty, just as for the bare name above, so the two can't
  // be told apart from the results.
  QFFileOperation::splitpath("/x", dir, name);
  EXPECT_EQ("", dir);
  EXPECT_EQ("x", name);

  // With false only the parents are made, and the last name is left for a file. With true the last
  // name becomes a directory too, which is why c.txt is one further down.
  QFFileOperation::makeFileDir(path("a/b/c.txt"), false);
  EXPECT_TRUE(QFFileOperation::isDir(path("a/b")));
  EXPECT_FALSE(QFFileOperation::isDirOrFile(path("a/b/c.txt")));
  QFFileOperation::makeFileDir(path("a/b/c.txt"), true);
  EXPECT_TRUE(QFFileOperation::isDir(path("a/b/c.txt")));

  writeText("f", "12345");
  EXPECT_EQ(5, QFFileOperation::filesize(path("f")));
  // A directory has no file size here and gives -1.
  EXPECT_EQ(-1, QFFileOperation::filesize(path("a")));
  EXPECT_GT(QFFileOperation::modifiedTime(path("f")), 0);
  long long available = -1, total = -1;
  EXPECT_TRUE(QFFileOperation::getFileSystemSize(root_.c_str(), available, total));
  EXPECT_GT(total, 0);

  EXPECT_TRUE(QFFileOperation::removeFileAndItsDirIfPossible(path("a/b/c.txt")));  // empty dir removed
  writeText("d/only", "x");
  // "only" was the last entry of d, so the directory goes along with the file.
  EXPECT_TRUE(QFFileOperation::removeFileAndItsDirIfPossible(path("d/only")));
  EXPECT_FALSE(QFFileOperation::isDir(path("d")));
}

TEST_F(DlpUtilFiles, CopyAndRemoveTrees) {
  writeText("src/x", "top");
  writeText("src/s/y", "sub");
  EXPECT_TRUE(QFFileOperation::copy(path("src"), path("dst")));
  EXPECT_EQ("top", readText("dst/x"));
  EXPECT_EQ("sub", readText("dst/s/y"));
  // A missing source makes copy fail, whereas removing something that isn't there counts as
  // success.
  EXPECT_FALSE(QFFileOperation::copy(path("missing"), path("dst")));
  EXPECT_TRUE(QFFileOperation::remove(path("missing")));

  writeText("one", "1");
  writeText("two", "2");
  std::string one = path("one"), two = path("two");
  // The list form runs up to the null pointer. Its entries point into the strings one and two,
  // which have to stay unchanged while the list is in use.
  const char* list[] = {one.c_str(), two.c_str(), nullptr};
  EXPECT_TRUE(QFFileOperation::copy(list, path("copies").c_str()));
  EXPECT_EQ("2", readText("copies/two"));
  EXPECT_TRUE(QFFileOperation::remove(list));
  EXPECT_FALSE(QFFileOperation::isFile(one));
  EXPECT_FALSE(QFFileOperation::isFile(two));

  EXPECT_TRUE(QFFileOperation::remove(path("src")));
  EXPECT_FALSE(QFFileOperation::isDirOrFile(path("src")));

  qfbasic::_QF_DIR_STRUCT tree(path("dst"));
  QFFileOperation::fillDirStruct(tree);
  std::ostringstream listing;
  QFFileOperation::dump(tree, listing, 0);
  // Directories are listed behind "++" and files behind ">". Searching for substrings keeps the
  // test independent of the order in which the file system returns the entries.
  EXPECT_NE(std::string::npos, listing.str().find("++" + path("dst") + "\n"));
  EXPECT_NE(std::string::npos, listing.str().find("  >" + path("dst/s/y") + "\n"));
  std::vector<std::string> dirs;
  QFFileOperation::dumpFilepaths(qfbasic::QF_FILE_OPERATION_DUMP_DIR, tree, dirs);
  // The two directories are dst itself and dst/s, so the root of the tree counts.
  EXPECT_EQ(2u, dirs.size());
}

TEST_F(DlpUtilFiles, TreeWalksNeverFollowLinks) {
  writeText("outside/secret", "keep me");
  writeText("tree/own", "own");
  // Three kinds of link are set up: to a directory outside, to a file outside, and back to the
  // tree itself. A walk that followed the last one would keep entering the same directory.
  ASSERT_EQ(0, symlink(path("outside").c_str(), path("tree/dirlink").c_str()));
  ASSERT_EQ(0, symlink(path("outside/secret").c_str(), path("tree/filelink").c_str()));
  ASSERT_EQ(0, symlink(path("tree").c_str(), path("tree/loop").c_str()));

  // The checksum covers only the tree's own regular file.
  EXPECT_EQ(fnvA("own", 3), QFFileOperation::getChecksumInDir(path("tree"), 3, 4096));
  EXPECT_TRUE(QFFileOperation::copy(path("tree"), path("copy")));
  // readlink adds no terminator. The zeroed array and the "- 1" supply one for the comparison
  // below.
  char target[256] = {0};
  ASSERT_GT(readlink(path("copy/filelink").c_str(), target, sizeof target - 1), 0);
  // The copy holds a link with the same target text, not the contents of the file behind it.
  EXPECT_EQ(path("outside/secret"), target);

  EXPECT_TRUE(QFFileOperation::remove(path("tree")));
  EXPECT_EQ("keep me", readText("outside/secret"));
  EXPECT_FALSE(QFFileOperation::isDirOrFile(path("tree")));
}

TEST_F(DlpUtilFiles, Checksums) {
  writeText("three", "abc");
  // The block size only sets how much is read at a time, so one byte and 0x100000 bytes give the
  // same sum.
  EXPECT_EQ(QFFileOperation::getChecksum(path("three"), 0, 1),
            QFFileOperation::getChecksum(path("three"), 0, 0x100000));
  EXPECT_EQ(fnvA("abc", 0), QFFileOperation::getChecksum(path("three"), 0, 1));
  // When the file can't be read, the seed comes back unchanged. A chain of checksums then simply
  // carries on.
  EXPECT_EQ(9u, QFFileOperation::getChecksum(path("missing"), 9, 16));

  // The explicit length 8 keeps the zero bytes. These are the file lengths 6 and 10 as eight
  // bytes, lowest byte first, which getBEChecksum hashes ahead of the content.
  std::string lengthSix("\x06\0\0\0\0\0\0\0", 8), lengthTen("\x0A\0\0\0\0\0\0\0", 8);
  writeText("six", "012345");
  writeText("ten", "0123456789");
  writeText("empty", "");
  // Six bytes are fewer than two blocks of four, so the whole content is hashed once, without an
  // overlap.
  EXPECT_EQ(fnvA(lengthSix + "012345", 1), QFFileOperation::getBEChecksum(path("six"), 1, 4));
  // Ten bytes exceed two blocks, so only the first and last four count and the middle "45" has no
  // influence on the sum.
  EXPECT_EQ(fnvA(lengthTen + "0123" + "6789", 1), QFFileOperation::getBEChecksum(path("ten"), 1, 4));
  // For an empty file not even the length is hashed, and the seed is returned.
  EXPECT_EQ(1u, QFFileOperation::getBEChecksum(path("empty"), 1, 4));
  // With a block size of zero, only the length goes into the sum.
  EXPECT_EQ(fnvA(lengthTen, 1), QFFileOperation::getBEChecksum(path("ten"), 1, 0));

  QFFileOperation::makeFileDir(path("emptydir/x"), false);
  EXPECT_EQ(5u, QFFileOperation::getChecksumInDir(path("emptydir"), 5, 64));
  writeText("pair/first", "1");
  writeText("pair/second", "2");
  qfbasic::_QF_DIR_STRUCT tree(path("pair"));
  QFFileOperation::fillDirStruct(tree);
  std::vector<std::string> files;
  QFFileOperation::dumpFilepaths(qfbasic::QF_FILE_OPERATION_DUMP_FILE, tree, files);
  ASSERT_EQ(2u, files.size());
  // Each file's sum is the seed for the next, so the result depends on the order of the files. The
  // order is taken from dumpFilepaths because the file system decides it.
  unsigned long long chained =
      QFFileOperation::getChecksum(files[1], QFFileOperation::getChecksum(files[0], 0, 64), 64);
  EXPECT_EQ(chained, QFFileOperation::getChecksumInDir(path("pair"), 0, 64));
}

TEST_F(DlpUtilFiles, TemporaryNamesArePrivateFiles) {
  // The trailing slashes are dropped from the base, and the directory is created with access for
  // its owner only.
  setqftmpbase((path("base") + "///").c_str());
  EXPECT_EQ(path("base"), std::string(getqftmpbase()));
  struct stat info;
  ASSERT_EQ(0, lstat(path("base").c_str(), &info));
  EXPECT_EQ(0700u, info.st_mode & 0777);

  char* dotted = qftempnam("p-", ".tmp");
  // A suffix given without a dot gets one, so "tmp" ends up as ".tmp".
  char* plain = qftempnam(nullptr, "tmp");
  ASSERT_NE(nullptr, dotted);
  ASSERT_NE(nullptr, plain);
  EXPECT_EQ(0, std::strncmp(dotted, (path("base") + "/p-").c_str(), path("base").size() + 3));
  EXPECT_NE(std::string::npos, std::string(plain).rfind(".tmp"));
  EXPECT_STRNE(dotted, plain);
  // The file already exists when the name is returned, open to its owner only, so nobody else can
  // claim the name in between.
  ASSERT_EQ(0, lstat(dotted, &info));
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(0600u, info.st_mode & 0777);
  std::free(dotted);
  std::free(plain);

  unsigned long long counter = 0;
  // The caller keeps the counter, and a limit of 3 makes the numbers run 1, 2, 3 and then 1 again.
  const char* expected[] = {"00001", "00002", "00003", "00001"};
  for (const char* middle : expected) {
    char* name = qftemprecyclenam("r", nullptr, &counter, 3);
    ASSERT_NE(nullptr, name);
    EXPECT_EQ(path("base") + "/r" + middle, name);
    std::free(name);
  }
  EXPECT_EQ(nullptr, qftemprecyclenam("r", nullptr, nullptr, 3));

  // A link planted under a recycled name is replaced, its target untouched.
  writeText("victim", "safe");
  // Four names have been handed out and the last was 1, so the next call will use 00002. The file
  // from the first round has to go before a link can take its place.
  ASSERT_EQ(0, unlink((path("base") + "/r00002").c_str()));
  ASSERT_EQ(0, symlink(path("victim").c_str(), (path("base") + "/r00002").c_str()));
  char* name = qftemprecyclenam("r", nullptr, &counter, 3);
  ASSERT_NE(nullptr, name);
  // lstat looks at the name itself. A link left in place would show up as a link here, even with a
  // regular file behind it.
  ASSERT_EQ(0, lstat(name, &info));
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ("safe", readText("victim"));
  std::free(name);

  char buffer[33];
  EXPECT_EQ(buffer, qftmpnam(buffer));
  EXPECT_EQ('/', buffer[0]);
  // The base is shared by the whole process and TearDown deletes this directory, so the setting
  // must not outlive the test.
  setqftmpbase(nullptr);
}

TEST(DlpUtilFree, SubstringSearch) {
  // All bits set means "not found". An empty pattern gives this result too, unlike
  // std::string::find, which would return 0.
  const unsigned int none = 0xFFFFFFFFu;
  struct Case {
    const char* text;
    const char* pattern;
    int caseSensitive;
    unsigned int expected;
  } cases[] = {{"abcabd", "abd", 1, 3}, {"abcabd", "ABD", 0, 3}, {"abcabd", "ABD", 1, none}, {"abcabd", "c", 1, 2},
               {"ab", "abc", 1, none},  {"abc", "", 1, none},    {"xxAbAb", "abab", 0, 2},   {"aaaa", "aa", 1, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, lookForPatternInText(c.text, std::strlen(c.text), c.pattern, c.caseSensitive))
        << c.text << " / " << c.pattern;
  // The length decides where the data ends, so the two zero bytes don't stop the search before
  // "yz" at offset 3.
  const char binary[] = {'\0', 'x', '\0', 'y', 'z'};
  EXPECT_EQ(3u, lookForPatternInData(binary, 5, "yz", 1));
  EXPECT_EQ(none, lookForPatternInText("abc", 3, nullptr, 1));
}

TEST(DlpUtilFree, TimesAndNumbers) {
  // From 1.9 to 2.1 seconds is 200 milliseconds, although the nanosecond part gets smaller, so the
  // difference must borrow from the seconds.
  struct timespec from = {1, 900000000}, to = {2, 100000000};
  EXPECT_EQ(200, diffTimespec(&from, &to));
  EXPECT_EQ(0, diffTimespec(nullptr, &to));
  // 0.9 plus 1.25 seconds is 2.15, so the nanoseconds must carry into tv_sec and stay below one
  // second.
  struct timespec ts = {0, 900000000};
  incTimespecByMilsecond(&ts, 1250);
  EXPECT_EQ(2, ts.tv_sec);
  EXPECT_EQ(150000000, ts.tv_nsec);
  // The tick count wraps at 32 bits: six ticks from 4294967290 to zero and five more make 11.
  EXPECT_EQ(11ul, diffTicksByMilsecond(4294967290ul, 5));
  unsigned long low = 0, high = 0;
  // The value splits at bit 32, into 1 above and 0x23456789 below.
  splitFromLongLong(0x123456789ULL, &low, &high);
  EXPECT_EQ(1ul, high);
  unsigned long long joined = 0;
  joinToLongLong(0x23456789ul, 1, &joined);
  EXPECT_EQ(0x123456789ULL, joined);
  long sinceNewYear = getTimeFromTheBeginOfThisYear();
  EXPECT_GE(sinceNewYear, -1);
  EXPECT_LE(sinceNewYear, 367L * 86400);
  EXPECT_EQ(-1, Sleep(0));
  EXPECT_EQ(0, Sleep(1));
  EXPECT_EQ(0, cancellableSleep(
                   60000, [](void*) { return 1; }, nullptr));  // cancelled at once

  // ip2num puts the first octet into the lowest byte. num2ip reads it back the same way, while
  // numtoip starts at the highest byte and so prints the octets reversed.
  unsigned int address = ip2num("10.0.0.1");
  EXPECT_EQ(10u, address & 0xFF);
  EXPECT_EQ(1u, address >> 24);
  char text[16];
  num2ip(address, text);
  EXPECT_STREQ("10.0.0.1", text);
  EXPECT_STREQ("1.0.0.10", numtoip(address));
  unsigned char bytes[] = {0x0A, 0xFF};
  char hex[8];
  binstrtoascstr(bytes, 2, hex);
  EXPECT_STREQ("0a.ff", hex);
  char upper[] = "abC1";
  EXPECT_STREQ("ABC1", toupperstr(upper));
}

TEST(DlpUtilFree, CommandLineAndTokenizer) {
  char a[] = "-a", c[] = "-c", value[] = "value";
  char* args[] = {a, c, value, nullptr};
  EXPECT_STREQ("value", getCmdOpt(3, args, "-c"));
  // With a count of 2 the option is the last argument and has no value, even though the array goes
  // on. The count has to be respected.
  EXPECT_EQ(nullptr, getCmdOpt(2, args, "-c"));
  EXPECT_TRUE(chkCmdOpt(3, args, "-a"));
  EXPECT_FALSE(chkCmdOpt(0, args, "-a"));
  EXPECT_EQ(0, noop(1, 2, 3, 4, 5, 6));
  // noop returns 0 until a handler is plugged in, then passes its six arguments on: 1 + 6 = 7. The
  // handler is global, so it is taken out again below.
  handlePluggedIntoNoop = [](long x, long, long, long, long, long y) { return x + y; };
  EXPECT_EQ(7, noop(1, 2, 3, 4, 5, 6));
  handlePluggedIntoNoop = nullptr;

  const std::string delimiters = ",";
  qfbasic::StringTokenizer tokenizer(delimiters);
  // The tokens are appended to what the vector holds, and empty ones between or around delimiters
  // are dropped.
  std::vector<std::string> tokens = {"kept"};
  tokenizer.tokenize(",a,,b,", tokens);
  EXPECT_EQ((std::vector<std::string>{"kept", "a", "b"}), tokens);
}

}  // namespace
