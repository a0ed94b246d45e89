// kvu_manifest.h - the update source's manifest, its signature and the file
// digests: read by the update library before it downloads, and by the
// update task before it deploys a component taken from its component store.
//
// Manifest text, one statement per line ('#' lines and blank lines are
// comments); numbers are decimal or 0x-hexadecimal:
//
//   zrn-update-manifest 1
//   component class=<c> type=<t> version=<v> build=<b> [third=<n>]
//             [platform=<code>] [language=<l>] [base=<version>]
//   file <name> <size> <sha256> <source path>
//   patch <name> <size> <sha256> <source path>
//   end
//
// A component is one class and type (and for the program, class 1, one
// platform code and language; language 0 serves every language) in one
// version; its "file" lines are its complete file set. An incremental
// component names the version it builds on with base= and carries the
// files that change on that base as "patch" lines. A name is a plain file
// name; a source path is relative to the source folder and never leaves
// it. The manifest ends with the line "end": a cut manifest is refused.
#ifndef KVPEXLINE_KVU_MANIFEST_H
#define KVPEXLINE_KVU_MANIFEST_H

#include <stdint.h>

#include <string>
#include <vector>

#include "kvpexline/kvupdate.h"

namespace kvu {

struct ManifestFile {
  std::string name;    // plain file name in the destination folder
  uint64_t size = 0;   // bytes
  std::string sha256;  // 64 lower-case hexadecimal digits
  std::string path;    // below the source folder
};

struct ManifestComponent {
  uint32_t klass = 0;
  uint32_t type = 0;
  uint32_t platform = 0;  // program only
  uint32_t language = 0;  // program only; 0 any
  tag_Version version = {0, 0, 0};
  uint32_t base = 0;  // incremental: the version the patch files build on; 0 none
  std::vector<ManifestFile> files;
  std::vector<ManifestFile> patches;
};

class Manifest {
 public:
  static const char* const kFileName;       // "zrnupdate.manifest"
  static const char* const kSignatureName;  // "zrnupdate.manifest.sig"
  static const size_t kMaxBytes;            // a larger manifest is refused

  // Replaces the components by those of text; false with the line at fault.
  bool Parse(const std::string& text, std::string* error);
  // The component offered for a record, or null. The program (class 1)
  // matches its platform code too, and its language unless the manifest's
  // is 0.
  const ManifestComponent* Find(uint32_t klass, uint32_t type, uint32_t platform, uint32_t language) const;
  const std::vector<ManifestComponent>& components() const { return components_; }

  // True when the file at path has the size and digest of a "file" or
  // "patch" line of that name of the component; otherwise false with why.
  static bool CheckFile(const ManifestComponent& component, const std::string& name, const std::string& path,
                        std::string* error);

  // A name without folder part, "." or "..", or characters other than
  // letters, digits and "._-$+".
  static bool IsPlainFileName(const std::string& name);
  // A relative path of plain names separated by "/".
  static bool IsSourcePath(const std::string& path);

 private:
  std::vector<ManifestComponent> components_;
};

// Ed25519 signatures of the manifest.
class ManifestSignature {
 public:
  // True when it verifies; otherwise false with why: the key file cannot be read or
  // is no Ed25519 public key, the signature is not 128 hexadecimal digits,
  // or it does not verify.
  static bool Verify(const std::string& publicKeyFile, const std::string& data, const std::string& signatureHex,
                     std::string* error);
};

// SHA-256 of data as it streams by.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Update(const void* data, size_t size);
  // 64 lower-case hexadecimal digits; the object is done afterwards.
  std::string Final();
  // The digest and size of a file; false when it cannot be read.
  static bool OfFile(const std::string& path, std::string* hex, uint64_t* size);

 private:
  void* context_;  // EVP_MD_CTX
};

}  // namespace kvu

#endif  // KVPEXLINE_KVU_MANIFEST_H
