// KvDumpMailScanner - a diagnostic scanner that writes every mail it is
// given to files, for testing and support: its header fields, its body text
// and its attachments, one folder per mail (named after the subject) under
// the task's temporary folder zrntemp. It changes nothing in the mail and
// takes no action; the real-time task runs it first when notes.ini
// QA_DUMP_MAIL is 1.
//
//   <zrntemp>/<subject>/header.txt        sender, to, cc, subject lines
//   <zrntemp>/<subject>/body.txt          the body text
//   <zrntemp>/<subject>/attachment/<name> each attachment
//
// Subject and file names come from the sender: each is reduced to one plain
// path component (see PathComponent) before it names a folder or file. Mails
// with the same subject share a folder; the later file of a name wins.
// One instance per scan thread.
#ifndef SCANNERS_KVDUMPMAILSCANNER_H
#define SCANNERS_KVDUMPMAILSCANNER_H

#include <stdint.h>

#include <string>

#include "KvScanner.h"

class KvDumpMailScanner : public KvScanner {
 public:
  static constexpr int kNoMailStatus = 44004;

  // The header of a mail as the dump writes it.
  struct COMMON_HEADER {
    std::string subject;  // native character set, at most 1024 bytes
    std::string sender;   // at most 512 bytes
    std::string sendTo;   // entries joined with ";"
    std::string cc;       // entries joined with ";"
  };

  KvDumpMailScanner();

  // Dumps the mail; 0, or 44004 without a mail. Keys, outcome, statistics
  // and handle are not used and may be null.
  int PostsiftItem(KvMailMessage* mail, KvRegKey* filterKey, KvRegKey* ruleKey, uint16_t* outcome, uint32_t* statistics,
                   KvActionHandle* handle) override;
  // The same for a database document.
  int ScanDBItem(KvMailMessage* mail, KvRegKey* filterKey, KvRegKey* ruleKey, uint16_t* outcome, uint32_t* statistics,
                 KvActionHandle* handle);
  void DumpAllSettings() const override {}
  int LoadSettings(KvRegKey*, KvRegKey*, KvRegKey*) override { return 0; }

  static void GetCommonHeader(KvMailMessage* mail, COMMON_HEADER* header);
  // A text from outside as one plain path component: "/" and "\" and
  // control bytes become "_", "." and ".." become "_", at most 200 bytes.
  // An empty text stays empty.
  static std::string PathComponent(const std::string& text);
  // Writes bytes to a file (binary); false when it cannot be written.
  static bool DumpAttachment(const std::string& path, const std::string& bytes);

  const std::string& GetDumpRoot() const { return m_dumpRoot; }

 private:
  // Finds zrntemp when construction came before the runtime knew it.
  bool ResolveDumpRoot();
  // 1 when the dump of the mail must stop (a partial mail), else 0.
  int DumpMimeParts(KvMailMessage* mail, const std::string& attachmentFolder, std::string* bodyText);
  void DumpNotesMail(KvMailMessage* mail, const std::string& mailFolder, const std::string& attachmentFolder);

  std::string m_dumpRoot;  // zrntemp with a trailing "/"
};

#endif  // SCANNERS_KVDUMPMAILSCANNER_H
