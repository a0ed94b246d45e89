// KvPublishedSettings - notes.ini values for the hook and the event filter,
// and the choice of the scan temp folders.
#include "KvPublishedSettings.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "KvBoundedText.h"
#include "KvMailHold.h"
#include "KvPathUtil.h"
#include "KvRegRead.h"
#include "KvTaskGlobals.h"
#include "KvZRNFileOpUtil.h"
#include "StringPool.h"
#include "notes/nls.h"
#include "notes/osenv.h"
#include "notes/runtime.h"

namespace {

const char* const kTempFolderSettings[KV_TEMP_FOLDER_COUNT] = {"MailScanTempDir", "RealtimeDBScanTempDir",
                                                               "ManualDBScanTempDir", "ScheduleDBScanTempDir"};

void ToNative(const char* lmbcs, char* native, WORD size) {
  // One byte of the buffer is held back here so that the terminator below has room even when the
  // translated text fills the rest.
  WORD length = OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, lmbcs, static_cast<WORD>(strlen(lmbcs)), native,
                            static_cast<WORD>(size - 1));
  native[length < size ? length : size - 1] = '\0';
}

void NativeDataDirectory(char* out, WORD size) {
  char dataDir[256] = {0};
  OSGetDataDirectory(dataDir);
  ToNative(dataDir, out, size);
}

bool ReadableWritable(const char* folder) { return access(folder, R_OK | W_OK) == 0; }

}  // namespace

// Gives false and leaves *joined untouched when the list is missing; a list without entries gives
// true and an empty text. With "," as separator, {"a", "b"} becomes "a,b".
bool KvPublishedSettings::JoinTextList(KvRegKey* key, const char* name, const char* separator, bool upperCase,
                                       std::string* joined) {
  std::vector<std::string> entries;
  if (!KvRegRead::TextList(key, name, &entries)) return false;
  joined->clear();
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) joined->append(separator);
    std::string entry = entries[i];
    if (upperCase) {
      for (char& c : entry) {
        // Only a to z are changed, independent of the locale; other bytes pass through as they
        // are.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
    }
    joined->append(entry);
  }
  return true;
}

void KvPublishedSettings::UpdateEnvironment(KvRegKey* localSettings) {
  std::string stopMail;
  // A missing value keeps the present flag, while an empty one clears it.
  if (KvRegRead::Text(localSettings, PRK_LOCAL_ZRSTOPMAIL_STR, &stopMail)) {
    SetNeedStopMail(!stopMail.empty() && (stopMail[0] == 'Y' || stopMail[0] == '1') ? 1 : 0);
  }
  std::string joined;
  // A missing list leaves the variable at its last value; a list that is there but empty
  // overwrites it with an empty text.
  if (JoinTextList(localSettings, PRK_LOCAL_TRUSTEDSERVERS_STR, ",", false, &joined)) {
    OSSetEnvironmentVariable(lmbcs_EM_TrustedServerName, joined.c_str());
  }
  if (JoinTextList(localSettings, PRK_LOCAL_EXCLUDETASK_STR, ",", true, &joined)) {
    OSSetEnvironmentVariable(lmbcsSkipTaskList, joined.c_str());
  }
}

void KvPublishedSettings::UpdateTrustServer(KvRegKey* effectivePolicy) {
  std::string joined;
  if (JoinTextList(effectivePolicy, PRK_POLICY_CLUSTERTRUSTSERVERLIST_STR, ",", false, &joined)) {
    // UpdateEnvironment writes this same variable from the local settings, so the call that runs
    // last decides its value.
    OSSetEnvironmentVariable(lmbcs_EM_TrustedServerName, joined.c_str());
  }
}

void KvPublishedSettings::CreateTempFolder(KvRegKey* localSettings, std::vector<std::string>* folders) {
  folders->clear();
  char dataDir[256] = {0};
  NativeDataDirectory(dataDir, sizeof(dataDir));
  char infoPath[512] = {0};
  kv_snprintf(infoPath, sizeof(infoPath), "%s/zrntemp/zrntempinfo.txt", dataDir);
  // Failing to open this file does not stop the choice of folders; only the written record is left
  // out.
  FILE* info = fopen(infoPath, "w");

  for (int index = 0; index < KV_TEMP_FOLDER_COUNT; ++index) {
    std::string value;
    char chosen[256] = {0};
    bool made = false;
    bool present = KvRegRead::Text(localSettings, kTempFolderSettings[index], &value) && !value.empty();
    if (present) {
      char full[256] = {0};
      // A value without a leading slash goes through _CreateFullDataPath, an absolute one is taken
      // as it stands.
      if (value[0] != '/') {
        _CreateFullDataPath(full, value.c_str());
      } else {
        kv_strncpy(full, value.c_str(), sizeof(full), static_cast<size_t>(-1));
      }
      ToNative(full, chosen, sizeof(chosen));
      if (ReadableWritable(chosen)) {
        made = true;
      } else {
        MkCanonicalPath(chosen);
        // Creating the folder is not enough: it must also be readable and writable, or the data
        // directory is used instead.
        made = KvZRNFileOpUtil::createDir(chosen) == 0 && ReadableWritable(chosen);
      }
    }
    if (!made) kv_strncpy(chosen, dataDir, sizeof(chosen), static_cast<size_t>(-1));
    // The MIME layer's temp files follow the real-time database-scan folder
    // as finally chosen, never a folder that could not be made.
    if (index == KV_TEMP_REALTIME_DBSCAN && present) {
      kv_strncpy(g_szNativeMailTempDir, chosen, sizeof(g_szNativeMailTempDir), static_cast<size_t>(-1));
    }
    // One folder is added in every round, fallback included, so callers can index the result by
    // the folder kind.
    folders->push_back(chosen);
    if (info != nullptr) fprintf(info, "%s\n", chosen);
  }
  if (info != nullptr) {
    char program[512] = {0};
    if (KvGetLatestPath(KV_COMPONENT_PROGRAM, program, sizeof(program)) == nullptr) program[0] = '\0';
    fprintf(info, "%s\n", program);
    fclose(info);
  }
}
