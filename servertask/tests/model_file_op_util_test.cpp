// Tests of the file operation utility: path splitting and wildcards, copies
// with and without folders, deletes, folder creation, the walk and sizes,
// and the callback protocol (skip, abort, before/after order).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "KvZRNFileOpUtil.h"

namespace {

using Util = KvZRNFileOpUtil;

// Checks KvZRNFileOpUtil on real files below a temporary folder that is made for each test and
// removed afterwards. The helpers take paths relative to that folder, and P turns them into full
// paths for the calls under test. Where the callback protocol matters, Recorder::Record is passed
// with an entry from MakeEntry; it logs each call in static storage and gives a scripted answer,
// so Recorder::Reset has to run first. The tests then compare result codes, the files left on disk
// and the recorded order.
class FileOpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X characters, so the pattern must be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/zrnfileop-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    root_ = pattern;
  }
  void TearDown() override {
    // Permissions are restored first, since rm cannot empty a folder it may not enter or write.
    // The ';' runs rm whatever chmod returned, so the status checked below is that of rm.
    std::string command = "chmod -R u+rwx '" + root_ + "' 2>/dev/null; rm -rf '" + root_ + "'";
    if (system(command.c_str()) != 0) ADD_FAILURE() << "cleanup of " << root_;
  }
  std::string P(const std::string& relative) const { return root_ + "/" + relative; }
  void Write(const std::string& relative, const std::string& content) {
    // The temporary stream is closed at the end of the statement, so the content is on disk before
    // the next call looks at it.
    std::ofstream(P(relative), std::ios::binary) << content;
  }
  std::string Read(const std::string& relative) const {
    // A missing file reads as an empty string, just like an empty one; Exists tells the two apart.
    std::ifstream in(P(relative), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool Exists(const std::string& relative) const { return access(P(relative).c_str(), F_OK) == 0; }
  // ASSERT_EQ leaves only this helper when it fails; the calling test is marked as failed but runs
  // on.
  void MakeDir(const std::string& relative) { ASSERT_EQ(0, mkdir(P(relative).c_str(), 0755)); }

  std::string root_;
};

// Records every callback as "op:done:name" and answers from a script.
struct Recorder {
  // Record is handed over as a plain function without an object, so its log and its answer have to
  // be static.
  static std::vector<std::string> calls;
  static int answerBefore;
  static int Record(Util::CallbackEntry* entry) {
    calls.push_back(std::to_string(entry->operation) + ":" + std::to_string(entry->done) + ":" +
                    Util::getFileName(entry->source));
    // The scripted answer is given only before an operation (done is 0). Calls after the operation
    // get 0, so a script decides whether an item is handled and not what follows it.
    return entry->done == 0 ? answerBefore : 0;
  }
  static void Reset(int before) {
    calls.clear();
    answerBefore = before;
  }
};
std::vector<std::string> Recorder::calls;
int Recorder::answerBefore = 0;

Util::CallbackEntry MakeEntry() {
  Util::CallbackEntry entry = {};
  // The size field must match the record: WalkAndSizes shows that a record with another size is
  // refused.
  entry.size = sizeof(entry);
  return entry;
}

TEST(FileOpPathTest, SplittingAndWildcards) {
  struct {
    const char* path;
    const char* dir;
    const char* file;
  } paths[] = {{"/name", "", "name"}, {"dir/name", "dir/", "name"},    {"dir/", "dir/", ""}, {"name", "", "name"},
               {"", "", ""},          {"/a/b/c.txt", "/a/b/", "c.txt"}};
  // The folder part keeps its '/', so "/a/b/c.txt" splits into "/a/b/" and "c.txt". A name
  // directly below the root is the exception: "/name" gives an empty folder part, not "/".
  for (const auto& c : paths) {
    EXPECT_EQ(c.dir, Util::getDirName(c.path)) << c.path;
    EXPECT_EQ(c.file, Util::getFileName(c.path)) << c.path;
  }
  EXPECT_EQ("", Util::getDirName(nullptr));

  struct {
    const char* pattern;
    const char* name;
    bool match;
  } wildcards[] = {{"*.tmp", "a.tmp", true},
                   {"?.tmp", "ab.tmp", false},
                   {"A*", "abc", false},
                   {"*", "", true},
                   {"?", "", false},
                   {"a*b*c", "aXXbYc", true},
                   {"a*b", "abab", true},
                   {"*.nsf", "x.nsf.bak", false},
                   {"mail?.box", "mail1.box", true},
                   {"**x", "yyx", true}};
  // The whole name must match, and case counts. '*' may stand for nothing, while '?' needs exactly
  // one character. For "a*b" against "abab" the first 'b' leaves "ab" over, so the match has to go
  // back and let '*' take in "ba".
  for (const auto& c : wildcards)
    EXPECT_EQ(c.match, Util::matchWildcard(c.pattern, c.name)) << c.pattern << " vs " << c.name;
  // Only the trailing '/' decides here; the disk is not consulted, as "a/" need not exist.
  EXPECT_TRUE(Util::isDirName("a/"));
  EXPECT_FALSE(Util::isDirName("a"));
  EXPECT_FALSE(Util::isDirName(""));
}

TEST_F(FileOpTest, DirListFiltersAndPrefixesTheFolder) {
  MakeDir("d");
  Write("d/a.tmp", "1");
  Write("d/b.tmp", "2");
  Write("d/c.dat", "3");
  MakeDir("d/sub.tmp");
  // An existing folder is listed whole with the filter "*", with or without a trailing '/'.
  // Otherwise the last part of the path becomes the filter, so "d/missing" finds nothing. A
  // backslash separates folder and name too, and folders such as sub.tmp are matched like files.
  struct {
    std::string pattern;
    std::set<std::string> names;
    std::string filter;
  } cases[] = {
      {P("d"), {"a.tmp", "b.tmp", "c.dat", "sub.tmp"}, "*"},
      {P("d/"), {"a.tmp", "b.tmp", "c.dat", "sub.tmp"}, "*"},
      {P("d/*.tmp"), {"a.tmp", "b.tmp", "sub.tmp"}, "*.tmp"},
      {P("d\\c.dat"), {"c.dat"}, "c.dat"},
      {P("d/missing"), {}, "missing"},
      {P("nofolder/*"), {}, "*"},
  };
  for (const auto& c : cases) {
    KvZRNDirList listing(c.pattern.c_str());
    EXPECT_EQ(c.filter, listing.getFilter()) << c.pattern;
    // The order of directory entries is not fixed, so names are gathered in a set.
    std::set<std::string> seen;
    while (listing.hasNext()) {
      std::string item = listing.getNext();
      // Each item comes back with its folder in front, in the same "d/" form whether the pattern
      // ended in '/', in none or used a backslash.
      EXPECT_EQ(P("d/"), Util::getDirName(item.c_str()));
      seen.insert(Util::getFileName(item.c_str()));
    }
    EXPECT_EQ(c.names, seen) << c.pattern;
    // Reading past the end is allowed and gives an empty string.
    EXPECT_EQ("", listing.getNext());
  }
}

TEST_F(FileOpTest, SingleFileCopyRespectsOverwrite) {
  Write("a.txt", "new content");
  Write("b.txt", "old");
  // With overwrite off an existing target gives -6 and keeps its old content.
  EXPECT_EQ(-6, Util::copy(P("a.txt").c_str(), P("b.txt").c_str(), false));
  EXPECT_EQ("old", Read("b.txt"));

  Recorder::Reset(0);
  Util::CallbackEntry entry = MakeEntry();
  EXPECT_EQ(0, Util::copy(P("a.txt").c_str(), P("b.txt").c_str(), true, Recorder::Record, &entry));
  EXPECT_EQ("new content", Read("b.txt"));
  ASSERT_FALSE(Recorder::calls.empty());
  // Only the last two records are compared, so callbacks that come earlier do not matter.
  // Operation 1 is the file copy, first with done 0 and then with done 1.
  EXPECT_EQ("1:0:a.txt", Recorder::calls[Recorder::calls.size() - 2]);
  EXPECT_EQ("1:1:a.txt", Recorder::calls.back());

  // Neither "new" nor "new/deeper" exists yet: the copy creates the missing folders of its target.
  EXPECT_EQ(0, Util::copy(P("a.txt").c_str(), P("new/deeper/c.txt").c_str(), false));
  EXPECT_EQ("new content", Read("new/deeper/c.txt"));
}

TEST_F(FileOpTest, CopyErrors) {
  Write("a.txt", "x");
  MakeDir("folder");
  // The codes tell the causes apart: -1 for paths that do not fit together, -2 for a missing
  // source file, -4 for a failed write and -5 for a file where a folder is needed. Overwrite is on
  // in each case, so an existing target such as /dev/full is not turned down just for existing.
  struct {
    std::string source, target;
    int result;
  } cases[] = {
      {"", P("b.txt"), -1},
      {P("a.txt"), "", -1},
      {P("a.txt"), "b.txt", -1},         // target without a folder part
      {P("folder"), P("file.txt"), -1},  // a folder onto a file path
      {P("*.txt"), P("file.txt"), -1},   // a wildcard onto a file path
      {P("missing.txt"), P("out.txt"), -2},
      {P("a.txt"), P("a.txt/inside"), -5},  // part of the path is a file
      {P("a.txt"), "/dev/full", -4},        // bytes that cannot be stored are a failure
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.result, Util::copy(c.source.c_str(), c.target.c_str(), true)) << c.source << " -> " << c.target;
  // An existing folder named without its '/' is a folder target.
  EXPECT_EQ(0, Util::copy(P("a.txt").c_str(), P("folder").c_str(), true));
  EXPECT_EQ("x", Read("folder/a.txt"));
}

TEST_F(FileOpTest, CopyOfAFolderTakesFilesOnlyAndXcopyTakesTheTree) {
  MakeDir("src");
  Write("src/one.txt", "1");
  MakeDir("src/sub");
  Write("src/sub/two.txt", "22");
  MakeDir("src/sub/deep");
  Write("src/sub/deep/three.txt", "333");

  // A copied folder puts its own files straight into the target: src/one.txt becomes flat/one.txt,
  // without a "src" level.
  EXPECT_EQ(0, Util::copy(P("src").c_str(), P("flat/").c_str(), false));
  EXPECT_EQ("1", Read("flat/one.txt"));
  EXPECT_FALSE(Exists("flat/sub"));

  // Named without a trailing '/', the source folder itself is recreated below the target, so
  // src/sub/two.txt becomes tree/src/sub/two.txt.
  EXPECT_EQ(0, Util::xcopy(P("src").c_str(), P("tree/").c_str(), false));
  EXPECT_EQ("1", Read("tree/src/one.txt"));
  EXPECT_EQ("22", Read("tree/src/sub/two.txt"));
  EXPECT_EQ("333", Read("tree/src/sub/deep/three.txt"));

  // The target has no trailing '/' and is not an existing folder, so it counts as a file path,
  // which a tree cannot be copied onto.
  EXPECT_EQ(-1, Util::xcopy(P("src/").c_str(), P("tree/file").c_str(), false));
  // Copying a tree into itself is refused instead of recursing without end.
  EXPECT_EQ(-1, Util::xcopy(P("src/").c_str(), P("src/sub/").c_str(), false));
}

TEST_F(FileOpTest, CopyIntoFolderByWildcardAndMissingSource) {
  MakeDir("src");
  Write("src/a.log", "a");
  Write("src/b.txt", "b");
  EXPECT_EQ(0, Util::copy(P("src/*.log").c_str(), P("out/").c_str(), false));
  EXPECT_TRUE(Exists("out/a.log"));
  EXPECT_FALSE(Exists("out/b.txt"));
  // With a folder as target, a source that matches nothing is not an error: the result is 0 and
  // the folder is still created. The same miss with a file as target gives -2 in CopyErrors.
  EXPECT_EQ(0, Util::copy(P("src/missing.txt").c_str(), P("empty/").c_str(), false));
  EXPECT_TRUE(Exists("empty"));
  EXPECT_FALSE(Exists("empty/missing.txt"));
  EXPECT_EQ(0, Util::copy(P("src\\b.txt").c_str(), P("win\\").c_str(), false));
  EXPECT_EQ("b", Read("win/b.txt"));
}

TEST_F(FileOpTest, CallbackSkipLeavesEverythingAndAbortReturnsItsValue) {
  MakeDir("src");
  Write("src/a.txt", "a");
  MakeDir("dst");
  Util::CallbackEntry entry = MakeEntry();

  // Skipping is not a failure: each call returns 0, and the item stays as it was.
  Recorder::Reset(Util::kSkipItem);
  EXPECT_EQ(0, Util::copy(P("src/a.txt").c_str(), P("dst/").c_str(), false, Recorder::Record, &entry));
  EXPECT_FALSE(Exists("dst/a.txt"));
  EXPECT_EQ(0, Util::unlink(P("src/a.txt").c_str(), Recorder::Record, &entry));
  // Declining the deletions must keep the whole tree, so a.txt is still there for the abort checks
  // below.
  EXPECT_EQ(0, Util::xunlink(P("src").c_str(), Recorder::Record, &entry));
  EXPECT_TRUE(Exists("src/a.txt"));

  Recorder::Reset(77);
  // The callback's own value comes back unchanged, so a caller can tell its abort from the
  // utility's negative codes.
  EXPECT_EQ(77, Util::copy(P("src/a.txt").c_str(), P("dst/").c_str(), false, Recorder::Record, &entry));
  EXPECT_EQ(77, Util::xunlink(P("src").c_str(), Recorder::Record, &entry));
  EXPECT_TRUE(Exists("src/a.txt"));

  // A callback without a record is never called.
  Recorder::Reset(77);
  // The copy goes ahead although the script would answer 77. With overwrite off, the 0 also shows
  // that the skipped and aborted copies left no dst/a.txt behind.
  EXPECT_EQ(0, Util::copy(P("src/a.txt").c_str(), P("dst/").c_str(), false, Recorder::Record, nullptr));
  EXPECT_TRUE(Recorder::calls.empty());
}

TEST_F(FileOpTest, UnlinkAndXunlink) {
  MakeDir("tree");
  Write("tree/a.txt", "a");
  MakeDir("tree/sub");
  Write("tree/sub/b.txt", "b");
  Write("x.tmp", "1");
  Write("y.tmp", "2");
  Write("keep.dat", "3");

  EXPECT_EQ(0, Util::unlink(P("tree").c_str()));  // not empty: stays, no error
  EXPECT_TRUE(Exists("tree/a.txt"));
  // A file that is already gone counts as deleted, while an empty path is refused with -1.
  EXPECT_EQ(0, Util::unlink(P("missing.txt").c_str()));
  EXPECT_EQ(-1, Util::unlink(""));
  EXPECT_EQ(0, Util::unlink(P("*.tmp").c_str()));
  EXPECT_FALSE(Exists("x.tmp"));
  EXPECT_FALSE(Exists("y.tmp"));
  EXPECT_TRUE(Exists("keep.dat"));

  Recorder::Reset(0);
  Util::CallbackEntry entry = MakeEntry();
  EXPECT_EQ(0, Util::xunlink(P("tree").c_str(), Recorder::Record, &entry));
  EXPECT_FALSE(Exists("tree"));
  // Files before their folder, each folder after its contents.
  std::vector<std::string> afterCalls;
  // Keeps just the calls made after an operation, since these show the order in which items really
  // went away.
  for (const std::string& call : Recorder::calls)
    if (call.find(":1:") != std::string::npos) afterCalls.push_back(call);
  auto position = [&](const std::string& call) {
    return std::find(afterCalls.begin(), afterCalls.end(), call) - afterCalls.begin();
  };
  // Two files and two folders make four deletions: operation 2 stands for a file, operation 4 for
  // a folder.
  ASSERT_EQ(4u, afterCalls.size());
  EXPECT_LT(position("2:1:b.txt"), position("4:1:sub"));
  EXPECT_LT(position("4:1:sub"), position("4:1:tree"));
  // a.txt is compared with its own folder only, because its order relative to "sub" depends on the
  // directory listing.
  EXPECT_LT(position("2:1:a.txt"), position("4:1:tree"));
}

TEST_F(FileOpTest, XunlinkDoesNotFollowLinksOutOfTheTree) {
  MakeDir("outside");
  Write("outside/precious.txt", "keep");
  MakeDir("tree");
  ASSERT_EQ(0, symlink(P("outside").c_str(), P("tree/link").c_str()));
  EXPECT_EQ(0, Util::xunlink(P("tree").c_str()));
  // The tree can only be gone if the link inside it was removed as well, while the file behind the
  // link keeps its content.
  EXPECT_FALSE(Exists("tree"));
  EXPECT_EQ("keep", Read("outside/precious.txt"));
}

TEST_F(FileOpTest, CreateDir) {
  Recorder::Reset(0);
  Util::CallbackEntry entry = MakeEntry();
  EXPECT_EQ(0, Util::createDir(P("a/b/c").c_str(), Recorder::Record, &entry));
  struct stat info;
  ASSERT_EQ(0, stat(P("a/b/c").c_str(), &info));
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // The parents' callbacks lie between the before and after of the folder asked for.
  ASSERT_GE(Recorder::calls.size(), 2u);
  EXPECT_EQ("3:0:c", Recorder::calls.front());
  EXPECT_EQ("3:1:c", Recorder::calls.back());
  // A path ending in '/' has an empty file name, so the parent's record ends right after the
  // second colon.
  EXPECT_NE(Recorder::calls.end(),
            std::find(Recorder::calls.begin(), Recorder::calls.end(), "3:1:"));  // the parent, passed as "a/b/"

  Write("file", "x");
  // Existing folders, the root included, succeed without being created again. "file/below" gives
  // -5 because a plain file stands where a parent folder is needed.
  struct {
    std::string path;
    int result;
  } cases[] = {{P("a/b/c"), 0}, {P("a/b/c/"), 0}, {P("file/below"), -5}, {"", -1}, {"/", 0}, {"/tmp", 0}};
  for (const auto& c : cases) EXPECT_EQ(c.result, Util::createDir(c.path.c_str())) << c.path;
}

TEST_F(FileOpTest, WalkAndSizes) {
  MakeDir("d");
  MakeDir("d/sub");
  Write("d/sub/ten.bin", std::string(10, 'x'));
  Write("d/sub/twenty.bin", std::string(20, 'y'));
  // Only file bytes count, 10 + 20 = 30, and the folders add nothing. A path to a single file
  // gives that file's size, and -1 marks a path that cannot be measured.
  EXPECT_EQ(30, Util::getDirSize(P("d").c_str()));
  EXPECT_EQ(10, Util::getDirSize(P("d/sub/ten.bin").c_str()));
  EXPECT_EQ(-1, Util::getDirSize(P("missing").c_str()));
  EXPECT_EQ(-1, Util::getDirSize(""));

  Recorder::Reset(0);
  Util::CallbackEntry wrong = MakeEntry();
  wrong.size = 3;
  // A wrong record size or no record at all stops the walk before the first callback. This differs
  // from copy, which runs without callbacks when the record is null.
  EXPECT_FALSE(Util::xaccess(P("d").c_str(), Recorder::Record, &wrong));
  EXPECT_FALSE(Util::xaccess(P("d").c_str(), Recorder::Record, nullptr));
  EXPECT_TRUE(Recorder::calls.empty());

  Util::CallbackEntry entry = MakeEntry();
  EXPECT_TRUE(Util::xaccess(P("d").c_str(), Recorder::Record, &entry));
  std::set<std::string> seen(Recorder::calls.begin(), Recorder::calls.end());
  // The walk reports what lies below "d" but not "d" itself, with 5 for a folder and 6 for a file.
  // Each item comes once, with done 0.
  EXPECT_EQ((std::set<std::string>{"5:0:sub", "6:0:ten.bin", "6:0:twenty.bin"}), seen);

  // A link to a folder inside the tree fails the walk.
  ASSERT_EQ(0, symlink(P("d/sub").c_str(), P("d/loop").c_str()));
  // The result is -1 and not a partial sum. The link is made last because it would spoil the walks
  // above as well.
  EXPECT_EQ(-1, Util::getDirSize(P("d").c_str()));
}

TEST_F(FileOpTest, RenameAndExistence) {
  Write("a.txt", "a");
  MakeDir("folder");
  EXPECT_TRUE(Util::rename(P("a.txt").c_str(), P("b.txt").c_str()));
  EXPECT_TRUE(Util::isExist(P("b.txt").c_str()));
  EXPECT_FALSE(Util::isExist(P("a.txt").c_str()));
  // Folder paths may keep their trailing '/' on both sides.
  EXPECT_TRUE(Util::rename(P("folder/").c_str(), P("moved/").c_str()));
  EXPECT_TRUE(Util::isDir(P("moved/").c_str()));
  EXPECT_FALSE(Util::rename(P("missing").c_str(), P("x").c_str()));
  EXPECT_TRUE(Util::exist(P("b.txt").c_str()));
  EXPECT_FALSE(Util::exist(P("nothing").c_str()));
  ASSERT_EQ(0, symlink(P("moved").c_str(), P("link").c_str()));
  // The link leads to an existing folder but is not taken for one: isDir judges the link itself.
  EXPECT_FALSE(Util::isDir(P("link").c_str()));
  EXPECT_TRUE(Util::isDir("/"));
}

TEST_F(FileOpTest, ChangeOwnerTakesThePathAsOneArgument) {
  // A path holding shell syntax must stay a path: nothing else is created.
  MakeDir("a;touch injected");
  Write("a;touch injected/file", "x");
  // The starting modes are the reverse of the expected ones: others may write and the group has no
  // rights. Both bits must therefore change for the checks below to pass.
  ASSERT_EQ(0, chmod(P("a;touch injected").c_str(), 0707));
  ASSERT_EQ(0, chmod(P("a;touch injected/file").c_str(), 0606));
  ChangeOwner(P("a;touch injected").c_str());  // the group step fails without "zrngroup"
  EXPECT_FALSE(Exists("injected"));
  EXPECT_FALSE(Exists("../injected"));
  struct stat info;
  // The folder and the file inside it are both checked, so the change has to reach the contents
  // too.
  for (const char* item : {"a;touch injected", "a;touch injected/file"}) {
    ASSERT_EQ(0, stat(P(item).c_str(), &info));
    EXPECT_EQ(0u, info.st_mode & S_IWOTH) << item;
    EXPECT_EQ(static_cast<mode_t>(S_IRGRP | S_IWGRP), info.st_mode & (S_IRGRP | S_IWGRP)) << item;
  }
}

}  // namespace
