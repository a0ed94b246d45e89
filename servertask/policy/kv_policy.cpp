// kv_policy.cpp - the policy object: refresh with swap of the live tree,
// private copies of the top-level keys, the DLP XML hand-over and the dumps.
#include "KvPolicy.h"

#include <stdio.h>
#include <string.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <time.h>

#include "CDLPXMLPolicyManager.h"
#include "KvBoundedText.h"
#include "KvCommonUtil.h"
#include "KvLMBCS.h"
#include "KvZRNInit.h"
#include "StringPool.h"
#include "notes/osenv.h"

// These switches start at 0 and are atomic, so they can be read without taking a lock.
std::atomic<unsigned char> KvPolicy::MailScanPLOMEnabled{0}, KvPolicy::MailScanNOKSIEnabled{0},
    KvPolicy::RealTimeDBScanPLOMEnabled{0}, KvPolicy::RealTimeDBScanNOKSIEnabled{0},
    KvPolicy::ManualDBScanPLOMEnabled{0}, KvPolicy::ManualDBScanNOKSIEnabled{0}, KvPolicy::ScheduleDBScanPLOMEnabled{0},
    KvPolicy::ScheduleDBScanNOKSIEnabled{0}, KvPolicy::bGreyMailEnabled{0};
// Guards the two texts below. Their getters return copies made under the lock, so a caller never
// holds a reference to a string that is being replaced.
std::mutex KvPolicy::s_textLock;
std::string KvPolicy::s_replacedFileNamePrefix;
std::string KvPolicy::s_replacedFileContent;

const char* KvPolicy::PRK_Local() { return PRK_LOCAL_STR; }
const char* KvPolicy::PRK_Action() { return PRK_ACTION_STR; }
const char* KvPolicy::PRK_HGAgent() { return PRK_HGAGENT_STR; }
const char* KvPolicy::PRK_Policy() { return PRK_POLICY_STR; }

std::string KvPolicy::GetReplacedFileNamePrefix() {
  std::lock_guard<std::mutex> guard(s_textLock);
  return s_replacedFileNamePrefix;
}

std::string KvPolicy::GetReplacedFileContent() {
  std::lock_guard<std::mutex> guard(s_textLock);
  return s_replacedFileContent;
}

KvPolicy::KvPolicy() {
  nls_strncpy(m_dbPath, sizeof(m_dbPath), KV_CONFIG_DB_NAME, strlen(KV_CONFIG_DB_NAME), sizeof(m_dbPath), nullptr);
}

KvPolicy::~KvPolicy() {
  KvRegKey* root;
  {
    // The tree is detached under the writer lock and deleted after it is released, so the lock is
    // not held while a large tree is torn down.
    kv_LOG_CWriterSentry guard(m_lock);
    root = m_root;
    m_root = nullptr;
  }
  delete root;
}

// Gives the caller a private copy of a top-level key. *key must be null or a key from an earlier
// Query, because a non-null one is released first. On failure it is left null. The caller hands
// the copy back through ReleaseKey.
uint16_t KvPolicy::Query(const char* name, KvRegKey** key) {
  if (key == nullptr) return KV_REG_ERR_NO_SUBKEY;
  if (*key != nullptr) {
    ReleaseKey(*key);
    *key = nullptr;
  }
  // The lock is held until the copy is built: Refresh deletes the old tree after its swap, and the
  // swap cannot happen while a reader is inside.
  kv_LOG_CReaderSentry guard(m_lock);
  KvRegKey* found = nullptr;
  if (m_root == nullptr || m_root->GetSubkey(name, &found) != 0) return KV_REG_ERR_NO_SUBKEY;
  *key = new KvRegKey(found);
  return 0;
}

// Climbs to the topmost parent and deletes from there, so a subkey of a copy may be passed in. The
// whole copy goes, and other pointers into it become invalid. A key of the live tree must not be
// passed, since the climb would end at the live root.
uint16_t KvPolicy::ReleaseKey(KvRegKey* key) {
  if (key == nullptr) return 0;
  while (key->GetParent() != nullptr) key = key->GetParent();
  delete key;
  return 0;
}

int KvPolicy::IsDLPConfigUpdated() {
  KVLOG(3, "Enter KvPolicy::IsDLPConfigUpdated");
  KVLOG(3, "Leave KvPolicy::IsDLPConfigUpdated");
  return 1;
}

int KvPolicy::ResetDLPConfigUpdated() {
  KVLOG(3, "Enter KvPolicy::ResetDLPConfigUpdated");
  KVLOG(3, "Leave KvPolicy::ResetDLPConfigUpdated");
  return 1;
}

void KvPolicy::DumpDLPXMLPolicy(const char* filePath) {
  FILE* stream = fopen(filePath, "w");
  if (stream == nullptr) {
    KVLOG(0, "failed to dump DLP xml content");
    return;
  }
  const std::string& xml = CDLPXMLPolicyManager::getInstance().GetDLPPolicyXML();
  fwrite(xml.data(), 1, xml.size(), stream);
  fclose(stream);
}

// Loads the configuration into a new tree while readers go on using the old one, then swaps the
// two. Apart from m_root, the members are changed outside m_lock, so two calls on one object must
// not overlap.
uint16_t KvPolicy::Refresh(KvMemNAB* nab) {
  KVLOG(3, "Enter KvPolicy::Refresh");
  KvRegKey* root = new KvRegKey();
  CDLPXMLPolicyManager& dlp = CDLPXMLPolicyManager::getInstance();
  // Read once at the start, so the template inspection and the composition at the end of this
  // refresh act on the same answer.
  m_dlpChanged = dlp.m_rebuild;
  if (m_dlpChanged) {
    m_inspectedTemplates.clear();
    m_selectedTemplates.clear();
  }
  m_settingKeys.clear();
  uint16_t status = LoadConfig(root, nab);
  if (status != 0) {
    // The new tree was not published yet, so it can be dropped without the lock; m_root still
    // points to the previous one.
    delete root;
    m_settingKeys.clear();
    KVLOG(3, "Configuration load failed with %u; the previous configuration stays in use", status);
    return status;
  }
  KvRegKey* previous;
  {
    kv_LOG_CWriterSentry guard(m_lock);
    previous = m_root;
    m_root = root;
  }
  if (m_dlpChanged) {
    // The selection is complete only after LoadConfig has succeeded, which is why the XML is
    // composed this late.
    std::vector<std::string> names(m_selectedTemplates.begin(), m_selectedTemplates.end());
    dlp.ComposeDLPPolicyXML(names);
  }
  if (OSGetEnvironmentLong("ZRNDumpPolicy") == 1) {
    char stamp[32] = {0};
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    // Month, day, hour and minute: 3 July, 14:05 gives 07031405, and with load mask 3 the tree
    // goes to ZRNPolicy_07031405_03.txt. A second dump with the same mask in the same minute
    // overwrites the first.
    strftime(stamp, sizeof(stamp), "%m%d%H%M", &local);
    char treeFile[256];
    char xmlFile[256];
    kv_snprintf(treeFile, sizeof(treeFile), "%s%sZRNPolicy_%s_%02d.txt", gZRNInit.tempDir, "/", stamp,
                static_cast<int>(m_loadMask));
    kv_snprintf(xmlFile, sizeof(xmlFile), "%s%sZRNPolicy_%s_%02d_DLP.xml", gZRNInit.tempDir, "/", stamp,
                static_cast<int>(m_loadMask));
    KVLOG(3, "Dump Policy to %s", treeFile);
    // The dumps hold configuration details: readable by the owner only.
    // (created 0600 first; fopen then keeps that mode).
    for (const char* file : {treeFile, xmlFile}) {
      int fd = open(file, O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) {
        // The mode given to open applies just to a file it creates; fchmod also narrows one that
        // already existed.
        fchmod(fd, 0600);
        close(fd);
      }
    }
    root->DumpRegKeyTree(treeFile);
    DumpDLPXMLPolicy(xmlFile);
  }
  delete previous;  // no reader can reach it since the swap
  KVLOG(3, "Leave KvPolicy::Refresh");
  return 0;
}
