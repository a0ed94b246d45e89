// kv_scan_stamp.cpp - the keyed digest of a document's scanned content.
//
// The key is 32 random bytes in zrn/zrkq_scan_stamp.key of the data
// directory, made once (mode 0600, published with link() so that tasks
// starting at the same time agree on one key) and read by every process
// that stamps. The digest is HMAC-SHA-256 over the name and value of every
// MIME part, rich-text and attachment item, and the bytes of every
// attachment, in the order the note holds them.
#include "KvScanStamp.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "KvCommonUtil.h"
#include "notes/attach.h"
#include "notes/nsfitem.h"
#include "notes/runtime.h"

namespace {

constexpr size_t kKeySize = 32;

bool ReadKey(const std::string& path, std::string* key) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW);
  if (fd < 0) return false;
  char bytes[kKeySize];
  ssize_t got = read(fd, bytes, sizeof(bytes));
  close(fd);
  if (got != static_cast<ssize_t>(kKeySize)) return false;
  key->assign(bytes, kKeySize);
  return true;
}

// The installation's key, made on first use; empty when it cannot be had.
const std::string& InstallationKey() {
  static std::once_flag once;
  static std::string key;
  std::call_once(once, [] {
    char data[1024] = {0};
    OSGetDataDirectory(data);
    const std::string path = std::string(data) + "/zrn/zrkq_scan_stamp.key";
    if (ReadKey(path, &key)) return;
    unsigned char fresh[kKeySize];
    if (RAND_bytes(fresh, sizeof(fresh)) != 1) return;
    std::string staging = path + ".XXXXXX";
    int fd = mkstemp(&staging[0]);
    if (fd < 0) return;
    bool written = write(fd, fresh, sizeof(fresh)) == static_cast<ssize_t>(sizeof(fresh)) && fsync(fd) == 0;
    close(fd);
    // link() never replaces a key another task published first.
    if (written && link(staging.c_str(), path.c_str()) != 0 && errno != EEXIST) written = false;
    unlink(staging.c_str());
    if (!written || !ReadKey(path, &key)) {
      key.clear();
      KVLOG(1, "no key for the scan stamp in %s: documents are not stamped", path.c_str());
    }
  });
  return key;
}

// An HMAC-SHA-256 context, freed on every way out.
struct MacGuard {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* context = mac != nullptr ? EVP_MAC_CTX_new(mac) : nullptr;
  ~MacGuard() {
    EVP_MAC_CTX_free(context);
    EVP_MAC_free(mac);
  }
  bool Init(const std::string& key) {
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    return context != nullptr &&
           EVP_MAC_init(context, reinterpret_cast<const unsigned char*>(key.data()), key.size(), params) == 1;
  }
};

STATUS AddItem(WORD, WORD, char* name, WORD nameLength, void* value, DWORD valueLength, void* parameter) {
  if (valueLength < sizeof(WORD)) return NOERROR;
  WORD type = 0;
  memcpy(&type, value, sizeof(type));
  if (type != TYPE_MIME_PART && type != TYPE_COMPOSITE && type != TYPE_OBJECT) return NOERROR;
  EVP_MAC_CTX* context = static_cast<EVP_MAC_CTX*>(parameter);
  const uint32_t lengths[2] = {nameLength, valueLength};
  EVP_MAC_update(context, reinterpret_cast<const unsigned char*>(lengths), sizeof(lengths));
  EVP_MAC_update(context, reinterpret_cast<const unsigned char*>(name), nameLength);
  EVP_MAC_update(context, static_cast<const unsigned char*>(value), valueLength);
  return NOERROR;
}

STATUS AddBytes(const BYTE* bytes, DWORD length, void* parameter) {
  EVP_MAC_update(static_cast<EVP_MAC_CTX*>(parameter), bytes, length);
  return NOERROR;
}

}  // namespace

std::string KvScanStamp::Of(NOTEHANDLE note) {
  const std::string& key = InstallationKey();
  if (key.empty() || note == NULLHANDLE) return "";
  MacGuard mac;
  if (!mac.Init(key)) return "";
  if (NSFItemScan(note, AddItem, mac.context) != NOERROR) return "";
  BLOCKID item;
  STATUS status = NSFItemInfo(note, "$FILE", 5, &item, nullptr, nullptr, nullptr);
  while (status == NOERROR) {
    if (NSFNoteExtractWithCallback(note, item, nullptr, 0, AddBytes, mac.context) != NOERROR) return "";
    BLOCKID next;
    status = NSFItemInfoNext(note, item, "$FILE", 5, &next, nullptr, nullptr, nullptr);
    item = next;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  size_t length = 0;
  if (EVP_MAC_final(mac.context, digest, &length, sizeof(digest)) != 1) return "";
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

bool KvScanStamp::Matches(NOTEHANDLE note) {
  char stored[128] = {0};
  WORD length = NSFItemGetText(note, kItem, stored, sizeof(stored));
  if (length == 0) return false;
  std::string now = Of(note);
  return !now.empty() && now == std::string(stored, length);
}

STATUS KvScanStamp::Write(NOTEHANDLE note) {
  std::string stamp = Of(note);
  if (stamp.empty()) return ERR_ITEM_NOT_FOUND;
  return NSFItemSetText(note, kItem, stamp.data(), static_cast<WORD>(stamp.size()));
}
