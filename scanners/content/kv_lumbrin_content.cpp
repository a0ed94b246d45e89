// kv_lumbrin_content.cpp - the content filter's calls that hand one piece
// of a mail to the open scan section: a body or a text (from memory or a
// file), the text extraction of an attachment, and the scan of what was
// extracted (or, for an attachment without convertible text, its raw bytes
// or only its name).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "KvCommonUtil.h"
#include "KvLumbrinCalls.h"
#include "KvLumbrinScanner.h"
#include "KvMailMessage.h"
#include "KvScanText.h"
#include "KvTextKitNotice.h"
#include "lumbrin/api/kvlb.h"

namespace {

// A header-field list of the library, freed on every way out.
class ExportedFields {
 public:
  ExportedFields() {
    KvlbErrorCode err = KvLumbrinCalls::kOk;
    m_fields = kvlb_hf_allocExportedField(&err);
    if (KvLumbrinCalls::Failed(err)) m_fields = nullptr;
    if (m_fields == nullptr) KVLOG(-1, "kvlb_hf_allocExportedField: %d", static_cast<int>(err));
  }
  ~ExportedFields() {
    KvlbErrorCode err = KvLumbrinCalls::kOk;
    if (m_fields != nullptr) kvlb_hf_freeExportedField(&err, m_fields);
  }
  ExportedFields(const ExportedFields&) = delete;
  ExportedFields& operator=(const ExportedFields&) = delete;
  LbSAttachExportField* get() const { return m_fields; }
  // An addition error is logged and forgotten.
  void Add(const std::string& field, const std::string& parameters) {
    KvlbErrorCode err = KvLumbrinCalls::kOk;
    kvlb_hf_addHeaderField(&err, m_fields, field.c_str(), parameters.c_str());
    if (KvLumbrinCalls::Failed(err)) KVLOG(-1, "kvlb_hf_addHeaderField: %d", static_cast<int>(err));
  }

 private:
  LbSAttachExportField* m_fields;
};

}  // namespace

int KvLumbrinScanner::_scanContent(const char* data, size_t length, const LbSAttachExportField* fields, bool body,
                                   bool inMemory) {
  KvlbErrorCode err = KvLumbrinCalls::kOk;
  try {
    if (inMemory)
      kvlb_hf_scanContentM(&err, m_section, body ? 1 : 0, fields, data, length, nullptr);
    else
      kvlb_hf_scanContentF(&err, m_section, body ? 1 : 0, fields, data, nullptr);
  } catch (...) {
    KVLOG(-1, "Error: catch an exception in LMbr");
    err = static_cast<KvlbErrorCode>(-1);
  }
  if (KvLumbrinCalls::Failed(err)) KVLOG(-1, "failed to scan content: %d", static_cast<int>(err));
  return 0;
}

void KvLumbrinScanner::FreeExtractedTexts(VecTextData* texts) {
  if (texts == nullptr) return;
  kvlb_hf_freeTextData(texts);
  delete texts;
}

VecTextData* KvLumbrinScanner::_extractText(const char* name, const char* data, size_t size, const char* path,
                                            int* type, uint32_t* word) {
  VecTextData* texts = new VecTextData;
  texts->pData = nullptr;
  texts->uiCount = 0;
  texts->iDocType = 18;
  KvlbErrorCode err = KvLumbrinCalls::kOk;
  kvlb_uint32 typeCode = 0;
  try {
    if (path != nullptr) {
      KVLOG(-1, "full path of the attachment is %s", path);
      kvlb_hf_extractTextF(&err, path, texts, 0, &typeCode);
    } else {
      kvlb_hf_extractTextM(&err, name, data, size, texts, 0, &typeCode);
    }
  } catch (...) {
    KVLOG(-1, "Error: catch an exception in LMbr");
    err = static_cast<KvlbErrorCode>(-1);
  }
  *type = static_cast<int>(typeCode);
  *word = err;
  if (KvLumbrinCalls::Failed(err) || texts->uiCount == 0) {
    if (KvLumbrinCalls::Failed(err)) KVLOG(-1, "text extraction of %s: %08x", name, err);
    FreeExtractedTexts(texts);
    return nullptr;
  }
  return texts;
}

int KvLumbrinScanner::_scanAttachmentTexts(const char* name, const VecTextData* texts, const char* raw,
                                           size_t rawLength, bool notes) {
  ExportedFields fields;
  if (fields.get() == nullptr) return notes ? KV_LMBR_ERR_HEADER_FIELDS : KV_LMBR_ERR_MEMORY;
  const std::string txtName = GetTxtExtensionFileName(name);
  if (texts != nullptr) {
    fields.Add(notes ? "Content-Type\ttext/plain" : "Content-Type\t", "name\t" + txtName + "\tcharset\tUTF-8");
    for (uint32_t i = 0; i < texts->uiCount; ++i)
      _scanContent(texts->pData[i].pText, texts->pData[i].uiSize, fields.get(), false, true);
    return 0;
  }
  fields.Add("Content-Type\ttext/plain", "name\t" + txtName);
  _scanContent(raw != nullptr ? raw : "", raw != nullptr ? rawLength : 0, fields.get(), false, true);
  return 0;
}

KvLumbrinScanner::AttachmentText::~AttachmentText() {
  FreeExtractedTexts(ownedTexts);
  free(ownedRaw);
}

namespace {

// kvlb_hf_getExtractLimit's answer for the member count.
constexpr kvlb_uint32 kMemberCountLimit = 2;

// The failure words of an extraction that mean the attachment's text cannot
// be read, and why.
KvUnscannableSettings::Reason ReasonOf(uint32_t word) {
  switch (word & 0xFFFF) {
    case 0x1319:  // an encrypted (locked) document
    case 0x1315:  // a member readable by name only (encrypted)
      return KvUnscannableSettings::kPassword;
    case 0x1314:  // nesting depth or member count past the limits (the action of both)
      return KvUnscannableSettings::kTooManyLayers;
    default:
      return KvUnscannableSettings::kOther;
  }
}

// The whole content (memory or file) as a NUL-terminated copy; null when it
// cannot be read.
char* ReadWhole(const char* data, size_t size, const char* path, size_t* length) {
  char* copy = static_cast<char*>(malloc(size + 1));
  if (copy == nullptr) {
    KVLOG(-1, "malloc(%d) failed", static_cast<int>(size + 1));
    return nullptr;
  }
  size_t got = size;
  if (path != nullptr) {
    FILE* file = fopen(path, "rb");
    got = file != nullptr ? fread(copy, 1, size, file) : 0;
    if (file != nullptr) fclose(file);
    if (got != size) {
      free(copy);
      return nullptr;
    }
  } else {
    memcpy(copy, data, size);
  }
  copy[got] = '\0';
  *length = got;
  return copy;
}

}  // namespace

void KvLumbrinScanner::_prepareAttachmentText(KvMailMessage* mail, const FILEOBJECT* object, const char* name,
                                              const char* data, size_t size, const char* path, bool tooBig,
                                              AttachmentText* out) {
  if (object != nullptr && !m_needNames && mail->IsNoPlainTextAttachment(*object)) {
    KVLOG(-1, "skip scan attachment \"%s\" due to file has no text that could be extracted", name);
    out->skip = true;
    return;
  }
  if (!m_needContent) return;  // the name only
  if (!tooBig && object != nullptr) {
    if (const KvMailAttachmentTEXT* cached = mail->FindMailAttachmentText(*object)) {
      out->texts = cached->texts;
      if (cached->texts == nullptr) {
        out->raw = cached->rawText;
        out->rawLength = cached->rawLength;
      }
      return;
    }
  }
  if (tooBig || (object != nullptr && mail->IsNoPlainTextAttachment(*object))) return;

  int type = 0;
  uint32_t word = 0;
  const std::string utf8Name = KvScanText::LmbcsToUtf8(name);
  VecTextData* texts = _extractText(utf8Name.c_str(), data, size, path, &type, &word);
  // A kit the library cannot bind reads no attachment: said on the console.
  KvTextKitNotice::Observe();
  const kvlb_uint32 limit = kvlb_hf_getExtractLimit();
  if (texts != nullptr) {
    if (object != nullptr) {
      KvMailAttachmentTEXT* record = new KvMailAttachmentTEXT;
      record->fileObject = *object;
      record->name = name;
      record->charset = "UTF-8";
      record->texts = texts;
      record->freeTexts = &KvLumbrinScanner::FreeExtractedTexts;
      mail->AddMailAttachmentText(record);
    } else {
      out->ownedTexts = texts;
    }
    out->texts = texts;
    return;
  }
  if (KvLumbrinCalls::Failed(word)) {
    // Never scanned as raw bytes: a locked or damaged document says nothing
    // in its bytes, and passing it as scanned would hide it.
    out->unreadable = true;
    out->reason = ReasonOf(word);
    // The same word for both bounds: the library says which one.
    if (out->reason == KvUnscannableSettings::kTooManyLayers && limit == kMemberCountLimit)
      out->cause = KvUnscannableSettings::kCauseTooManyMembers;
    return;
  }
  if (CheckGenericFileType(type) == 2) {
    KVLOG(-1, "%s is not a file contain plain text", name);
    if (object != nullptr) mail->AddNoPlainTextAttachment(*object);
    if (!m_needNames) {
      KVLOG(-1, "Attachment file name is not requried to be scanned, return");
      out->skip = true;
    }
    return;
  }
  size_t length = 0;
  char* raw = ReadWhole(data, size, path, &length);
  if (raw == nullptr) {
    out->unreadable = true;
    out->reason = KvUnscannableSettings::kOther;
    return;
  }
  if (object != nullptr) {
    KvMailAttachmentTEXT* record = new KvMailAttachmentTEXT;
    record->fileObject = *object;
    record->name = name;
    record->charset = "";
    record->rawText = raw;
    record->rawLength = length;
    mail->AddMailAttachmentText(record);
  } else {
    out->ownedRaw = raw;
  }
  out->raw = raw;
  out->rawLength = length;
}
