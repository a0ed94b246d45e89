// probe_scanner.h - the smallest concrete scanner: it scans nothing itself
// and opens the base's protected services and state to the base's tests.
#ifndef SCANNERS_BASE_TESTS_PROBE_SCANNER_H
#define SCANNERS_BASE_TESTS_PROBE_SCANNER_H

#include "KvScanner.h"

// Lets tests drive a KvScanner one step at a time. The using-declarations make the base's
// protected services and per-mail state public, so a test can call a single service and then read
// the flags, texts and versions it works with. PostsiftItem answers with a passed outcome without
// looking at the mail, so what a test observes comes from the services it called itself. BeginMail
// binds the scanner to one mail and its action handle and has to run before services that rely on
// the tokens or the log section.
class ProbeScanner : public KvScanner {
 public:
  explicit ProbeScanner(const char* name = "Probe Filter") {
    _initMembers(name);
    _initNotificationToken();
    m_filterName = name;
  }
  int PostsiftItem(KvMailMessage*, KvRegKey*, KvRegKey*, uint16_t* outcome, uint32_t*, KvActionHandle*) override {
    if (outcome) *outcome = kOutcomePassed;
    return 0;
  }
  void DumpAllSettings() const override {}
  // Only the local key is used; the other two may hold anything.
  int LoadSettings(KvRegKey* local, KvRegKey*, KvRegKey*) override { return _loadServerSetting(local); }

  // Starts a mail as a derived PostsiftItem does.
  void BeginMail(KvMailMessage* mail, KvActionHandle* handle) {
    // The tokens are filled before the log section receives their address, so the log refers to
    // this mail's values and not to those of the mail before.
    m_pMailMessage = mail;
    _initScanMembers(handle);
    _initTokens(mail, m_filterName.c_str());
    m_scannerLog.SetLogSection(handle, mail, &m_notifyTokens);
  }

  using KvScanner::_addReplacedTxtAttachment;
  using KvScanner::_canScanInMem;
  using KvScanner::_cleantab_ncat;
  using KvScanner::_createEmbededEntity;
  using KvScanner::_createEntity;
  using KvScanner::_deleteObject;
  using KvScanner::_doAction;
  using KvScanner::_finishScan;
  using KvScanner::_getActionIndex;
  using KvScanner::_getAttachname;
  using KvScanner::_getAttachnameLMBCS;
  using KvScanner::_initScanMembers;
  using KvScanner::_initTokens;
  using KvScanner::_isAttachment;
  using KvScanner::_isToDelete;
  using KvScanner::_load2File;
  using KvScanner::_load2Mem;
  using KvScanner::_loadServerSetting;
  using KvScanner::_loggedActionId;
  using KvScanner::_parseDelayDays;
  using KvScanner::_prepareAction;
  using KvScanner::_releaseResEntity;
  using KvScanner::_replaceAttachmentWithTxtFile;
  using KvScanner::_resetDelayWindow;
  using KvScanner::_rewriteMIMEbody;
  using KvScanner::_sendNotification;
  using KvScanner::_skipDelayAction;
  using KvScanner::_toQuarantineDeliverMsg;
  using KvScanner::DeleteMimeEntity;

  using KvScanner::m_actionTaken;
  using KvScanner::m_adminText;
  using KvScanner::m_delayEnd;
  using KvScanner::m_delayStart;
  using KvScanner::m_delayWeekdays;
  using KvScanner::m_engineVersion;
  using KvScanner::m_inMemSize;
  using KvScanner::m_notificationPending;
  using KvScanner::m_patternVersion;
  using KvScanner::m_pMailMessage;
  using KvScanner::m_quarantineCopyPending;
  using KvScanner::m_replaceRemovedAttachments;
};

#endif  // SCANNERS_BASE_TESTS_PROBE_SCANNER_H
