// kv_attachment_settings.cpp - the attachment filter's settings: read from
// the filter key once per configuration load, turned into the size and type
// checks, the three upper-cased comma lists (extensions, names, exceptions),
// the true-type list, the subject stamp and the notification templates.
//
// A comma list begins with "," and has "," after every entry, so an entry is
// found by searching ",ENTRY,"; ",," marks a list that could not be read.
#include <stdlib.h>
#include <string.h>

#include "KvAttachmentScanner.h"
#include "KvCommonUtil.h"
#include "KvDateTimes.h"
#include "KvLMBCS.h"
#include "KvRWLock.h"
#include "KvRegKey.h"
#include "KvText.h"
#include "dynNOKSI.h"
#include "kv_filter_settings.h"

namespace {

// Upper-cases a comma list in place (LMBCS rule).
void UpperList(char* list, size_t size) {
  char upper[1024];
  _LMBCS_toUpperString(list, upper, sizeof(upper));
  kv_strncpy(list, upper, size, static_cast<size_t>(-1));
}

// Appends "entry," to list when it fits within size; false otherwise.
bool AppendEntry(char* list, size_t size, const char* entry, size_t length) {
  size_t used = strlen(list);
  if (used + length + 1 >= size) return false;
  memcpy(list + used, entry, length);
  list[used + length] = ',';
  list[used + length + 1] = '\0';
  return true;
}

const char* const kOfficeOpenXml[] = {"DOCM", "DOCX", "DOTM", "DOTX", "POTM", "POTX", "PPTM", "XLAM", "XLSB",
                                      "XLSM", "XLSX", "XLTM", "XLTX", "PPAM", "PPSM", "PPSX", "PPTX"};

}  // namespace

KvAttachmentScanner::AttachmentScanSettings::~AttachmentScanSettings() {
  for (RealTypeItem* item : realTypes) delete item;
  realTypes.clear();
}

void KvAttachmentScanner::_clearRealTypes() {
  for (RealTypeItem* item : m_settings.realTypes) delete item;
  m_settings.realTypes.clear();
}

int KvAttachmentScanner::LoadSettings(KvRegKey* localSettings, KvRegKey* ruleKey, KvRegKey* filterKey) {
  _loadServerSetting(localSettings);
  m_unscannable.Load(ruleKey);
  _boundUnpacking();
  int status = _loadScanSettings(filterKey);
  if (status == 0 && m_settings.typeCheck) _excludeOfficeArchives();
  return status;
}

void KvAttachmentScanner::_boundUnpacking() {
  // The engine unpacks archives for the member checks: the rule's size
  // limit bounds each member there as it bounds the virus filter's engine,
  // not only the engine's own memory bound. (The layer limit stays the
  // engine's: past it the unpacking walk stops without a word, where the
  // member check must see every layer.)
  if (!m_engineReady) return;
  int size = dynamic_NKSetExtractFileSizeLimit(m_engine, m_unscannable.GetExtractSizeLimit());
  if (size < 0) KVLOG(-4097, "NKSetExtractFileSizeLimit returned error: %d", size);
}

void KvAttachmentScanner::_excludeOfficeArchives() {
  // The engine keeps the list for the life of its instance: fill it once.
  if (!m_engineReady || m_officeExcluded || dynamic_NKAddArchProcessExcludeExtName == nullptr) return;
  for (const char* extension : kOfficeOpenXml) {
    if (_matchedInList(m_extensions, extension)) continue;
    dynamic_NKAddArchProcessExcludeExtName(m_engine, extension);
  }
  m_officeExcluded = true;
}

int KvAttachmentScanner::_loadScanSettings(KvRegKey* key) {
  if (key == nullptr) return KV_SCAN_ERR_NO_FILTER_KEY;
  KvFilterSettingReader read(key);
  AttachmentScanSettings& s = m_settings;
  // Only a size delay reads a window; any other delay waits for one that
  // never opens rather than for whatever the last load left.
  _resetDelayWindow();

  s.sizeCheck = read.Text("AttSizeEnabled") == "Y";
  if (s.sizeCheck) {
    s.eachAttachment = read.Text("AttSizeChoice") == "2" ? 0 : 1;
    s.sizeCompare = KvFilterSettingReader::Comparison(read.Text("AttSizeCompare"));
    int32_t threshold = 0;
    if (!read.Number("AttSizeThreshold", &threshold)) {
      // The configuration stores a threshold with the check; without one
      // nothing can be compared, so the size check stays off.
      KVLOG(-4097, "AttSizeThreshold missing, size check off");
      s.sizeCheck = 0;
    }
    s.sizeThreshold = KvFilterSettingReader::Multiply(static_cast<uint32_t>(threshold), read.Text("AttSizeMultiplier"));
    std::string action = read.Text("AttSizeMatchAction");
    s.sizeAction = action[0] == 'D' ? 3 : _transferMailAction(action.c_str());
    _resetDelayWindow();
    if (s.sizeAction == 11) {
      const KvTextList* days = read.List("AttSizeSendDaysRange");
      if (days != nullptr) _parseDelayDays(const_cast<KvTextList*>(days));
      read.FirstPair("AttSizeSendTimeRange", &m_delayStart, &m_delayEnd);
    }
  }

  s.typeCheck = read.Text("AttTypeEnabled") == "Y";
  strcpy(m_extensions, ",,");
  strcpy(m_names, ",,");
  if (s.typeCheck) {
    std::string choice = read.Text("AttTypeBlockingChoice");
    s.blocking = choice == "0" ? kBlockAll : choice == "1" ? kBlockListed : kBlockUnlisted;
    if (s.blocking == kBlockAll) {
      s.embeddedObjects = 1;
    } else {
      bool embedded = read.Text("AttTypeEmbeddedEnabled") == "Y";
      s.embeddedObjects = embedded ? s.blocking == kBlockListed : s.blocking == kBlockUnlisted;
    }
    const KvTextList* entries = read.List("AttTypeExtensionsList");
    if (entries != nullptr) _parseExtNames(entries);
    _clearRealTypes();
    for (const char* name : {"AttTypeRealTypeList", "AttTypeGroup1", "AttTypeGroup2", "AttTypeGroup3", "AttTypeGroup4",
                             "AttTypeGroup5", "AttTypeGroup6"}) {
      const KvTextList* types = read.List(name);
      if (types != nullptr) _parseRealtypes(types);
    }
    std::string compressed = read.Text("AttTypeBlockingCompressedEnabled");
    s.archiveMembers = compressed == "Y" || compressed == "1";
    std::string action = read.Text("AttTypeMatchAction");
    s.typeAction = action[0] == 'D' ? 3 : _transferMailAction(action.c_str());
  }

  const KvTextList* exceptions = read.List("AttTypeBlockingExceptions");
  if (exceptions != nullptr)
    _parseExceptions(exceptions);
  else
    strcpy(m_exceptions, ",,");
  std::string stamp = read.Text("EmailStampEnabled");
  m_stampOn = stamp == "Y" || stamp == "1";
  kv_strncpy(m_stamp, read.Text("EmailStampMessage").c_str(), sizeof(m_stamp), static_cast<size_t>(-1));
  kv_strncpy(m_adminTemplate, read.Text("AdminMessage").c_str(), sizeof(m_adminTemplate), static_cast<size_t>(-1));
  kv_strncpy(m_internalTemplate, read.Text("InternalMessage").c_str(), sizeof(m_internalTemplate),
             static_cast<size_t>(-1));
  kv_strncpy(m_externalTemplate, read.Text("ExternalMessage").c_str(), sizeof(m_externalTemplate),
             static_cast<size_t>(-1));
  kv_strncpy(m_ownerTemplate, read.Text("OwnerMessage").c_str(), sizeof(m_ownerTemplate), static_cast<size_t>(-1));
  m_loaded = 1;
  return 0;
}

void KvAttachmentScanner::_parseExtNames(const KvTextList* entries) {
  strcpy(m_extensions, ",");
  strcpy(m_names, ",");
  for (WORD i = 0; i < entries->GetCount(); ++i) {
    const std::string& entry = (*entries)[i];
    if (entry.empty()) continue;
    // An entry too long for its list is dropped; the next ones still go in.
    if (entry.compare(0, 2, "*.") == 0)
      AppendEntry(m_extensions, sizeof(m_extensions), entry.c_str() + 2, entry.size() - 2);
    else
      AppendEntry(m_names, sizeof(m_names), entry.c_str(), entry.size());
  }
  UpperList(m_extensions, sizeof(m_extensions));
  UpperList(m_names, sizeof(m_names));
}

void KvAttachmentScanner::_parseExceptions(const KvTextList* entries) {
  strcpy(m_exceptions, ",");
  for (WORD i = 0; i < entries->GetCount(); ++i) {
    const std::string& entry = (*entries)[i];
    if (entry.empty()) continue;
    if (!AppendEntry(m_exceptions, sizeof(m_exceptions), entry.c_str(), entry.size())) break;
  }
  UpperList(m_exceptions, sizeof(m_exceptions));
}

void KvAttachmentScanner::_parseRealtypes(const KvTextList* entries) {
  for (WORD i = 0; i < entries->GetCount(); ++i) {
    const std::string& entry = (*entries)[i];
    size_t comma = entry.find(',');
    if (comma == std::string::npos) continue;
    std::string subtype = entry.substr(comma + 1);
    RealTypeItem* item = new RealTypeItem();
    item->type = static_cast<uint16_t>(strtoul(entry.c_str(), nullptr, 10));
    item->subtype = subtype.empty() ? static_cast<int16_t>(-1) : static_cast<int16_t>(atoi(subtype.c_str()));
    m_settings.realTypes.push_back(item);
  }
}
