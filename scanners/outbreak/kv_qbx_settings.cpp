// kv_qbx_settings.cpp - the outbreak policy of the "qbx" key: name lists,
// true file types, subject and body texts, the action and the backup
// switch; and the scanner's own scan option with one content filter per
// subject text ("_sbj_<n>", the subject) and per body text ("_bdy_<n>", the
// bodies), matched without regard to case.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "CKvLumbrinScanSettingManager.h"
#include "KvCommonUtil.h"
#include "KvLMBCS.h"
#include "KvLumbrinCalls.h"
#include "KvQBXScanner.h"
#include "KvRegKey.h"
#include "KvScanText.h"
#include "KvText.h"
#include "lumbrin/api/kvlb.h"

namespace {

// A null key, a failed read and a null list all give an empty vector, so a list that is not set
// counts as one without entries and is no error to the caller.
std::vector<std::string> ListOf(KvRegKey* key, const char* name) {
  KvTextList* list = nullptr;
  if (key == nullptr || key->GetValue(name, &list, KV_REG_TEXTLIST, sizeof(list), nullptr) != 0 || list == nullptr)
    return {};
  return list->GetEntries();
}

// Gives "" for a null key or a failed read; the callers test for empty text before they look at
// its first character.
std::string TextOf(KvRegKey* key, const char* name) {
  char text[1024] = {0};
  uint32_t length = 0;
  if (key == nullptr || key->GetValue(name, text, KV_REG_TEXT, sizeof(text), &length) != 0) return "";
  return text;
}

}  // namespace

// Every entry kept stands between two commas, the first and the last included. Empty entries are
// dropped, and a list with nothing in it stays "" instead of becoming a lone comma.
std::string KvQBXScanner::CommaList(const std::vector<std::string>& entries) {
  std::string list;
  for (const std::string& entry : entries) {
    if (entry.empty()) continue;
    // The first entry also pays for the leading comma: "*.exe" adds 1 + 5 + 1 = 7 bytes, and
    // "Invoice.zip" after it adds 11 + 1 = 12, which makes 19.
    const size_t added = (list.empty() ? 1 : 0) + entry.size() + 1;
    // The list ends at the first entry that does not fit. Shorter entries behind it are not tried,
    // and no entry is ever cut in the middle.
    if (list.size() + added > 1024) break;
    if (list.empty()) list = ",";
    list += entry + ",";
  }
  if (list.empty()) return list;
  // Holds the 1024 bytes the loop allows and a terminator; the two sizes have to change together.
  char upper[1025] = {0};
  _LMBCS_toUpperString(list.c_str(), upper, sizeof(upper));
  return upper;
}

// The vector holds plain pointers made with new, so the items must be deleted before clear()
// forgets them.
void KvQBXScanner::_clearRealTypes() {
  for (RealTypeItem* item : m_settings.realTypes) delete item;
  m_settings.realTypes.clear();
}

// An entry is "type" or "type,subtype". Both "7" and "7," give type 7 with subtype -1, while "7,0"
// gives subtype 0. The old items go first, so loading again replaces the list and does not add to
// it.
void KvQBXScanner::_parseRealtypes(const std::vector<std::string>& entries) {
  _clearRealTypes();
  for (const std::string& entry : entries) {
    size_t comma = entry.find(',');
    std::string typeText = entry.substr(0, comma);
    // The test for npos is needed: npos + 1 wraps round to 0, and substr(0) would take the whole
    // entry as the subtype.
    std::string subtypeText = comma == std::string::npos ? "" : entry.substr(comma + 1);
    int type = lmbc_atoi(typeText.c_str());
    // Type 0 is no criterion: "0,5" is dropped whole, its subtype too.
    if (type == 0) continue;
    RealTypeItem* item = new RealTypeItem;
    item->type = static_cast<int16_t>(type);
    item->subtype = subtypeText.empty() ? -1 : static_cast<int16_t>(lmbc_atoi(subtypeText.c_str()));
    m_settings.realTypes.push_back(item);
  }
}

int KvQBXScanner::_loadScanSettings(KvRegKey* key) {
  m_settings.attachmentMasks = CommaList(ListOf(key, "AttachmentFileMask"));
  _parseRealtypes(ListOf(key, "AttachmentFileType"));
  auto items = [](const std::vector<std::string>& entries) {
    std::vector<ContentItem> out;
    for (const std::string& entry : entries) {
      // Skipped entries leave no gap, so the number in a filter's name counts the kept texts and
      // may differ from the position in the policy's list.
      if (entry.empty()) continue;
      std::string utf8 = KvScanText::LmbcsToUtf8(entry);
      // The limit holds for the converted text, because the conversion can change the length.
      if (utf8.size() > 1023) utf8.resize(1023);
      out.push_back(ContentItem{utf8});
    }
    return out;
  };
  m_settings.subjectItems = items(ListOf(key, "ContentSubject"));
  m_settings.bodyItems = items(ListOf(key, "ContentBody"));
  m_settings.attachmentNames = CommaList(ListOf(key, "ContentAttachment"));
  std::string backup = TextOf(key, "DoBackup");
  // The first character decides: "1", "Y" and "Yes" switch the backup on, while "0", a small "y"
  // and a missing value leave it off.
  m_settings.backup = !backup.empty() && (backup[0] == '1' || backup[0] == 'Y') ? 1 : 0;
  std::string action = TextOf(key, "Action");
  // Blocking is the default: a missing value, or one that does not start with '2', ends up there.
  m_settings.action = !action.empty() && action[0] == '2' ? kActionDelete : kActionBlock;
  m_settings.loaded = 1;
  return 0;
}

// Can be called again: the policy is read anew and the scan option is built from scratch. Trouble
// with the library is logged and leaves the status alone, so the type and name criteria are loaded
// even when there is no scan option.
int KvQBXScanner::LoadSettings(KvRegKey* localSettings, KvRegKey*, KvRegKey* policyKey) {
  _loadServerSetting(localSettings);
  int status = _loadScanSettings(policyKey);
  const bool started = CKvLumbrinScanSettingManager::getInstance()->IsStarted();
  KvlbErrorCode err = KvLumbrinCalls::kOk;
  if (m_scanOption != nullptr && started) {
    kvlb_hf_freeScanOption(&err, m_scanOption);
    if (KvLumbrinCalls::Failed(err)) KVLOG(-1, "Lumbrin free ScanOption error: %d", static_cast<int>(err));
  }
  // Cleared whether or not the free call ran or succeeded, so the old option cannot be used or
  // freed a second time. Null then stands for having no content filters.
  m_scanOption = nullptr;
  if (started) {
    err = KvLumbrinCalls::kOk;
    m_scanOption = kvlb_hf_allocScanOption(&err, "us-ascii", "Global Policy");
    if (KvLumbrinCalls::Failed(err)) {
      KVLOG(-1, "Lumbrin alloc ScanOption error: %d", static_cast<int>(err));
      m_scanOption = nullptr;
    }
  }
  // Has to come after _loadScanSettings, since the filters are made from the subject and body
  // texts stored there.
  if (m_scanOption != nullptr) _initContentFilters();
  return status;
}

// The first filter that cannot be made or added ends the work. Those added before it stay in the
// option, and after a failed subject text no body text is tried.
void KvQBXScanner::_initContentFilters() {
  auto add = [this](const std::string& text, const char* format, size_t n, uint32_t scanPart) {
    // A copy with its own terminator, which the structures below point into. It has to live until
    // the compose call has returned.
    std::vector<char> expression(text.begin(), text.end());
    expression.push_back('\0');
    tagLbExpParm parm = {0, 1, 0, 1, expression.data()};
    tagLbExpVecParm vector = {1, &parm};
    char name[32];
    snprintf(name, sizeof(name), format, static_cast<int>(n));
    KvlbErrorCode err = KvLumbrinCalls::kOk;
    tagLbData* filter =
        kvlb_hf_composeContentFilter(&err, "us-ascii", name, scanPart, "", 0, "", &vector, 5, 1, 1, 0);
    if (KvLumbrinCalls::Failed(err) || filter == nullptr) {
      KVLOG(-1, "Error (kvlb_hf_composeContentFilter): %d", static_cast<int>(err));
      return false;
    }
    kvlb_hf_addFiltertoScanOption(&err, m_scanOption, filter);
    if (KvLumbrinCalls::Failed(err)) {
      KVLOG(-1, "Error (kvlb_hf_addFiltertoScanOption): %d", static_cast<int>(err));
      return false;
    }
    return true;
  };
  for (size_t n = 0; n < m_settings.subjectItems.size(); ++n)
    if (!add(m_settings.subjectItems[n].text, "_sbj_%d", n, 2)) return;
  // The count starts at 0 again, so the prefix in the format is what keeps the names of body
  // filters apart from those of subject filters.
  for (size_t n = 0; n < m_settings.bodyItems.size(); ++n)
    if (!add(m_settings.bodyItems[n].text, "_bdy_%d", n, 1)) return;
}
