// KvPostZELKScanner - the mail and document passes and the copy into the
// sandbox queue database (see the header). Sample packing of forwards out
// of quarantine is in kv_post_zelk_pack.cpp.
//
// A mail is never lost on the way to the sandbox: the copy gets all its
// hand-off items and is saved before the original is deleted, and a copy
// that cannot be completed is deleted again, so the sandbox task never sees
// a copy without its Form "ZELK" while the original is gone.
#include "KvPostZELKScanner.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "KvActionHandle.h"
#include "KvCommonUtil.h"
#include "KvI18NMessage.h"
#include "KvMailMessage.h"
#include "KvPolicyReadError.h"
#include "KvRegKey.h"
#include "KvText.h"
#include "KvZrnTempFolder.h"
#include "StringPool.h"
#include "notes/addin.h"
#include "notes/console.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/osenv.h"

const char* const KvPostZELKScanner::kSandboxDbName = "zrn/zrnzelk.nsf";
const char* const KvPostZELKScanner::kDefaultSamplePassword = "kavlopix";

namespace {

const int kFilterNameMessage = 70015;
const int kNoAddressMessage = 80002;
const DWORD kOpenRawMime = 0x3000000;
const char kSuspiciousFileItem[] = "X_ZELK_SUSPICIOUSFILE";
const char kSamplePasswordSetting[] = "ZRNSampleArchivePassword";

// Closes a database on every path.
class DbCloser {
 public:
  DbCloser() = default;
  ~DbCloser() {
    if (db_ != NULLHANDLE) NSFDbClose(db_);
  }
  DbCloser(const DbCloser&) = delete;
  DbCloser& operator=(const DbCloser&) = delete;
  DBHANDLE* Out() { return &db_; }
  DBHANDLE Get() const { return db_; }

 private:
  DBHANDLE db_ = NULLHANDLE;
};

// Closes a note on every path.
class NoteCloser {
 public:
  NoteCloser() = default;
  ~NoteCloser() {
    if (note_ != NULLHANDLE) NSFNoteClose(note_);
  }
  NoteCloser(const NoteCloser&) = delete;
  NoteCloser& operator=(const NoteCloser&) = delete;
  NOTEHANDLE* Out() { return &note_; }
  NOTEHANDLE Get() const { return note_; }

 private:
  NOTEHANDLE note_ = NULLHANDLE;
};

// Deletes a note for good (soft only when the server keeps soft deletions).
STATUS DeleteNote(DBHANDLE db, NOTEID id) {
  STATUS status = NSFNoteDelete(db, id, 0);
  if (status == NOERROR && OSGetEnvironmentLong("ZRNSoftDelete") == 0) NSFNoteHardDelete(db, id, 0);
  return status;
}

const char* Catalogue(int number) {
  const char* text = KvI18NMessage::GetMessage(number);
  return text != nullptr ? text : "";
}

// The hand-off items, in the order they are appended to the copy.
const char* const kHandOffItems[] = {"X_ZELK_ORIG_DB",          "X_ZELK_ORIG_NOTEID", "X_ZELK_NOTIF_SENDER",
                                     "X_ZELK_NOTIF_ADMIN_ADDR", "X_ZELK_POLICY_NAME", "X_ZELK_ENABLE_CONSOLE_LOG",
                                     "X_ZELK_ORIG_FORM",        "X_ZELK_STAGE",       "X_ZELK_REPLACED_NUM"};

}  // namespace

KvPostZELKScanner::KvPostZELKScanner() : m_consoleLog{'1', '\0'} {
  const char* name = Catalogue(kFilterNameMessage);
  _initMembers(name);
  _initNotificationToken();
  for (const char* token :
       {"DATABASE", "OWNER_FILTER_INFORMATION", "PATTERNVERSION", "SCANENGINEVERSION", "PRODUCTVERSION", "SERVER"})
    m_notifyTokens.AddOneToken(token);
  m_filterName = name;
  m_scannerLog.SetEvents(name);
  m_zrnTempFolder = KvZrnTempFolder();
}

int KvPostZELKScanner::LoadSettings(KvRegKey* localSettings, KvRegKey*, KvRegKey*) {
  // Absent: log to the console; present: only when some entry is not empty
  // (the list keeps only non-empty entries).
  KvItem* list = nullptr;
  uint32_t length = 0;
  bool absent =
      localSettings == nullptr ||
      localSettings->GetValue(PRK_LOCAL_VIRUSFOUNDLOGCHOICE_STR, &list, KV_REG_TEXTLIST, sizeof(list), &length) != 0 ||
      list == nullptr;
  bool anyEntry = !absent && static_cast<KvTextList*>(list)->GetCount() > 0;
  m_consoleLog[0] = (absent || anyEntry) ? '1' : '0';
  return 0;
}

int KvPostZELKScanner::IsMailIncludeSuspiciousFile(KvMailMessage* mail) {
  if (mail == nullptr || mail->GetNotehandle() == NULLHANDLE) return 0;
  NOTEHANDLE note = mail->GetNotehandle();
  if (!NSFItemIsPresent(note, kSuspiciousFileItem, static_cast<WORD>(strlen(kSuspiciousFileItem)))) return 0;
  // A text list of zero entries, or a plain text that is empty, is no mark.
  WORD entries = NSFItemGetTextListEntries(note, kSuspiciousFileItem);
  if (entries == 0) return 0;
  if (entries == 1) {
    char first[2] = {0};
    if (NSFItemGetTextListEntry(note, kSuspiciousFileItem, 0, first, sizeof first) == 0) return 0;
  }
  return 1;
}

int KvPostZELKScanner::PostsiftItem(KvMailMessage* mail, KvRegKey*, KvRegKey*, uint16_t* outcome, uint32_t*,
                                    KvActionHandle* handle) {
  if (mail == nullptr) {
    KVLOG(0, "invalid message handle in parameter");
    return kNoMailStatus;
  }
  if (mail->IsResendMsg() && IsValidForwardMail(mail)) {
    if (mail->IsRFC822Message()) {
      KVLOG(0, "This is a forwarded RFC822 message.");
      int rc = _packRFC822Message(mail);
      if (rc != 0) KVLOG(0, "_packRFC822Message failed %d", rc);
    } else {
      KVLOG(0, "This is a forwarded Notes message.");
      int rc = _packNotesMessage(mail);
      if (rc != 0) KVLOG(0, "_packNotesMessage failed %d", rc);
    }
    return 0;
  }
  if (!IsMailIncludeSuspiciousFile(mail)) return 0;

  // The copy is made from the stored note, so what the rules changed (the
  // marks among it) must be stored first; a copy of an older state would
  // reach the sandbox without its marks while the mail leaves the mailbox.
  STATUS saved = mail->Save(UPDATE_FORCE);
  if (saved != NOERROR) {
    KVLOG(0, "saving the mail before the hand-off failed: %d", saved);
    return saved;
  }
  int status = HandOff(mail, handle);
  if (status != 0) return status;

  NOTEID id = mail->GetNoteID();
  if (id == 0) NSFNoteGetInfo(mail->GetNotehandle(), _NOTE_ID, &id);
  STATUS deleted = DeleteNote(mail->GetDBhandle(), id);
  if (deleted != NOERROR) {
    // The copy is complete: the mail is now in both places, never in none.
    // (The original stays held; the sandbox task returns no copy of a mail
    // that is still in its mailbox.)
    KVLOG(0, "NSFNoteDelete delete note fail!, note id(%d)", static_cast<int>(id));
    return deleted;
  }
  if (outcome != nullptr) *outcome = kOutcomeQuarantined;
  if (handle != nullptr) handle->SendNotification(mail, 1);
  return 0;
}

int KvPostZELKScanner::ScanDBItem(KvMailMessage* mail, KvRegKey*, KvRegKey*, uint16_t* outcome, uint32_t*,
                                  KvActionHandle* handle) {
  if (mail == nullptr) {
    KVLOG(0, "invalid message handle in parameter");
    return kNoMailStatus;
  }
  if (!IsMailIncludeSuspiciousFile(mail)) return 0;
  int status = HandOff(mail, handle);
  if (status != 0) return status;
  if (handle != nullptr) handle->SendNotification(mail, 1);
  if (outcome != nullptr) *outcome = kOutcomeQuarantined;
  return 0;
}

int KvPostZELKScanner::HandOff(KvMailMessage* mail, KvActionHandle* handle) {
  _initScanMembers(handle);
  _initTokens(mail, m_filterName.c_str());
  int status = CopyMailToZELKDB(mail);
  if (status != 0) {
    KVLOG(0, "copy mail to ZELK database fail!");
    AddInLogMessageText("ZRN: a mail cannot be stored in %s: %s; it stays where it is", NOERROR, kSandboxDbName,
                        KvPolicyReadError::ErrorText(static_cast<STATUS>(status)).c_str());
  }
  return status;
}

int KvPostZELKScanner::CopyMailToZELKDB(KvMailMessage* mail) {
  if (mail == nullptr || mail->GetNotehandle() == NULLHANDLE) return kNoMailStatus;
  DbCloser queue;
  STATUS status = KvCommonUtil::KvDbOpen(kSandboxDbName, queue.Out());
  if (status != NOERROR) return status;

  NOTEID id = mail->GetNoteID();
  if (id == 0) NSFNoteGetInfo(mail->GetNotehandle(), _NOTE_ID, &id);
  if (id == 0) {
    status = mail->Save(UPDATE_FORCE);
    if (status != NOERROR) return status;
    NSFNoteGetInfo(mail->GetNotehandle(), _NOTE_ID, &id);
  }
  NOTEID copyId = 0;
  status = NSFDbCopyNote(mail->GetDBhandle(), nullptr, nullptr, id, queue.Get(), nullptr, nullptr, &copyId, nullptr);
  if (status != NOERROR) return status;

  int result = 0;
  {
    NoteCloser copy;
    status = NSFNoteOpenExt(queue.Get(), copyId, kOpenRawMime, copy.Out());
    if (status != NOERROR) {
      result = status;
    } else {
      char originPath[MAXPATH + 1] = {0};
      NSFDbPathGet(mail->GetDBhandle(), originPath, nullptr);
      originPath[256] = '\0';
      char originId[16];
      snprintf(originId, sizeof originId, "%d", static_cast<int>(id));
      result =
          AddZELKXHeader(copy.Get(), originPath, originId, static_cast<int>(mail->GetReplacedTxtAttachmentCount()));
    }
  }
  // A copy without its hand-off items would never be picked up while the
  // original goes: take it away, the original stays.
  if (result != 0) DeleteNote(queue.Get(), copyId);
  return result;
}

int KvPostZELKScanner::AddZELKXHeader(NOTEHANDLE copy, const char* originPath, const char* originNoteId,
                                      int replacedCount) {
  if (copy == NULLHANDLE) return 0;
  KvRegKey* policy = m_pActionHandle != nullptr ? m_pActionHandle->GetEffectivePolicy() : nullptr;

  char sender[1024] = {0};
  KvActionHandle::GetPolicySetting(policy, PRK_POLICY_NOTIFICATIONSENDER_STR, KV_REG_TEXT, sender, sizeof sender, "",
                                   0);
  if (sender[0] == '\0') {
    char server[MAXUSERNAME + 1] = {0};
    SECKFMGetUserName(server);
    snprintf(sender, sizeof sender, "%s", server);
  }
  int32_t separated = 0;
  KvActionHandle::GetPolicySetting(policy, PRK_POLICY_SEPARATEDADMINENABLED_STR, KV_REG_NUMBER, &separated,
                                   sizeof separated, nullptr, 0);
  char admins[1024] = {0};
  KvActionHandle::GetPolicySetting(
      policy, separated != 0 ? PRK_POLICY_ZELKMAILRECIPIENTS_STR : PRK_POLICY_ALLMAILRECIPIENTS_STR, KV_REG_TEXTLIST,
      admins, sizeof admins, Catalogue(kNoAddressMessage), ',');
  char policyName[1024] = {0};
  KvActionHandle::GetPolicySetting(policy, PRK_POLICY_NAME_STR, KV_REG_TEXT, policyName, sizeof policyName, "", 0);
  char form[1024] = {0};
  NSFItemGetText(copy, "Form", form, sizeof form);
  char replaced[16];
  snprintf(replaced, sizeof replaced, "%d", replacedCount);

  const char* values[] = {originPath != nullptr ? originPath : "",
                          originNoteId != nullptr ? originNoteId : "",
                          sender,
                          admins,
                          policyName,
                          m_consoleLog,
                          form,
                          "0",
                          replaced};
  for (size_t i = 0; i < sizeof(kHandOffItems) / sizeof(kHandOffItems[0]); ++i) {
    const char* name = kHandOffItems[i];
    WORD nameLength = static_cast<WORD>(strlen(name));
    // Items of these names that came with the mail are the sender's, not
    // ours: the sandbox task must read only what is written here.
    while (NSFItemIsPresent(copy, name, nameLength)) {
      if (NSFItemDelete(copy, name, nameLength) != NOERROR) break;
    }
    STATUS status = NSFItemAppend(copy, ITEM_SUMMARY, name, nameLength, TYPE_TEXT, values[i],
                                  static_cast<DWORD>(strlen(values[i])));
    if (status != NOERROR) return status;
  }
  STATUS status = NSFItemSetText(copy, "Form", "ZELK", 4);
  if (status != NOERROR) return status;
  return NSFNoteUpdate(copy, UPDATE_FORCE);
}

const char* KvPostZELKScanner::WorkFolder() {
  if (m_zrnTempFolder.empty()) m_zrnTempFolder = KvZrnTempFolder();
  if (m_zrnTempFolder.empty()) return nullptr;
  // The attachment services extract into the base's folder: zrntemp too,
  // never the folder the process happens to run in.
  if (strcmp(m_tempDir, "./") == 0) snprintf(m_tempDir, sizeof m_tempDir, "%s", m_zrnTempFolder.c_str());
  return m_zrnTempFolder.c_str();
}

std::string KvPostZELKScanner::SampleArchivePassword() {
  char value[256] = {0};
  if (OSGetEnvironmentString(kSamplePasswordSetting, value, sizeof value - 1) && value[0] != '\0') return value;
  return kDefaultSamplePassword;
}

std::string KvPostZELKScanner::SampleArchiveAttachmentName(const std::string& password) {
  return "KV_Sample_with_pwd[" + password + "].zip";
}
