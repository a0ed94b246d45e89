// ComponentStore.cpp - the component store check and its re-creation.
//
// The new store is made beside the old one and only then put in its place
// while the old one is offline: a store that cannot be made, or an old one
// that stays in use, leaves the old store as it was.
#include "ComponentStore.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "NotesHandles.h"
#include "PatchLog.h"
#include "PatchText.h"
#include "notes/acl.h"
#include "notes/addin.h"
#include "notes/formula.h"
#include "notes/mailcalls.h"
#include "notes/nsfitem.h"
#include "notes/osmem.h"
#include "notes/runtime.h"

namespace {

const char kStore[] = "zrn/zrency.nsf";
const char kStoreTemplate[] = "zrn/zrency.ntf";
const char kNewStore[] = "zrn/zrency-new.nsf";
const int kOfflineTries = 60;
const DWORD kRetryPauseMs = 1000;
const DWORD kReplicaIdDate = 0x852552F9;  // Innards[1]
const DWORD kReplicaIdTime = 0x001E96E4;  // Innards[0]

std::string NativeInData(const char* relative) {
  char dataDir[256] = {0};
  OSGetDataDirectory(dataDir);
  return std::string(dataDir) + "/" + relative;
}

// The old-layout check: true with the store's ACL copied into acl when a
// pattern document has a version without a dot; the compile status
// otherwise ends the step.
STATUS CheckStore(bool* oldLayout, PatchMemory* acl) {
  *oldLayout = false;
  PatchDatabase store;
  if (store.Open(kStore) != NOERROR) return NOERROR;
  PatchFormula formula;
  STATUS status = formula.Compile("FORM=\"Patternfile\"");
  if (status != NOERROR) {
    LogDebugMessage(kPatchLogFailure, "[%s:%d]UpdateZrency Cannot compile the formula! error[%d]\n", "PatchZRN",
                    __LINE__, status);
    return status;
  }
  ZrencyCheck check = {store.get(), false};
  NSFSearch(store.get(), formula.get(), nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, CheckPatternVersionFormat, &check,
            nullptr);
  if (check.oldLayout) NSFDbReadACL(store.get(), acl->out());
  *oldLayout = check.oldLayout;
  return NOERROR;
}

// Makes the new store beside the old one from the template, with the fixed
// replica ID and the old store's ACL; left offline, so that its file alone
// holds it.
STATUS MakeNewStore(DHANDLE acl) {
  NSFDbDelete(kNewStore);  // a leftover of a run that ended midway
  DBHANDLE made = NULLHANDLE;
  STATUS status = NSFDbCreateAndCopy(kStoreTemplate, kNewStore, 0x7FFF, 4096, 0, &made);
  if (status != NOERROR) return status;
  PatchDatabase store;
  store.Adopt(made);
  DBREPLICAINFO info;
  status = NSFDbReplicaInfoGet(store.get(), &info);
  if (status == NOERROR) {
    info.ID.Innards[1] = kReplicaIdDate;
    info.ID.Innards[0] = kReplicaIdTime;
    status = NSFDbReplicaInfoSet(store.get(), &info);
  }
  if (status == NOERROR && acl != NULLHANDLE) status = NSFDbStoreACL(store.get(), acl, 0, 0);
  store.Close();
  if (status == NOERROR) status = NSFTakeDatabaseOffline(kNewStore, 0, 0);
  return status;
}

STATUS TakeStoreOffline() {
  STATUS status = NOERROR;
  for (int attempt = 0; attempt < kOfflineTries; ++attempt) {
    status = NSFTakeDatabaseOffline(kStore, 10000, 0);
    if (ERR(status) != ERR_DATABASE_IN_USE) break;
    LogDebugMessage(kPatchLogFailure, "DB in use, waiting");
    AddInIdleDelay(kRetryPauseMs);
  }
  return status;
}

void DropNewStore() {
  NSFBringDatabaseOnline(kNewStore, 0);
  NSFDbDelete(kNewStore);
}

}  // namespace

STATUS CheckPatternVersionFormat(void* context, SEARCH_MATCH* match, ITEM_TABLE*) {
  if (!(match->SERetFlags & SE_FMATCH)) return NOERROR;
  ZrencyCheck* check = static_cast<ZrencyCheck*>(context);
  PatchNote note;
  if (note.Open(check->db, match->ID.NoteID, 0) != NOERROR) return NOERROR;
  if (!NSFItemIsPresent(note.get(), "InternalPVer", 12)) return NOERROR;
  char version[32] = {0};
  NSFItemGetText(note.get(), "InternalPVer", version, sizeof version);
  if (strchr(version, '.') == nullptr) check->oldLayout = true;
  return NOERROR;
}

STATUS UpdateZrency() {
  bool oldLayout = false;
  PatchMemory acl;
  STATUS status = CheckStore(&oldLayout, &acl);
  if (status != NOERROR || !oldLayout) return status;
  LogDebugMessage(kPatchLogFailure, "zrency.nsf is old format, recreate it");

  status = MakeNewStore(acl.get());
  if (status != NOERROR) {
    LogDebugMessage(kPatchLogFailure, "Failed to recreate zrency.nsf, Error: %X", status);
    DropNewStore();
    return status;
  }
  status = TakeStoreOffline();
  if (status != NOERROR) {
    LogDebugMessage(kPatchLogFailure, "Failed to delete original ZRN V3 zrency.nsf, Error: %X", status);
    DropNewStore();
    return status;
  }
  std::string made = NativeInData(kNewStore), store = NativeInData(kStore);
  if (rename(made.c_str(), store.c_str()) != 0) {
    NSFBringDatabaseOnline(kStore, 0);
    DropNewStore();
    LogDebugMessage(kPatchLogFailure, "Failed to recreate zrency.nsf, Error: %X", ERR_SA_IO);
    return ERR_SA_IO;
  }
  NSFBringDatabaseOnline(kStore, 0);
  NSFBringDatabaseOnline(kNewStore, 0);
  for (const char* side : {"-wal", "-shm", "-use"}) unlink((made + side).c_str());
  LogDebugMessage(kPatchLogFailure, "Success created new zrency.nsf");
  return NOERROR;
}
