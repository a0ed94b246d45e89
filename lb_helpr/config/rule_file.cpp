// rule_file.cpp - imported rule files: telling plain from enciphered files,
// deciphering (DES-ECB with a length byte) and unpacking into temp files that
// never outlive the sentry of one load.
//
// The rule-file key is built at run time from an 8-byte table and two texts.
// They come from the protected setting named by the library option
// "RuleFileKeyPath" (a file readable by its owner only); without it the
// product's default material applies. The key is never traced or stored.
#include "lumbrin/config/rule_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lumbrin/api/lb_error.h"
#include "lumbrin/api/lb_globals.h"
#include "lumbrin/api/lb_trace.h"
#include "lumbrin/api/noksi_wrapper.h"
#include "lumbrin/common/file_handler.h"
#include "lumbrin/common/qklib.h"
#include "lumbrin/config/config_text.h"

namespace {
// Default key material (the setting's default value).
const unsigned char kDefaultDesKey[8] = {0x3a, 0x91, 0x5c, 0xe7, 0x0d, 0xb4, 0x68, 0x2f};
const char* const kDefaultPseudoUser = "lbspam-user";
const char* const kDefaultPseudoServer = "lbspam-server";

int processSpamFileCallback(NKCONTEXT, NKPFCB* block, int, int*) {
  LB_TRACE(kLbTraceApi, "In _processSpamFileCallback(): pfcb->pfcb_status = %d #<%s>#", block ? block->status : 0,
           "_processSpamFileCallback");
  return 0;
}

// Each extracted member is a file the engine keeps; the hierarchy removes it.
int postExtractCallback(NKCONTEXT, RESOURCE* member, void* context) {
  if (!context || !member) return -1;
  static_cast<CFileHierarchy*>(context)->addTempFile(member->path);
  return 0;
}

// Reads the protected key setting; false when it is absent or not private.
bool readKeySetting(unsigned char* table, std::string& first, std::string& second) {
  const char* path = lb_op_GetIniOption_String("RuleFileKeyPath", "", nullptr);
  if (!path || !*path) return false;
  struct stat st;
  if (stat(path, &st) != 0 || (st.st_mode & 077) != 0 || st.st_uid != geteuid()) return false;
  FILE* f = fopen(path, "r");
  if (!f) return false;
  char line[3][256] = {{0}};
  bool ok = true;
  for (int i = 0; i < 3 && ok; ++i) {
    ok = fgets(line[i], sizeof line[i], f) != nullptr;
    if (ok) line[i][strcspn(line[i], "\r\n")] = 0;
  }
  fclose(f);
  if (!ok || strlen(line[0]) != 16) return false;
  for (int i = 0; i < 8; ++i) {
    char hex[3] = {line[0][2 * i], line[0][2 * i + 1], 0};
    char* end = nullptr;
    table[i] = static_cast<unsigned char>(strtoul(hex, &end, 16));
    if (*end) return false;
  }
  first = line[1];
  second = line[2];
  return true;
}
}  // namespace

void MakeKey(unsigned char* key, const char* first, const char* second) {
  // Mix the first characters of both texts into the table, 16 bits at a time.
  const char* texts[2] = {first ? first : "", second ? second : ""};
  for (int t = 0; t < 2; ++t) {
    size_t n = strlen(texts[t]);
    for (int w = 0; w < 4; ++w) {
      unsigned hi = 2 * w < static_cast<int>(n) ? static_cast<unsigned char>(texts[t][2 * w]) : 0x5a;
      unsigned lo = 2 * w + 1 < static_cast<int>(n) ? static_cast<unsigned char>(texts[t][2 * w + 1]) : 0xa5;
      unsigned word = ((key[2 * w] << 8) | key[2 * w + 1]) ^ ((hi << 8) | lo);
      word = ((word << (3 + t)) | (word >> (13 - t))) & 0xffff;
      key[2 * w] = static_cast<unsigned char>(word >> 8);
      key[2 * w + 1] = static_cast<unsigned char>(word & 0xff);
    }
  }
}

void lbMakeRuleFileKey(unsigned char* key) {
  std::string first, second;
  if (!readKeySetting(key, first, second)) {
    memcpy(key, kDefaultDesKey, 8);
    first = kDefaultPseudoUser;
    second = kDefaultPseudoServer;
  }
  MakeKey(key, first.c_str(), second.c_str());
}

int lbDesEncrypt(const char* source, const char* target, unsigned char* key, bool decrypt) {
  FILE* in = source ? fopen(source, "rb") : nullptr;
  if (!in) return 0;
  FILE* out = CFileHandler::OpenRestrictedFile(target, "wb");
  if (!out) {
    fclose(in);
    return 0;
  }
  fseek(in, 0, SEEK_END);
  long size = ftell(in);
  fseek(in, 0, SEEK_SET);
  int last = 0;
  if (decrypt) {
    int c = fgetc(in);
    last = c == EOF ? 0 : (c & 7);
  } else {
    fputc(static_cast<int>(size % 8), out);
  }
  // A schedule of our own: loads on several threads never disturb each other.
  QkDesSchedule schedule;
  qk_des_key_schedule(key, schedule);
  unsigned char block[8] = {0};
  for (;;) {
    size_t got = fread(block, 1, 8, in);
    if (got == 0) break;
    unsigned char result[8];
    qk_crypt_with(schedule, result, block, decrypt ? 1 : 0);
    size_t write = 8;
    if (decrypt && ftell(in) >= size && last != 0) write = static_cast<size_t>(last);
    fwrite(result, 1, write, out);
  }
  fclose(in);
  fclose(out);
  return 1;
}

CFileHierarchy::CFileHierarchy(const char* container) : container_(container) {
  if (!container || !*container) return;
  CNoksiWrapper wrapper(processSpamFileCallback, nullptr, postExtractCallback, nullptr, true, nullptr);
  wrapper.decompress(container, container, this);
}

CFileHierarchy::~CFileHierarchy() {
  for (const cString& member : members_) unlink(member.c_str());
}

void CFileHierarchy::addTempFile(const char* path) {
  if (!path || !*path || container_ == path) return;
  members_.push_back(cString(path));
}

CDeSpamSentry::CDeSpamSentry(const char* path) : rulePath_(path), hierarchy_(nullptr) {}

CDeSpamSentry::~CDeSpamSentry() {
  if (!decipheredPath_.empty()) unlink(decipheredPath_.c_str());
  delete hierarchy_;
}

int CDeSpamSentry::isEncryptedFile(const char* path) {
  FILE* f = path ? fopen(path, "rt") : nullptr;
  if (!f) return 0;
  char head[70];
  size_t n = fread(head, 1, 69, f);
  fclose(f);
  head[n] = 0;
  return strstr(head, kLbConfigBannerText) ? 0 : 1;
}

cString CDeSpamSentry::GetDeSpamFile() {
  delete hierarchy_;
  hierarchy_ = nullptr;
  if (!decipheredPath_.empty()) unlink(decipheredPath_.c_str());
  decipheredPath_ = "";
  if (rulePath_.empty()) return cString();
  decipheredPath_ = CFileHandler::makeTemp("dct");
  if (decipheredPath_.empty()) return cString();
  unsigned char key[8];
  lbMakeRuleFileKey(key);
  lbDesEncrypt(rulePath_.c_str(), decipheredPath_.c_str(), key, true);
  memset(key, 0, sizeof key);
  hierarchy_ = new CFileHierarchy(decipheredPath_.c_str());
  if (hierarchy_->getTempFileVect().empty()) LB_THROW(LB_ERR_NO_RULE_TEXT);
  return hierarchy_->getTempFileVect()[0];
}
