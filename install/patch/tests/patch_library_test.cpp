// Tests of the database patch library: zrnpatch.ini and the running builds,
// its debug log, and the upgrade of a data directory's product databases
// from a program folder (deployment, signing, hidden design, the component
// store's ACL, build stamps), with a database held open by another process.
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "ComponentStore.h"
#include "PatchConfiguration.h"
#include "PatchLog.h"
#include "ReplicationFormula.h"
#include "UpgradeSequence.h"
#include "db_holding_process.h"
#include "notes/acl.h"
#include "notes/attach.h"
#include "notes/idtable.h"
#include "notes/mailcalls.h"
#include "notes/osenv.h"
#include "notes/osmem.h"
#include "nsf_test_fixture.h"
#include "os_test_support.h"

// Declared by hand with C linkage, so that the tests can run the whole upgrade through the
// library's entry point. They pass no arguments and expect 0.
extern "C" unsigned short MainEntryPoint(void*, int, char**);

namespace {

// Waits for a database in use pass in test time: 60 waits of one second.
const bool kFastWaits = setenv("NOTES_SA_TIME_SCALE", "200", 1) == 0;

// The tests put this entry only into the component store's ACL. Finding it in another database, or
// in a store made anew, proves that the ACL was carried over.
const char kStoreAdmin[] = "CN=Store Admin/O=Acme";

// Fixture with a whole installation under the test's data directory: program folders, the product
// folder zrn, zrntemp for the debug log, and made, where databases are built before they move to
// the program folder. Look and Log read back the outcome once the library has run.
class PatchTest : public DataDirTest {
 protected:
  PatchTest() : DataDirTest("updzrn", "ZRN_ENABLE_ZRENCY_LOG=1\n") {}

  void SetUp() override {
    ASSERT_TRUE(kFastWaits);
    DataDirTest::SetUp();
    // The newer of two program folders; V5.6.1.2000 is created beside it so that the library has
    // to choose. The patch file and the shipped databases are put only here.
    program_ = dir_ + "/install/program/V5.6.1.3050";
    // Parents come before their children, because mkdir creates one level at a time.
    for (const std::string& folder :
         {dir_ + "/install", dir_ + "/install/program", dir_ + "/install/program/V5.6.1.2000", program_,
          dir_ + "/zrn", dir_ + "/zrntemp", dir_ + "/made"}) {
      ASSERT_EQ(0, mkdir(folder.c_str(), 0755)) << folder;
    }
    // The library finds its program folders through this setting and not through a parameter; a
    // test can point it elsewhere to get the failure of a folder that does not exist.
    OSSetEnvironmentVariable("PostsiftInstallPath", (dir_ + "/install").c_str());
    OSSetEnvironmentVariable("Directory", dir_.c_str());
  }

  // A database with a help note stamped with stamp ("" for a help note
  // without the item), a form and a document whose Marker is marker.
  void MakeDatabase(const std::string& relative, const char* stamp, const char* marker) {
    DBHANDLE db = CreateOpen(relative.c_str());
    ASSERT_NE(NULLHANDLE, db);
    for (WORD noteClass : {WORD(NOTE_CLASS_HELP), WORD(NOTE_CLASS_FORM)}) {
      NOTEHANDLE note;
      ASSERT_EQ(NOERROR, NSFNoteCreate(db, &note));
      // A new note is a document until its class is set, and this must happen before the save for
      // the note to be stored as help or form.
      NSFNoteSetInfo(note, _NOTE_CLASS, &noteClass);
      if (noteClass == NOTE_CLASS_HELP && *stamp) NSFItemSetText(note, "BuildNumber", stamp, MAXWORD);
      NSFItemSetText(note, "$TITLE", noteClass == NOTE_CLASS_HELP ? "Using" : "Memo", MAXWORD);
      SaveNote(note);
      NSFNoteClose(note);
    }
    StoreDoc(db, "Marker", "Marker", marker);
    NSFDbClose(db);
  }
  // A database made in the data directory and moved into the program folder.
  void MakeProgramFile(const std::string& name, const char* stamp, const char* marker) {
    MakeDatabase("made/" + name, stamp, marker);
    // Offline, the file alone holds the database, as a shipped file does.
    ASSERT_EQ(NOERROR, NSFTakeDatabaseOffline(("made/" + name).c_str(), 0, 0));
    ASSERT_EQ(NOERROR, NSFBringDatabaseOnline(("made/" + name).c_str(), 0));
    // The file is moved, not copied, so nothing is left in made and the same name can be built
    // again later in the test. Both folders lie under the data directory, which lets a plain
    // rename do it.
    ASSERT_EQ(0, rename((dir_ + "/made/" + name).c_str(), (program_ + "/" + name).c_str()));
  }
  void WritePatch(const std::string& text) { os_test::WriteFile(program_ + "/zrnpatch.ini", text); }

  // What the tests read back of a database; "<no open>" when it cannot be opened.
  struct Looked {
    std::string stamp, marker;
    bool formSigned = false;
    WORD replicaFlags = 0;
    bool storeAdmin = false;
  };
  // Walks the notes of all classes once and takes the stamp from the help note, the signature from
  // the form and the marker from the document. What is not found keeps its default, so an unsigned
  // form reads as false and a help note without a stamp as "".
  Looked Look(const std::string& relative) {
    Looked looked;
    DBHANDLE db = NULLHANDLE;
    if (NSFDbOpen(relative.c_str(), &db) != NOERROR) {
      looked.stamp = looked.marker = "<no open>";
      return looked;
    }
    TIMEDATE zero = {{0, 0}}, until;
    DHANDLE table = NULLHANDLE;
    if (NSFDbGetModifiedNoteTable(db, NOTE_CLASS_ALL, zero, &until, &table) == NOERROR) {
      DWORD id = 0;
      for (BOOL first = TRUE; IDScan(table, first, &id); first = FALSE) {
        NOTEHANDLE note;
        if (NSFNoteOpen(db, id, 0, &note) != NOERROR) continue;
        WORD noteClass = 0;
        NSFNoteGetInfo(note, _NOTE_CLASS, &noteClass);
        char text[64] = {0};
        if (noteClass == NOTE_CLASS_HELP) {
          NSFItemGetText(note, "BuildNumber", text, sizeof text);
          looked.stamp = text;
        } else if (noteClass == NOTE_CLASS_FORM) {
          // The signature has to verify: a form without a signature and one whose signature does
          // not match both give false. The signer is not asked for.
          looked.formSigned = NSFNoteVerifySignature(note, nullptr, nullptr, nullptr, nullptr) == NOERROR;
        } else if (noteClass == NOTE_CLASS_DOCUMENT && NSFItemIsPresent(note, "Marker", 6)) {
          NSFItemGetText(note, "Marker", text, sizeof text);
          looked.marker = text;
        }
        NSFNoteClose(note);
      }
      IDDestroyTable(table);
    }
    DBREPLICAINFO info;
    if (NSFDbReplicaInfoGet(db, &info) == NOERROR) looked.replicaFlags = info.Flags;
    DHANDLE acl = NULLHANDLE;
    if (NSFDbReadACL(db, &acl) == NOERROR) {
      WORD level = 0, flags = 0;
      // Asks only whether the name has an entry; the level and flags are fetched because the call
      // wants room for them.
      looked.storeAdmin = ACLLookupAccessSA(acl, kStoreAdmin, &level, &flags) == NOERROR;
      OSMemFree(acl);
    }
    NSFDbClose(db);
    return looked;
  }
  // Adds kStoreAdmin to the existing component store, so zrn/zrency.nsf has to be made first, and
  // the upgrade must run after this to find the entry.
  void GiveStoreItsAcl() {
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(NOERROR, NSFDbOpen("zrn/zrency.nsf", &db));
    DHANDLE acl = NULLHANDLE;
    ASSERT_EQ(NOERROR, NSFDbReadACL(db, &acl));
    ASSERT_EQ(NOERROR, ACLAddEntry(acl, kStoreAdmin, ACL_LEVEL_MANAGER, nullptr, 0));
    ASSERT_EQ(NOERROR, NSFDbStoreACL(db, acl, 0, 0));
    OSMemFree(acl);
    NSFDbClose(db);
  }
  // The log file's name carries the local day as yyyymmdd, so the name is worked out anew at each
  // call. The text returned covers everything logged that day in this data directory, which is why
  // some tests cut off what was there before.
  std::string Log() {
    char day[16];
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    strftime(day, sizeof day, "%Y%m%d", &local);
    return os_test::ReadFile(dir_ + "/zrntemp/updzrn_" + day + ".dbg");
  }
  static size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
  }

  std::string program_;
};

// Files and BuildNumber must both be present in the Config section, though either value may be
// empty or odd: "build" reads as 0 and " -7x" as -7. Section and key names ignore case. A trailing
// comma adds no entry, while a leading one gives an empty first entry. UpdateExt=2 comes out as 1.
TEST_F(PatchTest, ThePatchFileGivesTheSettingOrFailsWithoutFilesOrBuild) {
  const struct {
    const char* text;
    int result;
    int build;
    std::vector<std::string> files, databases;
    unsigned updateExt, skipDbSign;
  } cases[] = {
      {"[Config]\nFiles=libzrnreal.so,zrconf.ntf,\nBuildNumber=3050\nDatabases=zrmsg.nsf\nUpdateExt=2\n"
       "SkipDbSign=1\n",
       0, 3050, {"libzrnreal.so", "zrconf.ntf"}, {"zrmsg.nsf"}, 1, 1},
      {"[config]\nFILES=\nbuildnumber= -7x\n", 0, -7, {}, {}, 0, 0},
      {"[Config]\nFiles=,a\nBuildNumber=build\nDatabases=\nSkipDbSign=0\n", 0, 0, {"", "a"}, {}, 0, 0},
      {"[Config]\nBuildNumber=3050\n", 1, 0, {}, {}, 0, 0},
      {"[Config]\nFiles=a\n", 1, 0, {"a"}, {}, 0, 0},
      {"[Other]\nFiles=a\nBuildNumber=3050\n", 1, 0, {}, {}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    WritePatch(c.text);
    // A fresh setting for each row, so that no value from the row before can pass for one read
    // now.
    PatchSetting setting;
    EXPECT_EQ(c.result, ReadConfiguration(setting));
    EXPECT_EQ(c.build, setting.BuildNumber);
    EXPECT_EQ(c.files, setting.Files);
    EXPECT_EQ(c.databases, setting.Databases);
    EXPECT_EQ(c.updateExt, setting.UpdateExt);
    EXPECT_EQ(c.skipDbSign, setting.SkipDbSign);
  }
  unlink((program_ + "/zrnpatch.ini").c_str());
  PatchSetting setting;
  EXPECT_EQ(1, ReadConfiguration(setting));
  EXPECT_NE(std::string::npos, Log().find("Cannot open the file. (" + program_ + "/zrnpatch.ini)"));
  // Points at a folder that does not exist, which fails earlier than the unlinked patch file
  // above: there is no program folder to look in, and the log says so.
  OSSetEnvironmentVariable("PostsiftInstallPath", (dir_ + "/none").c_str());
  EXPECT_EQ(1, ReadConfiguration(setting));
  EXPECT_NE(std::string::npos, Log().find("Cannot get the latest path!"));
}

// The build is the number after the last dot of the folder name: a closing slash or backslash is
// ignored, and 30x reads as 30. A name without such a part fails. The database build comes from
// the stamp in zrmsg.nsf and is 0 when the file or the stamp is absent.
TEST_F(PatchTest, RunningBuildsComeFromTheNewestProgramFolderAndTheMessageDatabase) {
  const struct {
    const char* path;
    int result, build;
  } folders[] = {
      {"/opt/install/program/V5.6.1.3050/", 0, 3050},
      {"/opt/install/program/V5.6.1.3050", 0, 3050},
      {"/opt/install/program/V5.6.1.30x\\", 0, 30},
      {"/opt/install/program/V5", 1, -1},
  };
  for (const auto& f : folders) {
    SCOPED_TRACE(f.path);
    // Starting from -1, which no folder name here yields, shows that a failed call leaves the
    // output untouched.
    int build = -1;
    EXPECT_EQ(f.result, BuildOfProgramFolder(f.path, &build));
    EXPECT_EQ(f.build, build);
  }
  PatchSetting setting;
  ASSERT_EQ(0, GetRunningZRNVer(setting));
  EXPECT_EQ(3050, setting.RunningBuild);
  EXPECT_EQ(0, setting.RunningDbBuild) << "no zrn/zrmsg.nsf";
  MakeDatabase("zrn/zrmsg.nsf", "", "");
  ASSERT_EQ(0, GetRunningZRNVer(setting));
  EXPECT_EQ(0, setting.RunningDbBuild) << "a help note without the stamp";
  // Deleted before it is made again, so that the next database holds a single help note, the
  // stamped one.
  ASSERT_EQ(NOERROR, NSFDbDelete("zrn/zrmsg.nsf"));
  MakeDatabase("zrn/zrmsg.nsf", "5.6.1.3040", "");
  ASSERT_EQ(0, GetRunningZRNVer(setting));
  EXPECT_EQ(3040, setting.RunningDbBuild);
}

TEST_F(PatchTest, TheDebugLogIsWrittenOnlyWhileItsSwitchIsOne) {
  for (const char* value : {"1", "2", ""}) {
    SCOPED_TRACE(value);
    OSSetEnvironmentVariable("ZRN_ENABLE_ZRENCY_LOG", value);
    // The log grows at its end, so cutting off this many characters further down leaves just what
    // the one call wrote.
    std::string before = Log();
    LogDebugMessage(3, "line %d", 7);
    std::string written = Log().substr(before.size());
    if (std::string(value) == "1") {
      EXPECT_NE(std::string::npos, written.find("][pid=" + std::to_string(getpid()) + "][tid=")) << written;
      EXPECT_NE(std::string::npos, written.find("][module=3]:line 7\n")) << written;
    } else {
      EXPECT_EQ("", written);
    }
  }
}

// The whole upgrade: the listed files are deployed into zrn, signed, given
// the hidden design and the component store's ACL; a name that is no plain
// file name is not deployed; every product database is stamped with the
// hotfix build. A second run finds the databases at that build and changes
// nothing.
TEST_F(PatchTest, TheUpgradeDeploysSignsAndStampsOnceAndOnlyOnce) {
  // This stamp is the running database build. 3000 is below the 3050 of the patch file, which is
  // what lets the upgrade go ahead.
  MakeDatabase("zrn/zrmsg.nsf", "5.6.1.3000", "old messages");
  MakeDatabase("zrn/zrency.nsf", "5.6.1.3000", "store");
  MakeDatabase("zrn/zrconf.nsf", "5.6.1.3000", "configuration");
  // Has to happen before the upgrade runs, since the deployed databases are expected to receive
  // the store's ACL as it stands then.
  GiveStoreItsAcl();
  MakeProgramFile("zrmsg.nsf", "5.6.1.3000", "new messages");
  // There is no zrnnew.nsf in zrn yet, so this one takes the path without a database to bring
  // offline, while zrmsg.nsf replaces an existing file.
  MakeProgramFile("zrnnew.nsf", "", "added");
  MakeProgramFile("zrquar.nsf", "", "escaping");
  WritePatch("[Config]\nFiles=zrmsg.nsf\nBuildNumber=3050\nDatabases=zrmsg.nsf,zrnnew.nsf,../zrquar.nsf\n");

  EXPECT_EQ(0, MainEntryPoint(nullptr, 0, nullptr));
  for (const char* deployed : {"zrn/zrmsg.nsf", "zrn/zrnnew.nsf"}) {
    SCOPED_TRACE(deployed);
    Looked looked = Look(deployed);
    EXPECT_TRUE(looked.formSigned);
    EXPECT_EQ(REPLFLG_HIDDEN_DESIGN, looked.replicaFlags & REPLFLG_HIDDEN_DESIGN);
    EXPECT_TRUE(looked.storeAdmin);
  }
  EXPECT_EQ("new messages", Look("zrn/zrmsg.nsf").marker);
  EXPECT_EQ("added", Look("zrn/zrnnew.nsf").marker);
  EXPECT_EQ("5.6.1.3050", Look("zrn/zrmsg.nsf").stamp);
  EXPECT_EQ("5.6.1.3050", Look("zrn/zrency.nsf").stamp);
  EXPECT_EQ("5.6.1.3050", Look("zrn/zrconf.nsf").stamp);
  Looked configuration = Look("zrn/zrconf.nsf");
  EXPECT_EQ("configuration", configuration.marker) << "not deployed";
  EXPECT_TRUE(configuration.formSigned) << "every product database is signed again";
  // The design is hidden only in databases deployed from the list. zrconf.nsf is signed and
  // stamped like the others, but its replica flags stay as they were.
  EXPECT_EQ(0, configuration.replicaFlags & REPLFLG_HIDDEN_DESIGN);
  EXPECT_EQ("<no open>", Look("zrquar.nsf").marker) << "not deployed beside zrn";
  std::string log = Log();
  EXPECT_NE(std::string::npos, log.find("Info: The new database build number is 5.6.1.3050"));
  EXPECT_NE(std::string::npos, log.find("The running ZRN database build is 3000"));
  EXPECT_NE(std::string::npos, log.find("Bring database offline successfully. (" + dir_ + "/zrn/zrmsg.nsf)"));
  EXPECT_NE(std::string::npos, log.find("Database does not exist, do not bring it offline. (" + dir_ + "/zrn/zrnnew.nsf)"));
  EXPECT_NE(std::string::npos, log.find("Not a plain file name, not deployed. (../zrquar.nsf)"));
  // Two, although zrconf.nsf was signed as well: the message with this "Info: " wording is counted
  // for the deployed files zrmsg.nsf and zrnnew.nsf only.
  EXPECT_EQ(2u, Count(log, "Info: Succeeded to sign - "));

  // The next start finds the databases at the hotfix build.
  WritePatch("[Config]\nFiles=zrmsg.nsf\nBuildNumber=3050\nDatabases=zrnnew.nsf\n");
  // The program folder still holds the file after deployment, so it is removed to make way for a
  // copy with another marker. Had the second run deployed anything, "second copy" would show up in
  // zrn.
  ASSERT_EQ(0, unlink((program_ + "/zrnnew.nsf").c_str()));
  MakeProgramFile("zrnnew.nsf", "", "second copy");
  EXPECT_EQ(0, MainEntryPoint(nullptr, 0, nullptr));
  EXPECT_EQ("added", Look("zrn/zrnnew.nsf").marker);
  EXPECT_NE(std::string::npos, Log().find("The database build is large than build number of the patch, so return. 3050"));
}

// A database that another process holds open: 60 tries, then the upgrade
// ends with its status, leaving the database working, unreplaced and
// unstamped; once it is closed, the next run completes.
TEST_F(PatchTest, ADatabaseHeldOpenEndsTheUpgradeUnstampedUntilTheNextRun) {
  MakeDatabase("zrn/zrmsg.nsf", "5.6.1.3000", "old messages");
  MakeDatabase("zrn/zrency.nsf", "5.6.1.3000", "store");
  MakeProgramFile("zrmsg.nsf", "5.6.1.3000", "new messages");
  WritePatch("[Config]\nFiles=zrmsg.nsf\nBuildNumber=3050\nDatabases=zrmsg.nsf\n");
  {
    // The holder is a separate process, so the database is in use from outside and nothing this
    // process closes can free it. The block ends the hold before the next run.
    notes_test::HoldingProcess holder("zrn/zrmsg.nsf", notes_test::HoldingProcess::Hold::kOpen);
    ASSERT_EQ(NOERROR, holder.status());
    // The steps are called one by one, because the test needs the status of UpdateDatabase itself.
    // The two reads come first: they fill in the list of databases and the builds it decides by.
    PatchSetting setting;
    ASSERT_EQ(0, ReadConfiguration(setting));
    ASSERT_EQ(0, GetRunningZRNVer(setting));
    EXPECT_EQ(ERR_DATABASE_IN_USE, UpdateDatabase(setting));
    ASSERT_TRUE(holder.Release());
  }
  std::string log = Log();
  EXPECT_EQ(60u, Count(log, "DB in use, waiting. Retry: "));
  // The counter starts at 0, so 60 tries are logged as 0 to 59 and a line with 60 must not appear.
  EXPECT_NE(std::string::npos, log.find("DB in use, waiting. Retry: 59."));
  EXPECT_EQ(std::string::npos, log.find("DB in use, waiting. Retry: 60."));
  EXPECT_NE(std::string::npos, log.find("Bring database offline. (" + dir_ + "/zrn/zrmsg.nsf):(13ea)"));
  Looked held = Look("zrn/zrmsg.nsf");
  EXPECT_EQ("old messages", held.marker) << "still opens, unreplaced";
  EXPECT_EQ("5.6.1.3000", held.stamp);
  // The wait was for zrmsg.nsf, yet the store has no new stamp either, because the sequence ends
  // before it stamps any database. With the old build still in place, the run below does not take
  // the databases for upgraded.
  EXPECT_EQ("5.6.1.3000", Look("zrn/zrency.nsf").stamp);

  EXPECT_EQ(0, MainEntryPoint(nullptr, 0, nullptr));
  EXPECT_EQ("new messages", Look("zrn/zrmsg.nsf").marker);
  EXPECT_EQ("5.6.1.3050", Look("zrn/zrmsg.nsf").stamp);
}

}  // namespace

namespace {

// Replication formula notes of a database: their $TITLE values, and whether
// every one holds the lists and formula of "any server to MailServer".
std::vector<std::string> ReplicationTitles(const char* relative, bool* complete) {
  std::vector<std::string> titles;
  *complete = true;
  DBHANDLE db = NULLHANDLE;
  // A database that cannot be opened also gives an empty list with complete left true. The caller
  // tells the cases apart by checking afterwards that the form is signed, which Look reports as
  // false when the open fails.
  if (NSFDbOpen(relative, &db) != NOERROR) return titles;
  TIMEDATE zero = {{0, 0}}, until;
  DHANDLE table = NULLHANDLE;
  if (NSFDbGetModifiedNoteTable(db, NOTE_CLASS_REPLFORMULA, zero, &until, &table) == NOERROR) {
    DWORD id = 0;
    for (BOOL first = TRUE; IDScan(table, first, &id); first = FALSE) {
      NOTEHANDLE note;
      if (NSFNoteOpen(db, id, 0, &note) != NOERROR) continue;
      char text[64] = {0};
      NSFItemGetText(note, "$TITLE", text, sizeof text);
      titles.push_back(text);
      // Both lists are checked by the length and text of their first entry, "-" and "2047", and
      // the formula only by its presence. One note that lacks any of them makes complete false for
      // the whole database; a database without such notes stays complete.
      char entry[16] = {0};
      *complete = *complete && NSFItemGetTextListEntry(note, "$ReplSrcServers", 0, entry, sizeof entry) == 1 &&
                  std::string(entry) == "-";
      *complete = *complete && NSFItemGetTextListEntry(note, "$ReplClassMasks", 0, entry, sizeof entry) == 4 &&
                  std::string(entry) == "2047";
      *complete = *complete && NSFItemIsPresent(note, "$ReplFormula", 12);
      NSFNoteClose(note);
    }
    IDDestroyTable(table);
  }
  NSFDbClose(db);
  return titles;
}

// The note gets a title but neither the lists nor the formula, so if one were left behind, both
// the titles and the complete flag would give it away.
void AddReplicationNote(const char* relative, const char* title) {
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFDbOpen(relative, &db));
  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db, &note));
  WORD noteClass = NOTE_CLASS_REPLFORMULA;
  NSFNoteSetInfo(note, _NOTE_CLASS, &noteClass);
  NSFItemSetText(note, "$TITLE", title, MAXWORD);
  ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
  NSFNoteClose(note);
  NSFDbClose(db);
}

// Every product database present is signed and left with one replication
// formula for notes.ini MailServer (none without it); a missing one is
// reported and passed over.
TEST_F(PatchTest, ProductDatabasesAreSignedAndGetOneReplicationFormula) {
  // Runs once with and once without a mail server. The databases are made at the start of each
  // round and deleted at its end, so the formula of the first round cannot be seen in the second.
  for (bool mailServer : {true, false}) {
    SCOPED_TRACE(mailServer);
    MakeDatabase("zrn/zrconf.nsf", "5.6.1.3000", "");
    MakeDatabase("zrn/zrlists.nsf", "5.6.1.3000", "");
    // Two formulas for other servers in zrconf.nsf and none in zrlists.nsf: the first has to lose
    // both, and each must end with exactly one for the current server, or with none.
    AddReplicationNote("zrn/zrconf.nsf", "CN=Old1/O=Acme");
    AddReplicationNote("zrn/zrconf.nsf", "CN=Old2/O=Acme");
    // An empty value counts as no mail server: the old formulas are still removed, but no new one
    // is written.
    OSSetEnvironmentVariable("MailServer", mailServer ? "CN=Hub/O=Acme" : "");
    SignAndChangeReplicaDatabase("zrn");
    for (const char* relative : {"zrn/zrconf.nsf", "zrn/zrlists.nsf"}) {
      SCOPED_TRACE(relative);
      bool complete = false;
      EXPECT_EQ(mailServer ? std::vector<std::string>{"CN=Hub/O=Acme"} : std::vector<std::string>{},
                ReplicationTitles(relative, &complete));
      EXPECT_TRUE(complete);
      EXPECT_TRUE(Look(relative).formSigned);
    }
    EXPECT_NE(std::string::npos, Log().find("Failed to open zrn\\zrhelp.nsf - "));
    EXPECT_NE(std::string::npos, Log().find("Succeeded to sign - zrn\\zrlists.nsf"));
    ASSERT_EQ(NOERROR, NSFDbDelete("zrn/zrconf.nsf"));
    ASSERT_EQ(NOERROR, NSFDbDelete("zrn/zrlists.nsf"));
  }
}

}  // namespace

namespace {

// With nullptr the version item is left out altogether, which is a different case from a version
// without a dot.
void AddPatternDocument(const char* relative, const char* internalVersion) {
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFDbOpen(relative, &db));
  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db, &note));
  NSFItemSetText(note, "Form", "Patternfile", MAXWORD);
  if (internalVersion) NSFItemSetText(note, "InternalPVer", internalVersion, MAXWORD);
  ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
  NSFNoteClose(note);
  NSFDbClose(db);
}

// Gives a zero ID when the database does not open, which can never equal the fixed ID the test
// looks for.
TIMEDATE ReplicaId(const char* relative) {
  TIMEDATE id = {{0, 0}};
  DBHANDLE db = NULLHANDLE;
  if (NSFDbOpen(relative, &db) != NOERROR) return id;
  DBREPLICAINFO info;
  if (NSFDbReplicaInfoGet(db, &info) == NOERROR) id = info.ID;
  NSFDbClose(db);
  return id;
}

// A store whose pattern documents include a version without a dot is made
// anew from its template, with its ACL and the fixed replica ID; any other
// store is left alone; a store held open keeps its old layout and nothing
// of the new one is left behind.
TEST_F(PatchTest, AnOldLayoutComponentStoreIsMadeAnewFromItsTemplate) {
  MakeDatabase("zrn/zrency.ntf", "", "from the template");
  const struct {
    std::vector<const char*> versions;
    bool heldOpen;
    bool recreated;
  } cases[] = {
      {{"5.6.1.1", "1234"}, false, true},
      {{"5.6.1.1", "1.2"}, false, false},
      {{nullptr}, false, false},
      {{"1234"}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.versions[0] ? c.versions[0] : "none") + (c.heldOpen ? " held" : ""));
    MakeDatabase("zrn/zrency.nsf", "5.6.1.3000", "old store");
    // The template has no such entry, so finding it in a store made anew shows that the ACL was
    // taken over from the old one.
    GiveStoreItsAcl();
    for (const char* version : c.versions) AddPatternDocument("zrn/zrency.nsf", version);
    std::string before = Log();
    STATUS status;
    if (c.heldOpen) {
      // Lives only in this branch, so the other process has let go of the store before Look and
      // ReplicaId open it below.
      notes_test::HoldingProcess holder("zrn/zrency.nsf", notes_test::HoldingProcess::Hold::kOpen);
      ASSERT_EQ(NOERROR, holder.status());
      status = UpdateZrency();
      ASSERT_TRUE(holder.Release());
    } else {
      status = UpdateZrency();
    }
    std::string log = Log().substr(before.size());
    Looked store = Look("zrn/zrency.nsf");
    EXPECT_EQ(c.recreated ? "from the template" : "old store", store.marker);
    EXPECT_TRUE(store.storeAdmin);
    TIMEDATE id = ReplicaId("zrn/zrency.nsf");
    // Both halves of the fixed ID must match for a store made anew. For the other rows the
    // comparison has to come out false, because those stores keep the ID they were created with.
    EXPECT_EQ(c.recreated, id.Innards[1] == 0x852552F9 && id.Innards[0] == 0x001E96E4);
    EXPECT_EQ(c.recreated ? 1u : 0u, Count(log, "Success created new zrency.nsf"));
    if (c.heldOpen) {
      // The status of the failed replacement reaches the caller, and the old store stays in place
      // with its marker and its ACL.
      EXPECT_EQ(ERR_DATABASE_IN_USE, status);
      EXPECT_EQ(60u, Count(log, "DB in use, waiting"));
      EXPECT_NE(std::string::npos, log.find("Failed to delete original ZRN V3 zrency.nsf, Error: 13EA"));
    } else {
      EXPECT_EQ(NOERROR, status);
    }
    EXPECT_NE(0, access((dir_ + "/zrn/zrency-new.nsf").c_str(), F_OK)) << "nothing left beside the store";
    // Each row needs a store of its own; pattern documents left from the row before would decide
    // the outcome of the next.
    ASSERT_EQ(NOERROR, NSFDbDelete("zrn/zrency.nsf"));
  }
}

}  // namespace
