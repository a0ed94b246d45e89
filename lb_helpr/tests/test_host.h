// test_host.h - what the library's tests play of a host: the lock pool the
// host serves through its callback, the scan tasks' global settings, a
// started library over a private home folder, and small builders of header
// fields and filters.
#ifndef LUMBRIN_TESTS_TEST_HOST_H
#define LUMBRIN_TESTS_TEST_HOST_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "../../int_common/src/tests/test_support.h"
#include "lumbrin/api/kvlb.h"

// The host's lock pool: 3 mutexes and 6 reader/writer locks, with counts of
// every act so tests can see which locks the library took.
class HostLockPool {
 public:
  static int8_t callback(LbESync kind, uint16_t index, LbELockAct act, const char*, int) {
    HostLockPool& pool = instance();
    pool.acts[kind == LB_SYNC_MUTEX ? index : 3 + index][act].fetch_add(1);
    if (kind == LB_SYNC_MUTEX) {
      if (index >= 3) return 0;
      if (act == LB_LOCK_MUTEX) pool.mutexes[index].lock();
      if (act == LB_UNLOCK_MUTEX) pool.mutexes[index].unlock();
      return 1;
    }
    if (index >= 6) return 0;
    switch (act) {
      case LB_READ_LOCK:
        pool.rwlocks[index].lock_shared();
        break;
      case LB_READ_UNLOCK:
        pool.rwlocks[index].unlock_shared();
        break;
      case LB_WRITE_LOCK:
        pool.rwlocks[index].lock();
        break;
      case LB_WRITE_UNLOCK:
        pool.rwlocks[index].unlock();
        break;
      default:
        break;
    }
    return 1;
  }
  static HostLockPool& instance() {
    static HostLockPool pool;
    return pool;
  }
  // Acts seen on a mutex (kind 0) or reader/writer lock (kind 1).
  int count(int kind, int index, LbELockAct act) const {
    return acts[kind == 0 ? index : 3 + index][act].load();
  }

 private:
  std::mutex mutexes[3];
  std::shared_mutex rwlocks[6];
  std::atomic<int> acts[9][6] = {};
};

// The global settings the scan tasks pass.
inline LbSGlobalSettingInfo scanTaskSettings(const char* home) {
  LbSGlobalSettingInfo s = {};
  s.DefaultCharset = "us-ascii";
  s.MaxDeComposeDepth = 20;
  s.MaxFrontScanSize = 100;
  s.MaxBackScanSize = 100;
  s.ExtractFileSizeLimit = 100;
  s.HomePath = home;
  s.NotifyCharset = "us-ascii";
  s.NotifyContentFilter = s.NotifyAttachmentFilter = s.NotifyStandardFilter = s.NotifySizeFilter =
      "%filter_type% -- %detected%";
  s.NotifyMsgSizeDetected = "message size: %msg_size%%CRLF%";
  s.NotifyAttachSizeDetected = "attachment: %attachment%, size: %attach_size%%CRLF%";
  s.NotifyAttachNumDetected = "attachment number: %attach_count%%CRLF%";
  s.NotifyRealFileTypeDetected = "attachment: %attachment%, type: %file_type%%CRLF%";
  s.NotifyExpressionDetected = "%entity%";
  return s;
}

// Builds a home folder that holds the DLP engine's data files.
inline void linkDlpData(const std::string& home) {
  for (const char* name : {"kvpeEnum.xml", "american-name.txt", "etyv", "qxe.conf"})
    ASSERT_EQ(symlink((std::string(LB_TEST_DLP_DATA_DIR) + "/" + name).c_str(), (home + "/" + name).c_str()), 0);
  ASSERT_EQ(symlink(LB_TEST_KVPE_POL, (home + "/kvpe.pol").c_str()), 0);
}

// A started library over a private home and temp folder; cleaned up at the
// end of its scope.
class StartedLibrary {
 public:
  explicit StartedLibrary(bool dlp = false) {
    KvlbErrorCode err = kLbOk;
    kvlb_hf_loadICU_ex(&err, kTestICUCommon, kTestICUI18n);
    EXPECT_FALSE((int32_t)err < 0) << std::hex << err;
    if (dlp) linkDlpData(home_.path());
    err = kLbOk;
    kvlb_hf_setOption(&err, nullptr, "TempPath", home_.path().c_str(), 0);
    kvlb_hf_setOption(&err, nullptr, "DLP_EnableComplianceScan", dlp ? "yes" : "no", 0);
    settings_ = scanTaskSettings(home_.path().c_str());
    kvlb_hf_staticInit(&err, &settings_, "", nullptr, HostLockPool::callback, nullptr, LB_TEST_NOKSI_PATH, nullptr);
    word_ = err;
  }
  ~StartedLibrary() {
    KvlbErrorCode err = kLbOk;
    kvlb_hf_staticCleanup(&err);
  }
  KvlbErrorCode word() const { return word_; }
  const std::string& home() const { return home_.path(); }
  LbSGlobalSettingInfo& settings() { return settings_; }

  static constexpr KvlbErrorCode kLbOk = 0x01D10000u;

 private:
  TempDir home_;
  LbSGlobalSettingInfo settings_;
  KvlbErrorCode word_ = 0;
};

// A header-field list built through the interface; freed with the object.
class HeaderFields {
 public:
  HeaderFields() {
    KvlbErrorCode err = StartedLibrary::kLbOk;
    list_ = kvlb_hf_allocExportedField(&err);
  }
  ~HeaderFields() {
    KvlbErrorCode err = StartedLibrary::kLbOk;
    kvlb_hf_freeExportedField(&err, list_);
  }
  HeaderFields& add(const std::string& name, const std::string& value, const std::string& parameters = "") {
    KvlbErrorCode err = StartedLibrary::kLbOk;
    kvlb_hf_addHeaderField(&err, list_, (name + "\t" + value).c_str(), parameters.c_str());
    EXPECT_EQ(err, StartedLibrary::kLbOk);
    return *this;
  }
  LbSAttachExportField* get() const { return list_; }

 private:
  LbSAttachExportField* list_;
};

// A content filter of keyword expressions (scan parts as the compose call
// takes them); null on failure.
inline tagLbData* contentFilter(KvlbErrorCode* err, const char* name, const std::vector<const char*>& expressions,
                                uint32_t scanParts = 0x1, uint32_t attachParts = 0, const char* separators = "",
                                const char* headerNames = "") {
  std::vector<tagLbExpParm> parms;
  for (const char* e : expressions) parms.push_back(tagLbExpParm{0, 1, 0, 1, const_cast<char*>(e)});
  tagLbExpVecParm vec = {(int32_t)parms.size(), parms.data()};
  return kvlb_hf_composeContentFilter(err, "us-ascii", name, scanParts, headerNames, attachParts, separators, &vec, 3,
                                      1, 1, 0);
}

#endif
