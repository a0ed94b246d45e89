// kv_scanner_stub.cpp - placeholder bodies of the scanner base while the
// services are written.
#include "KvScanner.h"

// Defines the static members of the scanner base and gives its services fixed answers. Most bodies
// ignore their arguments and return 0, false or nothing. The state kept is what the constructor
// sets, plus the action handle stored by _initScanMembers. Where 0 could pass for success, as in
// loading an entity or rewriting a part, the answer is -1.
NLS_PINFO KvScanner::msNLSstruct = nullptr;
int KvScanner::msInitialized = 0;
const char* const KvScanner::msFileNameToken = "%FILE_NAME%";
const char* const KvScanner::msFilterNameToken = "%FILTER_NAME%";

// The buffer pointer starts null, so the destructor has nothing to free unless a buffer was
// assigned.
KvScanner::KvScanner()
    : m_pMailMessage(nullptr), m_charsetInfo(nullptr), m_delayStart(), m_delayEnd(), m_delayWeekdays(),
      m_adminText(), m_internalText(), m_externalText(), m_ownerText(), m_actionTaken(0), m_notificationPending(0),
      m_quarantineCopyPending(0), m_pActionHandle(nullptr), m_replaceRemovedAttachments(1), m_patternVersion(),
      m_engineVersion(), m_tempDir(), m_inMemSize(kDefaultInMemSize), m_memBuffer(nullptr), m_charset() {}
// The object owns m_memBuffer, and whatever is stored there must come from new[] to match this
// delete[].
KvScanner::~KvScanner() { delete[] m_memBuffer; }
bool KvScanner::_realtypeMatch(long, char*, int, uint32_t, const RealTypeList&, char*) { return false; }
// 0 means not released, so no mail is exempted on the strength of its RefUNID item.
int KvScanner::IsValidForwardMail(KvMailMessage*) { return 0; }
int KvScanner::WriteReleaseRecord(const char*, KvMailMessage*) { return 0; }
void KvScanner::convertStringToUNID(char*, UNIVERSALNOTEID*) {}
void KvScanner::convertUNIDToString(const UNIVERSALNOTEID&, char* out) { out[0] = 0; }
uint16_t KvScanner::_transferAction(const char*) { return kActionNone; }
// Unlike _transferAction, which answers kActionNone, this yields quarantine for any text, null
// included.
uint16_t KvScanner::_transferMailAction(const char*) { return kActionQuarantine; }
bool KvScanner::_matchedInList(const char*, const char*) { return false; }
bool KvScanner::_wc_find_substr(const char*, const char*) { return false; }
bool KvScanner::_matchedInTwoList(const char*, const char*, const char*) { return false; }
bool KvScanner::_typeTriggered(short, short, const RealTypeList&) { return false; }
// Hands back the same pointer with the text unchanged, so upper-case letters stay as they are.
char* KvScanner::KvStrlwr(char* text) { return text; }
void KvScanner::_initMembers(const char*) {}
void KvScanner::_initNotificationToken() {}
int KvScanner::_loadServerSetting(KvRegKey*) { return 0; }
void KvScanner::_resetDelayWindow() {}
void KvScanner::_initScanMembers(KvActionHandle* handle) { m_pActionHandle = handle; }
void KvScanner::_initTokens(KvMailMessage*, const char*) {}
void KvScanner::_sendNotification(KvMailMessage*, KvActionHandle::FilterType, const char*) {}
// The outcome is written without a check, so the pointer must not be null.
int KvScanner::_doAction(uint16_t, KvMailMessage*, uint16_t* outcome, KvActionHandle::FilterType, const char*) {
  *outcome = 0;
  return 0;
}
int KvScanner::_toQuarantineDeliverMsg(KvMailMessage*, KvActionHandle::QuarantineLogInfoItem&) { return 0; }
// The log's _generate_Action turns 70020 into 'P', so an entry logged with this id shows that
// letter whatever the action was.
int KvScanner::_getActionIndex(uint16_t) const { return 70020; }
const char* KvScanner::_prepareAction(uint16_t) const { return ""; }
// The second argument plays no part: the id comes from _getActionIndex, so every action gives
// 70020.
int KvScanner::_loggedActionId(uint16_t action, uint16_t) const { return _getActionIndex(action); }
int KvScanner::_isToDelete(uint16_t) { return 0; }
int KvScanner::_parseDelayDays(KvTextList*) { return 0; }
int KvScanner::_skipDelayAction(KvMailMessage*, uint16_t) { return 0; }
int KvScanner::_createEntity(KvAttachment*, KvNoteEntity*) { return 0; }
int KvScanner::_createEmbededEntity(KvOleObj*, KvNoteEntity*) { return 0; }
bool KvScanner::_canScanInMem(const KvNoteEntity*) const { return false; }
// Neither loader fills the entity, and -1 keeps a caller that tests for 0 from using it as loaded.
int KvScanner::_load2Mem(KvNoteEntity*, KvAttachment*) { return -1; }
int KvScanner::_load2File(KvNoteEntity*, KvAttachment*) { return -1; }
int KvScanner::_releaseResEntity(KvNoteEntity*) { return 0; }
bool KvScanner::_isAttachment(const KvMsgBodyAttributes*) { return false; }
int KvScanner::_deleteObject(KvAttachment&) { return 0; }
int KvScanner::_deleteEmbededObject(KvNoteEntity*, KvOleObj*) { return 0; }
int KvScanner::DeleteMimeEntity(KvMsgEntity*) { return 0; }
// A status other than 0 stands for a failed rewrite, so the part is not taken as written back.
int KvScanner::_rewriteMIMEbody(KvMIMEbody&, int) { return -1; }
// The size is not looked at: out must be non-null and hold at least one byte for the terminator.
int KvScanner::_getAttachnameLMBCS(KvMsgEntity*, char* out, size_t) {
  out[0] = 0;
  return 0;
}
int KvScanner::_getAttachname(KvMsgEntity*, char* out, size_t) {
  out[0] = 0;
  return 0;
}
void KvScanner::_replaceAttachmentWithTxtFile(KvAttachment*, int) {}
void KvScanner::_addReplacedTxtAttachment(const char*) {}
void KvScanner::_cleantab_ncat(char*, const char*, int, int, size_t) const {}
