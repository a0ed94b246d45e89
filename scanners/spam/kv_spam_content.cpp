// kv_spam_content.cpp - what the anti-spam engine is given of a mail: one
// meta content record (KV_AS_CONTENT, 248 bytes) per header field and per
// body part, headers first.
//
// MIME style (the default): the header fields of the parsed mail's root
// entity with the charset the MIME library reports for each, then every
// entity with a body in the library's walk order with its decoded content.
// Notes style (notes.ini ZRNExtractMailWithNotesStyle non-zero): the From
// item and the RFC822-text items of the note, then the note's native MIME
// parts, each parsed on its own and walked the same way.
//
// Texts the records point at are either the MIME message's own (it outlives
// the scan) or copies kept in the mail's KvASContent until the mail is done.
// A body part is read up to the engine's part limit (context option 102,
// 2000 KB): the engine never looks further, so more is not read into memory.
#include <string.h>

#include <memory>
#include <utility>
#include <vector>

#include "KvCommonUtil.h"
#include "KvMIMEBody.h"
#include "KvMailMessage.h"
#include "KvSpamContent.h"
#include "KvSpamScanner.h"
#include "dynKORVI.h"
#include "notes/nls.h"
#include "notes/nsfitem.h"
#include "notes/ods.h"

namespace {

constexpr const char kHeaderCharset[] = "utf-8";  // DefHeaderValueCharset
constexpr const char kBodyCharset[] = "us-ascii";  // DefCharset


// The decoded content of an entity, at most kPartLimitBytes; false when it
// cannot be read.
bool ReadEntityContent(KvMsgEntity* entity, std::string* out) {
  KvMsgResourceLocator* locator = nullptr;
  int rc = entity->GetContent(&locator);
  if (locator == nullptr) return rc == KVMSG_CONTENT_NONE;
  struct LocatorGuard {
    KvMsgResourceLocator* locator;
    ~LocatorGuard() { KvMsg_DeleteResourceLocator(locator); }
  } guard{locator};
  uint64_t size = locator->GetSize();
  if (size > KvSpamContentBuilder::kPartLimitBytes) size = KvSpamContentBuilder::kPartLimitBytes;
  KvMsgReader* reader = locator->OpenReader();
  if (reader == nullptr) return false;
  out->assign(static_cast<size_t>(size), '\0');
  size_t done = 0;
  while (done < size) {
    long got = reader->Read(&(*out)[done], static_cast<size_t>(size - done));
    if (got < 0) {
      locator->ReleaseReader(reader);
      out->clear();
      return false;
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  out->resize(done);
  locator->ReleaseReader(reader);
  return true;
}

// The charset and the RFC822 descriptor texts of one RFC822-text item.
struct Rfc822Item {
  std::string name;
  std::string value;
};

// Reads one RFC822-text item value (type word first): the stored name and,
// when the descriptor marks the raw form, the raw header body, else the
// native text converted to UTF-8.
bool ReadRfc822Item(const char* data, DWORD length, Rfc822Item* item) {
  if (length < sizeof(WORD)) return false;
  data += sizeof(WORD);
  DWORD available = length - sizeof(WORD);
  WORD descLength = ODSLength(_RFC822ITEMDESC);
  if (available < descLength) return false;
  RFC822ITEMDESC desc;
  void* cursor = const_cast<char*>(data);
  ODSReadMemory(&cursor, _RFC822ITEMDESC, &desc, 1);
  DWORD nameAt = descLength + desc.wNotesNativeLen;
  DWORD bodyAt = nameAt + desc.wNotesNameLen + desc.wNotesDelimLen;
  if (bodyAt + desc.wBodyLen > available) return false;
  item->name.assign(data + nameAt, desc.wNotesNameLen < 127 ? desc.wNotesNameLen : 127);
  if ((desc.dwFlags & 7) == 1) {
    item->value.assign(data + bodyAt, desc.wBodyLen < 511 ? desc.wBodyLen : 511);
  } else {
    WORD native = desc.wNotesNativeLen < 511 ? desc.wNotesNativeLen : 511;
    char utf8[513] = {0};
    WORD n = OSTranslate(OS_TRANSLATE_LMBCS_TO_UTF8, data + descLength, native, utf8, 512);
    item->value.assign(utf8, n < 512 ? n : 512);
  }
  return true;
}

struct HeaderScan {
  std::vector<Rfc822Item> items;
};

STATUS CollectRfc822Item(WORD, WORD, char*, WORD, void* value, DWORD length, void* parameter) {
  if (length < sizeof(WORD)) return NOERROR;
  WORD type = 0;
  memcpy(&type, value, sizeof type);
  if (type != TYPE_RFC822_TEXT) return NOERROR;
  Rfc822Item item;
  if (ReadRfc822Item(static_cast<const char*>(value), length, &item) && !item.name.empty())
    static_cast<HeaderScan*>(parameter)->items.push_back(item);
  return NOERROR;
}

}  // namespace

void KvSpamScanner::_addRecord(const KV_AS_CONTENT& record) {
  int result = dynamic_KV_AS_addMetaContent(m_meta, KV_AS_CONTENT_MAIL, &record, sizeof record);
  if (result <= 0) KVLOG(1, "KV_AS_addMetaContent error(%d)", result);
}

void KvSpamContentBuilder::AddHeaders(KvMsgEntity* root) {
  if (root == nullptr) return;
  int count = root->GetHeaderFieldCount();
  for (int i = 0; i < count; ++i) {
    KvMsgHeaderField field;
    if (root->GetHeaderField(i, &field) != 0 || field.name == nullptr || field.value == nullptr) continue;
    KV_AS_CONTENT record;
    memset(&record, 0, sizeof record);
    record.default_charset = kHeaderCharset;
    record.name = field.name;
    record.content = field.value;
    record.content_length = static_cast<uint32_t>(strlen(field.value));
    record.declared_charset = field.charset;
    KVLOG(3, "add X-header: %s, value: %s", field.name, field.value);
    sink_(record);
  }
}

void KvSpamContentBuilder::AddEntities(KvMsgEntity* root, bool copyTexts) {
  auto text = [&](const char* value) -> const char* {
    if (value == nullptr || !copyTexts) return value;
    return content_->Keep(value);
  };
  for (KvMsgEntity* entity = root; entity != nullptr; entity = entity->GetNextEntity()) {
    KV_AS_CONTENT record;
    memset(&record, 0, sizeof record);
    record.default_charset = kBodyCharset;
    record.name = "body";
    const char* contentType = entity->GetHeaderValue("Content-Type", nullptr);
    record.entity_code = entity->GetEntityCode();
    record.has_parent = entity->GetParent() != nullptr ? 1 : 0;
    const KvMsgBodyAttributes* attributes = entity->GetBodyAttributes();
    if (attributes == nullptr) {
      if (copyTexts) KVLOG(3, "Not a real body, skip");
      continue;
    }
    if (contentType == nullptr) contentType = attributes->contentType;
    record.content_type = text(contentType);
    record.declared_charset = text(attributes->charset);
    record.transfer_encoding = text(attributes->transferEncoding);
    record.file_name = text(attributes->fileName);
    record.fifth_attribute = text(attributes->disposition);
    std::string decoded;
    if (ReadEntityContent(entity, &decoded)) {
      record.content_length = static_cast<uint32_t>(decoded.size());
      record.content = content_->Keep(std::move(decoded));
    } else if (copyTexts) {
      KVLOG(1, "Failed to alloc memory!!!");
    }
    KVLOG(3, "Content-Type: %s", record.content_type ? record.content_type : "");
    KVLOG(3, "Charset: %s", record.declared_charset ? record.declared_charset : "");
    KVLOG(3, "Encoding: %s", record.transfer_encoding ? record.transfer_encoding : "");
    KVLOG(3, "File Name: %s", record.file_name ? record.file_name : "");
    KVLOG(3, "Content-Length: %d", static_cast<int>(record.content_length));
    sink_(record);
  }
}

int KvSpamScanner::_prepareHeadersEx(KvMailMessage* mail, KvASContent* content) {
  KvMsgMessage* message = mail->GetMimeMsg();
  KvSpamContentBuilder(content, [this](const KV_AS_CONTENT& record) { _addRecord(record); })
      .AddHeaders(message ? message->GetRootEntity() : nullptr);
  return 0;
}

int KvSpamScanner::_prepareBodyEx(KvMailMessage* mail, KvASContent* content) {
  KvMsgMessage* message = mail->GetMimeMsg();
  KvMsgEntity* root = message ? message->GetRootEntity() : nullptr;
  if (root == nullptr) return 0;
  KvSpamContentBuilder(content, [this](const KV_AS_CONTENT& record) { _addRecord(record); }).AddEntities(root, false);
  return 0;
}

int KvSpamScanner::_prepareHeaders(KvMailMessage* mail, KvASContent* content) {
  NOTEHANDLE note = mail->GetNotehandle();
  WORD type = 0;
  if (NSFItemInfo(note, "From", 4, nullptr, &type, nullptr, nullptr) == NOERROR && type != TYPE_RFC822_TEXT) {
    char lmbcs[512] = {0};
    WORD n = NSFItemGetText(note, "From", lmbcs, sizeof lmbcs);
    char utf8[513] = {0};
    WORD converted = OSTranslate(OS_TRANSLATE_LMBCS_TO_UTF8, lmbcs, n, utf8, 512);
    std::string value(utf8, converted < 512 ? converted : 512);
    KV_AS_CONTENT record;
    memset(&record, 0, sizeof record);
    record.default_charset = kHeaderCharset;
    record.declared_charset = kHeaderCharset;
    record.name = "From";
    record.content = content->Keep(value);
    record.content_length = static_cast<uint32_t>(value.size());
    _addRecord(record);
  }
  HeaderScan scan;
  NSFItemScan(note, CollectRfc822Item, &scan);
  for (const Rfc822Item& header : scan.items) {
    KV_AS_CONTENT record;
    memset(&record, 0, sizeof record);
    record.default_charset = kHeaderCharset;
    record.declared_charset = kHeaderCharset;
    record.name = content->Keep(header.name);
    record.content = content->Keep(header.value);
    record.content_length = static_cast<uint32_t>(header.value.size());
    KVLOG(3, "Header:[%08X]%s", static_cast<unsigned>(header.name.size()), header.name.c_str());
    KVLOG(3, "Value:[%08X]%s", static_cast<unsigned>(header.value.size()), header.value.c_str());
    _addRecord(record);
  }
  return 0;
}

int KvSpamScanner::_prepareBody(KvMailMessage* mail, KvASContent* content) {
  KvMIMEBodies bodies;
  int status = mail->GetMIMEBodies(&bodies);
  if (status != 0) {
    KVLOG(1, "encountered an error in getting MIME bodies: %d", status);
    return 0;
  }
  for (size_t i = 0; i < bodies.GetItemCount(); ++i) {
    KvMIMEbody& part = bodies[i];
    if (!part.IsRealBody()) continue;
    DWORD length = part.GetRawContentLen();
    if (length == 0) continue;
    std::vector<char> raw(length);
    status = part.GetRawContent(raw.data());
    if (status == 0) status = part.CreateInputResource(raw.data(), length, 1, nullptr);
    if (status != 0) {
      if (KvIsPartialMailStatus(status))
        KVLOG(1, "encountered partial mail, break");
      else
        KVLOG(1, "encountered an error in parsing MIME body: %d", status);
      break;
    }
    if (KvMsgEntity* root = part.GetRootEntity())
      KvSpamContentBuilder(content, [this](const KV_AS_CONTENT& record) { _addRecord(record); })
          .AddEntities(root, true);
  }
  return 0;
}
