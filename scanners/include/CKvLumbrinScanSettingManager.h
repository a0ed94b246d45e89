// CKvLumbrinScanSettingManager.h - the scanning task's side of the content
// filtering library: starts the library once per process with the task's
// settings, options and lock pool, keeps the compiled scan setting of every
// policy rule (one CKvLumbrinScanSetting per rule key, shared by the scan
// threads through reference counts), and stops the library at the end.
//
// Calling order (the task's main thread): InitLumbrin once, then
// LoadLumbrinScanSetting at every configuration load, interleaved with
// GetLumbrinScanSetting from the scan threads, then CleanupLumbrin once. The
// map is guarded by a reader/writer lock (read for look-ups, write for
// stores); the lock pools live from before the library's start until after
// its stop and never change size in between.
//
// A library that cannot start, or a rule whose setting cannot be built, is
// said once on the server console (ReportOnce); the scanners then log every
// mail they cannot scan in the detection log and apply the rule's
// unscannable-file action.
#ifndef SCANNERS_CKVLUMBRINSCANSETTINGMANAGER_H
#define SCANNERS_CKVLUMBRINSCANSETTINGMANAGER_H

#include <stdint.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "KvRWLock.h"
#include "lumbrin/common/lock_sentry.h"

class CKvLumbrinScanSetting;
class KvRegKey;

class CKvLumbrinScanSettingManager {
 public:
  static CKvLumbrinScanSettingManager* getInstance();

  // Starts the library (see the source for the steps); always 0: the
  // outcome is IsStarted().
  int InitLumbrin(const char* dataDirectory);
  // 1 stopped (or nothing to stop); 0 when the library refused to stop
  // (everything then stays in place).
  int CleanupLumbrin();
  // The "CONTENT FILTER" version text when started, else "".
  std::string GetFilterVersion() const;
  // The setting stored under a rule key path, or null; no reference taken.
  CKvLumbrinScanSetting* GetLumbrinScanSetting(const std::string& keyName);
  // Stores a setting under the name: releases a setting stored there before,
  // takes one reference on the new one.
  void AddLumbrinScanSetting(const std::string& keyName, CKvLumbrinScanSetting* setting);
  // Builds, loads and stores one setting per rule key; 1.
  int LoadLumbrinScanSetting(const std::vector<KvRegKey*>& ruleKeys);
  // Releases and removes every stored setting.
  void Clear();

  // The library's lock callback over the task's lock pools.
  static int8_t RWCallBack(LbESync kind, uint16_t index, LbELockAct act, const char* file, int line);

  bool IsStarted() const { return m_started; }
  // Bytes; attachments larger than this get no text extraction (0: no limit).
  int32_t GetDLPSizeLimit() const { return m_dlpSizeLimit; }
  // Why the library is not started ("" while it is, or before a start).
  const std::string& GetStartProblem() const { return m_startProblem; }

  // Writes the text to the server console the first time it is reported
  // under this key since the last configuration load; true when written.
  bool ReportOnce(const std::string& key, const std::string& text);

  // The DLP size limit of a notes.ini number of megabytes (a value that
  // does not fit a signed 32-bit byte count is capped at its largest value).
  static int32_t DLPSizeLimitOf(long megabytes);

 private:
  CKvLumbrinScanSettingManager();
  ~CKvLumbrinScanSettingManager();

  kv_LOG_CRWLock m_lock;  // guards m_settings
  std::map<std::string, CKvLumbrinScanSetting*> m_settings;
  std::string m_charset = "us-ascii";
  std::string m_filterVersion;
  int32_t m_dlpSizeLimit = 0;
  bool m_started = false;
  std::string m_startProblem;
  std::mutex m_reportedLock;
  std::set<std::string> m_reported;
};

#endif  // SCANNERS_CKVLUMBRINSCANSETTINGMANAGER_H
