// Ini readers and writer: the shared line parser, case folding, rewriting
// with a header, profile-string helpers and the lock file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "lumbrin/common/file_handler.h"
#include "lumbrin/common/ini_file.h"
#include "test_support.h"

namespace {
// Collects what the memory reader delivers, in its order.
class Collector : public f_ini_mem {
 public:
  // The walk starts in the constructor body, when the maps are built and the object is already a
  // Collector, so the overrides below get the callbacks.
  Collector(const std::string& text) : f_ini_mem(text.data(), text.size()) { enum_section(nullptr); }
  void do_with_section(const char* section, void*) override {
    // Must be set before enum_item, because do_with_item is not told its section and takes it from
    // here.
    current_ = section;
    order.push_back(std::string("[") + section + "]");
    enum_item(section, nullptr);
  }
  void do_with_item(const char* key, const char* value, void*) override {
    // Assignment keeps the last delivery, so the "k=first" row passes only if the reader does not
    // deliver "second" after it.
    items[current_ + "|" + key] = value;
    order.push_back(std::string(key) + "=" + value);
  }
  std::map<std::string, std::string> items;
  std::vector<std::string> order;

 private:
  std::string current_;
};
}  // namespace

TEST(IniParser, LineFormsTable) {
  struct Case {
    const char* text;
    const char* key;  // section|key
    const char* value;
  } cases[] = {
      {"[ Mail ]\nk=v\n", "Mail|k", "v"},
      {"[a]b]\nk=v\n", "a]b|k", "v"},
      {"[S]\n[a\nk=v\n", "S|k", "v"},  // "[a" alone is ignored
      {"k = v = w\n", "|k", "v = w"},  // before any section: the empty one
      {"  ;x=1\n", "|;x", "1"},        // blanks before ";" make no comment
      {"[S]\nk=first\nk=second\n", "S|k", "first"},
      {"[S]\na=1\n[T]\n[S]\nb=2\n", "S|b", "2"},
      {"[S]\r\nk=v\r\n", "S|k", "v"},
      {"[S]\nk=\"q\" \n", "S|k", "\"q\""},
  };
  for (const Case& c : cases) {
    Collector ini(c.text);
    auto it = ini.items.find(c.key);
    ASSERT_NE(it, ini.items.end()) << c.text;
    EXPECT_EQ(it->second, c.value) << c.text;
  }
  // Neither line gives an item: the first has no "=", and the second has its ";" in the first
  // column, unlike the "  ;x=1" row.
  Collector none("noequals\n;k=v\n");
  EXPECT_TRUE(none.items.empty());
}

TEST(IniFile, ReadsLongLinesCaseFoldingAndMissingFiles) {
  TempDir dir;
  std::string path = dir.file("a.ini");
  // Long enough to show up a reader that cuts or splits lines at a small fixed buffer.
  std::string longValue(5000, 'v');
  writeFile(path, "[Mail]\r\nSize=10\r\nLong=" + longValue + "\n");
  // With the last argument false, stored names and the names passed to read_str are both folded,
  // so "MAIL" finds [Mail].
  f_ini folded(path.c_str(), false, false);
  EXPECT_STREQ(folded.read_str("MAIL", "SIZE", "d"), "10");
  EXPECT_EQ(std::string(folded.read_str("mail", "long", "")), longValue);
  struct Counter : f_ini {
    Counter(const char* p) : f_ini(p, false, false) {}
    void do_with_item(const char*, const char*, void*) override { ++count; }
    int count = 0;
  } counter(path.c_str());
  counter.enum_item("Mail", nullptr);  // names are not folded here
  EXPECT_EQ(counter.count, 0);
  // Folding stored the section as "mail", so this spelling matches and delivers both Size and
  // Long.
  counter.enum_item("mail", nullptr);
  EXPECT_EQ(counter.count, 2);
  f_ini kept(path.c_str(), false, true);
  EXPECT_STREQ(kept.read_str("MAIL", "SIZE", "d"), "d");
  f_ini missing(dir.file("none.ini").c_str(), false, true);
  EXPECT_STREQ(missing.read_str("a", "b", "dflt"), "dflt");
}

TEST(IniFile, EditorRewritesSortedOnlyWhenChanged) {
  TempDir dir;
  std::string path = dir.file("e.ini");
  const std::string original = "; comment\n[z]\nb=2\na=1\n[m]\nk=v\n";
  writeFile(path, original);
  {
    // The block ends the editor's life before the file is read back. Storing "v" over "v" is no
    // change, so not even the new header is written.
    f_ini_ex same(path.c_str(), false);
    same.set_header("; head");
    same.write_str("m", "k", "v");  // the value already stored
  }
  EXPECT_EQ(readFile(path), original);
  {
    // Changing a from 1 to 9 rewrites the file: the old comment goes, the header comes first, m
    // sorts before z and a before b.
    f_ini_ex edit(path.c_str(), true);
    edit.set_header("; head");
    edit.write_str("z", "a", "9");
  }
  EXPECT_EQ(readFile(path), "; head\n[m]\nk=v\n[z]\na=9\nb=2\n");
  struct stat st;
  // The lock file stands beside the ini file and is still there after the editors are gone.
  ASSERT_EQ(stat((path + ".lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0007, 0u);  // never world-accessible
  // A folder that does not exist: nothing written, nothing raised.
  std::string nowhere = dir.file("no/such/x.ini");
  {
    f_ini_ex lost(nowhere.c_str(), false);
    lost.write_str("a", "b", "c");
    // Flushing by hand lets the check see an exception, which could not be caught this way if it
    // came from the destructor.
    EXPECT_NO_THROW(lost.flush());
  }
  EXPECT_FALSE(exists(nowhere));
}

TEST(IniFile, ProfileHelpers) {
  TempDir dir;
  std::string path = dir.file("p.ini");
  writeFile(path, "[s]\nname=value\nempty=\nzero=0\nnum=42\n");
  // Six bytes hold "value" and its terminator exactly.
  char out[6];
  EXPECT_EQ(GetPrivateProfileString("s", "name", "d", out, sizeof out, path.c_str()), 5);
  EXPECT_STREQ(out, "value");
  // An empty stored value counts as absent, so the default is used. Size 3 leaves room for "df"
  // and the terminator, and the result counts the two characters copied.
  EXPECT_EQ(GetPrivateProfileString("s", "empty", "dflt", out, 3, path.c_str()), 2);
  EXPECT_STREQ(out, "df");
  EXPECT_EQ(GetPrivateProfileString("s", "name", "d", out, 0, path.c_str()), 0);
  EXPECT_EQ(GetPrivateProfileInt("s", "num", 7, path.c_str()), 42);
  // A stored 0 also gives the default, so callers cannot tell it from a missing key.
  EXPECT_EQ(GetPrivateProfileInt("s", "zero", 7, path.c_str()), 7);
  // A negative default comes back as 0, not as -3.
  EXPECT_EQ(GetPrivateProfileInt("s", "missing", -3, path.c_str()), 0);
  // A null section gives 0 and not the default of 7.
  EXPECT_EQ(GetPrivateProfileInt(nullptr, "num", 7, path.c_str()), 0);
}

TEST(IniFile, TextWriters) {
  TempDir dir;
  std::string path = dir.file("w.txt");
  {
    // The block closes the file before it is read back. The writer adds no line end of its own, so
    // "b" stays without one.
    f_write_text_file out(path.c_str(), "wt");
    EXPECT_TRUE(out.write_a_line("a\n"));
    EXPECT_TRUE(out.write_a_line("b"));
  }
  EXPECT_EQ(readFile(path), "a\nb");
  try {
    f_write_text_file bad(dir.file("no/x").c_str(), "wt");
    FAIL();
  } catch (const CStdRuntimeErrWrapper& e) {
    EXPECT_STREQ(e.what(), "Open file error.");
  }
}
