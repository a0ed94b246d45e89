// kv_dlp_setting.cpp - the DLP part of a rule's scan setting: its switches,
// action, templates and exception list, its DLP filters (each an AND of DLP
// rules naming compliance templates), one library filter per DLP rule with
// the composed DLP policy of the configuration attached to the scan option,
// and the test of whether a DLP filter fired on a part or the whole mail.
//
// The configuration key "DLPFilter" of a rule holds one subkey per DLP
// filter ("filter" + DocID), each with one subkey per DLP rule named by a
// flag character and the rule document's DocID: '0' makes it a "Not" rule.
#include <string.h>

#include "CDLPXMLPolicyManager.h"
#include "CKvLumbrinScanSetting.h"
#include "KvCommonUtil.h"
#include "KvLumbrinCalls.h"
#include "KvRegKey.h"
#include "KvScanText.h"
#include "KvText.h"
#include "kv_lumbrin_values.h"
#include "lumbrin/api/kvlb.h"
#include "notes/nls.h"

namespace {

// The code points of a UTF-8 text; a broken sequence reads as U+FFFD.
std::u32string Utf8Units(const std::string& text) {
  // The lead byte sets how many bytes a character takes. A stray continuation byte, or a sequence
  // running past the end, costs one U+FFFD and one byte, so the loop moves on at every step.
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + length > text.size()) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // The mask drops the length bits of the lead byte. For C3 A9 the length is 2, C3 & 1F leaves
    // 3, and (3 << 6) | 29 gives E9, the letter é.
    char32_t value = length == 1 ? c : c & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(value);
    i += length;
  }
  return out;
}

}  // namespace

// Upper-cases LMBCS text and returns it as code points. The exception list and the file names
// tested against it both pass through here, which is what makes the comparison ignore case and
// lets '?' stand for one character rather than one byte. The limit counts like a buffer with a
// terminator: 256 keeps at most 255 units, and 0 means no cut.
std::u32string CDLPSetting::UpperUnits(const std::string& lmbcs, size_t units) {
  char upper[1024] = {0};
  // The length is cut to 1023 before the cast, since a longer text could wrap around in a WORD.
  WORD n = OSTranslate(OS_TRANSLATE_UPPER, lmbcs.data(), static_cast<WORD>(lmbcs.size() < 1023 ? lmbcs.size() : 1023),
                       upper, sizeof(upper) - 1);
  std::u32string out = Utf8Units(KvScanText::LmbcsToUtf8(upper, n < sizeof(upper) ? n : sizeof(upper) - 1));
  if (units > 0 && out.size() > units - 1) out.resize(units - 1);
  return out;
}

// Both arguments must already be upper-cased, as the comparison is exact. '?' takes one character,
// and the whole name has to be used up. With "*.TXT" and "A.TXT" the star skips "A", then the four
// remaining characters match one by one.
bool CDLPSetting::WildcardMatch(const std::u32string& pattern, const std::u32string& name) {
  size_t p = 0, n = 0;
  while (p < pattern.size()) {
    if (pattern[p] == U'*') {
      while (p < pattern.size() && pattern[p] == U'*') ++p;
      // A trailing star accepts whatever is left of the name, including nothing.
      if (p == pattern.size()) return true;
      // The match resumes at the first later occurrence of the next pattern
      // character; later occurrences are not tried.
      if (pattern[p] != U'?') {
        while (n < name.size() && name[n] != pattern[p]) ++n;
        if (n == name.size()) return false;
      }
      continue;
    }
    if (n == name.size()) return false;
    if (pattern[p] != U'?' && pattern[p] != name[n]) return false;
    ++p;
    ++n;
  }
  return n == name.size();
}

// Replaces the list rather than adding to it. An empty text leaves no entries at all, which
// IsFileNameInExcludeList uses as its quick way out.
void CDLPSetting::_loadExceptions(const std::string& text) {
  exceptions.clear();
  if (text.empty()) return;
  std::u32string units = UpperUnits(text, 1024);
  // Every ',' ends an entry; entries are not trimmed, the last one counts too.
  size_t start = 0;
  // The loop runs one step past the last unit so that the end of the text closes an entry just as
  // a comma does. "A.TXT,*.LOG" gives two entries, and a text ending in a comma gives an empty
  // last one.
  for (size_t i = 0; i <= units.size(); ++i) {
    if (i == units.size() || units[i] == U',') {
      exceptions.push_back(units.substr(start, i - start));
      start = i + 1;
    }
  }
}

// Looks for a literal match over the whole list before trying the entries as patterns. A null name
// is never excluded, and no more than 255 bytes of the name are looked at.
bool CDLPSetting::IsFileNameInExcludeList(const char* lmbcsName) const {
  if (exceptions.empty() || lmbcsName == nullptr) return false;
  std::string name(lmbcsName, strnlen(lmbcsName, 255));
  std::u32string units = UpperUnits(name, 256);
  for (const std::u32string& entry : exceptions)
    if (entry == units) return true;
  for (const std::u32string& entry : exceptions)
    if (WildcardMatch(entry, units)) return true;
  return false;
}

// Turns the stored choices of one rule into the two bit masks that _addRuleFilters hands to the
// library. A missing value ends the reading with 0, and what was set up to then stays in the rule.
int CDLPSetting::DLPRule::LoadSetting(KvRegKey* key) {
  KvLumbrinValues read(key);
  nameLmbcs = read.TextOr("FilterName", "");
  nameUtf8 = KvScanText::LmbcsToUtf8(nameLmbcs);
  if (nameUtf8.size() > 1023) nameUtf8.resize(1023);
  templateNames = key != nullptr ? key->m_strDLPTemplateNames : "";
  std::string databaseRule;
  if (!read.Text("fld_db_rule", &databaseRule)) return 0;
  // This flag picks which set of values is read below and, in IsTrigger, which type of document
  // the rule applies to.
  mail = !KvLumbrinValues::IsY1(databaseRule);
  if (mail) {
    const KvTextList* headers = read.List("HeaderChoice");
    if (headers == nullptr) return 0;
    // Header choices take the bits from 0x02 up, because 0x01 belongs to the body. Choices '1' and
    // '3' with the body enabled give 0x02 | 0x08 | 0x01 = 0x0B.
    for (const std::string& entry : headers->GetEntries()) {
      char c = entry.empty() ? '\0' : entry[0];
      if (c == '1') headerBody |= 0x02;
      if (c == '2') headerBody |= 0x04;
      if (c == '3') headerBody |= 0x08;
      if (c == '4') headerBody |= 0x10;
    }
    std::string body;
    if (!read.Text("MailBodyEnabled", &body)) return 0;
    if (KvLumbrinValues::IsY1(body)) headerBody |= 0x01;
    const KvTextList* attachments = read.List("AttachmentChoice");
    if (attachments == nullptr) return 0;
    for (const std::string& entry : attachments->GetEntries()) {
      if (!entry.empty() && entry[0] == '1') attachment |= 0x01;
      if (!entry.empty() && entry[0] == '2') attachment |= 0x02;
    }
  } else {
    // Database documents have no header choices: the text fields share the body bit 0x01, so only
    // that bit of headerBody can be set here.
    std::string allText;
    if (!read.Text("fld_dbscan_scanAllTextField", &allText)) return 0;
    if (KvLumbrinValues::IsY1(allText)) headerBody |= 0x01;
    const KvTextList* attachments = read.List("fld_dbscan_scanAttachment");
    if (attachments == nullptr) return 0;
    for (const std::string& entry : attachments->GetEntries()) {
      if (!entry.empty() && entry[0] == '1') attachment |= 0x01;
      if (!entry.empty() && entry[0] == '2') attachment |= 0x02;
    }
  }
  return 1;
}

std::string CDLPSetting::DLPFilter::GetFilterNameFromRegKey(KvRegKey* key) {
  return KvLumbrinValues(key).TextOr("FilterName", "", 255);
}

// Despite its name, it reports through isDatabase whether the filter is for databases. When the
// value is missing the output is left untouched and an error is returned, so the caller must check
// the result first.
int CDLPSetting::DLPFilter::GetIsMailFilterFromRegKey(KvRegKey* key, bool* isDatabase) {
  std::string value;
  if (!KvLumbrinValues(key).Text("fld_ActiveDLPDBFilter", &value, 255)) return KV_REG_ERR_NO_VALUE;
  *isDatabase = KvLumbrinValues::IsY1(value);
  return 0;
}

// Builds text such as F("A",Not "B") from the rules in their stored order, so it has to run after
// the last rule was added.
void CDLPSetting::DLPFilter::GernerateDescription() {
  description = name + "(";
  for (size_t i = 0; i < rules.size(); ++i) {
    if (i != 0) description += ",";
    if (rules[i].negated) description += "Not ";
    description += "\"" + rules[i].nameLmbcs + "\"";
  }
  description += ")";
}

bool CDLPSetting::DLPFilter::IsTrigger(const RuleMatchSet& matches, mail_part_t part, mail_type_t type) const {
  // Mail rules count only for messages and database rules only for documents. For a type that is
  // neither, no rule applies.
  auto applies = [type](const DLPRule& rule) {
    return (rule.mail && type == MAIL_TYPE_MESSAGE) || (!rule.mail && type == MAIL_TYPE_DOCUMENT);
  };
  auto met = [&matches](const DLPRule& rule) {
    bool found = matches.count(RuleMatch{rule.number, MAIL_PART_WHOLE}) != 0;
    return rule.negated ? !found : found;
  };
  if (part == MAIL_PART_HEADER || part == MAIL_PART_BODY || part == MAIL_PART_ATTACHMENT) {
    for (const DLPRule& rule : rules) {
      bool covers = part == MAIL_PART_HEADER ? rule.CoversHeader()
                    : part == MAIL_PART_BODY ? rule.CoversBody()
                                             : rule.CoversAttachment();
      if (!applies(rule) || !covers || !met(rule)) return false;
    }
    return true;
  }
  if (part != MAIL_PART_WHOLE || rules.empty()) return false;
  bool header = false, body = false, attachment = false;
  // One rule that does not apply or is not met rejects the whole filter. The covered kinds are
  // collected across all rules, so a header rule together with a body rule counts as two.
  for (const DLPRule& rule : rules) {
    if (!applies(rule) || !met(rule)) return false;
    header = header || rule.CoversHeader();
    body = body || rule.CoversBody();
    attachment = attachment || rule.CoversAttachment();
  }
  // The whole mail counts only where the rules span two part kinds or more:
  // single-part cases are found part by part.
  return (header ? 1 : 0) + (body ? 1 : 0) + (attachment ? 1 : 0) >= 2;
}

// Reads the switches first, then the filter subkeys, then attaches policy and rule filters to
// scanOption. Filters and rules are appended without clearing, so it expects a newly made setting.
// The value 0 is returned after a full load as well as after an error, so loadError is what tells
// them apart.
int CDLPSetting::LoadSetting(KvRegKey* key) {
  KvLumbrinValues values(key);
  std::string enabledText = values.TextOr("Enabled", "");
  // Only the first character counts, so "Yes" enables the filter. Comparing from position 0 is
  // valid for an empty string too, which reads as disabled.
  if (!(enabledText.compare(0, 1, "1") == 0 || enabledText.compare(0, 1, "Y") == 0 ||
        enabledText.compare(0, 1, "y") == 0)) {
    enabled = false;
    KVLOG(-1, "DLP filter is disabled,skip load the DLP filter setting");
    return 1;
  }
  enabled = true;
  action = CContentFilterSeting::ActionOf(values.TextOr("Action", "Quarantine"));
  // A missing value counts as "1", so deletion is on unless it is switched off explicitly.
  deleteAttachment = values.TextOr("DeleteAttaWhenOnlyAttaViolate", "1").compare(0, 1, "1") == 0;
  adminMessage = values.TextOr("AdminMessage", "");
  internalMessage = values.TextOr("InternalMessage", "");
  externalMessage = values.TextOr("ExternalMessage", "");
  ownerMessage = values.TextOr("OwnerMessage", "");
  _loadExceptions(values.TextOr("DLPExceptions", ""));

  if (KvLumbrinValues::IsY1(values.TextOr("fld_scanDocumentsType", ""))) {
    formRestriction = true;
    const KvTextList* list = values.List("fld_scanForms");
    if (list == nullptr) {
      KVLOG(-1, "Get key PRK_FILTER_DLP_NONMAILSCANFORMS_STR error");
      loadError = "the list of document forms is missing";
      return 0;
    }
    forms = list->GetEntries();
  } else {
    formRestriction = false;
  }

  // An error in the loops below returns before the policy is attached, so no rule filter reaches
  // the scan option, while the filters read so far stay in the list.
  uint32_t subkeys = 0, longest = 0;
  uint16_t status = key->QuerySubkeyInfo(&subkeys, &longest);
  if (status != 0) {
    KVLOG(-1, "Error (QuerySubkeyInfo): %d", status);
    loadError = "the DLP filters cannot be read";
    return 0;
  }
  if (longest > 1023) return 1;
  for (uint32_t index = 0; index < subkeys; ++index) {
    char name[1024] = {0};
    uint32_t length = 0;
    KvRegKey* filterKey = nullptr;
    status = key->EnumSubkey(index, name, sizeof(name), &length);
    if (status == 0) status = key->GetSubkey(name, &filterKey);
    if (status != 0 || filterKey == nullptr) {
      KVLOG(-1, "Error (EnumSubkey/GetSubkey): %d", status);
      loadError = "a DLP filter cannot be read";
      return 0;
    }
    DLPFilter filter;
    filter.name = DLPFilter::GetFilterNameFromRegKey(filterKey);
    status = static_cast<uint16_t>(DLPFilter::GetIsMailFilterFromRegKey(filterKey, &filter.database));
    if (status != 0) {
      KVLOG(-1, "Get DLP filter type error! %d", status);
      loadError = "the kind of DLP filter " + filter.name + " is missing";
      return 0;
    }
    uint32_t ruleCount = 0, ruleLongest = 0;
    status = filterKey->QuerySubkeyInfo(&ruleCount, &ruleLongest);
    if (status != 0) {
      KVLOG(-1, "Error (QuerySubkeyInfo): %d", status);
      loadError = "the rules of DLP filter " + filter.name + " cannot be read";
      return 0;
    }
    for (uint32_t r = 0; r < ruleCount; ++r) {
      char ruleName[1024] = {0};
      KvRegKey* ruleKey = nullptr;
      status = filterKey->EnumSubkey(r, ruleName, sizeof(ruleName), &length);
      if (status == 0) status = filterKey->GetSubkey(ruleName, &ruleKey);
      if (status != 0 || ruleKey == nullptr) {
        KVLOG(-1, "Error (EnumSubkey/GetSubkey): %d", status);
        loadError = "a rule of DLP filter " + filter.name + " cannot be read";
        return 0;
      }
      DLPRule rule;
      rule.LoadSetting(ruleKey);
      // The number is the rule's index in the flat list and runs on across filters: after a first
      // filter with two rules, the second filter starts at 2. It must be set before the rule is
      // copied, because _addRuleFilters uses it to find the original again.
      rule.number = static_cast<int32_t>(rules.size());
      rule.negated = ruleName[0] == '0';
      // A single rule is enough to turn on attachment content or attachment name checks for the
      // entire setting.
      if (rule.attachment & 0x01) attachmentContent = true;
      if (rule.attachment & 0x02) attachmentName = true;
      // The rule is stored twice: the flat list feeds the library, one filter per rule, and the
      // copy in the filter serves IsTrigger and the description.
      rules.push_back(rule);
      filter.rules.push_back(rule);
    }
    filter.GernerateDescription();
    filters.push_back(filter);
    if (filter.rules.size() > 1) multiRule = true;
  }

  KvlbErrorCode err = KvLumbrinCalls::kOk;
  const std::string& policy = CDLPXMLPolicyManager::getInstance().GetDLPPolicyXML();
  kvlb_hf_AddFullXMLPolicyToScanOption(&err, scanOption, policy.c_str());
  if (KvLumbrinCalls::Failed(err)) {
    KVLOG(-1, "Fail to kvlb_hf_AddFullXMLPolicyToScanOption");
    loadError = "the DLP policy cannot be attached";
    return 0;
  }
  _addRuleFilters();
  return 0;
}

// A refused rule does not stop the others. It is logged and keeps inScanOption unset, and
// loadError names only the first problem.
void CDLPSetting::_addRuleFilters() {
  for (DLPRule& rule : rules) {
    KvlbErrorCode err = KvLumbrinCalls::kOk;
    tagLbData* filter = kvlb_hf_composeDLPFilter2(&err, "us-ascii", rule.nameUtf8.c_str(), rule.headerBody, "",
                                                  rule.attachment, rule.templateNames.c_str(), 0);
    // The count uses its own error word, so that it cannot overwrite the result of composing the
    // filter, which is tested next.
    KvlbErrorCode countWord = KvLumbrinCalls::kOk;
    uint32_t before = kvlb_hf_getFilterNo(&countWord, scanOption);
    if (!KvLumbrinCalls::Failed(err) && filter != nullptr) kvlb_hf_addFiltertoScanOption(&err, scanOption, filter);
    // Reset because library calls may skip their work while the word holds a failure, which would
    // spoil the second count.
    countWord = KvLumbrinCalls::kOk;
    // Success is also judged by the count: if there were 3 filters before, there must be exactly 4
    // now, so an addition that reports no error but adds nothing is still caught.
    if (KvLumbrinCalls::Failed(err) || filter == nullptr || kvlb_hf_getFilterNo(&countWord, scanOption) != before + 1) {
      KVLOG(-1, "Fail to kvlb_hf_addFiltertoScanOption for filter %s", rule.nameLmbcs.c_str());
      if (loadError.empty()) loadError = "DLP rule " + rule.nameLmbcs + " was refused";
      continue;
    }
    rule.inScanOption = true;
  }
  // The filters keep copies of their rules: tell them too.
  for (DLPFilter& filter : filters)
    for (DLPRule& rule : filter.rules) rule.inScanOption = rules[static_cast<size_t>(rule.number)].inScanOption;
}
