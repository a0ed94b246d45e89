// KvSealedSecret - secrets of the configuration database (the sandbox API
// key, the update, management and proxy passwords) as they are stored:
// sealed with AES-256-GCM under a key kept in the data directory's zrn
// folder (zrnsecret.key, the server account's alone, mode 0600), bound to
// the item's name. The administrator still types the clear text into the
// settings document; the reader seals it at its first reading and writes
// the sealed form back (KvSecretItem).
#ifndef SERVERTASK_KVSEALEDSECRET_H
#define SERVERTASK_KVSEALEDSECRET_H

#include <string>

class KvSealedSecret {
 public:
  static const char* const kPrefix;   // "zrnsealed1:"
  static const char* const kKeyFile;  // "zrn/zrnsecret.key", below the data directory

  static bool IsSealed(const std::string& stored);
  // The sealed text of clear, bound to the item's name; false (logged)
  // when the key file cannot be made or read.
  static bool Seal(const std::string& clear, const std::string& item, std::string* sealed);
  // The clear text of a sealed value; false (logged) when the key is not
  // the one it was sealed with, or the text was changed.
  static bool Open(const std::string& sealed, const std::string& item, std::string* clear);
  // Tests only: the key file's path instead of the data directory's.
  static void SetKeyFileForTest(const std::string& path);
};

#endif  // SERVERTASK_KVSEALEDSECRET_H
