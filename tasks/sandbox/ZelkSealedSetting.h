// ZelkSealedSetting - secrets of the sandbox settings (the API key, the
// proxy password) as they are stored in the configuration database: sealed
// with AES-256-GCM under a key kept in the data directory's zrn folder
// (zrnsecret.key, the server account's alone, mode 0600). The administrator
// still types the clear text into the settings document; the task seals it
// at its first reading and writes the sealed form back.
#ifndef TASKS_SANDBOX_ZELKSEALEDSETTING_H
#define TASKS_SANDBOX_ZELKSEALEDSETTING_H

#include <string>

class ZelkSealedSetting {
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

#endif  // TASKS_SANDBOX_ZELKSEALEDSETTING_H
