// kvu_crypto.cpp - the manifest's Ed25519 signature and SHA-256 digests,
// through OpenSSL.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <stdio.h>

#include <memory>

#include "kvpexline/kvu_manifest.h"

namespace kvu {

namespace {

// Verifies an Ed25519 signature with a public key from a PEM file, and computes SHA-256 digests
// piece by piece or over a whole file. Verify decodes the hexadecimal signature, loads the key and
// hands both to OpenSSL; a failure at any step returns false with a message. Sha256 holds its
// OpenSSL context from constructor to destructor, with Update calls in between and one Final to
// close the digest. OfFile runs that sequence over a file's blocks.
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct FileClose {
  void operator()(FILE* file) const { fclose(file); }
};

// Takes two digits per byte in either case, so "1f" gives 1 * 16 + 15 = 31. The length test also
// keeps the indexing below inside the string. On false, out may be partly written.
bool HexToBytes(const std::string& hex, unsigned char* out, size_t count) {
  if (hex.size() != count * 2) return false;
  for (size_t i = 0; i < count; ++i) {
    int value = 0;
    for (int half = 0; half < 2; ++half) {
      char c = hex[i * 2 + half];
      int digit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                                   : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
      if (digit < 0) return false;
      value = value * 16 + digit;
    }
    out[i] = static_cast<unsigned char>(value);
  }
  return true;
}

}  // namespace

bool ManifestSignature::Verify(const std::string& publicKeyFile, const std::string& data,
                               const std::string& signatureHex, std::string* error) {
  // A signature read from a file usually ends in a newline, so trailing line ends and spaces are
  // dropped from a copy. Blanks elsewhere still fail the digit check.
  std::string hex = signatureHex;
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r' || hex.back() == ' ')) hex.pop_back();
  unsigned char signature[64];
  if (!HexToBytes(hex, signature, sizeof signature)) {
    *error = "the signature is not 128 hexadecimal digits";
    return false;
  }
  std::unique_ptr<FILE, FileClose> file(fopen(publicKeyFile.c_str(), "r"));
  if (!file) {
    *error = "cannot read the update signing key " + publicKeyFile;
    return false;
  }
  std::unique_ptr<EVP_PKEY, KeyFree> key(PEM_read_PUBKEY(file.get(), nullptr, nullptr, nullptr));
  // PEM can carry other kinds of key; this test fixes the algorithm whatever the file holds.
  if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) {
    *error = publicKeyFile + " holds no Ed25519 public key";
    return false;
  }
  std::unique_ptr<EVP_MD_CTX, MdContextFree> context(EVP_MD_CTX_new());
  // The digest type stays null because Ed25519 does its own hashing, and OpenSSL refuses a
  // separate digest for it.
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    *error = "cannot start the signature check";
    return false;
  }
  // Ed25519 takes the whole text in one call. Failure can be 0 or negative, so only a comparison
  // with 1 is correct.
  if (EVP_DigestVerify(context.get(), signature, sizeof signature, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size()) != 1) {
    *error = "the manifest's signature does not verify";
    return false;
  }
  return true;
}

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (context_ != nullptr) EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_sha256(), nullptr);
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_)); }

void Sha256::Update(const void* data, size_t size) {
  if (context_ != nullptr && size > 0) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), data, size);
}

// Returns 64 lower-case digits, high half of each byte first, or an empty string on failure. The
// context is not started again, so an object serves for one digest.
std::string Sha256::Final() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (context_ == nullptr || EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest, &length) != 1) return "";
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

bool Sha256::OfFile(const std::string& path, std::string* hex, uint64_t* size) {
  std::unique_ptr<FILE, FileClose> file(fopen(path.c_str(), "rb"));
  if (!file) return false;
  Sha256 digest;
  // Keeps 64 KB off the stack, and gives each thread its own buffer so that parallel calls do not
  // overwrite each other.
  static thread_local unsigned char buffer[1 << 16];
  uint64_t total = 0;
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    digest.Update(buffer, got);
    total += got;
  }
  // fread returns 0 both at the end and on an error; without this test a half-read file would get
  // a digest of its first part.
  if (ferror(file.get())) return false;
  *hex = digest.Final();
  *size = total;
  return !hex->empty();
}

}  // namespace kvu
