// KvDbScanJournal: the recovery journal of a zrndbs instance (see the header
// for what it holds and why). Records sit at fixed offsets, each
// {u32 crc32, u32 length, payload}, written with one pwrite; a reader keeps
// only records whose CRC matches.
#include "KvDbScanJournal.h"

#include <dirent.h>
#include <sys/random.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "KvCommonUtil.h"
#include "StringPool.h"
#include "notes/mq.h"

namespace {

const char kMagic[8] = {'Z', 'R', 'N', 'D', 'B', 'S', 'J', '1'};
const char kPrefix[] = "zrndbs-journal-";
const char kSuffix[] = ".dbsjournal";

const size_t kRecordHead = 8;
const off_t kQuotaOffset = 64;
const size_t kQuotaPayload = 12 + KvDbScanJournal::kMaxPath;
const off_t kWorkersOffset = kQuotaOffset + 1088;
const size_t kWorkerRoom = kRecordHead + 4 + KvDbScanJournal::kMaxMark;

off_t WorkerOffset(int slot) { return kWorkersOffset + static_cast<off_t>(slot) * static_cast<off_t>(kWorkerRoom); }

uint32_t Crc(const void* data, size_t length) {
  return static_cast<uint32_t>(crc32(0L, static_cast<const Bytef*>(data), static_cast<uInt>(length)));
}

// One whole-file write lock, taken without waiting; false when another
// process holds a lock on the file.
bool LockWhole(int fd) {
  struct flock lock;
  memset(&lock, 0, sizeof lock);
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return fcntl(fd, F_SETLK, &lock) == 0;
}

// The payload of the record at offset in bytes, when its CRC matches.
bool ReadRecord(const std::string& bytes, off_t offset, size_t room, std::string* payload) {
  if (bytes.size() < static_cast<size_t>(offset) + kRecordHead) return false;
  uint32_t crc = 0, length = 0;
  memcpy(&crc, bytes.data() + offset, 4);
  memcpy(&length, bytes.data() + offset + 4, 4);
  if (length == 0 || length > room - kRecordHead || bytes.size() < static_cast<size_t>(offset) + kRecordHead + length)
    return false;
  payload->assign(bytes.data() + offset + kRecordHead, length);
  return Crc(payload->data(), payload->size()) == crc;
}

// Removes the first record equal to the context's bytes (the mark of one
// dead worker; an equal mark of a live scan stays).
struct FirstEqual {
  const std::string* bytes;
  bool removed;
};
STATUS RemoveFirstEqual(const unsigned char* message, WORD length, WORD, void* context) {
  FirstEqual* wanted = static_cast<FirstEqual*>(context);
  if (wanted->removed || length != wanted->bytes->size() || memcmp(message, wanted->bytes->data(), length) != 0)
    return NOERROR;
  wanted->removed = true;
  return ERR_MQ_DELETE_MSG;
}

bool IsJournalName(const char* name) {
  size_t length = strlen(name);
  return length > sizeof kPrefix - 1 + sizeof kSuffix - 1 && strncmp(name, kPrefix, sizeof kPrefix - 1) == 0 &&
         strcmp(name + length - (sizeof kSuffix - 1), kSuffix) == 0;
}

// Puts back a quota record of a dead instance; 1 restored, 0 left (the
// limit changed since), -1 failed.
int RestoreQuota(const std::string& payload) {
  if (payload.size() < 13) return -1;
  DWORD warning = 0, limit = 0, raised = 0;
  memcpy(&warning, payload.data(), 4);
  memcpy(&limit, payload.data() + 4, 4);
  memcpy(&raised, payload.data() + 8, 4);
  std::string database(payload.data() + 12, strnlen(payload.data() + 12, payload.size() - 12));
  DBQUOTAINFO now;
  if (NSFDbQuotaGet(database.c_str(), &now) != NOERROR) return -1;
  if (now.SizeLimit != raised) {
    KVLOG0("Quota of %s was changed since a stopped scan raised it (%u KB, now %u KB): left as it is", database.c_str(),
           static_cast<unsigned>(raised), static_cast<unsigned>(now.SizeLimit));
    return 0;
  }
  DBQUOTAINFO back = {warning, limit, DBQUOTA_KEEP, DBQUOTA_KEEP};
  STATUS status = NSFDbQuotaSetExt(database.c_str(), &back);
  KVLOG0("Quota of %s raised by a stopped scan put back to %u KB: status %d", database.c_str(),
         static_cast<unsigned>(limit), static_cast<int>(status));
  return status == NOERROR ? 1 : -1;
}

}  // namespace

std::string KvDbScanJournal::FileName(int pid) { return kPrefix + std::to_string(pid) + kSuffix; }

KvDbScanJournal::~KvDbScanJournal() {
  if (m_slots != nullptr) munmap(m_slots, WorkerOffset(kMaxWorkers));
  if (m_fd < 0) return;
  unlink(m_path.c_str());
  close(m_fd);
}

int KvDbScanJournal::Open(const std::string& folder) {
  if (m_fd >= 0) return 0;
  // Made and locked under a name no recovery looks at, then published.
  std::string staging = folder + "/zrndbs-journal.XXXXXX";
  int fd = mkstemp(&staging[0]);
  if (fd < 0) return errno;
  char header[16] = {0};
  memcpy(header, kMagic, sizeof kMagic);
  uint32_t pid = static_cast<uint32_t>(getpid());
  memcpy(header + 8, &pid, 4);
  std::string path = folder + "/" + FileName(static_cast<int>(pid));
  int error = 0;
  if (!LockWhole(fd) || pwrite(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
      rename(staging.c_str(), path.c_str()) != 0)
    error = errno != 0 ? errno : EIO;
  if (error != 0) {
    unlink(staging.c_str());
    close(fd);
    return error;
  }
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  m_fd = fd;
  m_path = path;
  MapWorkerSlots();
  return 0;
}

// The worker records change twice per note: they are written through a
// shared mapping of the file, which a killed process leaves in the file as
// a write would (the page cache holds both). The blocks are reserved first,
// so that no store into the mapping can meet a full disk; where they cannot
// be, the records are written with pwrite as before.
void KvDbScanJournal::MapWorkerSlots() {
  const off_t size = WorkerOffset(kMaxWorkers);
  if (posix_fallocate(m_fd, 0, size) != 0) return;
  void* map = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
  if (map != MAP_FAILED) m_slots = static_cast<unsigned char*>(map);
}

// A record in the mapping: the payload first, then the CRC, the length
// last, each word with one store. Until the length is stored the slot reads
// as empty (it was cleared before); a kill between the stores leaves either
// nothing or the whole record, as one pwrite did.
void KvDbScanJournal::StoreSlot(int slot, const void* payload, size_t length) {
  unsigned char* record = m_slots + WorkerOffset(slot);
  uint32_t* crc = reinterpret_cast<uint32_t*>(record);
  uint32_t* size = reinterpret_cast<uint32_t*>(record + 4);
  __atomic_store_n(size, 0u, __ATOMIC_RELEASE);
  if (length == 0) {
    __atomic_store_n(crc, 0u, __ATOMIC_RELEASE);
    return;
  }
  memcpy(record + kRecordHead, payload, length);
  __atomic_store_n(crc, Crc(payload, length), __ATOMIC_RELEASE);
  __atomic_store_n(size, static_cast<uint32_t>(length), __ATOMIC_RELEASE);
}

bool KvDbScanJournal::WriteRecord(off_t offset, const void* payload, size_t length) {
  if (m_fd < 0) return false;
  std::vector<char> record(kRecordHead + length);
  uint32_t crc = Crc(payload, length);
  uint32_t size = static_cast<uint32_t>(length);
  memcpy(record.data(), &crc, 4);
  memcpy(record.data() + 4, &size, 4);
  if (length) memcpy(record.data() + kRecordHead, payload, length);
  return pwrite(m_fd, record.data(), record.size(), offset) == static_cast<ssize_t>(record.size());
}

bool KvDbScanJournal::RecordQuotaRaise(const char* database, const DBQUOTAINFO& before, DWORD raisedLimit) {
  size_t pathLength = strnlen(database, kMaxPath - 1);
  std::vector<char> payload(12 + pathLength + 1, 0);
  memcpy(payload.data(), &before.WarningThreshold, 4);
  memcpy(payload.data() + 4, &before.SizeLimit, 4);
  memcpy(payload.data() + 8, &raisedLimit, 4);
  memcpy(payload.data() + 12, database, pathLength);
  return WriteRecord(kQuotaOffset, payload.data(), payload.size());
}

bool KvDbScanJournal::ClearQuotaRaise() { return WriteRecord(kQuotaOffset, "", 0); }

bool KvDbScanJournal::RecordMark(int slot, const void* mark, size_t length) {
  if (slot < 0 || slot >= kMaxWorkers || length > kMaxMark) return false;
  if (m_slots != nullptr) {
    StoreSlot(slot, mark, length);
    return true;
  }
  return WriteRecord(WorkerOffset(slot), mark, length);
}

bool KvDbScanJournal::ClearMark(int slot) {
  if (slot < 0 || slot >= kMaxWorkers) return false;
  if (m_slots != nullptr) {
    StoreSlot(slot, nullptr, 0);
    return true;
  }
  return WriteRecord(WorkerOffset(slot), "", 0);
}

KvDbScanJournal::Recovery KvDbScanJournal::Recover(const std::string& folder) {
  Recovery done;
  const std::string own = FileName(static_cast<int>(getpid()));
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      if (IsJournalName(entry->d_name) && own != entry->d_name) names.push_back(entry->d_name);
    }
    closedir(dir);
  }
  for (const std::string& name : names) {
    std::string path = folder + "/" + name;
    int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened, current;
    // Locked: its instance runs. Gone or replaced after the lock: another
    // starting instance took it first.
    if (!LockWhole(fd) || fstat(fd, &opened) != 0 || stat(path.c_str(), &current) != 0 ||
        opened.st_ino != current.st_ino || opened.st_dev != current.st_dev) {
      close(fd);
      continue;
    }
    std::string bytes;
    char buffer[8192];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(got));
    ++done.journals;
    std::string payload;
    bool keep = false;  // a quota that cannot be put back now stays for the next start
    if (ReadRecord(bytes, kQuotaOffset, kRecordHead + kQuotaPayload, &payload)) {
      int restored = RestoreQuota(payload);
      if (restored > 0) ++done.quotasRestored;
      if (restored == 0) ++done.quotasLeft;
      keep = restored < 0;
    }
    MQHANDLE queue = NULLHANDLE;
    bool queueOpen = MQOpen(KV_SCANNED_OID_QUEUE, 0, &queue) == NOERROR;
    for (int slot = 0; slot < kMaxWorkers && queueOpen; ++slot) {
      if (!ReadRecord(bytes, WorkerOffset(slot), kWorkerRoom, &payload)) continue;
      FirstEqual wanted = {&payload, false};
      MQScan(queue, nullptr, 0, 0, RemoveFirstEqual, &wanted, nullptr);
      if (wanted.removed) ++done.marksRemoved;
      if (keep) {
        static const char kEmpty[kRecordHead] = {0};
        pwrite(fd, kEmpty, sizeof kEmpty, WorkerOffset(slot));
      }
    }
    if (queueOpen) MQClose(queue, 0);
    if (keep) {
      KVLOG0("Journal %s of a stopped scan: the quota cannot be put back now; kept for the next start", name.c_str());
    } else {
      KVLOG0("Journal %s of a stopped scan recovered", name.c_str());
      unlink(path.c_str());
    }
    close(fd);
  }
  return done;
}

namespace {

std::string InScanPath(const std::string& folder, const std::string& database) {
  // FNV-1a of the canonical path: one file per database.
  uint64_t hash = 1469598103934665603ULL;
  for (unsigned char c : database) hash = (hash ^ c) * 1099511628211ULL;
  char name[64];
  snprintf(name, sizeof name, "zrndbs-inscan-%016llx.run", static_cast<unsigned long long>(hash));
  return folder + "/" + name;
}

}  // namespace

bool KvDbScanJournal::WriteInScan(const std::string& folder, const std::string& database, const std::string& runId) {
  std::string path = InScanPath(folder, database);
  std::string staging = path + ".XXXXXX";
  int fd = mkstemp(&staging[0]);
  if (fd < 0) return false;
  std::string text = runId + "\n" + database + "\n";
  bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  if (!written || rename(staging.c_str(), path.c_str()) != 0) {
    unlink(staging.c_str());
    KVLOG0("The in-scan record of %s cannot be written: a stopped run of it would be taken as a new one",
           database.c_str());
    return false;
  }
  return true;
}

bool KvDbScanJournal::ReadInScan(const std::string& folder, const std::string& database, std::string* runId) {
  std::ifstream in(InScanPath(folder, database));
  std::string id, name;
  if (!std::getline(in, id) || !std::getline(in, name) || name != database || id.empty()) return false;
  *runId = id;
  return true;
}

void KvDbScanJournal::ClearInScan(const std::string& folder, const std::string& database) {
  unlink(InScanPath(folder, database).c_str());
}

std::string KvDbScanJournal::NewRunId() {
  unsigned char bytes[16];
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    uint64_t seed = static_cast<uint64_t>(time(nullptr)) ^ (static_cast<uint64_t>(getpid()) << 32);
    for (unsigned char& b : bytes) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      b = static_cast<unsigned char>(seed >> 56);
    }
  }
  char text[33];
  for (size_t i = 0; i < sizeof bytes; ++i) snprintf(text + 2 * i, 3, "%02X", bytes[i]);
  return text;
}
