// rule_file.h - imported spam and outbreak rule files, plain or enciphered.
//
// An enciphered file is one byte L (packed length mod 8) and DES-ECB blocks;
// the packed content is an archive the virus-scan engine unpacks, its first
// member being the plain rule text. Every temp file made for one load is
// removed when the sentry goes away, whatever the outcome.
#ifndef LUMBRIN_CONFIG_RULE_FILE_H
#define LUMBRIN_CONFIG_RULE_FILE_H

#include <vector>

#include "lumbrin/common/lb_string.h"

class CFileHierarchy {
 public:
  explicit CFileHierarchy(const char* container);
  ~CFileHierarchy();
  CFileHierarchy(const CFileHierarchy&) = delete;
  CFileHierarchy& operator=(const CFileHierarchy&) = delete;
  void addTempFile(const char* path);
  const std::vector<cString>& getTempFileVect() const { return members_; }

 private:
  cString container_;
  std::vector<cString> members_;  // temp paths of the extracted members
};

class CDeSpamSentry {
 public:
  explicit CDeSpamSentry(const char* path);
  ~CDeSpamSentry();
  CDeSpamSentry(const CDeSpamSentry&) = delete;
  CDeSpamSentry& operator=(const CDeSpamSentry&) = delete;
  static int isEncryptedFile(const char* path);
  // Path of the plain rule text; throws CLbError 0x1309 when nothing unpacks.
  cString GetDeSpamFile();

 private:
  cString rulePath_;
  cString decipheredPath_;
  CFileHierarchy* hierarchy_;
};

int lbDesEncrypt(const char* source, const char* target, unsigned char* key, bool decrypt);
// Builds the rule-file key into key (8 bytes) from the protected key setting.
void lbMakeRuleFileKey(unsigned char* key);
void MakeKey(unsigned char* key, const char* first, const char* second);

#endif
