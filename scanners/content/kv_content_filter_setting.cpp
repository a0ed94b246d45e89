// kv_content_filter_setting.cpp - the content-filter part of a rule's scan
// setting: its switches, action and notification templates, and one library
// filter per content rule (or, for a rule that must match in every part it
// names, one filter per part, all owned by the same rule).
//
// The configuration key "ContentFilter" of a rule holds one subkey per
// content rule ("filter" + DocID), each with its expressions as subkeys
// ("expr" + DocID). Expressions are LMBCS in the configuration and UTF-8 for
// the library.
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "CKvLumbrinScanSetting.h"
#include "KvCommonUtil.h"
#include "KvLumbrinCalls.h"
#include "KvRegKey.h"
#include "KvScanText.h"
#include "KvText.h"
#include "kv_lumbrin_values.h"
#include "lumbrin/api/kvlb.h"

namespace {

// The parts a match-all rule is split into: its own flag, the filter name's
// suffix, the part mask, and the library's scan-part and attachment-part
// flags.
struct MatchAllPart {
  bool attachment;  // the flag is one of the attachment flags
  uint16_t flag;
  const char* suffix;
  uint16_t mask;
  uint32_t scanParts;
  uint32_t attachParts;
};
const MatchAllPart kMatchAllParts[] = {
    {false, 0x02, "+sub__", CContentFilterSeting::kPartSubject, 2, 0},
    {false, 0x04, "+from___", CContentFilterSeting::kPartFrom, 4, 0},
    {false, 0x08, "+to___", CContentFilterSeting::kPartTo, 8, 0},
    {false, 0x10, "+cc___", CContentFilterSeting::kPartCC, 16, 0},
    {false, 0x01, "+mbody___", CContentFilterSeting::kPartBody, 1, 0},
    {true, 0x01, "+attc__", CContentFilterSeting::kPartAttachmentContent, 0, 1},
    {true, 0x02, "+attn__", CContentFilterSeting::kPartAttachmentName, 0, 2},
};

// The expression texts of one rule, freed on every way out.
struct Expressions {
  std::vector<tagLbExpParm> parms;
  std::vector<std::unique_ptr<char[]>> texts;
  char* Keep(const std::string& utf8) {
    texts.emplace_back(new char[utf8.size() + 1]);
    memcpy(texts.back().get(), utf8.c_str(), utf8.size() + 1);
    return texts.back().get();
  }
};

}  // namespace

uint16_t CContentFilterSeting::ActionOf(const std::string& text) {
  switch (text.empty() ? '\0' : text[0]) {
    case 'P':
      return 2;
    case 'R':
      return 10;
    case 'B':
      return 4;
    default:
      return 5;
  }
}

int CContentFilterSeting::LoadSetting(KvRegKey* key) {
  if (key == nullptr) return 0;
  KvLumbrinValues values(key);
  if (!KvLumbrinValues::IsYes(values.TextOr("Enabled", "1"))) {
    enabled = false;
    KVLOG(-1, "Content filter is not enabled, skip load the content filter setting");
    return 1;
  }
  enabled = true;
  action = ActionOf(values.TextOr("Action", "Quarantine"));
  deleteAttachment = values.TextOr("DeleteAttaWhenOnlyAttaViolate", "1").compare(0, 1, "1") == 0;
  const KvTextList* description = values.List("DescriptionMessage");
  this->description = description != nullptr && description->GetCount() > 0 ? (*description)[0] : "";
  adminMessage = values.TextOr("AdminMessage", "");
  internalMessage = values.TextOr("InternalMessage", "");
  externalMessage = values.TextOr("ExternalMessage", "");
  ownerMessage = values.TextOr("OwnerMessage", "");

  uint32_t subkeys = 0, longest = 0;
  uint16_t status = key->QuerySubkeyInfo(&subkeys, &longest);
  if (status != 0) {
    KVLOG(-1, "Error (QuerySubkeyInfo): %d", status);
    return 1;
  }
  if (subkeys == 0 || longest >= 1024) return 1;
  for (uint32_t index = 0; index < subkeys; ++index) {
    char name[1024] = {0};
    uint32_t length = 0;
    status = key->EnumSubkey(index, name, sizeof(name), &length);
    if (status != 0) {
      KVLOG(-1, "Error (EnumSubkey): %d", status);
      return 0;
    }
    KvRegKey* ruleKey = nullptr;
    status = key->GetSubkey(name, &ruleKey);
    if (status != 0 || ruleKey == nullptr) {
      KVLOG(-1, "Error (GetSubkey): %d", status);
      return 0;
    }
    KvLumbrinValues read(ruleKey);
    ContentFilterRule rule;
    rule.name = read.TextOr("FilterName", "");
    rule.matchAll = KvLumbrinValues::IsY1(read.TextOr("MatchAllEnabled", ""));
    const KvTextList* headers = read.List("HeaderChoice");
    std::string body;
    bool hasBody = read.Text("MailBodyEnabled", &body);
    const KvTextList* attachments = read.List("AttachmentChoice");
    if (headers == nullptr || !hasBody || attachments == nullptr) {
      KVLOG(-1, "content rule %s: a part choice is missing, skipped", rule.name.c_str());
      continue;
    }
    for (const std::string& entry : headers->GetEntries()) {
      switch (entry.empty() ? '\0' : entry[0]) {
        case '1':
          rule.headerBody |= 0x02;
          break;
        case '2':
          rule.headerBody |= 0x04;
          break;
        case '3':
          rule.headerBody |= 0x08;
          break;
        case '4':
          rule.headerBody |= 0x10;
          break;
        default:
          break;
      }
    }
    if (KvLumbrinValues::IsY1(body)) rule.headerBody |= 0x01;
    for (const std::string& entry : attachments->GetEntries()) {
      if (!entry.empty() && entry[0] == '1') rule.attachment |= 0x01;
      if (!entry.empty() && entry[0] == '2') rule.attachment |= 0x02;
    }
    // Counted even for a rule that gets no filter later: attachments are
    // then still read for it.
    if (rule.attachment & 0x02) attachmentName = true;
    if (rule.attachment & 0x01) attachmentContent = true;
    rule.severity = static_cast<uint16_t>(read.NumberOr("SeverityThreshold", 1));
    rule.frequency = static_cast<uint16_t>(read.NumberOr("Frequency", 1));
    rule.proximity = static_cast<uint16_t>(read.NumberOr("Proximity", 5));

    uint32_t expressionCount = 0, expressionLongest = 0;
    status = ruleKey->QuerySubkeyInfo(&expressionCount, &expressionLongest);
    if (status != 0 || expressionLongest >= 1024) {
      if (status != 0) KVLOG(-1, "Error reading expression(QuerySubkeyInfo): %d", status);
      continue;
    }
    Expressions expressions;
    expressions.parms.reserve(expressionCount);
    for (uint32_t e = 0; e < expressionCount; ++e) {
      char expressionName[1024] = {0};
      status = ruleKey->EnumSubkey(e, expressionName, sizeof(expressionName), &length);
      if (status != 0) {
        KVLOG(-1, "Error reading expression(EnumSubkey): %d", status);
        break;
      }
      KvRegKey* expressionKey = nullptr;
      status = ruleKey->GetSubkey(expressionName, &expressionKey);
      if (status != 0 || expressionKey == nullptr) {
        KVLOG(-1, "Error reading expression(GetSubkey): %d", status);
        break;
      }
      KvLumbrinValues expression(expressionKey);
      std::string caseSensitive, text;
      if (!expression.Text("CaseSensitiveEnabled", &caseSensitive) || !expression.Text("Expression", &text)) continue;
      tagLbExpParm parm;
      parm.bCaseSensitive = !caseSensitive.empty() && caseSensitive[0] == 'Y' ? 1 : 0;
      parm.bEnable = 1;
      parm.bEnableSynonym = 0;
      parm.uiWeight = 1;
      parm.szExpression = expressions.Keep(KvScanText::LmbcsToUtf8(text));
      expressions.parms.push_back(parm);
    }
    if (expressions.parms.empty()) continue;
    if (AddContentFilterRule(rule, expressions.parms.data(), static_cast<uint32_t>(expressions.parms.size()))) {
      ++count;
    } else {
      KVLOG(-1, "Fail to add cfRule [%s]", rule.name.c_str());
      failedRules.push_back(rule.name);
    }
  }
  return 1;
}

bool CContentFilterSeting::_addFilter(const ContentFilterRule& rule, const std::string& name, uint32_t scanParts,
                                      uint32_t attachParts, tagLbExpParm* expressions, uint32_t n, uint16_t partMask) {
  KvlbErrorCode err = KvLumbrinCalls::kOk;
  tagLbExpVecParm vector = {static_cast<int32_t>(n), expressions};
  tagLbData* filter = kvlb_hf_composeContentFilter(&err, rule.charset.c_str(), name.c_str(), scanParts, "",
                                                   attachParts, "", &vector, rule.proximity, rule.frequency,
                                                   rule.severity, 0);
  if (KvLumbrinCalls::Failed(err) || filter == nullptr) {
    KVLOG(-1, "Error (kvlb_hf_composeContentFilter): %d", static_cast<int>(err));
    return false;
  }
  KvlbErrorCode countWord = KvLumbrinCalls::kOk;
  uint32_t before = kvlb_hf_getFilterNo(&countWord, scanOption);
  kvlb_hf_addFiltertoScanOption(&err, scanOption, filter);
  if (KvLumbrinCalls::Failed(err)) {
    KVLOG(-1, "Error (kvlb_hf_addFiltertoScanOption): %d", static_cast<int>(err));
    return false;
  }
  // The entry goes in only when the option really holds one filter more, so
  // the library's filter numbers keep indexing the table.
  countWord = KvLumbrinCalls::kOk;
  if (kvlb_hf_getFilterNo(&countWord, scanOption) != before + 1) return true;
  AddedFilter added;
  added.name = name;
  added.partMask = partMask;
  added.owner = count;
  addedFilters.push_back(added);
  return true;
}

bool CContentFilterSeting::AddContentFilterRule(const ContentFilterRule& rule, tagLbExpParm* expressions,
                                                uint32_t n) {
  const size_t first = addedFilters.size();
  uint16_t required = 0;
  bool ok = true;
  if (rule.matchAll) {
    for (const MatchAllPart& part : kMatchAllParts) {
      uint16_t flags = part.attachment ? rule.attachment : rule.headerBody;
      if ((flags & part.flag) == 0) continue;
      if (!_addFilter(rule, rule.name + part.suffix, part.scanParts, part.attachParts, expressions, n, part.mask)) {
        ok = false;
        break;
      }
      required |= part.mask;
    }
  } else {
    ok = _addFilter(rule, rule.name, rule.headerBody, rule.attachment, expressions, n, kPartAll);
    required = kPartAll;
  }
  if (!ok || addedFilters.size() == first) {
    // Filters of this rule already in the option count for no rule.
    for (size_t i = first; i < addedFilters.size(); ++i) addedFilters[i].owner = kNoOwner;
    return false;
  }
  // A single filter's mask is every part: its first match fires the rule; a
  // match-all rule fires once each of its parts has matched.
  UserFilter user;
  user.name = rule.name;
  user.requiredMask = required;
  userFilters.push_back(user);
  return true;
}
