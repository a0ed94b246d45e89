// virus_rule_keys.h - builds a policy rule's configuration keys for the virus
// filter in a test: a rule key with "VirusScan", "UnscanFile" and "Notify"
// subkeys whose values are texts (one entry) or text lists (several).
#ifndef SCANNERS_VIRUS_TESTS_VIRUS_RULE_KEYS_H
#define SCANNERS_VIRUS_TESTS_VIRUS_RULE_KEYS_H

#include <string>
#include <vector>

#include "KvRegKey.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"

class VirusRuleKeys {
 public:
  // db stays open while the keys live; withUnscan false leaves out the
  // "UnscanFile" subkey.
  explicit VirusRuleKeys(DBHANDLE db, bool withUnscan = true) {
    NSFNoteCreate(db, &note_);
    root_.CreateKey("Rule1", &rule_);
    rule_->CreateKey("VirusScan", &scan_);
    if (withUnscan) rule_->CreateKey("UnscanFile", &unscan_);
    rule_->CreateKey("Notify", &notify_);
  }
  ~VirusRuleKeys() { NSFNoteClose(note_); }
  VirusRuleKeys(const VirusRuleKeys&) = delete;
  VirusRuleKeys& operator=(const VirusRuleKeys&) = delete;

  KvRegKey* rule() const { return rule_; }
  KvRegKey* scan() const { return scan_; }
  KvRegKey* unscan() const { return unscan_; }
  KvRegKey* notify() const { return notify_; }

  // Sets a value: one entry gives a text, several (or listed) a text list.
  void Set(KvRegKey* key, const char* name, const std::vector<std::string>& entries, bool list = false) {
    std::string item = "V" + std::to_string(++count_);
    if (!list && entries.size() == 1) {
      NSFItemSetText(note_, item.c_str(), entries[0].c_str(), static_cast<WORD>(entries[0].size()));
      key->SetValue(name, KV_REG_TEXT, note_, item.c_str());
      return;
    }
    for (size_t i = 0; i < entries.size(); ++i) {
      if (i == 0) {
        NSFItemCreateTextList(note_, item.c_str(), entries[i].c_str(), static_cast<WORD>(entries[i].size()));
      } else {
        NSFItemAppendTextList(note_, item.c_str(), entries[i].c_str(), static_cast<WORD>(entries[i].size()), TRUE);
      }
    }
    key->SetValue(name, KV_REG_TEXTLIST, note_, item.c_str());
  }
  void Scan(const char* name, const std::string& value) { Set(scan_, name, {value}); }
  void Unscan(const char* name, const std::string& value) { Set(unscan_, name, {value}); }

 private:
  NOTEHANDLE note_ = NULLHANDLE;
  KvRegKey root_;
  KvRegKey* rule_ = nullptr;
  KvRegKey* scan_ = nullptr;
  KvRegKey* unscan_ = nullptr;
  KvRegKey* notify_ = nullptr;
  int count_ = 0;
};

#endif  // SCANNERS_VIRUS_TESTS_VIRUS_RULE_KEYS_H
