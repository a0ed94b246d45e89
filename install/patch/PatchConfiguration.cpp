// PatchConfiguration.cpp - zrnpatch.ini and the running builds.
#include "PatchConfiguration.h"

#include <stdlib.h>
#include <string.h>

#include "KvIniReader.h"
#include "KvPathUtil.h"
#include "NotesHandles.h"
#include "PatchLog.h"
#include "notes/nsfitem.h"
#include "notes/nsfsearch.h"
#include "notes/osenv.h"
#include "notes/addin.h"

namespace {

// Gathers the settings of a patch and the builds currently installed into one PatchSetting.
// ReadConfiguration finds the program folder and lets ReadPatchFile load the ini file there, while
// GetRunningZRNVer takes the program build from that folder's name and the database build from a
// stamp in a help note. The two fill different fields and can be called in either order. Required
// values that are missing give 1, optional ones fall back or are left alone.
const size_t kValueBuffer = 4096;

// The value of key in section Config, or false when it is missing.
bool ConfigValue(const KvIniReader& reader, const char* key, char* value) {
  // The reader is told the buffer holds kValueBuffer bytes whatever was passed in, so value must
  // point to at least that many.
  int length = static_cast<int>(kValueBuffer);
  return reader.getValue("Config", key, value, length) == IDD_ERR_ZERO;
}

// Parsing stops at the first character that is not a digit, and text without leading digits gives
// 0.
long Number(const char* text) { return strtol(text, nullptr, 10); }

// The build after the last dot of a build text ("5.6.1.3050"); 0 when it
// is empty or holds no dot.
int BuildOfText(const char* text) {
  const char* dot = strrchr(text, '.');
  return dot != nullptr ? static_cast<int>(Number(dot + 1)) : 0;
}

struct StampSearch {
  DBHANDLE db;
  char build[64];
};

// Keeps the BuildNumber of every help note found; the last one wins.
STATUS ReadStamp(void* context, SEARCH_MATCH* match, ITEM_TABLE*) {
  StampSearch* search = static_cast<StampSearch*>(context);
  // Returning NOERROR on each path lets the search continue; a note that does not match or cannot
  // be opened leaves the stamp found earlier in place.
  if (!(match->SERetFlags & SE_FMATCH)) return NOERROR;
  PatchNote note;
  STATUS status = note.Open(search->db, match->ID.NoteID, 0);
  if (status != NOERROR) {
    char text[256] = {0};
    OSLoadString(NULLHANDLE, ERR(status), text, sizeof text - 1);
    AddInLogMessageText("%s", NOERROR, text);
    return NOERROR;
  }
  char stamp[16] = {0};
  if (NSFItemGetText(note.get(), "BuildNumber", stamp, sizeof stamp) > 0) {
    // Copying one byte less than the array keeps the final zero set by the caller's memset, so the
    // text stays terminated.
    strncpy(search->build, stamp, sizeof search->build - 1);
  }
  return NOERROR;
}

int RunningDatabaseBuild() {
  PatchDatabase db;
  if (db.Open("zrn/zrmsg.nsf") != NOERROR) return 0;
  StampSearch search;
  search.db = db.get();
  // Clearing the text first means a database without a stamped help note yields an empty string,
  // which BuildOfText turns into 0. An unopened database and a failed search give 0 too, so 0
  // stands for an unknown build.
  memset(search.build, 0, sizeof search.build);
  if (NSFSearch(db.get(), NULLHANDLE, nullptr, 0, NOTE_CLASS_HELP, nullptr, ReadStamp, &search, nullptr) != NOERROR) {
    LogDebugMessage(kPatchLogProgress, "Error: Get build number failed");
    return 0;
  }
  return BuildOfText(search.build);
}

}  // namespace

int ReadPatchFile(const char* path, PatchSetting& setting) {
  KvIniReader reader;
  if (reader.open(path) != IDD_ERR_ZERO) {
    LogDebugMessage(kPatchLogProgress, "Cannot open the file. (%s)", path ? path : "");
    return 1;
  }
  char value[kValueBuffer];
  // Files and BuildNumber are required, and either one missing ends the read with 1. Files is
  // parsed first, so the list may already be filled when BuildNumber fails.
  if (!ConfigValue(reader, "Files", value)) {
    LogDebugMessage(kPatchLogProgress, "Cannot get the value in configuration file. (Config:Files)");
    return 1;
  }
  ParseFileList(setting.Files, value);
  if (!ConfigValue(reader, "BuildNumber", value)) {
    LogDebugMessage(kPatchLogProgress, "Cannot get the value in configuration file. (Config:BuildNumber)");
    return 1;
  }
  setting.BuildNumber = static_cast<int>(Number(value));
  if (ConfigValue(reader, "Databases", value)) {
    ParseFileList(setting.Databases, value);
  } else {
    LogDebugMessage(kPatchLogProgress, "Cannot get the value in configuration file. (Config:Databases)");
  }
  if (ConfigValue(reader, "UpdateExt", value)) {
    // Any non-zero number is stored as 1, so "2" and "1" mean the same; "0" or text without digits
    // gives 0.
    setting.UpdateExt = Number(value) != 0 ? 1 : 0;
  } else {
    LogDebugMessage(kPatchLogProgress, "Needn't update extesion manager.");
    setting.UpdateExt = 0;
  }
  setting.SkipDbSign = 0;
  if (ConfigValue(reader, "SkipDbSign", value) && Number(value) != 0) {
    setting.SkipDbSign = 1;
    LogDebugMessage(kPatchLogProgress, "Database signing will be skiped.");
  }
  LogDebugMessage(kPatchLogProgress, "The build number in patch configuration is %d", setting.BuildNumber);
  return 0;
}

int ReadConfiguration(PatchSetting& setting) {
  char folder[256];
  if (KvGetLatestPath(KV_COMPONENT_PROGRAM, folder, sizeof folder) == nullptr) {
    LogDebugMessage(kPatchLogProgress, "Cannot get the latest path!");
    return 1;
  }
  std::string path = std::string(folder) + "/zrnpatch.ini";
  return ReadPatchFile(path.c_str(), setting);
}

int BuildOfProgramFolder(const char* path, int* build) {
  std::string folder(path ? path : "");
  if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  // The digits after the last dot are the build: "/opt/zrn.3050/" loses its slash and gives 3050.
  // Without a dot the result is 1 and the caller's build is not written.
  size_t dot = folder.rfind('.');
  if (dot == std::string::npos) return 1;
  *build = static_cast<int>(Number(folder.c_str() + dot + 1));
  return 0;
}

int GetRunningZRNVer(PatchSetting& setting) {
  char folder[256];
  if (KvGetLatestPath(KV_COMPONENT_PROGRAM, folder, sizeof folder) == nullptr) {
    LogDebugMessage(kPatchLogProgress, "Cannot get the latest path!");
    return 1;
  }
  if (BuildOfProgramFolder(folder, &setting.RunningBuild) != 0) {
    LogDebugMessage(kPatchLogProgress, "Cannot get the build number from path.");
    return 1;
  }
  // An unknown database build does not fail the call: it is stored as 0 and the function still
  // returns 0, unlike a missing program folder or build.
  setting.RunningDbBuild = RunningDatabaseBuild();
  LogDebugMessage(kPatchLogProgress, "The running ZRN build is %d", setting.RunningBuild);
  LogDebugMessage(kPatchLogProgress, "The running ZRN database build is %d", setting.RunningDbBuild);
  return 0;
}
