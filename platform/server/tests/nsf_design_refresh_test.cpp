// Tests of the "convert" and "design" tasks' work: a database's design
// notes replaced by a template's, its documents, ACL and replication
// formulas kept; their arguments.
#include <string>
#include <vector>

#include "data_directory_test.h"
#include "design_refresh.h"
#include "notes/idtable.h"
#include "notes_handles.h"

namespace domsim {
namespace {

// Checks that a database takes over a template's design while its own data stays. Store and Make
// fill a database and a template in the data directory of the base fixture, DesignRefresh::Replace
// is run on the pair, and Titles reads the outcome back class by class. The notes are told apart
// by their $TITLE, so each one gets a different title. A second test covers the argument forms of
// the two tasks without touching a database.
class DesignRefreshTest : public DataDirectoryTest {
 protected:
  DesignRefreshTest() : DataDirectoryTest("design_refresh", 1) {}

  // Stores a note of the class with its $TITLE.
  void Store(const std::string& db, WORD noteClass, const std::string& title) {
    DbGuard guard;
    // A failed ASSERT leaves this helper but not the calling test, which then goes on with the
    // note missing.
    ASSERT_EQ(NOERROR, guard.Open(db));
    NoteGuard note;
    ASSERT_EQ(NOERROR, note.Create(guard.get()));
    ASSERT_EQ(NOERROR, note.SetClass(noteClass));
    ASSERT_EQ(NOERROR, note.SetText("$TITLE", title));
    ASSERT_EQ(NOERROR, NSFNoteUpdate(note.get(), 0));
  }
  // The titles of the database's notes, class by class, in note id order.
  std::vector<std::string> Titles(const std::string& db, WORD classes) {
    std::vector<std::string> titles;
    DbGuard guard;
    // Failures give an empty or shorter list and no message; the tests notice because each list
    // they expect has an entry.
    if (guard.Open(db) != NOERROR) return titles;
    // "Modified since time zero" selects every note of the given classes.
    TIMEDATE zero = {{0, 0}}, until;
    DHANDLE table = NULLHANDLE;
    if (NSFDbGetModifiedNoteTable(guard.get(), classes, zero, &until, &table) != NOERROR) return titles;
    DWORD id = 0;
    // TRUE starts the scan at the table's first id; after that, each call continues from the id it
    // found before.
    for (BOOL first = TRUE; IDScan(table, first, &id); first = FALSE) {
      NoteGuard note;
      if (note.Open(guard.get(), id) == NOERROR) titles.push_back(note.Text("$TITLE"));
    }
    IDDestroyTable(table);
    return titles;
  }
  // FALSE refuses to overwrite, so an existing file of that name fails the test.
  void Make(const std::string& db) { ASSERT_EQ(NOERROR, NSFDbCreate(db.c_str(), DBCLASS_NOTEFILE, FALSE)); }
};

TEST_F(DesignRefreshTest, TheDesignIsReplacedAndEverythingElseKept) {
  Make("zrn/zrtest.nsf");
  Store("zrn/zrtest.nsf", NOTE_CLASS_FORM, "Old form");
  Store("zrn/zrtest.nsf", NOTE_CLASS_HELP, "Old help");
  Store("zrn/zrtest.nsf", NOTE_CLASS_DOCUMENT, "A document");
  Store("zrn/zrtest.nsf", NOTE_CLASS_REPLFORMULA, "A replication formula");
  Make("zrn/zrtest.ntf");
  Store("zrn/zrtest.ntf", NOTE_CLASS_FORM, "New form");
  Store("zrn/zrtest.ntf", NOTE_CLASS_VIEW, "New view");
  Store("zrn/zrtest.ntf", NOTE_CLASS_HELP, "New help");
  Store("zrn/zrtest.ntf", NOTE_CLASS_DOCUMENT, "A template document");

  int copied = 0;
  std::string error;
  ASSERT_EQ(NOERROR, DesignRefresh::Replace("zrn/zrtest.nsf", "zrn/zrtest.ntf", &copied, &error)) << error;
  // Form, view and help of the template; its document is not counted and must not turn up in the
  // database below.
  EXPECT_EQ(3, copied);
  EXPECT_EQ((std::vector<std::string>{"New form"}), Titles("zrn/zrtest.nsf", NOTE_CLASS_FORM));
  EXPECT_EQ((std::vector<std::string>{"New view"}), Titles("zrn/zrtest.nsf", NOTE_CLASS_VIEW));
  EXPECT_EQ((std::vector<std::string>{"New help"}), Titles("zrn/zrtest.nsf", NOTE_CLASS_HELP));
  EXPECT_EQ((std::vector<std::string>{"A document"}), Titles("zrn/zrtest.nsf", NOTE_CLASS_DOCUMENT));
  EXPECT_EQ((std::vector<std::string>{"A replication formula"}), Titles("zrn/zrtest.nsf", NOTE_CLASS_REPLFORMULA));

  // A template that cannot be opened has to be noticed before any old design note is deleted,
  // which the last check of the form confirms.
  EXPECT_NE(NOERROR, DesignRefresh::Replace("zrn/zrtest.nsf", "zrn/missing.ntf", &copied, &error));
  EXPECT_NE(std::string::npos, error.find("zrn/missing.ntf")) << error;
  EXPECT_EQ((std::vector<std::string>{"New form"}), Titles("zrn/zrtest.nsf", NOTE_CLASS_FORM)) << "unchanged";
}

TEST_F(DesignRefreshTest, ArgumentsNameTheDatabaseAndTemplate) {
  // "convert" needs the database, a "*" and the template. "design" needs -f and derives the
  // template by changing .nsf to .ntf; in "zrn.d/zrconf" the dot belongs to the folder, so there
  // is no extension to change and the usage text is returned.
  const struct {
    const char* task;
    std::vector<std::string> args;
    bool ok;
    const char* database;
    const char* templatePath;
  } cases[] = {
      {"convert", {"zrn/zrconf.nsf", "*", "zrn/zrconf.ntf"}, true, "zrn/zrconf.nsf", "zrn/zrconf.ntf"},
      {"convert", {"zrn/zrconf.nsf", "zrn/zrconf.ntf"}, false, "", ""},
      {"design", {"-f", "zrn/zrconf.nsf"}, true, "zrn/zrconf.nsf", "zrn/zrconf.ntf"},
      {"design", {"-f", "zrn.d/zrconf"}, false, "", ""},
      {"design", {"zrn/zrconf.nsf"}, false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.task) + " " + std::to_string(c.args.size()));
    std::string database, templatePath, error;
    EXPECT_EQ(c.ok, DesignRefresh::ParseArguments(c.task, c.args, &database, &templatePath, &error));
    if (c.ok) {
      EXPECT_EQ(c.database, database);
      EXPECT_EQ(c.templatePath, templatePath);
    } else {
      EXPECT_NE(std::string::npos, error.find("usage: load " + std::string(c.task))) << error;
    }
  }
}

}  // namespace
}  // namespace domsim
