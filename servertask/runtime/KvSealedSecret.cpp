// KvSealedSecret.cpp - AES-256-GCM sealing of the configuration secrets.
#include "KvSealedSecret.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "KvBoundedText.h"
#include "KvCommonUtil.h"

// Keeps configuration secrets as printable text that opens only with the key file of this
// installation. A sealed text is the prefix followed by the hex digits of nonce, ciphertext and
// tag, in that order: a secret of 8 bytes gives 12 + 8 + 16 = 36 bytes, so 72 digits after the 11
// characters of the prefix. Seal and Open both fetch the key through ReadKey, which makes the file
// on first use. The item name is authenticated along with the secret, so both calls must be given
// the same one.
const char* const KvSealedSecret::kPrefix = "zrnsealed1:";
const char* const KvSealedSecret::kKeyFile = "zrn/zrnsecret.key";

namespace {

const size_t kKeyBytes = 32;
const size_t kNonceBytes = 12;
const size_t kTagBytes = 16;

// An empty path means that the key file in the data directory is used. The function-local static
// is built on first use, whatever the start-up order of other globals.
std::string& TestKeyFile() {
  static std::string path;
  return path;
}

std::string KeyFilePath() {
  if (!TestKeyFile().empty()) return TestKeyFile();
  char path[1024];
  _CreateFullDataPath(path, KvSealedSecret::kKeyFile);
  return path;
}

// The key: read from its file, which must be a plain file of this account
// that nobody else may read; made (random, 0600, exclusive) when missing.
bool ReadKey(unsigned char key[kKeyBytes]) {
  std::string path = KeyFilePath();
  // Two rounds: if the file is missing, the first makes it and the second opens it through the
  // same checks as an existing one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
      struct stat info;
      // The mask 0077 rejects a file with any right for group or others. The size must be exactly
      // 32 bytes, so a cut or extended key is refused and not used in part.
      bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
                (info.st_mode & 0077) == 0 && info.st_size == static_cast<off_t>(kKeyBytes) &&
                read(fd, key, kKeyBytes) == static_cast<ssize_t>(kKeyBytes);
      close(fd);
      if (!ok) KVLOG0("The key file %s is no plain 32-byte file of the account with mode 0600", path.c_str());
      // A file that fails the checks is left as it is; a new key in its place could not open the
      // secrets sealed before.
      return ok;
    }
    // Only a missing file leads to a new key. Any other error, such as a symbolic link met under
    // O_NOFOLLOW, ends the attempt.
    if (errno != ENOENT) break;
    unsigned char fresh[kKeyBytes];
    if (RAND_bytes(fresh, sizeof fresh) != 1) break;
    std::string temporary = path + ".new-" + std::to_string(getpid());
    int out = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) break;
    // The bytes are on disk before the file gets its final name, so a reader does not find a
    // half-written key there.
    bool written = write(out, fresh, sizeof fresh) == static_cast<ssize_t>(sizeof fresh) && fsync(out) == 0;
    written = close(out) == 0 && written;
    // link() never replaces: of two tasks making the key at once, one wins
    // and both read the winner's.
    if (written && link(temporary.c_str(), path.c_str()) != 0 && errno != EEXIST) written = false;
    unlink(temporary.c_str());
    if (!written) break;
  }
  KVLOG0("Cannot read or make the key file %s: %s", path.c_str(), strerror(errno));
  return false;
}

std::string Hex(const unsigned char* bytes, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

// Adds to bytes without clearing it, and may leave part of the text there when it returns false.
bool FromHex(const std::string& text, std::vector<unsigned char>* bytes) {
  if (text.size() % 2 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    // sscanf alone would accept a blank or a sign, as in "+5", so both characters are checked as
    // digits too.
    if (sscanf(text.c_str() + i, "%2x", &value) != 1 || !isxdigit(static_cast<unsigned char>(text[i])) ||
        !isxdigit(static_cast<unsigned char>(text[i + 1])))
      return false;
    bytes->push_back(static_cast<unsigned char>(value));
  }
  return true;
}

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

}  // namespace

// A text shorter than the prefix compares as unequal, so it counts as not sealed.
bool KvSealedSecret::IsSealed(const std::string& stored) { return stored.compare(0, strlen(kPrefix), kPrefix) == 0; }

void KvSealedSecret::SetKeyFileForTest(const std::string& path) { TestKeyFile() = path; }

bool KvSealedSecret::Seal(const std::string& clear, const std::string& item, std::string* sealed) {
  unsigned char key[kKeyBytes];
  unsigned char nonce[kNonceBytes];
  // The nonce is drawn anew for each call, as GCM requires under one key; sealing the same secret
  // twice therefore gives different texts.
  if (!ReadKey(key) || RAND_bytes(nonce, sizeof nonce) != 1) return false;
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> context(EVP_CIPHER_CTX_new());
  std::vector<unsigned char> out(clear.size() + kTagBytes);
  int length = 0, last = 0;
  // The call without an output buffer feeds the item name in as associated data. GCM ciphertext is
  // as long as the clear text, so the tag goes right behind it, and it can be fetched only after
  // the final step.
  bool ok = context && EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key, nonce) == 1 &&
            EVP_EncryptUpdate(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(item.data()),
                              static_cast<int>(item.size())) == 1 &&
            EVP_EncryptUpdate(context.get(), out.data(), &length, reinterpret_cast<const unsigned char*>(clear.data()),
                              static_cast<int>(clear.size())) == 1 &&
            EVP_EncryptFinal_ex(context.get(), out.data() + length, &last) == 1 &&
            EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, out.data() + clear.size()) == 1;
  // Wiped before the result is looked at, so that both outcomes of the encryption pass through
  // here.
  OPENSSL_cleanse(key, sizeof key);
  if (!ok) return false;
  *sealed = std::string(kPrefix) + Hex(nonce, sizeof nonce) + Hex(out.data(), out.size());
  return true;
}

bool KvSealedSecret::Open(const std::string& sealed, const std::string& item, std::string* clear) {
  std::vector<unsigned char> bytes;
  // Nonce and tag alone take 28 bytes; the test also keeps the subtraction for size below from
  // wrapping.
  if (!IsSealed(sealed) || !FromHex(sealed.substr(strlen(kPrefix)), &bytes) || bytes.size() < kNonceBytes + kTagBytes) {
    KVLOG0("The sealed %s is damaged", item.c_str());
    return false;
  }
  unsigned char key[kKeyBytes];
  if (!ReadKey(key)) return false;
  size_t size = bytes.size() - kNonceBytes - kTagBytes;
  // The extra byte gives out a real address even for an empty secret; with a null output pointer
  // OpenSSL would take the bytes as associated data.
  std::vector<unsigned char> out(size + 1);
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> context(EVP_CIPHER_CTX_new());
  int length = 0, last = 0;
  // The tag has to be set before the final step, which compares it. A changed text, another key or
  // another item name all fail there.
  bool ok = context && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key, bytes.data()) == 1 &&
            EVP_DecryptUpdate(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(item.data()),
                              static_cast<int>(item.size())) == 1 &&
            EVP_DecryptUpdate(context.get(), out.data(), &length, bytes.data() + kNonceBytes,
                              static_cast<int>(size)) == 1 &&
            EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes,
                                bytes.data() + kNonceBytes + size) == 1 &&
            EVP_DecryptFinal_ex(context.get(), out.data() + length, &last) == 1;
  OPENSSL_cleanse(key, sizeof key);
  if (!ok) {
    KVLOG0("The sealed %s does not open with the key of %s", item.c_str(), KeyFilePath().c_str());
    return false;
  }
  // The caller's string is written only after the tag has matched; on failure it keeps its old
  // content.
  clear->assign(reinterpret_cast<const char*>(out.data()), size);
  return true;
}
