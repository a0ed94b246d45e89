// KvZELKHelper - writers and readers of the sandbox hand-off records (see the
// header for the encoding).
//
// The reader of one item parses the decimal length itself rather than through
// strtol so that a sign, blanks or a value past 32 bits are refused instead of
// being read as some other length. Short items (up to kShortItemLimit) keep the
// old tolerance of a text that ends before its length; a longer item must be
// wholly present in the text, so a truncated long record is refused rather
// than read as a different one.
#include "KvZELKHelper.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "KvBoundedText.h"

const char* const KvZELKHelper::kTrueTypeDetectionName = "42EB6346-63D0-f143-5A67-8DB9E4A757EB";

namespace {

// strtol in base 10, clamped to the 32-bit range; no number gives 0.
int32_t NumberOfText(const std::string& text) {
  errno = 0;
  long value = std::strtol(text.c_str(), nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// Reads consecutive items into the given strings; bytes consumed or -1.
int ReadItems(const char* text, std::string* const* outs, size_t count) {
  int consumed = 0;
  for (size_t i = 0; i < count; ++i) {
    int used = KvZELKHelper::DeSerializeItem(text + consumed, outs[i]);
    if (used < 0) return -1;
    consumed += used;
  }
  return consumed;
}

// The 17 fields of a rule record in their record order.
void RuleFields(KvZELKHelper::RULE_CFG* cfg, std::string** fields) {
  std::string* all[] = {&cfg->ruleName,
                        &cfg->rulePriority,
                        &cfg->zelkAction,
                        &cfg->adminSubject,
                        &cfg->adminBody,
                        &cfg->internalSubject,
                        &cfg->internalBody,
                        &cfg->externalSubject,
                        &cfg->externalBody,
                        &cfg->safeStampEnabled,
                        &cfg->subjectSafeStampMessage,
                        &cfg->ownerSubject,
                        &cfg->ownerBody,
                        &cfg->zelkAdminMessage,
                        &cfg->zelkInternalMessage,
                        &cfg->zelkExternalMessage,
                        &cfg->zelkOwnerMessage};
  for (size_t i = 0; i < 17; ++i) fields[i] = all[i];
}

const size_t kRuleFieldCount = 17;

// Reads "<digits>;" at text; the value (no digits: 0) into *value and the
// bytes up to and including ';' into *used. False for a value past 32 bits or
// a missing ';'.
bool ReadLengthPrefix(const char* text, int64_t* value, int* used) {
  int64_t number = 0;
  int pos = 0;
  while (text[pos] >= '0' && text[pos] <= '9') {
    number = number * 10 + (text[pos] - '0');
    if (number > INT32_MAX) return false;
    ++pos;
  }
  if (text[pos] != ';') return false;
  *value = number;
  *used = pos + 1;
  return true;
}

}  // namespace

bool KvZELKHelper::TriggeredFileInfo::operator==(const TriggeredFileInfo& other) const {
  return fileName == other.fileName && detectionName == other.detectionName && fileSize == other.fileSize &&
         riskLevel == other.riskLevel;
}

bool KvZELKHelper::RULE_CFG::operator==(const RULE_CFG& other) const {
  std::string* mine[kRuleFieldCount];
  std::string* theirs[kRuleFieldCount];
  RuleFields(const_cast<RULE_CFG*>(this), mine);
  RuleFields(const_cast<RULE_CFG*>(&other), theirs);
  for (size_t i = 0; i < kRuleFieldCount; ++i)
    if (*mine[i] != *theirs[i]) return false;
  return true;
}

bool KvZELKHelper::SCAN_INFO::operator==(const SCAN_INFO& other) const {
  return ruleCfg == other.ruleCfg && files == other.files && engineVersion == other.engineVersion &&
         patternVersion == other.patternVersion;
}

void KvZELKHelper::AppendItem(std::string* to, const std::string& text) {
  // A text is a C string: whatever follows a zero byte never travels, and the
  // length must count only what does.
  size_t length = strnlen(text.c_str(), text.size());
  to->append(IntToString(static_cast<int32_t>(length)));
  to->push_back(';');
  to->append(text.c_str(), length);
}

void KvZELKHelper::AppendTriggeredFileInfo(std::string* to, const TriggeredFileInfo& info) {
  AppendItem(to, info.fileName);
  AppendItem(to, info.detectionName);
  AppendItem(to, IntToString(info.fileSize));
  AppendItem(to, IntToString(info.riskLevel));
}

void KvZELKHelper::AppendRuleCfg(std::string* to, const RULE_CFG& cfg) {
  std::string* fields[kRuleFieldCount];
  RuleFields(const_cast<RULE_CFG*>(&cfg), fields);
  for (size_t i = 0; i < kRuleFieldCount; ++i) AppendItem(to, *fields[i]);
}

void KvZELKHelper::AppendFileList(std::string* to, const std::vector<TriggeredFileInfo>& list) {
  to->append(IntToString(static_cast<int32_t>(list.size())));
  to->push_back(';');
  for (const TriggeredFileInfo& info : list) AppendTriggeredFileInfo(to, info);
}

KvZELKHelper& KvZELKHelper::SerializeItem(const std::string& text) {
  output_.clear();
  AppendItem(&output_, text);
  return *this;
}

KvZELKHelper& KvZELKHelper::SerializeTriggeredFileInfo(const TriggeredFileInfo& info) {
  output_.clear();
  AppendTriggeredFileInfo(&output_, info);
  return *this;
}

KvZELKHelper& KvZELKHelper::SerializeVecTriggeredFileInfo(const std::vector<TriggeredFileInfo>& list) {
  output_.clear();
  AppendFileList(&output_, list);
  return *this;
}

KvZELKHelper& KvZELKHelper::SerializeRuleCfg(const RULE_CFG& cfg) {
  output_.clear();
  AppendRuleCfg(&output_, cfg);
  return *this;
}

KvZELKHelper& KvZELKHelper::SerializeScanInfo(const SCAN_INFO& info) {
  output_.clear();
  AppendRuleCfg(&output_, info.ruleCfg);
  AppendFileList(&output_, info.files);
  AppendItem(&output_, info.engineVersion);
  AppendItem(&output_, info.patternVersion);
  return *this;
}

int KvZELKHelper::DeSerializeItem(const char* text, std::string* out) {
  if (text == nullptr || *text == '\0' || out == nullptr) return -1;
  int64_t length = 0;
  int prefix = 0;
  if (!ReadLengthPrefix(text, &length, &prefix)) return -1;
  const char* data = text + prefix;
  size_t present = strnlen(data, static_cast<size_t>(length));
  if (length > kShortItemLimit && present < static_cast<size_t>(length)) return -1;
  out->assign(data, present);
  return prefix + static_cast<int>(present);
}

int KvZELKHelper::DeSerializeTriggeredFileInfo(const char* text, TriggeredFileInfo* info) {
  if (text == nullptr || *text == '\0' || info == nullptr) return -1;
  std::string size;
  std::string risk;
  std::string* outs[] = {&info->fileName, &info->detectionName, &size, &risk};
  int consumed = ReadItems(text, outs, 4);
  if (consumed < 0) return -1;
  info->fileSize = NumberOfText(size);
  info->riskLevel = NumberOfText(risk);
  return consumed;
}

int KvZELKHelper::DeSerializeVecTriggeredFileInfo(const char* text, std::vector<TriggeredFileInfo>* list) {
  if (text == nullptr || *text == '\0' || list == nullptr) return -1;
  int64_t count = 0;
  int consumed = 0;
  if (!ReadLengthPrefix(text, &count, &consumed)) return -1;
  for (int64_t i = 0; i < count; ++i) {
    // Each record takes at least one byte, so a count past the text's end
    // fails at the end of the text instead of looping on.
    TriggeredFileInfo info;
    int used = DeSerializeTriggeredFileInfo(text + consumed, &info);
    if (used < 0) return -1;
    list->push_back(info);
    consumed += used;
  }
  return consumed;
}

int KvZELKHelper::DeSerializeRuleCfg(const char* text, RULE_CFG* cfg) {
  if (text == nullptr || *text == '\0' || cfg == nullptr) return -1;
  std::string* fields[kRuleFieldCount];
  RuleFields(cfg, fields);
  return ReadItems(text, fields, kRuleFieldCount);
}

int KvZELKHelper::DeSerializeScanInfo(const char* text, SCAN_INFO* info) {
  if (text == nullptr || info == nullptr) return -1;
  int consumed = DeSerializeRuleCfg(text, &info->ruleCfg);
  if (consumed < 0) return -1;
  int used = DeSerializeVecTriggeredFileInfo(text + consumed, &info->files);
  if (used < 0) return -1;
  consumed += used;
  std::string* versions[] = {&info->engineVersion, &info->patternVersion};
  return ReadItems(text + consumed, versions, 2) < 0 ? -1 : 0;
}

std::string EncodeFileName(const std::string& name, int32_t size) {
  KvZELKHelper helper;
  std::string encoded = helper.SerializeItem(name).Output();
  return encoded + helper.SerializeItem(IntToString(size)).Output();
}

int DecodeFileName(const char* encoded, std::string* name, int32_t* size) {
  if (name == nullptr || size == nullptr) return -1;
  std::string readName;
  int consumed = KvZELKHelper::DeSerializeItem(encoded, &readName);
  if (consumed < 0) return -1;
  *name = readName;
  std::string sizeText;
  int used = KvZELKHelper::DeSerializeItem(encoded + consumed, &sizeText);
  if (used < 0) {
    *size = 0;
    return consumed;
  }
  *size = NumberOfText(sizeText);
  return consumed + used;
}

std::string IntToString(int32_t value) {
  char text[16];
  kv_snprintf(text, sizeof text, "%d", value);
  return text;
}
