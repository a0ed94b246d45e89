// The engine's persistent state in its name-value store (KVDLPPEStorage.h).
#include "kvdlppe/KVDLPPEStorage.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "kvdlppe/KVDLPPEConstants.h"
#include "qfbasic/QFFileOperation.h"
#include "qfbasic/QFStringUtil.h"
#include "qfbasic/module_named_logger.h"
#include "qfnvmap/QFNVMap.h"

namespace kvdlppe {

using qfbasic::QFNVMAP_MATCH_EQUAL;

namespace {
// The stored path comes from the store, which other programs can write: it
// is removed only when it is a real directory (not a link) other than the
// file system root.
bool removableRepository(const std::string& dirpath) {
  struct stat info;
  // lstat does not follow a final link, so a link to a directory fails the S_ISDIR test even when
  // its target is a directory. A path that does not exist is refused here as well.
  if (lstat(dirpath.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  char resolved[PATH_MAX];
  // Resolving the path catches spellings such as "/tmp/..", which names the root without being
  // equal to "/".
  if (!realpath(dirpath.c_str(), resolved)) return false;
  return std::string(resolved) != "/";
}
}  // namespace

// The hash starts from 0, so empty text gives 0. That fits the callers, which use 0 to mean that
// there is no policy.
unsigned long long KVDLPPEStorage::policyChecksum(const std::string& text) {
  return ::fnv_64_buf(text.data(), text.size(), 0);
}

void KVDLPPEStorage::deletePolicyPair() const {
  store.del(KVDLPPE_NVMAP_POLICY_KEY, QFNVMAP_MATCH_EQUAL);
  store.del(KVDLPPE_NVMAP_POLICY_CHECKSUM_KEY, QFNVMAP_MATCH_EQUAL);
}

void KVDLPPEStorage::deleteRepoPair() const {
  store.del(KVDLPPE_NVMAP_SIG_REPO_DIRPATH_KEY, QFNVMAP_MATCH_EQUAL);
  store.del(KVDLPPE_NVMAP_SIG_REPO_CHECKSUM_KEY, QFNVMAP_MATCH_EQUAL);
}

bool KVDLPPEStorage::hasPolicy() const { return store.count(KVDLPPE_NVMAP_POLICY_KEY, QFNVMAP_MATCH_EQUAL) > 0; }

// Stores the policy and its checksum as a pair and returns the checksum, or 0 on failure. Every
// failing path deletes both keys, so that a policy is not left beside the checksum of another one.
unsigned long long KVDLPPEStorage::storePolicy(const std::string& policy) {
  const unsigned long long checksum = policyChecksum(policy);
  if (checksum == 0) {
    deletePolicyPair();
    return 0;
  }
  if (!store.set(KVDLPPE_NVMAP_POLICY_KEY, policy)) {
    deletePolicyPair();
    QFLOG_ERR("faild st store policy");
    return 0;
  }
  if (!store.set(KVDLPPE_NVMAP_POLICY_CHECKSUM_KEY, qfbasic::toString(checksum))) {
    deletePolicyPair();
    QFLOG_ERR("faild st store policy checkSum");
    return 0;
  }
  return checksum;
}

// Returns the checksum as it was stored, without comparing it with the text. The comparison is up
// to the caller, which can hash the text with policyChecksum().
unsigned long long KVDLPPEStorage::fetchPolicy(std::string& policy) const {
  if (!store.get(KVDLPPE_NVMAP_POLICY_KEY, policy)) {
    deletePolicyPair();
    QFLOG_ERR("faild st fetchPolicy");
    return 0;
  }
  std::string checksum;
  if (!store.get(KVDLPPE_NVMAP_POLICY_CHECKSUM_KEY, checksum)) {
    deletePolicyPair();
    QFLOG_ERR("faild st fetchPolicy");
    return 0;
  }
  return qfbasic::parseUnsignedLongLong(checksum);
}

bool KVDLPPEStorage::removePolicy() {
  // Both results are taken before they are combined. Writing the calls straight into the && would
  // skip the second deletion when the first one fails.
  const bool policyGone = store.del(KVDLPPE_NVMAP_POLICY_KEY, QFNVMAP_MATCH_EQUAL);
  const bool checksumGone = store.del(KVDLPPE_NVMAP_POLICY_CHECKSUM_KEY, QFNVMAP_MATCH_EQUAL);
  return policyGone && checksumGone;
}

bool KVDLPPEStorage::hasSigRepoDirpath() const {
  return store.count(KVDLPPE_NVMAP_SIG_REPO_DIRPATH_KEY, QFNVMAP_MATCH_EQUAL) > 0;
}

unsigned long long KVDLPPEStorage::setSigRepoDirpath(const std::string& dirpath) {
  if (!store.set(KVDLPPE_NVMAP_SIG_REPO_DIRPATH_KEY, dirpath)) {
    deleteRepoPair();
    QFLOG_ERR("faild st setSigRepoDirpath");
    return 0;
  }
  // The checksum of the directory may itself be 0, and that is stored like any other value. A
  // return of 0 is therefore ambiguous, and hasSigRepoDirpath() tells the cases apart: after a
  // failure the keys have been deleted.
  const unsigned long long checksum = qfbasic::QFFileOperation::getChecksumInDir(dirpath, 0, 0x100000);
  if (!store.set(KVDLPPE_NVMAP_SIG_REPO_CHECKSUM_KEY, qfbasic::toString(checksum))) {
    deleteRepoPair();
    QFLOG_ERR("faild st setSigRepoDirpath for store checksum");
    return 0;
  }
  return checksum;
}

unsigned long long KVDLPPEStorage::fetchSigRepoDirpath(std::string& dirpath) {
  if (!store.get(KVDLPPE_NVMAP_SIG_REPO_DIRPATH_KEY, dirpath)) {
    deleteRepoPair();
    QFLOG_ERR("faild st fetchSigRepoDirpath");
    return 0;
  }
  std::string checksum;
  if (!store.get(KVDLPPE_NVMAP_SIG_REPO_CHECKSUM_KEY, checksum)) {
    deleteRepoPair();
    QFLOG_ERR("faild st fetchSigRepoDirpath for checksum");
    return 0;
  }
  return qfbasic::parseUnsignedLongLong(checksum);
}

// Removes the directory first, while its path can still be read from the store, and then the two
// keys. Trouble with the directory is logged and does not change the result, which depends on the
// two deletions.
bool KVDLPPEStorage::removeSigRepo() {
  std::string dirpath;
  if (store.get(KVDLPPE_NVMAP_SIG_REPO_DIRPATH_KEY, dirpath) && !dirpath.empty()) {
    struct stat present;
    if (lstat(dirpath.c_str(), &present) != 0) {
      // nothing on disk to remove
    } else if (!removableRepository(dirpath))
      QFLOG_WARN("refused to remove(%s): not a plain repository directory", dirpath.c_str());
    else if (!qfbasic::QFFileOperation::remove(dirpath))
      QFLOG_WARN("faild st remove(%s) for checksum", dirpath.c_str());
  }
  const bool dirGone = store.del(KVDLPPE_NVMAP_SIG_REPO_DIRPATH_KEY, QFNVMAP_MATCH_EQUAL);
  const bool checksumGone = store.del(KVDLPPE_NVMAP_SIG_REPO_CHECKSUM_KEY, QFNVMAP_MATCH_EQUAL);
  return dirGone && checksumGone;
}

bool KVDLPPEStorage::setRemoteSigRepoReady(bool ready) {
  return store.set(KVDLPPE_NVMAP_REMOTE_SIG_REPO_READY_KEY, qfbasic::toString(ready));
}

bool KVDLPPEStorage::getRemoteSigRepoReady(bool& ready) {
  ready = false;
  // A flag that was not set yet is a normal state: the call succeeds with ready false. False is
  // returned when the key exists but its value cannot be read.
  if (store.count(KVDLPPE_NVMAP_REMOTE_SIG_REPO_READY_KEY, QFNVMAP_MATCH_EQUAL) <= 0) return true;
  std::string text;
  if (!store.get(KVDLPPE_NVMAP_REMOTE_SIG_REPO_READY_KEY, text)) return false;
  ready = qfbasic::parseBool(text);
  return true;
}

}  // namespace kvdlppe
