// kv_mime_body.cpp - the native MIME parts of a mail: reading a part's raw
// content (also from a "$FILE" object), parsing it with the MIME library,
// inserting text and writing the part back in place.
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "KvCommonUtil.h"
#include "KvMIMEBody.h"
#include "KvMimeBareHead.h"
#include "KvMimeParseMemo.h"
#include "KvMimePartTrees.h"
#include "KvMailHold.h"
#include "KvTaskGlobals.h"
#include "StringPool.h"
#include "kv_mail_body_items.h"
#include "notes/nsfitem.h"
#include "notes/mime.h"
#include "notes/osmem.h"

namespace {

WORD PartHeaderLength() { return ODSLength(_MIME_PART); }

// An item value's bytes, locked for the guard's life.
class LockedBlock {
 public:
  explicit LockedBlock(BLOCKID block) : m_block(block), m_data(OSLockBlock(const char, block)) {}
  ~LockedBlock() { OSUnlockBlock(m_block); }
  LockedBlock(const LockedBlock&) = delete;
  LockedBlock& operator=(const LockedBlock&) = delete;
  const char* Data() const { return m_data; }

 private:
  BLOCKID m_block;
  const char* m_data;
};

// The whole value of an item (type word first) and its flags.
bool ReadValue(NOTEHANDLE note, BLOCKID item, std::string* value, WORD* flags) {
  char name[256];
  WORD nameLength = 0, type = 0;
  BLOCKID valueBlock;
  DWORD length = 0;
  if (NSFItemQuery(note, item, name, sizeof(name), &nameLength, flags, &type, &valueBlock, &length) != NOERROR)
    return false;
  const char* data = OSLockBlock(const char, valueBlock);
  value->assign(data, length);
  OSUnlockBlock(valueBlock);
  return true;
}

}  // namespace

std::vector<BLOCKID> KvMailBodyItems(NOTEHANDLE note) {
  std::vector<BLOCKID> blocks;
  BLOCKID item;
  if (NSFItemInfo(note, KV_MAIL_BODY_ITEM, KV_MAIL_BODY_ITEM_LEN, &item, nullptr, nullptr, nullptr) != NOERROR)
    return blocks;
  blocks.push_back(item);
  BLOCKID next;
  while (NSFItemInfoNext(note, item, KV_MAIL_BODY_ITEM, KV_MAIL_BODY_ITEM_LEN, &next, nullptr, nullptr, nullptr) ==
         NOERROR) {
    blocks.push_back(next);
    item = next;
  }
  return blocks;
}

std::vector<BLOCKID> KvMimePartItems(NOTEHANDLE note) {
  std::vector<BLOCKID> parts;
  BLOCKID item;
  WORD type = 0;
  if (NSFItemInfo(note, KV_MAIL_BODY_ITEM, KV_MAIL_BODY_ITEM_LEN, &item, &type, nullptr, nullptr) != NOERROR)
    return parts;
  while (true) {
    if (type == TYPE_MIME_PART) parts.push_back(item);
    BLOCKID next;
    if (NSFItemInfoNext(note, item, KV_MAIL_BODY_ITEM, KV_MAIL_BODY_ITEM_LEN, &next, &type, nullptr, nullptr) !=
        NOERROR)
      return parts;
    item = next;
  }
}

bool KvMailBodyBlocks::At(size_t index, BLOCKID* block) {
  for (int pass = 0; pass < 2; ++pass) {
    if (!m_listed) {
      m_blocks = KvMimePartItems(m_note);
      m_listed = true;
    }
    if (index >= m_blocks.size()) {
      // Listed just now: there are not that many; listed before: look again.
      if (pass == 0) m_listed = false;
      continue;
    }
    WORD type = 0;
    if (NSFItemQuery(m_note, m_blocks[index], nullptr, 0, nullptr, nullptr, &type, nullptr, nullptr) == NOERROR) {
      *block = m_blocks[index];
      return true;
    }
    m_listed = false;
  }
  return false;
}

bool KvEnsureMimeLibrary() {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] { started = KvMsg_Initialize(); });
  return started;
}

KvMIMEbody::~KvMIMEbody() { Release(); }

KvMIMEbody::KvMIMEbody(KvMIMEbody&& other) noexcept : KvItem(other) {
  m_part = other.m_part;
  m_index = other.m_index;
  m_blocks = std::move(other.m_blocks);
  m_attachment = other.m_attachment;
  m_input = other.m_input;
  m_message = other.m_message;
  m_lastResult = other.m_lastResult;
  m_output = other.m_output;
  m_outputBuffer = std::move(other.m_outputBuffer);
  m_trees = std::move(other.m_trees);
  m_lendable = other.m_lendable;
  m_parsedBytes = std::move(other.m_parsedBytes);
  m_parsedHash = other.m_parsedHash;
  m_parsedError = std::move(other.m_parsedError);
  other.m_lendable = false;
  other.m_input = nullptr;
  other.m_message = nullptr;
  other.m_output = nullptr;
}

void KvMIMEbody::Release() {
  if (m_output) KvMsg_DeleteResourceLocator(m_output);
  if (m_message && m_lendable && m_trees && !m_message->IsChanged() && m_parsedError == m_message->GetErrorText())
    m_trees->GiveBack(std::move(m_parsedBytes), m_parsedHash, m_message);  // as a parse of those bytes gives it
  else if (m_message)
    KvMsg_DeleteMailMessage(m_message);  // also frees the input it parsed
  m_lendable = false;
  m_parsedBytes.clear();
  m_parsedError.clear();
  m_output = nullptr;
  m_outputBuffer.reset();
  m_message = nullptr;
  m_input = nullptr;
}

bool KvMIMEbody::FindBlock(BLOCKID* block) const { return m_blocks && m_blocks->At(m_index, block); }

bool KvMIMEbody::ReadContent(std::string* content) const {
  BLOCKID block;
  WORD flags = 0;
  if (!FindBlock(&block) || !ReadValue(m_note, block, content, &flags)) return false;
  size_t skip = 2 + PartHeaderLength();
  if (content->size() < skip) return false;
  content->erase(0, skip);  // in place: a part's bytes are copied once
  return true;
}

bool KvMIMEbody::ContentSize(size_t* size) const {
  BLOCKID block;
  DWORD length = 0;
  if (!FindBlock(&block) ||
      NSFItemQuery(m_note, block, nullptr, 0, nullptr, nullptr, nullptr, nullptr, &length) != NOERROR)
    return false;
  size_t skip = 2 + PartHeaderLength();
  if (length < skip) return false;
  *size = length - skip;
  return true;
}

bool KvMIMEbody::RecordMatches(size_t held) const {
  return m_part.wByteCount == held && static_cast<size_t>(m_part.wBoundaryLen) + m_part.wHeadersLen <= held;
}

bool KvMIMEbody::ReadCheckedContent(std::string* content) const {
  if (!ReadContent(content)) return false;
  if (RecordMatches(content->size())) return true;
  LogMismatch(content->size());
  return false;
}

void KvMIMEbody::LogMismatch(size_t held) const {
  KVLOG(1, "MIME part record does not match its item (byte count %u, boundary %u, headers %u, item holds %u)",
        static_cast<unsigned>(m_part.wByteCount), static_cast<unsigned>(m_part.wBoundaryLen),
        static_cast<unsigned>(m_part.wHeadersLen), static_cast<unsigned>(held));
}

bool KvMIMEbody::ReadCheckedContentFrom(size_t from, size_t zeros, std::string* bytes) const {
  BLOCKID block;
  char name[256];
  WORD nameLength = 0, flags = 0, type = 0;
  BLOCKID valueBlock;
  DWORD length = 0;
  if (!FindBlock(&block) ||
      NSFItemQuery(m_note, block, name, sizeof(name), &nameLength, &flags, &type, &valueBlock, &length) != NOERROR)
    return false;
  const size_t skip = 2 + PartHeaderLength();
  if (length < skip) return false;
  const size_t held = length - skip;
  if (!RecordMatches(held)) {
    LogMismatch(held);
    return false;
  }
  if (from > held) from = held;
  LockedBlock value(valueBlock);
  bytes->clear();
  bytes->reserve(zeros + held - from);
  bytes->assign(zeros, '\0');
  bytes->append(value.Data() + skip + from, held - from);
  return true;
}

std::string KvMIMEbody::GetParentBoundary() const {
  std::string content;
  if (m_part.wBoundaryLen == 0 || !ReadCheckedContent(&content) || content.size() < m_part.wBoundaryLen) return "";
  std::string line = content.substr(0, m_part.wBoundaryLen);
  size_t dashes = line.find("--");
  if (dashes == std::string::npos) return "";
  line = line.substr(dashes + 2);
  size_t end = line.find_first_of("\r\n");
  return end == std::string::npos ? line : line.substr(0, end);
}

int KvMIMEbody::Initialize(NOTEHANDLE note, KvAttachments& attachments) { return BindPart(note, 0, attachments); }

int KvMIMEbody::BindPart(NOTEHANDLE note, size_t index, KvAttachments& attachments) {
  return BindPart(note, index, attachments, std::make_shared<KvMailBodyBlocks>(note));
}

int KvMIMEbody::BindPart(NOTEHANDLE note, size_t index, KvAttachments& attachments,
                         std::shared_ptr<KvMailBodyBlocks> blocks) {
  m_note = note;
  m_blocks = std::move(blocks);
  m_name = KV_MAIL_BODY_ITEM;
  m_index = index;
  BLOCKID block;
  if (!FindBlock(&block)) return ERR_ITEM_NOT_FOUND;
  STATUS status = BindBlock(note, KV_MAIL_BODY_ITEM, block);
  if (status != NOERROR) return status;
  if (m_dataType != TYPE_MIME_PART) return ERR_SA_BAD_VALUE_LAYOUT;
  GetMIMEProperties();
  // Every length of the record is checked against the item once here; a
  // record that claims bytes the item does not hold binds no part. Only a
  // part whose body lies in an object needs its bytes now (the name).
  size_t held = 0;
  if (!ContentSize(&held) || !RecordMatches(held)) {
    std::string content;
    ReadCheckedContent(&content);  // logs the mismatch
    m_part = MIME_PART();
    return ERR_SA_MIME_PART_CORRUPT;
  }
  if (!IsWithFileOBJBody()) return 0;
  std::string content;
  if (!ReadCheckedContent(&content)) {
    m_part = MIME_PART();
    return ERR_SA_MIME_PART_CORRUPT;
  }
  size_t at = static_cast<size_t>(m_part.wBoundaryLen) + m_part.wHeadersLen;
  m_attachment = attachments.FindByName(content.substr(at));
  if (!m_attachment) return KV_MIME_ERR_NO_OBJECT;
  m_attachment->AddAttachmentRefCount();
  return 0;
}

int KvMIMEbody::GetMIMEProperties() {
  ReadODS(0, _MIME_PART, &m_part);
  return 0;
}

bool KvMIMEbody::IsTooLargeToRead() const {
  if (!IsWithFileOBJBody() || !m_attachment) return false;
  const uint64_t objectSize = m_attachment->GetFileObject().FileSize;
  return objectSize > 0x7FFFFFFFull || m_part.wHeadersLen + objectSize > 0xFFFFFFFFull;
}

DWORD KvMIMEbody::GetRawContentLen() {
  if (IsWithFileOBJBody() && m_attachment) {
    uint64_t length = static_cast<uint64_t>(m_part.wHeadersLen) + m_attachment->GetFileSize();
    KVLOG(1, "!!!Raw Len is %llu", static_cast<unsigned long long>(length));
    // Headers and object together past 32 bits cannot be read into one buffer.
    return length <= 0xFFFFFFFFull ? static_cast<DWORD>(length) : 0;
  }
  if (IsRealBody()) return GetRealBodyLen();
  return 0;
}

int KvMIMEbody::ReadRawContent(size_t lead, std::string* bytes) {
  if (!IsRealBody()) return KV_MIME_ERR_RESOURCE;
  if (!IsWithFileOBJBody()) {
    // The item's bytes become the part's as they are copied: the boundary
    // goes, room for the lead comes (the record's byte count is what the
    // item holds: the boundary, then GetRealBodyLen bytes).
    const size_t boundary = m_part.wBoundaryLen;
    const bool inBoundary = lead <= boundary;
    return ReadCheckedContentFrom(inBoundary ? boundary - lead : 0, inBoundary ? 0 : lead - boundary, bytes)
               ? 0
               : KV_MIME_ERR_RESOURCE;
  }
  if (!ReadCheckedContent(bytes)) return KV_MIME_ERR_RESOURCE;
  if (!m_attachment || (m_attachment->GetFileSize() == 0 && m_attachment->GetAttachmentName().empty())) return -1;
  DWORD length = GetRawContentLen();
  if (length == 0) return KV_MIME_ERR_RESOURCE;
  std::string raw(lead + length, '\0');
  memcpy(&raw[lead], bytes->data() + m_part.wBoundaryLen, m_part.wHeadersLen);
  int status = m_attachment->GetAttachmentToMem(&raw[lead] + m_part.wHeadersLen, m_attachment->GetFileSize());
  bytes->swap(raw);
  return status;
}

int KvMIMEbody::GetRawContent(char* buffer) {
  std::string content;
  if (!buffer || !IsRealBody() || !ReadCheckedContent(&content)) return KV_MIME_ERR_RESOURCE;
  if (IsWithFileOBJBody()) {
    if (!m_attachment || (m_attachment->GetFileSize() == 0 && m_attachment->GetAttachmentName().empty())) return -1;
    if (GetRawContentLen() == 0) return KV_MIME_ERR_RESOURCE;
    memcpy(buffer, content.data() + m_part.wBoundaryLen, m_part.wHeadersLen);
    return m_attachment->GetAttachmentToMem(buffer + m_part.wHeadersLen, m_attachment->GetFileSize());
  }
  memcpy(buffer, content.data() + m_part.wBoundaryLen, GetRealBodyLen());
  return 0;
}

bool KvMIMEbody::GetEpilogue(std::string* delimiter, std::string* text) const {
  std::string content;
  if (!IsEpilogue() || (m_part.dwFlags & MIME_PART_BODY_IN_DBOBJECT) != 0 || !ReadCheckedContent(&content))
    return false;
  size_t boundary = std::min<size_t>(m_part.wBoundaryLen, content.size());
  delimiter->assign(content, 0, boundary);
  text->assign(content, boundary + std::min<size_t>(m_part.wHeadersLen, content.size() - boundary), std::string::npos);
  return true;
}

int KvMIMEbody::ParseEpilogue(KvMsgMessage** message) const {
  *message = nullptr;
  std::string delimiter, text;
  if (!GetEpilogue(&delimiter, &text)) return KV_MIME_ERR_RESOURCE;
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return 0;
  std::string boundary;
  size_t dashes = delimiter.find("--");
  if (dashes != std::string::npos) boundary = delimiter.substr(dashes + 2);
  while (!boundary.empty() && (boundary.back() == '\r' || boundary.back() == '\n' || boundary.back() == ' '))
    boundary.pop_back();
  if (boundary.size() >= 2 && boundary.compare(boundary.size() - 2, 2, "--") == 0) boundary.resize(boundary.size() - 2);
  if (boundary.empty() || boundary.find('"') != std::string::npos) boundary = "kv-epilogue";
  std::string mail = "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n--" + boundary +
                     "\r\n\r\n\r\n--" + boundary + "--\r\n" + text;
  if (!KvEnsureMimeLibrary()) return KV_MIME_ERR_RESOURCE;
  KvMsgResourceLocator* input = KvMsg_CreateResourceLocator(mail.data(), 1, mail.size(), mail.size(), 1);
  if (input == nullptr) return KV_MIME_ERR_RESOURCE;
  KvMsgMessage* parsed = KvMsg_CreateMailMessage(0);
  if (parsed == nullptr) {
    KvMsg_DeleteResourceLocator(input);
    return KV_MIME_ERR_RESOURCE;
  }
  int status = parsed->Parse(input);
  if (status != 0) {
    KvMsg_DeleteMailMessage(parsed);
    return status;
  }
  *message = parsed;
  return 0;
}

int KvMIMEbody::GetRealBody(char* buffer) {
  if (!IsRealBody()) return -1;
  std::string content;
  if (!buffer || !ReadCheckedContent(&content)) return -1;
  memcpy(buffer, content.data() + m_part.wBoundaryLen, GetRealBodyLen());
  return 0;
}

int KvMIMEbody::GetHeaderInfo(char* buffer) {
  std::string content;
  if (!buffer || !ReadCheckedContent(&content)) return -1;
  memcpy(buffer, content.data() + m_part.wBoundaryLen, m_part.wHeadersLen);
  return 0;
}

bool KvMIMEbody::IsBareMultipartHead() {
  if (!IsRealBody() || IsWithFileOBJBody() || m_part.wHeadersLen == 0) return false;
  // A header section alone leaves at most a few line breaks after it: a
  // longer part is not read twice to find out.
  constexpr DWORD kBreaksAfterHeaders = 16;
  if (GetRealBodyLen() > static_cast<DWORD>(m_part.wHeadersLen) + kBreaksAfterHeaders) return false;
  std::string bytes;
  if (ReadRawContent(0, &bytes) != 0) return false;
  return KvMimeBareHead(bytes.data(), bytes.size()).Holds();
}

int KvMIMEbody::ParseRawContent(bool simpleMail) { return ParseStatus(simpleMail, nullptr); }

int KvMIMEbody::ParseStatus(bool simpleMail, KvMimeParseMemo* memo) {
  DWORD length = GetRawContentLen();
  if (length == 0) return -1;
  // The leading CR LF gives a part that holds no headers of its own an
  // empty header section; a part with headers (a single-part mail whose
  // body lives in a "$FILE" object) is parsed as it is, or its headers would
  // be read as body text.
  const size_t offset = simpleMail && m_part.wHeadersLen == 0 ? 2 : 0;
  std::string bytes;
  int status = ReadRawContent(offset, &bytes);
  if (status != 0) return status;
  if (offset != 0) memcpy(&bytes[0], "\r\n", 2);
  const size_t size = bytes.size();
  int known = 0;
  if (memo != nullptr && memo->Find(bytes.data(), size, &known)) return known;
  const size_t hash = m_trees ? KvMimePartTrees::HashOf(bytes) : 0;
  if (m_trees) {
    if (KvMsgMessage* kept = m_trees->Take(bytes, hash)) {
      // Only a parse that answered 0 is kept.
      Release();
      m_message = kept;
      m_lastResult = 0;
      m_lendable = true;
      if (memo != nullptr) memo->Keep(bytes.data(), size, 0);
      m_parsedBytes = std::move(bytes);
      m_parsedHash = hash;
      m_parsedError = kept->GetErrorText();
      return 0;
    }
  }
  status = CreateInputResource(bytes.data(), static_cast<DWORD>(size), 1, nullptr);
  if (memo != nullptr) memo->Keep(bytes.data(), size, status);
  if (status == 0 && m_trees && m_message) {
    m_lendable = true;
    m_parsedBytes = std::move(bytes);
    m_parsedHash = hash;
    m_parsedError = m_message->GetErrorText();
  }
  return status;
}

int KvMIMEbody::CreateInputResource(const char* data, DWORD size, int kind, const char*) {
  if (kind != 1 || !KvEnsureMimeLibrary()) return KV_MIME_ERR_RESOURCE;
  Release();
  m_input = KvMsg_CreateResourceLocator(data, 1, size, size, 1);
  if (!m_input) {
    KVLOG(1, "Creat message resouce locator failed!");
    return KV_MIME_ERR_RESOURCE;
  }
  m_message = KvMsg_CreateMailMessage(0);
  if (!m_message) {
    KvMsg_DeleteResourceLocator(m_input);
    m_input = nullptr;
    KVLOG(1, "Creat message instance failed!");
    return -1;
  }
  int result = m_message->Parse(m_input);  // the message owns the input now
  m_lastResult = static_cast<uint64_t>(result);
  if (result == KVMSG_PARTIAL) {
    KVLOG(1, "Partial mail!!!");
    return KV_MIME_ERR_PARTIAL;
  }
  if (result != 0) return -1;
  // Nothing has changed the parsed message yet: it is the working copy
  // itself (a copy would parse the same bytes a second time).
  return 0;
}

int KvMIMEbody::CreateOuputResource(char* buffer, DWORD capacity, int kind, const char* path) {
  if (!KvEnsureMimeLibrary()) return -1;
  if (m_output) KvMsg_DeleteResourceLocator(m_output);
  m_output = nullptr;
  m_outputBuffer.reset();
  if (kind == 1 && buffer) {
    m_output = KvMsg_CreateResourceLocator(buffer, 1, capacity, capacity, 0);
  } else if (kind == 1) {
    // The library's own storage grows with what is written up to the
    // capacity: a part of a few kilobytes takes no megabyte-sized buffer
    // (whose unmapping interrupts every core the task's threads ran on).
    // Owned storage is capped at the library's memory bound; a larger
    // capacity gets a buffer of its own so that the limit stays the same.
    if (capacity <= KvMsg_GetMaxBytesUsingMemResource()) {
      m_output = KvMsg_CreateResourceLocator(nullptr, 1, capacity, 0, 1);
    } else {
      m_outputBuffer.reset(new (std::nothrow) char[capacity]);
      if (m_outputBuffer) m_output = KvMsg_CreateResourceLocator(m_outputBuffer.get(), 1, capacity, capacity, 0);
    }
  } else if (kind == 0) {
    m_output = KvMsg_CreateResourceLocator(path, 0, 0, 0, 0);
  }
  return m_output ? 0 : -1;
}

namespace {

// The decoded content of an entity; false when it cannot be read.
bool EntityContent(KvMsgEntity* entity, std::string* content) {
  KvMsgResourceLocator* locator = nullptr;
  entity->GetContent(&locator);
  if (locator == nullptr) return false;
  KvMsgReader* reader = locator->OpenReader();
  bool ok = reader != nullptr;
  char chunk[65536];
  long got = 0;
  while (ok && (got = reader->Read(chunk, sizeof chunk)) > 0) content->append(chunk, static_cast<size_t>(got));
  if (reader) locator->ReleaseReader(reader);
  KvMsg_DeleteResourceLocator(locator);
  return ok && got == 0;
}

}  // namespace

bool KvMIMEbody::HoldsDelimiterLine(const std::string& text, const std::vector<std::string>& boundaries) {
  for (const std::string& boundary : boundaries) {
    if (boundary.empty()) continue;
    const std::string delimiter = "--" + boundary;
    for (size_t at = text.find(delimiter); at != std::string::npos; at = text.find(delimiter, at + 1))
      if (at == 0 || text[at - 1] == '\n' || text[at - 1] == '\r') return true;
  }
  return false;
}

int KvMIMEbody::InsertDisclaimer(WORD type, const char* text, int length, const char* charset,
                                 const std::function<std::vector<std::string>()>& boundaries) {
  if (IsUU()) return -22497;
  if (!m_message) {
    DWORD rawLength = GetRawContentLen();
    if (!IsRealBody() || rawLength == 0) return -1;
    std::vector<char> raw(rawLength);
    if (GetRawContent(raw.data()) != 0) return -1;
    int parsed = CreateInputResource(raw.data(), rawLength, 1, nullptr);
    if (parsed != 0) return parsed == KV_MIME_ERR_PARTIAL ? -22497 : -1;
  }
  KvMsgResourceLocator* textResource = KvMsg_CreateResourceLocator(text, 1, length, length, 0);
  if (!textResource) {
    Release();
    return -1;
  }
  int position = type == 4 ? KVMSG_INSERT_TOP : KVMSG_INSERT_BOTTOM;
  // A part that only refers to another part takes no text.
  if (GetRealBodyLen() <= 254) {
    std::string content;
    if (ReadCheckedContent(&content)) {
      std::string real = content.substr(m_part.wBoundaryLen);
      size_t end = real.find("\r\n\r\n");
      if (end != std::string::npos && real.compare(end + 4, 11, "$MIME_PART_") == 0) {
        KvMsg_DeleteResourceLocator(textResource);
        return -22497;
      }
    }
  }
  int result = m_message->InsertText(position, textResource, KVMSG_INSERT_PLAIN | KVMSG_INSERT_HTML, charset, "utf-8");
  m_lastResult = static_cast<uint64_t>(result);
  KvMsg_DeleteResourceLocator(textResource);
  // The part is parsed alone, so the library cannot see the multiparts
  // around it: a text body that now holds one of their delimiters at a line
  // start (from the inserted text, or hidden by the sender in
  // quoted-printable) would end the part there when written as text.
  std::vector<std::string> around;
  bool asked = false;
  for (KvMsgEntity* entity = result == 0 && boundaries ? m_message->GetRootEntity() : nullptr; entity != nullptr;
       entity = entity->GetNextEntity()) {
    const KvMsgBodyAttributes* attributes = entity->GetBodyAttributes();
    if (attributes == nullptr || attributes->isAttachment || attributes->contentType == nullptr ||
        strncasecmp(attributes->contentType, "text/", 5) != 0 ||
        (attributes->transferEncoding != nullptr && strcasecmp(attributes->transferEncoding, "base64") == 0))
      continue;
    std::string content;
    if (!EntityContent(entity, &content) || (content.compare(0, 2, "--") != 0 && content.find("\n--") == std::string::npos))
      continue;
    if (!asked) {
      around = boundaries();
      asked = true;
    }
    if (HoldsDelimiterLine(content, around) && entity->SetHeaderField("Content-Transfer-Encoding", "base64") != 0)
      result = -1;
  }
  return result == 0 ? 0 : -1;
}

int KvMIMEbody::ReplaceValue(const std::string& content) {
  // Every "Body" item is appended again in order with this part's new value,
  // and only then are the old items removed: the part keeps its place and a
  // failure leaves the body as it was.
  std::vector<BLOCKID> blocks = KvMimePartItems(m_note);
  std::vector<std::string> values;
  std::vector<WORD> flags;
  for (size_t i = 0; i < blocks.size(); ++i) {
    std::string value;
    WORD itemFlags = 0;
    if (!ReadValue(m_note, blocks[i], &value, &itemFlags) || value.size() < 2) return KV_MIME_ERR_WRITE;
    if (i == m_index) value = value.substr(0, 2) + content;
    values.push_back(value);
    flags.push_back(itemFlags);
  }
  if (m_index >= values.size()) return KV_MIME_ERR_WRITE;
  std::vector<BLOCKID> appended;
  for (size_t i = 0; i < values.size(); ++i) {
    STATUS status = NSFItemAppend(m_note, flags[i], KV_MAIL_BODY_ITEM, KV_MAIL_BODY_ITEM_LEN, TYPE_MIME_PART,
                                  values[i].data() + 2, static_cast<DWORD>(values[i].size() - 2));
    if (status != NOERROR) {
      // Take the partial copies away again; the old items are untouched.
      std::vector<BLOCKID> now = KvMimePartItems(m_note);
      for (size_t j = blocks.size(); j < now.size(); ++j) NSFItemDeleteByBLOCKID(m_note, now[j]);
      if (m_blocks) m_blocks->MarkStale();
      return status;
    }
  }
  for (const BLOCKID& old : blocks) NSFItemDeleteByBLOCKID(m_note, old);
  if (m_blocks) m_blocks->MarkStale();
  BLOCKID block;
  if (FindBlock(&block)) BindBlock(m_note, KV_MAIL_BODY_ITEM, block);
  return 0;
}

int KvMIMEbody::WriteTo(const char* data, int deleteFlag, int kind, int passThrough) {
  if (deleteFlag && IsWithFileOBJBody() && (m_part.wBoundaryLen > 0 || m_part.wHeadersLen > 2)) {
    BLOCKID block;
    if (!FindBlock(&block)) return KV_MIME_ERR_WRITE;
    STATUS status = NSFItemDeleteByBLOCKID(m_note, block);
    if (m_blocks) m_blocks->MarkStale();  // the later parts moved up one place
    if (status == NOERROR && m_attachment) status = m_attachment->Destroy();
    return status;
  }
  if (!passThrough) {
    if (!m_message || !m_output) return KV_MIME_ERR_WRITE;
    int result = m_message->WriteTo(m_output);
    m_lastResult = static_cast<uint64_t>(result);
    if (result == KVMSG_ERR_OUTPUT_TOO_SMALL) {
      KVLOG(1, "Common Message Write to failed,buffer limitation!!!");
      return KV_MIME_ERR_OUTPUT_SMALL;
    }
    if (result != 0) {
      KVLOG(1, "Common Message Write to failed!!!");
      return KV_MIME_ERR_WRITE;
    }
  }
  if (passThrough && kind == 0 && IsWithFileOBJBody() && m_attachment && data) {
    std::string name = m_attachment->GetAttachmentName();
    WORD compression = m_attachment->GetAttachmentCompressedType();
    return m_attachment->ReplaceWith(name.c_str(), data, compression);
  }
  if (!m_output || m_output->GetKind() != KVMSG_RESOURCE_MEMORY) return KV_MIME_ERR_WRITE;
  const char* text = static_cast<const char*>(m_output->GetData());
  size_t n = static_cast<size_t>(m_output->GetSize());
  // The end of the headers: the written part starts with them.
  size_t headerLength = 0;
  if (n >= 2 && text[0] == '\r' && text[1] == '\n') {
    headerLength = 2;
  } else {
    size_t p = std::string::npos;
    for (size_t i = 0; i + 1 < n && p == std::string::npos; ++i) {
      if (text[i] == '\r' && text[i + 1] == '\r')
        p = i;
      else if (text[i] == '\n' && (text[i + 1] == '\r' || text[i + 1] == '\n'))
        p = i > 0 && text[i - 1] == '\r' ? i - 1 : i;
    }
    if (p == std::string::npos) {
      KVLOG(0, "Common Message Write to failed, the mail format can't be supported!!!");
      return KV_MIME_ERR_WRITE;
    }
    headerLength = p + 1;
  }
  KVLOG(3, "Message resource size=%d", static_cast<int>(n));

  const bool fitsItem = n <= 65535 && n + m_part.wBoundaryLen + PartHeaderLength() <= kKvMimeItemLimit;
  if (!fitsItem && IsWithFileOBJBody() && m_attachment) {
    // Too large for the item: the body goes back into the part's "$FILE"
    // object (a written part that fits moves into its item below); a part that holds
    // headers of its own gets the written headers too, so that its type and
    // transfer encoding describe the body it now has.
    char path[512];
    int fd = -1;
    if (!MakeTempFile(g_szNativeMailTempDir, path, sizeof(path), nullptr, &fd)) {
      KVLOG(3, "Tempfile creation failed!");
      return 1;
    }
    const bool ownHeaders = m_part.wHeadersLen > 2;
    size_t from = ownHeaders ? headerLength : 0;
    bool written = write(fd, text + from, n - from) == static_cast<ssize_t>(n - from);
    close(fd);
    std::string name = m_attachment->GetAttachmentName();
    WORD compression = m_attachment->GetAttachmentCompressedType();
    // The new object takes the name the part refers to; the old one stays
    // in the note until the new one is in.
    int rc = written ? m_attachment->ReplaceWith(name.c_str(), path, compression) : 1;
    unlink(path);
    if (rc != 0 || !ownHeaders) return rc;
    std::string content;
    if (!ReadContent(&content) || content.size() < static_cast<size_t>(m_part.wBoundaryLen) + m_part.wHeadersLen)
      return KV_MIME_ERR_WRITE;
    std::string objectName = content.substr(m_part.wBoundaryLen + m_part.wHeadersLen);
    MIME_PART part = m_part;
    part.wHeadersLen = static_cast<WORD>(headerLength);
    size_t bytes = m_part.wBoundaryLen + headerLength + objectName.size();
    if (bytes > 65535 || bytes + PartHeaderLength() > kKvMimeItemLimit) return 1;
    part.wByteCount = static_cast<WORD>(bytes);
    std::string value(PartHeaderLength(), '\0');
    void* cursor = &value[0];
    ODSWriteMemory(&cursor, _MIME_PART, &part, 1);
    value.append(content.data(), m_part.wBoundaryLen);
    value.append(text, headerLength);
    value.append(objectName);
    rc = ReplaceValue(value);
    if (rc == 0) m_part = part;
    return rc;
  }

  if (!fitsItem) {
    KVLOG(0, "Error: The size of mail body exceeds the limitation, so discard it! (size %d: limiation: 65540)",
          static_cast<int>(n));
    return 1;
  }
  // The write replaces the whole item and keeps only its boundary: the item
  // as it is now must hold that boundary (another object of the part may
  // have rewritten it since this one read its record).
  std::string content;
  if (!ReadContent(&content) || m_part.wBoundaryLen > content.size()) return KV_MIME_ERR_WRITE;
  MIME_PART part = m_part;
  if (part.wHeadersLen != 0) part.wHeadersLen = static_cast<WORD>(headerLength);
  part.wByteCount = static_cast<WORD>(n + m_part.wBoundaryLen);
  // A part whose body lived in a "$FILE" object now holds it in its item:
  // it no longer names an object, and the object (the old body) goes once
  // no other part uses it.
  const bool leavesObject = IsWithFileOBJBody();
  if (leavesObject) {
    part.dwFlags &= ~static_cast<DWORD>(0xC);
    if (part.wHeadersLen == 0) part.wHeadersLen = static_cast<WORD>(headerLength);
    part.dwFlags |= 0x2;
  }
  std::string value(PartHeaderLength(), '\0');
  void* cursor = &value[0];
  ODSWriteMemory(&cursor, _MIME_PART, &part, 1);
  value.append(content.data(), m_part.wBoundaryLen);
  value.append(text, n);
  int rc = ReplaceValue(value);
  if (rc != 0) return rc;
  m_part = part;
  if (leavesObject && m_attachment) {
    // This part's reference goes; the object with it when it was the last.
    m_attachment->Destroy();
    if (m_attachment->GetUseCount() <= 0) rc = m_attachment->Destroy();
    m_attachment = nullptr;
  }
  return rc;
}

KvMIMEBodies::~KvMIMEBodies() { m_parts.clear(); }

STATUS KvMIMEBodies::Initialize(NOTEHANDLE note, const char*, int) {
  int rc = Initialize(note);
  return static_cast<STATUS>(rc & 0xFFFF);
}

int KvMIMEBodies::Initialize(NOTEHANDLE note) { return Initialize(note, nullptr); }

int KvMIMEBodies::Initialize(NOTEHANDLE note, std::shared_ptr<KvMimePartTrees> trees) {
  m_parts.clear();
  if (m_attachments.Initialize(note) != NOERROR && m_attachments.GetItemCount() > 0) return 1;
  std::vector<BLOCKID> blocks = KvMimePartItems(note);
  if (blocks.empty()) return ERR_ITEM_NOT_FOUND;
  // One list of the items for every part of this mail: the one just made.
  auto shared = std::make_shared<KvMailBodyBlocks>(note, blocks);
  int first = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    std::unique_ptr<KvMIMEbody> part(new KvMIMEbody());
    part->ShareTrees(trees);
    int rc = part->BindPart(note, i, m_attachments, shared);
    if (i == 0) first = rc;
    if (rc != 0) return rc;
    m_parts.push_back(std::move(part));
  }
  return first;
}

std::vector<std::string> KvMIMEBodies::Boundaries() const {
  std::vector<std::string> all;
  for (const auto& part : m_parts) {
    std::string boundary = part->GetParentBoundary();
    if (!boundary.empty() && std::find(all.begin(), all.end(), boundary) == all.end()) all.push_back(boundary);
  }
  return all;
}

bool KvMIMEBodies::bIsSimpleMIMEMail() const {
  if (m_parts.size() != 1) return false;
  DWORD flags = m_parts[0]->GetMIMEFlags().dwFlags;
  return flags == 0 || (flags & 0x4) != 0;
}
