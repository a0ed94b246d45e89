// CKvLumbrinScanSetting.h - the compiled content-filter and DLP
// configuration of one policy rule: one scan option of the filtering
// library holding a library filter per content sub-filter and per DLP rule,
// and the host-side tables that map the library's filter numbers back to the
// rule's content rules and DLP rules.
//
// A setting is built by the process-wide manager at each configuration load
// (CKvLumbrinScanSettingManager::LoadLumbrinScanSetting), stored under the
// rule key's full path and shared read-only by the content-filter and DLP
// scanners of every scan thread, which hold one reference each (AddRef /
// Release; the last Release deletes it). Nothing in a stored setting changes
// while it is shared: a reload builds new settings and replaces the map
// entries.
//
// Filter numbering: the library numbers the filters of a scan option in the
// order they were added. CContentFilterSeting::addedFilters holds one entry
// per filter the scan option really holds, in that order, so the number the
// library reports indexes it directly. A filter that reached the option while
// its rule failed later (a match-all rule whose second part was refused)
// keeps its entry, marked as owned by no rule, so it never counts for another
// rule; a DLP rule whose filter was refused has no entry.
#ifndef SCANNERS_CKVLUMBRINSCANSETTING_H
#define SCANNERS_CKVLUMBRINSCANSETTING_H

#include <stdint.h>

#include <set>
#include <string>
#include <vector>

#include "KvRWLock.h"

class KvRegKey;
struct tagLbData;
struct tagLbExpParm;

// The part of a mail a scan result belongs to.
enum mail_part_t : uint32_t {
  MAIL_PART_HEADER = 1,
  MAIL_PART_BODY = 16,
  MAIL_PART_ATTACHMENT = 256,
  MAIL_PART_WHOLE = 4096,
};

// What is scanned: a mail message, or another Notes document (database scans).
enum mail_type_t : uint32_t {
  MAIL_TYPE_MESSAGE = 0,
  MAIL_TYPE_DOCUMENT = 1,
};

// One DLP rule that matched, with the part of its first match. Ordered by
// the rule's number alone: a set holds each rule at most once.
struct RuleMatch {
  int64_t rule;
  mail_part_t part;
  bool operator<(const RuleMatch& other) const { return rule < other.rule; }
};
typedef std::set<RuleMatch> RuleMatchSet;

// The content-filter part of a rule's setting ("ContentFilter" key).
class CContentFilterSeting {
 public:
  // Owner number of an added filter that counts for no rule.
  static constexpr uint16_t kNoOwner = 0xFFFF;

  // Part masks of the added filters.
  enum PartMask : uint16_t {
    kPartSubject = 0x01,
    kPartFrom = 0x02,
    kPartTo = 0x04,
    kPartCC = 0x08,
    kPartBody = 0x10,
    kPartAttachmentContent = 0x20,
    kPartAttachmentName = 0x40,
    kPartAll = 0x7F,
  };

  // One content rule that reached the scan option.
  struct UserFilter {
    std::string name;           // LMBCS
    uint16_t requiredMask = 0;  // OR of the part masks of its added filters
    uint16_t matchedMask = 0;   // filled per mail by the scanner's own copy
  };

  // One filter of the scan option, indexed by the library's filter number.
  struct AddedFilter {
    std::string name;           // the library filter's name (UTF-8 for DLP rules)
    std::string templateNames;  // DLP rules only: ','-joined template names
    uint16_t partMask = kPartAll;
    uint16_t owner = kNoOwner;  // user filter index, or user filters + DLP rule number
  };

  // A content rule while it is read.
  struct ContentFilterRule {
    bool matchAll = false;
    uint16_t headerBody = 0;  // 0x01 body, 0x02 subject, 0x04 from, 0x08 to, 0x10 CC
    uint16_t attachment = 0;  // 0x01 content, 0x02 name
    uint16_t proximity = 5;
    uint16_t frequency = 1;
    uint16_t severity = 1;
    std::string charset = "us-ascii";
    std::string name;  // LMBCS
  };

  // 1 loaded or disabled; 0 for a null key or an error that ends the load
  // (the rules read before it stay).
  int LoadSetting(KvRegKey* key);
  // Composes the rule's library filters and adds them to the scan option;
  // false when one was refused (the filters added before stay, owned by no
  // rule).
  bool AddContentFilterRule(const ContentFilterRule& rule, tagLbExpParm* expressions, uint32_t count);

  // The 16-bit action code of an "Action" text: 'P' 2, 'R' 10, 'B' 4, else 5.
  static uint16_t ActionOf(const std::string& text);

  tagLbData* scanOption = nullptr;  // the setting's option (not owned)
  std::vector<UserFilter> userFilters;
  std::vector<AddedFilter> addedFilters;
  uint16_t action = 5;
  bool deleteAttachment = false;
  std::string description;
  std::string adminMessage, internalMessage, externalMessage, ownerMessage;
  uint16_t count = 0;  // user filters, then one more per DLP rule
  bool enabled = false;
  bool attachmentName = false;
  bool attachmentContent = false;
  std::vector<std::string> failedRules;  // content rules the library refused (LMBCS names)

 private:
  // Adds one composed filter and its entry; false when refused.
  bool _addFilter(const ContentFilterRule& rule, const std::string& name, uint32_t scanParts, uint32_t attachParts,
                  tagLbExpParm* expressions, uint32_t count, uint16_t partMask);
};

// The DLP part of a rule's setting ("DLPFilter" key).
class CDLPSetting {
 public:
  struct DLPRule {
    std::string nameLmbcs;
    std::string nameUtf8;       // also the library filter's name
    std::string templateNames;  // ','-joined
    uint16_t headerBody = 0;    // 0x01 body, 0x02 subject, 0x04 from, 0x08 to, 0x10 CC
    uint16_t attachment = 0;    // 0x01 content, 0x02 name
    int32_t number = 0;         // global number: position among all rules of the setting
    bool negated = false;       // a "Not" rule
    bool mail = true;           // a mail rule (else a database rule)
    bool inScanOption = false;  // its library filter was accepted

    // 1, or 0 when a value is missing (the flags read so far stay).
    int LoadSetting(KvRegKey* key);
    bool CoversHeader() const { return (headerBody & 0x1E) != 0; }
    bool CoversBody() const { return (headerBody & 0x01) != 0; }
    bool CoversAttachment() const { return attachment != 0; }
  };

  struct DLPFilter {
    std::vector<DLPRule> rules;  // copies
    std::string name;
    std::string description;
    bool database = false;

    static std::string GetFilterNameFromRegKey(KvRegKey* key);
    // 0 and the flag, or the read error.
    static int GetIsMailFilterFromRegKey(KvRegKey* key, bool* database);
    void GernerateDescription();
    // Whether the filter (an AND of its rules) fired on the part, given the
    // rules that matched there (or on the whole mail for MAIL_PART_WHOLE).
    bool IsTrigger(const RuleMatchSet& matches, mail_part_t part, mail_type_t type) const;
  };

  // 1 disabled or filter names too long; else 0 (the caller ignores it).
  int LoadSetting(KvRegKey* key);
  // The name matches an exception entry (upper-cased, '?' and '*').
  bool IsFileNameInExcludeList(const char* lmbcsName) const;
  // The entry matcher on 32-bit code units: after a '*' the match resumes at
  // the first later occurrence of the next pattern character only.
  static bool WildcardMatch(const std::u32string& pattern, const std::u32string& name);
  // LMBCS text upper-cased and widened to 32-bit code units (at most
  // `units` units with the terminator).
  static std::u32string UpperUnits(const std::string& lmbcs, size_t units);

  bool enabled = false;
  tagLbData* scanOption = nullptr;  // the setting's option (not owned)
  bool attachmentContent = false;
  bool attachmentName = false;
  bool multiRule = false;
  uint16_t action = 5;
  bool deleteAttachment = false;
  std::string adminMessage, internalMessage, externalMessage, ownerMessage;
  std::vector<std::u32string> exceptions;  // the entries, in the order of the text
  std::vector<DLPRule> rules;              // every rule; the position is its number
  std::vector<DLPFilter> filters;
  bool formRestriction = false;
  std::vector<std::string> forms;
  std::string loadError;  // why the DLP rules are not (all) in the scan option, "" when they are

 private:
  void _loadExceptions(const std::string& text);
  // Composes and adds one library filter per rule.
  void _addRuleFilters();
};

class CKvLumbrinScanSetting {
 public:
  CKvLumbrinScanSetting();
  CKvLumbrinScanSetting(const CKvLumbrinScanSetting&) = delete;
  CKvLumbrinScanSetting& operator=(const CKvLumbrinScanSetting&) = delete;

  void AddRef();
  // Drops one reference; the setting deletes itself when none is left
  // (also when the count was 0 already).
  void Release();
  int32_t RefCount();

  // 1 loaded; 0 when the "ContentFilter" or "DLPFilter" subkey is missing
  // (the scan option is then freed and the setting scans nothing).
  int LoadSetting(KvRegKey* key);
  // Allocates the scan option; false (handle empty) while the library is
  // not started or when it refuses.
  bool InitScanOption();
  // Frees the scan option; the handle is emptied in every case.
  bool UninitScanOption();

  const std::string& GetName() const { return m_name; }
  tagLbData* GetScanOption() const { return m_scanOption; }
  CContentFilterSeting& GetContentPart() { return m_content; }
  CDLPSetting& GetDLPPart() { return m_dlp; }
  const CContentFilterSeting& GetContentPart() const { return m_content; }
  const CDLPSetting& GetDLPPart() const { return m_dlp; }
  bool ContentEnabled() const { return m_content.enabled; }
  bool DLPEnabled() const { return m_dlp.enabled; }
  bool IsAllocated() const { return m_allocated; }
  // Why the content part cannot scan, "" when it can (or is off).
  std::string ContentProblem() const;
  // Why the DLP part cannot scan, "" when it can (or is off).
  std::string DLPProblem() const;

 protected:
  virtual ~CKvLumbrinScanSetting();

 private:
  std::string m_name;
  bool m_allocated = false;
  KvMutex m_mutex;  // guards the count
  int32_t m_refs = 0;
  CContentFilterSeting m_content;
  CDLPSetting m_dlp;
  tagLbData* m_scanOption = nullptr;
  std::string m_problem;
};

#endif  // SCANNERS_CKVLUMBRINSCANSETTING_H
