// kvu_context.cpp - the update pass: manifest, comparison, download of the
// components the caller asks for, and the all-or-nothing placement of
// their files.
#include "kvu_context.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "kvu_fetch.h"

namespace kvu {

namespace {

// Carries out one update pass. Update lets ReadManifest fetch, check and parse the manifest, then
// walks the records: each gets its offered version, and those due for an update have their files
// fetched under temporary names in their destination folder. Renaming starts only after the last
// record is handled, and the manifest is kept last, as the baseline against which the next pass
// recognises an older one. The list of arrivals tracks the temporary files so that a failing pass
// can delete them, and lastError_ takes the text behind a failure.
const char kPartPrefix[] = ".kvu-part-";
const size_t kMaxSignatureBytes = 1024;

bool IsFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Creates the folder and its missing parents (0750).
bool MakeFolders(const std::string& path) {
  if (path.empty() || IsFolder(path)) return !path.empty();
  // The search starts before the last character, so a trailing slash is not taken for the
  // separator: "/a/b/" gives the parent "/a". A slash at position 0 ends the recursion at the
  // root.
  size_t slash = path.find_last_of('/', path.size() > 1 ? path.size() - 2 : 0);
  if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash))) return false;
  // EEXIST covers a folder that another process created since the check above.
  return mkdir(path.c_str(), 0750) == 0 || errno == EEXIST;
}

// Removes what an interrupted pass left in a component folder.
void RemoveStaleParts(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    if (strncmp(entry->d_name, kPartPrefix, sizeof kPartPrefix - 1) == 0) unlink((folder + "/" + entry->d_name).c_str());
  }
  closedir(dir);
}

bool WriteWhole(const std::string& path, const std::string& text) {
  // O_NOFOLLOW makes the open fail when the name is a symbolic link, instead of writing to the
  // link's target.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0640);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // The call stands before "&& ok" so that it runs even after a short write; likewise close below,
  // which must release the descriptor in any case.
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  return ok;
}

// A component folder holds the base of an incremental anti-spam rule when
// one of its files carries the base rule's number ("kv%06d." of base/1000),
// the way the rule's files are named.
bool HoldsBase(const std::string& folder, uint32_t base) {
  char prefix[32];
  // A base of 1234000 gives "kv001234."; the dot keeps a longer number such as kv0012345 from
  // matching.
  snprintf(prefix, sizeof prefix, "kv%06u.", base / 1000);
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(dir)) {
    if (strncmp(entry->d_name, prefix, strlen(prefix)) == 0) found = true;
  }
  closedir(dir);
  return found;
}

}  // namespace

int UpdateContext::SetProperty(const std::string& name, const std::string& value) {
  if (name == "RetryCount") {
    char* end = nullptr;
    long count = strtol(value.c_str(), &end, 10);
    // The empty text needs its own test, since strtol reads it as 0 with end at the terminator.
    // "5x" fails because end stops at the x.
    if (value.empty() || *end != 0 || count < 0 || count > 100) return -1;
    retries_ = static_cast<int>(count);
    return 0;
  }
  if (name == "PublicKeyFile") {
    publicKeyFile_ = value;
    return 0;
  }
  if (name == "ManifestFolder") {
    manifestFolder_ = value;
    return 0;
  }
  return -1;
}

// Both files are fetched whatever the options say, so a source without a signature file answers
// KVU_ERR_SOURCE even when KVU_OPT_SECURE is off. Text and signature go back to the caller
// unchanged, for KeepManifest to store.
uint32_t UpdateContext::ReadManifest(Fetcher& fetcher, uint32_t options, Manifest* manifest, std::string* text,
                                     std::string* signature) {
  if (!fetcher.FetchText(Manifest::kFileName, Manifest::kMaxBytes, text, &lastError_)) return KVU_ERR_SOURCE;
  if (!fetcher.FetchText(Manifest::kSignatureName, kMaxSignatureBytes, signature, &lastError_)) return KVU_ERR_SOURCE;
  // The signature is checked before a byte of the manifest is read.
  if ((options & KVU_OPT_SECURE) && !ManifestSignature::Verify(publicKeyFile_, *text, *signature, &lastError_))
    return KVU_ERR_SIGNATURE;
  if (!manifest->Parse(*text, &lastError_)) return KVU_ERR_MANIFEST;
  if (IsOlderThanKept(*manifest)) return KVU_ERR_OLDER_MANIFEST;
  return KVU_OK;
}

// Compares the new manifest with the one an earlier pass kept in the manifest folder. Without such
// a folder nothing is compared. A component that the new manifest no longer offers does not count
// as older.
bool UpdateContext::IsOlderThanKept(const Manifest& manifest) {
  if (manifestFolder_.empty()) return false;
  std::string path = manifestFolder_ + "/" + Manifest::kFileName;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;  // the first pass keeps none yet
  std::string text;
  char buffer[8192];
  ssize_t got;
  // Reading may go one buffer past the limit, which lets the check below tell a file that is too
  // large from one of exactly kMaxBytes.
  while ((got = read(fd, buffer, sizeof buffer)) > 0 && text.size() <= Manifest::kMaxBytes)
    text.append(buffer, static_cast<size_t>(got));
  close(fd);
  Manifest kept;
  std::string ignored;
  if (text.size() > Manifest::kMaxBytes || !kept.Parse(text, &ignored)) return false;
  for (const ManifestComponent& before : kept.components()) {
    const ManifestComponent* offer = manifest.Find(before.klass, before.type, before.platform, before.language);
    // Equal versions pass, so the same manifest can be used again: with {9800, 1001} kept, build
    // 1001 is accepted and build 1000 refused.
    if (offer == nullptr || KvuCompareVersion(offer->version, before.version) >= 0) continue;
    lastError_ = "the manifest offers class " + std::to_string(before.klass) + " type " + std::to_string(before.type) +
                 " in version " + std::to_string(offer->version.version) + "." + std::to_string(offer->version.build) +
                 ", older than " + std::to_string(before.version.version) + "." +
                 std::to_string(before.version.build) + " of the manifest kept before";
    return true;
  }
  return false;
}

// Picks the full file set or the patch files. The answer points into offer, so the manifest must
// outlive its use; in Update both live to the end of the pass.
uint32_t UpdateContext::ChooseFiles(const ManifestComponent& offer, const std::string& folder, uint32_t options,
                                    const std::vector<ManifestFile>** files) {
  *files = &offer.files;
  if (offer.base == 0 || offer.patches.empty() || (options & KVU_OPT_FULL_DOWNLOAD)) return KVU_OK;
  // A missing base ends the pass rather than falling back to the full set; the caller gets that
  // set with KVU_OPT_FULL_DOWNLOAD.
  if (!HoldsBase(folder, offer.base)) {
    lastError_ = "the base " + std::to_string(offer.base) + " of an incremental component is not in " + folder;
    return KVU_ERR_MERGE;
  }
  *files = &offer.patches;
  return KVU_OK;
}

// Returns nothing, because the component files are already in place and a failure here does not
// change the answer of the pass.
void UpdateContext::KeepManifest(const std::string& text, const std::string& signature) {
  if (manifestFolder_.empty() || !MakeFolders(manifestFolder_)) return;
  const std::pair<const char*, const std::string*> files[] = {{Manifest::kFileName, &text},
                                                             {Manifest::kSignatureName, &signature}};
  for (const auto& file : files) {
    std::string target = manifestFolder_ + "/" + file.first;
    std::string temporary = manifestFolder_ + "/" + kPartPrefix + file.first;
    // The rename runs only after a complete write, so a partly written text never takes the final
    // name.
    if (!WriteWhole(temporary, *file.second) || rename(temporary.c_str(), target.c_str()) != 0)
      unlink(temporary.c_str());
  }
}

// Unlinking a name that no longer exists fails and is ignored, so the whole list can be passed at
// any stage.
void UpdateContext::Discard(const std::vector<Arrival>& arrivals) {
  for (const Arrival& arrival : arrivals) unlink(arrival.temporary.c_str());
}

uint32_t UpdateContext::Update(KvuComponentRecord* records, uint32_t count, const KvuParameter& parameter,
                               uint32_t options) {
  lastError_.clear();
  if (records == nullptr || parameter.source == nullptr || parameter.source[0] == 0) {
    lastError_ = "no records or no update source";
    return KVU_ERR_PARAMETER;
  }
  Fetcher fetcher(parameter, options, retries_);
  Manifest manifest;
  std::string text, signature;
  uint32_t code = ReadManifest(fetcher, options, &manifest, &text, &signature);
  if (code != KVU_OK) return code;

  bool allOffered = true;
  std::vector<Arrival> arrivals;
  // Folders already cleared in this pass. Clearing one again would delete the files just fetched
  // for an earlier component, which carry the same prefix.
  std::set<std::string> cleaned;
  std::vector<std::pair<KvuComponentRecord*, const ManifestComponent*>> downloads;
  for (uint32_t i = 0; i < count; ++i) {
    KvuComponentRecord& record = records[i];
    const ManifestComponent* offer = manifest.Find(record.klass, record.type, record.platform, record.language);
    // Filled in for records that are only compared, too; the zero version means that nothing is
    // offered.
    record.latest = offer != nullptr ? offer->version : tag_Version{0, 0, 0};
    if (offer == nullptr) allOffered = false;
    // With {9800, 1001} stored, an offer of {9800, 1002} is downloaded, while an equal or older
    // one is passed over.
    if (record.action != KVU_ACTION_UPDATE || offer == nullptr ||
        KvuCompareVersion(offer->version, record.stored) <= 0)
      continue;
    // Checked only for a record that needs a download, so the others may leave the destination
    // unset.
    if (record.destination == nullptr || *record.destination == nullptr || (*record.destination)[0] == 0) {
      lastError_ = "a component to update has no destination folder";
      Discard(arrivals);
      return KVU_ERR_PARAMETER;
    }
    // Trailing slashes are dropped so that "/x/" and "/x" count as one folder in cleaned; a lone
    // "/" is kept.
    std::string folder = *record.destination;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (!MakeFolders(folder)) {
      lastError_ = "cannot create " + folder;
      Discard(arrivals);
      return KVU_ERR_WRITE;
    }
    // Once per folder and pass: a later component of the pass may share it.
    if (cleaned.insert(folder).second) RemoveStaleParts(folder);
    const std::vector<ManifestFile>* files = nullptr;
    code = ChooseFiles(*offer, folder, options, &files);
    if (code != KVU_OK) {
      Discard(arrivals);
      return code;
    }
    for (const ManifestFile& file : *files) {
      // Numbered: two components of a pass may bring a file of one name.
      Arrival arrival = {folder + "/" + kPartPrefix + std::to_string(arrivals.size()) + "-" + file.name,
                         folder + "/" + file.name};
      code = fetcher.FetchFile(file.path, file, arrival.temporary, &lastError_);
      if (code != KVU_OK) {
        Discard(arrivals);
        return code;
      }
      // The growing list also supplies the next number: two files named a.dat become
      // ".kvu-part-0-a.dat" and ".kvu-part-1-a.dat".
      arrivals.push_back(arrival);
    }
    downloads.push_back({&record, offer});
  }
  // Every file of the pass is here and intact: now they take their names.
  for (const Arrival& arrival : arrivals) {
    // Both names are in the same folder, so the rename copies no data and replaces an existing
    // file in one step.
    if (rename(arrival.temporary.c_str(), arrival.final.c_str()) != 0) {
      lastError_ = "cannot place " + arrival.final;
      Discard(arrivals);
      return KVU_ERR_WRITE;
    }
  }
  // Reached only when every rename succeeded, so a failed pass does not move the baseline that
  // IsOlderThanKept reads.
  KeepManifest(text, signature);
  return allOffered ? KVU_OK : KVU_OK_NOT_OFFERED;
}

}  // namespace kvu
