// UpgradeSequence.cpp - the upgrade sequence, the deployment of one file,
// the signing of a deployed database and the build stamps.
#include "UpgradeSequence.h"

#include <string.h>
#include <unistd.h>

#include <string>

#include "KvBoundedText.h"
#include "KvCommonUtil.h"
#include "KvPathUtil.h"
#include "ComponentStore.h"
#include "ConfigurationUpgrade.h"
#include "KvZRNFileOpUtil.h"
#include "NotesHandles.h"
#include "PatchLog.h"
#include "PatchText.h"
#include "PredefinedLinks.h"
#include "ReplicationFormula.h"
#include "notes/acl.h"
#include "notes/addin.h"
#include "notes/attach.h"
#include "notes/mailcalls.h"
#include "notes/nls.h"
#include "notes/nsfitem.h"
#include "notes/osenv.h"
#include "notes/osmem.h"

// Upgrades the product databases when their stamped build is below the hotfix build.
// UpdateDatabase drives the run: it corrects the configuration database, passes each listed file
// to DeployFile, then stamps the builds, renews signatures and replication formulas and restarts
// the server task by console command. DeployFile takes an existing target offline, copies, brings
// it online and lets PrepareDatabase sign it and hide its design. The search callbacks get a
// pointer to the database handle as context, and BuildNumber writes g_szKvZRNBuildVersion, which
// must therefore be set before the run.
const char* const DBNames[11] = {"zrconf.nsf", "zrnzelk.nsf", "zrency.nsf",      "zrvlog.nsf",
                                 "zrquar.nsf", "zrftypes.nsf", "zrhelp.nsf",     "zrtime.nsf",
                                 "zrnapproved.nsf", "zrmsg.nsf", "zrlists.nsf"};

namespace {

// A busy database gets up to 60 tries with a pause of 1000 ms after each, about a minute of pauses
// on top of the waits inside the calls.
const int kOfflineTries = 60;
const DWORD kOfflineWaitMs = 10000;
const DWORD kRetryPauseMs = 1000;
const DWORD kConsolePauseMs = 3000;
const WORD kSignClassMask = 0x7FFE;   // every class but documents
const WORD kExpandClasses = 0x0506;   // form, field, help and info notes: signed expanded
const WORD kHideDesignFlag = REPLFLG_HIDDEN_DESIGN;

bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Takes zrn/<name> offline, waiting while another process holds it open:
// NOERROR, or the status that ends the sequence.
STATUS TakeOffline(const std::string& relative, const std::string& target) {
  STATUS status = NOERROR;
  for (int attempt = 0; attempt < kOfflineTries; ++attempt) {
    status = NSFTakeDatabaseOffline(relative.c_str(), kOfflineWaitMs, 1);
    // Only a database in use is tried again; success or another error leaves the loop at once.
    // After the last try the in-use status remains and is returned.
    if (ERR(status) != ERR_DATABASE_IN_USE) break;
    LogDebugMessage(kPatchLogProgress, "DB in use, waiting. Retry: %d.", attempt);
    AddInIdleDelay(kRetryPauseMs);
  }
  if (status != NOERROR) {
    LogDebugMessage(kPatchLogProgress, "Bring database offline. (%s):(%x)", target.c_str(), status);
    return status;
  }
  LogDebugMessage(kPatchLogProgress, "Bring database offline successfully. (%s)", target.c_str());
  return NOERROR;
}

// Stamps the build text into the help notes of the open database.
void StampHelpNotes(DBHANDLE db, const char* relative) {
  LogDebugMessage(kPatchLogProgress, "Info: start to set build number -'%s'.\n", relative);
  DBHANDLE context = db;
  if (NSFSearch(db, NULLHANDLE, nullptr, 0, NOTE_CLASS_HELP, nullptr, BuildNumber, &context, nullptr) != NOERROR) {
    LogDebugMessage(kPatchLogProgress, "Error: Set build number failed -'%s'.\n", relative);
  }
}

// Deploys one name of Databases; NOERROR, or the status of a database that
// could not be taken offline, which ends the sequence.
STATUS DeployFile(const std::string& name, const char* programFolder, const char* dataDirectory,
                  PatchSetting& setting) {
  // Notes calls take this path relative to the data directory, while the file calls need the
  // native full path in target; both name the same file.
  std::string relative = "zrn/" + name;
  std::string joined = std::string(dataDirectory) + "/zrn/" + name;
  std::string target = PatchNative(joined);
  std::string source = std::string(programFolder) + "/" + name;

  // This is not a database, so it is copied without the offline switch, signing or ACL steps.
  if (name.find("PredefinedDLPPolicy.dat") != std::string::npos) {
    LogDebugMessage(kPatchLogProgress, "Enter dlpStr switch.");
    int copied = KvZRNFileOpUtil::copy(source.c_str(), target.c_str(), true);
    if (copied == 0) {
      LogDebugMessage(kPatchLogProgress, "Copy the dlp template to ZRN database folder! (%s):(%s)", source.c_str(),
                      target.c_str());
    } else {
      // Cut to 16 bits for the log: -1 appears as ffff.
      LogDebugMessage(kPatchLogProgress, "Copy the dlp template error.(%x)", static_cast<unsigned>(copied) & 0xFFFF);
    }
    return NOERROR;
  }

  // Read before the copy, because zrency.nsf may itself be the file being replaced. If the read
  // fails, haveAcl stays false and the deployed database keeps the list it came with.
  PatchMemory acl;
  bool haveAcl = false;
  if (name.find(".nsf") != std::string::npos) {
    LogDebugMessage(kPatchLogProgress, "Enter nsfStr switch.");
    PatchDatabase store;
    STATUS status = store.Open("zrn/zrency.nsf");
    if (status == NOERROR) status = NSFDbReadACL(store.get(), acl.out());
    if (status != NOERROR) {
      LogDebugMessage(kPatchLogProgress, "Read ACL error. (%s):(%x)", "zrn/zrency.nsf", status);
    } else {
      haveAcl = true;
    }
  }

  if (FileExists(target)) {
    STATUS status = TakeOffline(relative, target);
    if (status != NOERROR) return status;
  } else {
    LogDebugMessage(kPatchLogProgress, "Database does not exist, do not bring it offline. (%s)", target.c_str());
  }
  if (KvZRNFileOpUtil::copy(source.c_str(), target.c_str(), true) == 0) {
    LogDebugMessage(kPatchLogProgress, "Copy the database to ZRN database folder! (%s):(%s)", source.c_str(),
                    target.c_str());
  }
  // Called whatever the copy returned, so that a failed copy does not leave an existing database
  // offline.
  STATUS online = NSFBringDatabaseOnline(relative.c_str(), 0);
  LogDebugMessage(kPatchLogProgress, "Bring database online. (%s):(%x)", target.c_str(), online);

  PrepareDatabase(name.c_str(), setting);

  size_t template_at = name.find(".ntf");
  if (template_at != std::string::npos) {
    LogDebugMessage(kPatchLogProgress, "Enter ntfStr switch.");
    PatchDatabase templateDb;
    // Stamped and closed before the convert command is sent, so that the task finds the new build
    // in the template.
    if (templateDb.Open(relative.c_str()) == NOERROR) StampHelpNotes(templateDb.get(), relative.c_str());
    templateDb.Close();
    // For zrconf.ntf the position is 6, which gives zrconf.nsf and the command "load convert
    // zrn/zrconf.nsf * zrn/zrconf.ntf".
    std::string database = name.substr(0, template_at) + ".nsf";
    char command[512];
    kv_snprintf(command, sizeof command, "load convert zrn/%s * zrn/%s", database.c_str(), name.c_str());
    KvCommonUtil::RunConsoleCommandRemote(command);
    LogDebugMessage(kPatchLogProgress, "Run command %s", command);
    // The convert runs as a server task of its own; the pause gives it time before the next step.
    AddInIdleDelay(kConsolePauseMs);  // test time scale applies
    if (name == "zrconf.ntf") UpdateZRNConfigue();
  } else if (haveAcl) {
    PatchDatabase deployed;
    STATUS status = deployed.Open(relative.c_str());
    if (status == NOERROR) status = NSFDbStoreACL(deployed.get(), acl.get(), 0, 0);
    if (status != NOERROR) LogDebugMessage(kPatchLogProgress, "Write ACL error. (%s):(%x)", source.c_str(), status);
  }
  return NOERROR;
}

}  // namespace

// Accepts zrconf.ntf but refuses an empty name, "../zrconf.ntf", "a..b" and "my file.nsf".
// Separators could lead out of the folder, and blanks or quotes would change how the console
// command is split.
bool IsPlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name.find("..") != std::string::npos) return false;
  return name.find_first_of("/\\ \t\"'") == std::string::npos;
}

// Signs one note and saves it. A note that cannot be opened ends the search with its status, while
// a failed signing is only logged and the note is saved all the same.
STATUS SignDatabaseCallback(void* context, SEARCH_MATCH* match, ITEM_TABLE*) {
  if (!(match->SERetFlags & SE_FMATCH)) return NOERROR;
  DBHANDLE db = *static_cast<DBHANDLE*>(context);
  PatchNote note;
  STATUS status = note.Open(db, match->ID.NoteID, 0);
  if (status != NOERROR) {
    LogDebugMessage(kPatchLogProgress, "Signning failed!!!");
    return status;
  }
  WORD noteClass = 0;
  NSFNoteGetInfo(note.get(), _NOTE_CLASS, &noteClass);
  // The class is known only after the first open. These classes are opened again in expanded form,
  // signed, and contracted before they are saved.
  if (noteClass & kExpandClasses) {
    note.Close();
    if (note.Open(db, match->ID.NoteID, OPEN_EXPAND) == NOERROR) {
      status = NSFNoteSign(note.get());
      if (status != NOERROR) LogDebugMessage(kPatchLogProgress, "NSFNotesSign error: %d", status);
      NSFNoteContract(note.get());
    }
  } else {
    status = NSFNoteSign(note.get());
    if (status != NOERROR) LogDebugMessage(kPatchLogProgress, "22222 NSFNotesSign error: %d", status);
  }
  if (note.get() != NULLHANDLE) NSFNoteUpdate(note.get(), UPDATE_FORCE);
  return NOERROR;
}

// Writes the build text into one help note. Failures go to the server log and NOERROR is returned,
// so that the search goes on to the remaining help notes.
STATUS BuildNumber(void* context, SEARCH_MATCH* match, ITEM_TABLE*) {
  if (!(match->SERetFlags & SE_FMATCH)) return NOERROR;
  LogDebugMessage(kPatchLogProgress, "Set the build number to '%s'", g_szKvZRNBuildVersion);
  DBHANDLE db = *static_cast<DBHANDLE*>(context);
  PatchNote note;
  STATUS status = note.Open(db, match->ID.NoteID, 0);
  if (status == NOERROR) {
    status = NSFItemSetText(note.get(), "BuildNumber", g_szKvZRNBuildVersion, MAXWORD);
    if (status == NOERROR) status = NSFNoteUpdate(note.get(), UPDATE_FORCE);
  }
  if (status != NOERROR) AddInLogMessageText("%s", NOERROR, PatchErrorText(status).c_str());
  return NOERROR;
}

// Signs a deployed database unless SkipDbSign is 1, then hides its design. Returns 0, or -1 when
// the open or the signing fails, in which case the design flag is not touched.
int PrepareDatabase(const char* name, PatchSetting& setting) {
  std::string relative = std::string("zrn/") + name;
  PatchDatabase db;
  STATUS status = db.Open(relative.c_str());
  if (status != NOERROR) {
    std::string text = PatchErrorText(status);
    AddInLogMessageText("%s", NOERROR, relative.c_str());
    AddInLogMessageText("%s", NOERROR, text.c_str());
    LogDebugMessage(kPatchLogProgress, "Failed to open %s - %s\n", name, text.c_str());
    return -1;
  }
  if (setting.SkipDbSign != 1) {
    LogDebugMessage(kPatchLogProgress, "Info: Start to sign - %s\n", name);
    DBHANDLE context = db.get();
    status = NSFSearch(db.get(), NULLHANDLE, nullptr, 0, kSignClassMask, nullptr, SignDatabaseCallback, &context,
                       nullptr);
    if (ERR(status) == 38696) {
      LogDebugMessage(kPatchLogProgress, "Error: Sign database failed - %s. The error number is %d\n", name, 38696);
      return -1;
    }
    if (status != NOERROR) {
      std::string text = PatchErrorText(status);
      AddInLogMessageText("%s", NOERROR, text.c_str());
      LogDebugMessage(kPatchLogProgress, "Failed to sign %s - %s\n", name, PatchNative(text).c_str());
      return -1;
    }
    LogDebugMessage(kPatchLogProgress, "Info: Succeeded to sign - %s\n", name);
  }
  LogDebugMessage(kPatchLogProgress, "Info: Start to hide design of %s \n", name);
  DBREPLICAINFO info;
  // Read, changed and written back, so that the replica ID and the other flags keep their values.
  if (NSFDbReplicaInfoGet(db.get(), &info) == NOERROR) {
    info.Flags |= kHideDesignFlag;
    NSFDbReplicaInfoSet(db.get(), &info);
  }
  LogDebugMessage(kPatchLogProgress, "Info: End to hide the design.\n");
  return 0;
}

// Goes through all of DBNames, not just the deployed files; a database that does not open is
// passed over.
int SetAllDatabasesBuild() {
  LogDebugMessage(kPatchLogProgress, "Info: Begin process databases.");
  for (const char* name : DBNames) {
    std::string relative = std::string("zrn/") + name;
    PatchDatabase db;
    if (db.Open(relative.c_str()) != NOERROR) continue;
    StampHelpNotes(db.get(), relative.c_str());
  }
  LogDebugMessage(kPatchLogProgress, "Info: Have processed all ZRN databases.");
  return 0;
}

int UpdateDatabase(PatchSetting& setting) {
  // Equal builds count as done: with 3001 stamped and 3001 in the patch nothing runs. An
  // unreadable stamp is 0, so any positive patch build starts the upgrade.
  if (!(setting.RunningDbBuild < setting.BuildNumber)) {
    LogDebugMessage(kPatchLogProgress, "The database build is large than build number of the patch, so return. %d",
                    setting.RunningBuild);
    return 0;
  }
  UpdateExpresionDocID();
  RemoveDuplicatedUserDefinedDigitalAssert();
  // Without files to deploy the run ends before the build stamps, so the next start makes the two
  // changes above again.
  if (setting.Databases.empty()) return 0;
  char programFolder[256];
  if (KvGetLatestPath(KV_COMPONENT_PROGRAM, programFolder, sizeof programFolder) == nullptr) {
    LogDebugMessage(kPatchLogProgress, "Cannot get the latest path!");
    return 1;
  }
  char dataDirectory[256] = {0};
  OSGetEnvironmentString("Directory", dataDirectory, sizeof dataDirectory);
  for (const std::string& name : setting.Databases) {
    // A name is joined to folders and written into a console command: only
    // plain file names are deployed.
    if (!IsPlainFileName(name)) {
      LogDebugMessage(kPatchLogProgress, "Not a plain file name, not deployed. (%s)", name.c_str());
      continue;
    }
    STATUS status = DeployFile(name, programFolder, dataDirectory, setting);
    // Ends the run before the stamps, replication formulas and restart; files deployed earlier in
    // the list stay deployed.
    if (status != NOERROR) return static_cast<int>(status);
  }
  // Uses the build read before the upgrade: 3049 or lower, or 0 for an unreadable stamp, gets this
  // step, and 3050 does not.
  if (setting.RunningDbBuild < 3050) UpdateZrency();
  // Stamping changes the help notes, so it comes before the signing below; the restart is sent
  // last, after the work on the databases.
  SetAllDatabasesBuild();
  SignAndChangeReplicaDatabase("zrn");
  KvCommonUtil::RunConsoleCommandRemote("tell zrnreal restart");
  return 0;
}
