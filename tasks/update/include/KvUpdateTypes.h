// KvUpdateTypes.h - the update task's vocabulary: component classes and
// types, platform letters with their engine types and folder names, the
// component record of a run (_KvUpdateInfo) and the run's context
// (_KvUpdateContext), and the process-wide values of one run.
//
// Components come in three classes: the product program (1), scan engines
// (2) and patterns (3). Engines and the program exist once per platform;
// only those of this system's platform, letter 'A', are deployed here. Class
// and type always go together: 0x20000400 is both the virus-scan engine of
// platform 'A' and the spyware pattern.
#ifndef UPDATE_KVUPDATETYPES_H
#define UPDATE_KVUPDATETYPES_H

#include <stdint.h>

#include <string>
#include <vector>

#include "kvpexline/kvupdate.h"

class KvPolicy;
class KvRegKey;
class KvTextList;

enum KvComponentClass : uint32_t { KV_CLASS_PROGRAM = 1, KV_CLASS_ENGINE = 2, KV_CLASS_PATTERN = 3 };

// Component types that are the same on every platform.
constexpr uint32_t KV_TYPE_PROGRAM = 94;
constexpr uint32_t KV_TYPE_VIRUS_PATTERN = 4;
constexpr uint32_t KV_TYPE_LEGACY_VIRUS_PATTERN = 8;
constexpr uint32_t KV_TYPE_SPYWARE_PATTERN = 0x20000400;
constexpr uint32_t KV_TYPE_BLOCK_LIST = 0x20000040;
constexpr uint32_t KV_TYPE_EXCEPTION_LIST = 0x20000020;
constexpr uint32_t KV_TYPE_SPAM_RULE_FULL = 65537;
constexpr uint32_t KV_TYPE_SPAM_RULE = 0x4000001;  // the incremental rule: stored and deployed

// This system's platform.
constexpr char KV_OWN_PLATFORM = 'A';
constexpr uint32_t KV_OWN_PROGRAM_PLATFORM = 7133;
constexpr uint32_t KV_OWN_NOKSI = 0x20000400;
constexpr uint32_t KV_OWN_KORVI = 0x28800001;
constexpr uint32_t KV_OWN_DELVA = 0x28080100;
constexpr uint32_t KV_OWN_PLOM = 0x48000128;

// Engine families, in the order of the platform table's columns.
enum KvEngineFamily { KV_FAMILY_NOKSI = 0, KV_FAMILY_KORVI = 1, KV_FAMILY_DELVA = 2, KV_FAMILY_PLOM = 3 };
constexpr int KV_FAMILIES = 4;

// One row of the platform table; 0 marks a family without a build.
struct KvPlatform {
  char letter;
  uint32_t programPlatform;
  uint32_t engineType[KV_FAMILIES];
  const char* engineFolderName;   // below D/engine/<family> for other platforms
  const char* programFolderName;  // below D/program for other platforms
};
constexpr int KV_PLATFORMS = 11;
const KvPlatform* KvPlatformTable();
// The row of a letter, or null.
const KvPlatform* KvPlatformOfLetter(char letter);
// The row whose family column or program code holds the value, or null.
const KvPlatform* KvPlatformOfEngine(uint32_t type);
const KvPlatform* KvPlatformOfProgram(uint32_t platformCode);

bool ISVORTANENG(uint32_t type);    // a KORVI engine type
bool IsDelvaEngine(uint32_t type);  // a DELVA engine type
bool IsPLOMEngine(uint32_t type);   // a PLOM engine type
// The family of a class-2 type: KORVI, DELVA, PLOM, else NOKSI.
KvEngineFamily KvEngineFamilyOf(uint32_t type);
// The engine folder of a family: "engine/noksi", "engine/korvi", ...
const char* KvEngineFolder(KvEngineFamily family);
// True for the patterns of the virus-pattern family (the virus pattern,
// the spyware pattern and the two heuristic lists).
bool KvIsNoksiPatternFamily(uint32_t type);
// The file of a virus-pattern-family pattern in a version: its prefix
// ("kqz$vpn." for types 4 and 8, "kvwhite.", "kvblack.", "xwaptn.") and
// (version / 100) % 1000 in three digits; "" for any other type.
std::string KvNoksiPatternFile(uint32_t type, uint32_t version);
// True for a component this system deploys: a pattern, an engine of
// platform 'A', or the program of platform code 7133.
bool KvIsOwnComponent(uint32_t klass, uint32_t type, uint32_t platform);

// One component of a run, held by value in the context's list.
struct _KvUpdateInfo {
  uint32_t klass = 0;
  uint32_t type = 0;
  tag_Version stored = {0, 0, 0};   // what the component store holds
  uint32_t language = 0;            // program only
  uint32_t platform = 0;            // program only: platform code
  tag_Version result = {0, 0, 0};   // what this run deployed
  uint32_t notify = 0;              // 1: success notification
  uint32_t deployed = 0;            // set once the download road deployed it
  char folder[32] = {0};            // "program", "pattern/noksi", "engine/noksi", ...
  char* destination = nullptr;      // into one of the context's folder texts
  tag_Version running = {0, 0, 0};  // what the scanning tasks run now
};

// Run modes.
enum KvRunMode : uint32_t { KV_RUN_ON_DEMAND = 0, KV_RUN_SCHEDULED = 1, KV_RUN_HGAGENT = 2, KV_RUN_REALTIME = 3 };

// The run's context: a local of MainEntryPoint for the whole run.
struct _KvUpdateContext {
  KvPolicy* policy = nullptr;  // borrowed
  KvRegKey* effectivePolicy = nullptr;
  KvRegKey* action = nullptr;
  KvRegKey* runKey = nullptr;  // inside one of the copies
  KvRegKey* local = nullptr;
  KvRegKey* runCopy = nullptr;  // the copy of modes 1 to 3 that holds the run key
  uint32_t runMode = KV_RUN_ON_DEMAND;
  uint32_t keepEngines = 0;
  uint32_t keepPatterns = 0;
  uint32_t retryCount = 0;
  uint32_t storeFlag = 0;
  uint32_t noDeploy = 0;
  uint32_t failureNotify = 0;
  uint32_t downloadLog = 0;
  uint32_t deployLog = 0;
  char source[256] = {0};
  char password[256] = {0};  // never logged
  char userName[256] = {0};
  char proxyAddress[256] = {0};
  char proxyPassword[256] = {0};  // never logged
  char proxyUserName[256] = {0};
  char downloadFolder[256] = {0};  // D: <data>/zrntemp/px/
  // This platform's component folders (KvPrepareDestination).
  char spamRuleFolder[256] = {0};
  char patternFolder[256] = {0};
  char korviEngineFolder[256] = {0};
  char delvaEngineFolder[256] = {0};
  char noksiEngineFolder[256] = {0};
  char programFolder[256] = {0};
  char plomEngineFolder[256] = {0};
  // The other platforms' folders: [family + 1][platform row], row 0 of the
  // first index the program.
  char otherFolders[KV_FAMILIES + 1][KV_PLATFORMS][256] = {};
  char docId[256] = {0};
  std::vector<_KvUpdateInfo> components;
  char successTemplate[2048] = {0};
  char failureTemplate[2048] = {0};
  KvTextList* recipients = nullptr;  // borrowed from the configuration tree
};

// Process-wide values of the run.
extern uint32_t g_option;        // option bits for the update library
extern int bSecureFlag;          // 1: the update must be signed
extern uint32_t pattern_noksi_type;  // 4, or 8 with notes.ini ZRNUseAltVirusPattern
// The newest program folder KvuLoaderInit was given ("" before).
extern char g_szProgramFolder[1024];

// Exported for the task loader's update-library set-up: KvuLoaderInit gets
// the newest program folder and answers 1 (ready; the library is linked),
// KvuLoaderFinal does nothing.
extern "C" __attribute__((visibility("default"))) int KvuLoaderInit(const char* programFolder);
extern "C" __attribute__((visibility("default"))) void KvuLoaderFinal();

// The update library's signing key of the installation: "zrnupdate.pub"
// in the newest program folder.
const char* KvUpdateSigningKeyFile();

#endif  // UPDATE_KVUPDATETYPES_H
