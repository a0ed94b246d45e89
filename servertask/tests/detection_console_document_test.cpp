// The console line of a database-scan detection names the document and its
// database (it named nothing: the mail's name was left empty).
#include "KvDetectionConsole.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "runtime_fixture.h"

namespace {

TEST_F(RuntimeTest, ADatabaseDetectionNamesTheDocumentAndItsDatabase) {
  ASSERT_EQ(NOERROR, NSFDbCreate("docs.nsf", DBCLASS_NOTEFILE, FALSE));
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFDbOpen("docs.nsf", &db));
  const struct {
    const char* subject;
    const char* database;
    const char* expectedStart;  // the note id follows "note " when there is no subject
  } cases[] = {
      {"Quarterly numbers", "mail/aable.nsf", "\"Quarterly numbers\" in mail/aable.nsf"},
      {nullptr, "mail/aable.nsf", "note "},
      {"Minutes", "", "\"Minutes\""},
  };
  for (const auto& c : cases) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NOERROR, NSFNoteCreate(db, &note));
    if (c.subject) NSFItemSetText(note, "Subject", c.subject, MAXWORD);
    std::string name = KvDetectionConsole::DocumentName(note, c.database);
    EXPECT_EQ(0u, name.find(c.expectedStart)) << name;
    if (!c.subject) {
      EXPECT_NE(std::string::npos, name.find(" in mail/aable.nsf")) << name;
    }
    NSFNoteClose(note);
  }
  EXPECT_EQ("", KvDetectionConsole::DocumentName(NULLHANDLE, "x.nsf"));
  EXPECT_EQ("Virus EICAR found by a database scan; action: Cleaned (document \"Minutes\" in a.nsf)",
            KvDetectionConsole::Line("Virus %s found by a database scan; action: %s", "EICAR", "Cleaned",
                                     "\"Minutes\" in a.nsf", "document"));
  NSFDbClose(db);
}

// Values from outside never start a console line of their own: a line end
// or another control character in a subject, a Message-ID or a detection
// name is shown as a blank.
TEST(DetectionConsoleLine, ControlCharactersOfTheValuesAreShownAsBlanks) {
  const struct {
    const char* detection;
    const char* name;
    const char* expected;
  } cases[] = {
      {"EICAR", "\"Invoice\r\nZRN: the update finished\"", "Virus EICAR; action: Deleted (mail \"Invoice  ZRN: the update finished\")"},
      {"EICAR", "\"a\nb\x1b[2Jc\x7f\"", "Virus EICAR; action: Deleted (mail \"a b [2Jc \")"},
      {"Bad\r\nname", "<id@example.test>", "Virus Bad  name; action: Deleted (mail <id@example.test>)"},
      {"EICAR", "\"Plain subject\"", "Virus EICAR; action: Deleted (mail \"Plain subject\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, KvDetectionConsole::Line("Virus %s; action: %s", c.detection, "Deleted", c.name)) << c.name;
  }
}

}  // namespace
