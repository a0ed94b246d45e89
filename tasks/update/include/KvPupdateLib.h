// KvPupdateLib.h - deployment of downloaded or extracted components into
// the installation folder I (notes.ini PostsiftInstallPath), pruning of old
// versions, and the console commands that make the scanning tasks reload or
// restart. No data members: every caller uses an instance of its own.
//
// Layout of I: pattern/noksi/ holds the pattern files ("kqz$vpn.%03d",
// "kvwhite.%03d", "kvblack.%03d", "xwaptn.%03d" of (version / 100) % 1000);
// pattern/korvi/V%05d one folder per anti-spam rule; engine/<family>/ and
// program/ one version folder per version and the link "latest" to the
// newest. The download area D (zrntemp/px/ of the data directory) has the
// same component folders.
//
// A scan task loads from the newest version folder at any moment, so no
// step here ever shows it a half-copied file or folder: a pattern file is
// copied under a temporary name and renamed; a version folder (with what is
// carried over from the previous one) is built under a temporary name and
// renamed into place; the "latest" link is replaced by a rename. A process
// killed half-way leaves the old component and a temporary leftover that the
// next deployment removes. All of it runs under the exclusive pattern lock
// against the scan tasks' shared one.
#ifndef UPDATE_KVPUPDATELIB_H
#define UPDATE_KVPUPDATELIB_H

#include <stdint.h>

#include "KvZRNFileOpUtil.h"

class KvPupdateLib {
 public:
  // 0 deployed, 1 nothing newer to deploy (or an existing pattern file was
  // replaced), -1 failure.
  int ComponentUpdate(uint32_t type, const char* folderName, uint32_t version);
  int NOKSIPatternUpdate(uint32_t type, uint32_t version);
  int KORVIPatternUpdate(uint32_t version);
  int _CopyFiles(const char* folderName);
  // KvZRNFileOpUtil::xcopy, where an existing target folder is no error and
  // a file kept because overwrite is off does not stop the copy.
  int _xcopy2(const char* source, const char* target, bool overwrite,
              KvZRNFileOpUtil::Callback callback = nullptr, KvZRNFileOpUtil::CallbackEntry* entry = nullptr);
  // Keeps only the files of the anti-spam rule number version / 1000.
  int CleanKorviTempPattern(const char* folder, uint32_t version);
  // Deletes old versions so that keep stay, below base (null: I).
  int ComponentCleanUp(const char* folderName, int keep, const char* base);

  // Console commands to the scanning tasks; the last status.
  int ReLoadTask();
  int ReStartTask();
  int StartScanner(int count);
  int StopScanner();

  // Test seam: the wait between console commands and before a delayed
  // reload, in milliseconds of the task clock (AddInIdleDelay).
  static void (*s_wait)(unsigned milliseconds);
};

// The progress callback of a pattern copy: counts new files in the
// entry's user data (an int).
int callback(KvZRNFileOpUtil::CallbackEntry* entry);

// Reload or restart flags of one deployed component.
void KvJudgeReloadRestart(uint32_t klass, uint32_t type, uint32_t platform, int* reload, int* restart);
// At the end of an update road: the reload (or restart) the deployed
// components need, after the configured delay.
void KvDoReloadRestart(uint32_t noDeploy, int reload, int restart, const char* message);
bool NeedStartNewScanner();
int ReStartNewScanner();
// How often ServerTasks names the task (upper-cased, overlapping places
// one character apart).
int GetRunningProcessNum(const char* name);

#endif  // UPDATE_KVPUPDATELIB_H
