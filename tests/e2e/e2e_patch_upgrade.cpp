// The database patch library as the monitor runs it at its start, on a
// data directory of the simulated server with a hotfix in a new program
// folder: a product database held open by another process makes the
// upgrade wait; the monitor killed while it waits leaves every database
// online, unreplaced and unstamped; loaded again once the database is free,
// it deploys the hotfix's database and template (offline, copied, online,
// the component store's ACL, signed, design hidden, the template's design
// converted into its database by the server's convert task), stamps every
// product database with the hotfix build and restarts the real-time task.
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "db_holding_process.h"
#include "notes/acl.h"
#include "notes/attach.h"
#include "notes/idtable.h"
#include "notes/mailcalls.h"
#include "notes/nsfnote.h"
#include "notes/osenv.h"
#include "notes/osmem.h"
#include "update_server_fixture.h"

namespace {

const char kStoreAdmin[] = "CN=Store Admin/O=SimOrg";

class PatchUpgradeE2E : public UpdateServerTest {
 protected:
  PatchUpgradeE2E() : UpdateServerTest("zrnpatch_e2e", "zrnmon") {}

  void SetUp() override {
    UpdateServerTest::SetUp();
    // The waits for a database in use pass twenty times faster.
    setenv("NOTES_SA_TIME_SCALE", "20", 1);
    OSSetEnvironmentVariable("ZRN_ENABLE_ZRENCY_LOG", "1");
    OSSetEnvironmentVariable("MailServer", "CN=Sim01/O=SimOrg");
    char latest[512] = {0};
    ssize_t n = readlink((install_ + "/program/latest").c_str(), latest, sizeof latest - 1);
    ASSERT_GT(n, 0);
    std::string current = latest;
    current = current.substr(current.find_last_of('/') + 1);  // V5.6.1.<build>
    oldBuild_ = std::stoi(current.substr(current.find_last_of('.') + 1));
    newBuild_ = oldBuild_ + 10;
    program_ = install_ + "/program/V5.6.1." + std::to_string(newBuild_);
    // The new program folder is the installed one with the hotfix's files.
    ASSERT_EQ(0, std::system(("cp -a '" + install_ + "/program/" + current + "' '" + program_ + "'").c_str()));
    ASSERT_EQ(0, mkdir((dir_ + "/made").c_str(), 0755));
    MakeHotfixFile("zrtime.nsf", "zrn/zrtime.nsf", NOTE_CLASS_DOCUMENT, "Hotfix document");
    MakeHotfixFile("zrlists.ntf", nullptr, NOTE_CLASS_FORM, "Hotfix form");
    std::ofstream(program_ + "/zrnpatch.ini") << ("[Config]\nFiles=zrtime.nsf,zrlists.ntf\nBuildNumber=" +
                                                  std::to_string(newBuild_) +
                                                  "\nDatabases=zrtime.nsf,zrlists.ntf\nUpdateExt=0\n[END]\n");
    GiveStoreAnEntry();
  }

  // A hotfix database file: a copy of an installed database (or a new one)
  // with one more note of the class titled title, its file complete.
  void MakeHotfixFile(const std::string& name, const char* copyOf, WORD noteClass, const char* title) {
    std::string made = "made/" + name;
    if (copyOf) {
      DBHANDLE copy = NULLHANDLE;
      ASSERT_EQ(NOERROR, NSFDbCreateAndCopy(copyOf, made.c_str(), NOTE_CLASS_ALL, 0, 0, &copy));
      NSFDbClose(copy);
    } else {
      ASSERT_EQ(NOERROR, NSFDbCreate(made.c_str(), DBCLASS_NOTEFILE, FALSE));
    }
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(NOERROR, NSFDbOpen(made.c_str(), &db));
    for (WORD each : {noteClass, WORD(NOTE_CLASS_HELP)}) {
      if (copyOf && each == NOTE_CLASS_HELP) continue;  // the copy has its help note
      NOTEHANDLE note = NULLHANDLE;
      ASSERT_EQ(NOERROR, NSFNoteCreate(db, &note));
      NSFNoteSetInfo(note, _NOTE_CLASS, &each);
      NSFItemSetText(note, "$TITLE", each == NOTE_CLASS_HELP ? "Using" : title, MAXWORD);
      ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
      NSFNoteClose(note);
    }
    NSFDbClose(db);
    ASSERT_EQ(NOERROR, NSFTakeDatabaseOffline(made.c_str(), 0, 0));  // the file alone holds it
    ASSERT_EQ(0, rename((dir_ + "/" + made).c_str(), (program_ + "/" + name).c_str()));
    ASSERT_EQ(NOERROR, NSFBringDatabaseOnline(made.c_str(), 0));
  }
  void GiveStoreAnEntry() {
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(NOERROR, NSFDbOpen("zrn/zrency.nsf", &db));
    DHANDLE acl = NULLHANDLE;
    ASSERT_EQ(NOERROR, NSFDbReadACL(db, &acl));
    ASSERT_EQ(NOERROR, ACLAddEntry(acl, kStoreAdmin, ACL_LEVEL_MANAGER, nullptr, 0));
    ASSERT_EQ(NOERROR, NSFDbStoreACL(db, acl, 0, 0));
    OSMemFree(acl);
    NSFDbClose(db);
  }

  struct Looked {
    bool opens = false;
    std::string stamp;
    std::vector<std::string> titles;  // of the notes of the classes asked for
    WORD replicaFlags = 0;
    bool storeAdmin = false;
    bool allSigned = true;  // every form is signed
  };
  static Looked Look(const char* relative, WORD classes) {
    Looked looked;
    DBHANDLE db = NULLHANDLE;
    if (NSFDbOpen(relative, &db) != NOERROR) return looked;
    looked.opens = true;
    TIMEDATE zero = {{0, 0}}, until;
    DHANDLE table = NULLHANDLE;
    if (NSFDbGetModifiedNoteTable(db, NOTE_CLASS_ALL, zero, &until, &table) == NOERROR) {
      DWORD id = 0;
      for (BOOL first = TRUE; IDScan(table, first, &id); first = FALSE) {
        NOTEHANDLE note = NULLHANDLE;
        if (NSFNoteOpen(db, id, 0, &note) != NOERROR) continue;
        WORD noteClass = 0;
        NSFNoteGetInfo(note, _NOTE_CLASS, &noteClass);
        char text[128] = {0};
        if (noteClass == NOTE_CLASS_HELP) {
          NSFItemGetText(note, "BuildNumber", text, sizeof text);
          looked.stamp = text;
        }
        if (noteClass == NOTE_CLASS_FORM) {
          looked.allSigned =
              looked.allSigned && NSFNoteVerifySignature(note, nullptr, nullptr, nullptr, nullptr) == NOERROR;
        }
        if (noteClass & classes) {
          NSFItemGetText(note, "$TITLE", text, sizeof text);
          looked.titles.push_back(text);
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
      looked.storeAdmin = ACLLookupAccessSA(acl, kStoreAdmin, &level, &flags) == NOERROR;
      OSMemFree(acl);
    }
    NSFDbClose(db);
    return looked;
  }
  static bool Holds(const std::vector<std::string>& titles, const std::string& title) {
    for (const std::string& each : titles) {
      if (each == title) return true;
    }
    return false;
  }
  std::string NewStamp() const { return "5.6.1." + std::to_string(newBuild_); }
  std::string OldStamp() const { return "5.6.1." + std::to_string(oldBuild_); }

  int oldBuild_ = 0, newBuild_ = 0;
  std::string program_;
};

TEST_F(PatchUpgradeE2E, AnUpgradeWaitingForADatabaseIsKilledAndThenCompletesWhenLoadedAgain) {
  ASSERT_EQ(OldStamp(), Look("zrn/zrmsg.nsf", 0).stamp) << "set up at the installed build";
  {
    notes_test::HoldingProcess holder("zrn/zrtime.nsf", notes_test::HoldingProcess::Hold::kOpen);
    ASSERT_EQ(NOERROR, holder.status());
    StartServer();
    ASSERT_TRUE(e2e::WaitUntil([&] { return DebugLog("updzrn").find("DB in use, waiting. Retry: 5.") != std::string::npos; },
                               60000))
        << DebugLog("updzrn") << Logs();
    std::vector<pid_t> monitor = TaskProcesses("zrnmon");
    ASSERT_EQ(1u, monitor.size());
    kill(monitor[0], SIGKILL);
    ASSERT_TRUE(e2e::WaitUntil([&] { return AllGone(monitor); }, 10000));
    ASSERT_TRUE(holder.Release());
  }
  // Nothing was replaced, stamped or left offline.
  for (const char* db : {"zrn/zrconf.nsf", "zrn/zrency.nsf", "zrn/zrtime.nsf", "zrn/zrlists.nsf", "zrn/zrmsg.nsf"}) {
    SCOPED_TRACE(db);
    Looked looked = Look(db, 0);
    EXPECT_TRUE(looked.opens);
    EXPECT_EQ(OldStamp(), looked.stamp);
  }
  EXPECT_FALSE(Holds(Look("zrn/zrtime.nsf", NOTE_CLASS_DOCUMENT).titles, "Hotfix document"));

  ASSERT_FALSE(TaskProcesses("zrnreal").empty()) << Logs();
  size_t restarts = CountInLog("ZRN real-time scan task is restarting.");
  Console("load zrnmon");
  ASSERT_TRUE(e2e::WaitUntil([&] { return DebugLog("updzrn").find("SignDatabase Leave") != std::string::npos; },
                             120000))
      << DebugLog("updzrn") << Logs();

  Looked deployed = Look("zrn/zrtime.nsf", NOTE_CLASS_DOCUMENT);
  EXPECT_TRUE(Holds(deployed.titles, "Hotfix document"));
  EXPECT_EQ(REPLFLG_HIDDEN_DESIGN, deployed.replicaFlags & REPLFLG_HIDDEN_DESIGN);
  EXPECT_TRUE(deployed.storeAdmin) << "the component store's ACL";
  EXPECT_TRUE(deployed.allSigned);
  // The template is in zrn, and the convert task gave its design to zrn/zrlists.nsf.
  EXPECT_TRUE(Holds(Look("zrn/zrlists.ntf", NOTE_CLASS_FORM).titles, "Hotfix form"));
  EXPECT_TRUE(e2e::WaitUntil([&] { return Holds(Look("zrn/zrlists.nsf", NOTE_CLASS_FORM).titles, "Hotfix form"); },
                             30000))
      << Logs();
  for (const char* db : {"zrn/zrconf.nsf", "zrn/zrency.nsf", "zrn/zrtime.nsf", "zrn/zrmsg.nsf"}) {
    SCOPED_TRACE(db);
    Looked looked = Look(db, NOTE_CLASS_REPLFORMULA);
    EXPECT_TRUE(looked.opens);
    EXPECT_EQ(NewStamp(), looked.stamp);
    EXPECT_EQ(std::vector<std::string>{"CN=Sim01/O=SimOrg"}, looked.titles) << "one replication formula";
  }
  // The real-time task was asked to restart, and did.
  EXPECT_TRUE(e2e::WaitUntil([&] { return CountInLog("ZRN real-time scan task is restarting.") > restarts; }, 60000))
      << Logs();

  // The next start of the monitor finds the databases at the hotfix build.
  size_t before = e2e::CountOf(DebugLog("updzrn"), "so return.");
  Console("tell zrnmon restart");
  EXPECT_TRUE(e2e::WaitUntil([&] { return e2e::CountOf(DebugLog("updzrn"), "so return.") > before; }, 60000))
      << DebugLog("updzrn") << Logs();
}

}  // namespace
