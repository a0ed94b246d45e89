// KvUpdateRun.h - the operations of one update run, by stage:
//   arguments, configuration and the component list (KvUpdateContext.cpp);
//   the download road through the update library (KvUpdateFromPX.cpp);
//   the component store zrn/zrency.nsf and the store road (KvComponentStore.cpp);
//   running versions and component folders (KvRunningVersions.cpp);
//   notifications and console lines (KvUpdateNotify.cpp).
// Deployment and the reload or restart of the scanning tasks are
// KvPupdateLib.h; the update lock and console queue KvUpdateLock.h.
// Every operation runs on the task's one thread.
#ifndef UPDATE_KVUPDATERUN_H
#define UPDATE_KVUPDATERUN_H

#include <stddef.h>

#include <string>
#include <vector>

#include "KvUpdateTypes.h"
#include "notes/global.h"

// Result codes of the run.
constexpr int KV_UPD_ERR_LOCK = -14534;        // update lock not taken; a road failed
constexpr int KV_UPD_ERR_ARGUMENTS = -14532;   // bad arguments or settings
constexpr int KV_UPD_ERR_NO_COMPONENT = -14531;
constexpr int KV_UPD_ERR_SWITCHED_OFF = -14529;  // real-time deploy or the scheduled update is off
constexpr int KV_UPD_ERR_NO_POLICY_DOCUMENT = -25433;

// ---- arguments, configuration, components ----

// Run mode and DocID from the task's arguments; 0 or -14532.
int KvParseArguments(int argc, char** argv, _KvUpdateContext* context);
// Fills the context from the configuration; 0 or the failure's code.
int KvInitUpdateContext(KvPolicy* policy, _KvUpdateContext* context);
// Builds the component list from the run key; 0, -14532 or -14531.
int KvGetUpdateComponent(const std::vector<_KvUpdateInfo>& stored, _KvUpdateContext* context);
// The stored version of a record from the store's versions.
void KvPickComVer(_KvUpdateInfo* record, const std::vector<_KvUpdateInfo>& stored);
// The installed product language: 8 zh-CN, 4 ja-JP, else 1.
int KvGetZRNLanguage();
// Releases the context's configuration copies.
void KvReleaseContext(_KvUpdateContext* context);

// ---- the download road ----

int KvUpdateFromPX(_KvUpdateContext* context);
int KvGetPxParameters(KvuParameter* parameter, uint32_t* options, KvuComponentRecord* records,
                      _KvUpdateContext* context);
int KvGetServerComponentVer(KvuParameter* parameter, KvuComponentRecord* records, uint32_t options, uint32_t count,
                            _KvUpdateContext* context);
int KvCallUpdate(KvuParameter* parameter, KvuComponentRecord* records, uint32_t options, _KvUpdateContext* context);

// ---- the component store ----

// The versions of every store document; a Domino status.
STATUS KvGetOrigVer(std::vector<_KvUpdateInfo>* list);
// The PLOM engine type of the platform of a NOKSI engine type.
uint32_t PatchPLOMEngineType(uint32_t type);
// Stores a downloaded component (the record's latest version, the files of
// its destination folder) with the signed manifest it came with.
STATUS KvPutUpdateComponentToDb(const KvuComponentRecord* record);
// Extracts a component of this platform from the store into its folder.
STATUS KvPutFilesToDest(_KvUpdateInfo* component, _KvUpdateContext* context);
// True when the component's files in its folder are those the signed
// manifest stored with it names (the signature itself is checked while
// bSecureFlag is set); otherwise false, logged.
bool KvCheckStoredComponent(const _KvUpdateInfo& component);
// The store road; 0 or -14534.
int KvUpdateFromDB(_KvUpdateContext* context);

// ---- running versions and component folders ----

void KvGetRunningComponentVer(_KvUpdateContext* context);
// With records: their actions and download folders; without: the
// extraction folders of store mode. Always 0.
int KvPrepareDestination(KvuComponentRecord* records, _KvUpdateContext* context);
// Version-folder texts, in place in a text of 64 bytes.
void KvNormalize(char* text);
void KvNormalizeKORVI(char* text);
void KvNormalizeProduct(char* text, tag_Version version);
// A status text as the running version is read: the first '-' made '.',
// and of a four-part text the third part dropped (10.0.0.1039 -> 10.0.1039).
void KvNormalizeRunningText(char* text);

// ---- notifications and console lines ----

int KvSendPXNotification(size_t index, int failure, _KvUpdateContext* context);
void KvPrintConsole(uint32_t klass, uint32_t type, int deployed, _KvUpdateContext* context);

// ---- shared helpers ----

// Catalogue message `number` to the console and log.
void KvLogCatalogue(int number);
// The notes.ini text value (LMBCS converted to native), "" when unset.
std::string KvIniText(const char* name);
// The installation folder (notes.ini PostsiftInstallPath), "" when unset.
std::string KvInstallFolder();
// The download area D: <data directory>/zrntemp/px, native, no trailing "/".
std::string KvDownloadArea();
// A text value of a key, or false (a missing key counts as missing).
bool KvKeyText(const KvRegKey* key, const char* name, char* out, size_t size);
// A number value of a key, or false.
bool KvKeyNumber(const KvRegKey* key, const char* name, int32_t* out);

#endif  // UPDATE_KVUPDATERUN_H
