// kv_scanner_log_stub.cpp - placeholder bodies of the detection log.
#include "KvScannerLog.h"

// Stores the pointers given to SetLogSection but records no detection: AddLog drops its arguments,
// and WriteToDB returns 0 for every task type.
KvScannerLog::KvScannerLog()
    : m_eventName(), m_pActionHandle(nullptr), m_pMail(nullptr), m_pTokens(nullptr), m_qid(), m_logKind(0) {}
KvScannerLog::~KvScannerLog() { Clear(); }
void KvScannerLog::Clear() {
  for (ScannerLogItem* item : m_items) delete item;
  m_items.clear();
}
void KvScannerLog::SetEvents(const char*) {}
void KvScannerLog::SetLogSection(KvActionHandle* handle, KvMailMessage* mail, KvTokenManager* tokens) {
  Clear();
  m_pActionHandle = handle;
  m_pMail = mail;
  m_pTokens = tokens;
}
void KvScannerLog::SetQID(const char*) {}
void KvScannerLog::AddLog(const char*, const char*, unsigned, char, const char*, char) {}
int KvScannerLog::WriteToDB(KvActionHandle::TaskType) { return 0; }
char KvScannerLog::_generate_Action(unsigned) { return 'N'; }
// Ends the string at once, so the caller reads an empty code instead of old bytes; out must hold
// at least one byte.
void KvScannerLog::_generate_I_Actual_Action(char, unsigned, char* out) { out[0] = 0; }
