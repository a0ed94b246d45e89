// kv_scanner_mime.cpp - the MIME side of the attachment services: removing
// (or emptying) an entity of a parsed message, writing a changed part back
// into the note, and decoding an attachment's file name into LMBCS.
//
// A part that cannot be removed is emptied instead, so that nothing that
// should be gone keeps its content. A rewrite that fails is reported to the
// caller, which then counts the part as uncleanable rather than cleaned.
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <string>

#include "KvBoundedText.h"
#include "KvCommonUtil.h"
#include "KvI18NMessage.h"
#include "KvMIMEBody.h"
#include "KvMailHold.h"
#include "KvScanner.h"
#include "notes/nls.h"

namespace {

constexpr int kMsgUnnamedAttachment = 70012;
constexpr DWORD kRewriteBufferSize = 2097152;

// A name said to be in UTF-8 (the mail library's word for it, any case).
bool IsUtf8Name(const std::string& charset) { return strcasecmp(charset.c_str(), "utf-8") == 0; }

// Bytes 1 to 127 only: UTF-8 that converting from UTF-8 to UTF-8 leaves as it is.
bool IsAscii(const std::string& text) {
  for (unsigned char c : text)
    if (c == 0 || c > 0x7F) return false;
  return true;
}

// Turns an entity into an empty "text/plain" part (body CR LF).
void EmptyEntity(KvMsgEntity* entity) {
  static const char kCrLf[] = "\r\n";
  KvMsgResourceLocator* body = KvMsg_CreateResourceLocator(kCrLf, KVMSG_RESOURCE_MEMORY, 2, 2, 0);
  if (body) {
    entity->SetBody(body, "text/plain", nullptr, "base64");
    KvMsg_DeleteResourceLocator(body);
  }
  entity->RemoveHeaderField("Content-Disposition");
  entity->RemoveHeaderField("Content-Type");
  entity->AddHeaderField(-1, "Content-Type", "text/plain", 0);
}

std::string Lower(const char* text) {
  std::string out(text ? text : "");
  for (char& c : out) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

int KvScanner::DeleteMimeEntity(KvMsgEntity* entity) {
  if (!entity) return 0;
  KvMsgEntity* current = entity;
  KvMsgEntity* parent = current->GetParent();
  bool failed = false;
  while (parent && parent->GetEntityType() != KVMSG_ENTITY_MESSAGE) {
    if (parent->GetChildCount() == 1) {
      // A container left without children goes in turn.
      if (parent->RemoveChild(0) != 0) failed = true;
      current = parent;
      parent = current->GetParent();
      continue;
    }
    int count = parent->GetChildCount();
    int index = 0;
    while (index < count && parent->GetChild(index) != current) ++index;
    if (index == count) break;
    if (parent->RemoveChild(index) != 0) EmptyEntity(current);
    return 0;
  }
  if (failed || !parent || parent->GetEntityType() == KVMSG_ENTITY_MESSAGE) EmptyEntity(current);
  return parent ? 0 : 1;
}

int KvScanner::_rewriteMIMEbody(KvMIMEbody& body, int mode) {
  // The output holds what the part's rewrite writes, up to the 2 MB limit.
  int status = body.CreateOuputResource(nullptr, kRewriteBufferSize, KVMSG_RESOURCE_MEMORY, nullptr);
  if (status == 0) status = body.WriteTo(nullptr, mode, KVMSG_RESOURCE_MEMORY, 0);
  if (status == KV_MIME_ERR_OUTPUT_SMALL) {
    char path[1024] = {0};
    if (!MakeTempFile(m_tempDir, path, sizeof(path), nullptr)) {
      KVLOG1("can't create a temporary filename");
      return status;
    }
    status = body.CreateOuputResource(nullptr, 0, KVMSG_RESOURCE_FILE, path);
    if (status == 0) status = body.WriteTo(path, 0, KVMSG_RESOURCE_FILE, 0);
    unlink(path);
  }
  if (status != 0) KVLOG1("rewriting a MIME part failed (%d)", status);
  return status;
}

int KvScanner::_getAttachnameLMBCS(KvMsgEntity* entity, char* out, size_t size) {
  if (!out || size == 0) return 0;
  const KvMsgBodyAttributes* attributes = entity ? entity->GetBodyAttributes() : nullptr;
  if (attributes && attributes->fileName && attributes->fileName[0]) {
    std::string name(attributes->fileName);
    if (name.size() > 255) name.resize(255);
    std::string charset;
    if (attributes->fileNameCharset && attributes->fileNameCharset[0]) {
      charset = attributes->fileNameCharset;
    } else {
      bool fromHeaders = false;
      KvMsgEntity* parent = entity->GetParent();
      if (parent) {
        char headerCharset[KVMSG_CHARSET_MAX] = {0};
        kv_strncpy(headerCharset, m_charset, sizeof(headerCharset), (size_t)-1);
        const char* contentType = parent->GetHeaderValue("content-type", headerCharset);
        if (contentType && Lower(contentType).find("binhex") != std::string::npos) {
          // A BinHex file inside that part: its name is the part's own.
          const char* value = parent->GetHeaderParameter("content-type", "name", headerCharset);
          if (!value || !value[0]) value = parent->GetHeaderParameter("content-disposition", "filename", headerCharset);
          if (value && value[0]) {
            name = value;
            if (name.size() > 255) name.resize(255);
          }
          charset = headerCharset;
          fromHeaders = true;
        }
      }
      if (!fromHeaders) charset = KvMsg_CharsetDetectorString(name.c_str(), "text/plain");
    }
    if (charset.empty()) charset = m_charset;
    char utf8[513] = {0};
    size_t length = 512;
    // ASCII is its own UTF-8: the common name needs no converter of its own.
    const bool asciiUtf8 = IsUtf8Name(charset) && IsAscii(name);
    if (asciiUtf8) {
      memcpy(utf8, name.data(), name.size());
      length = name.size();
    }
    if (asciiUtf8 || KvMsg_CharsetConverterString(name.c_str(), charset.c_str(), utf8, "utf-8", &length, 1, 63) == 0) {
      WORD n = OSTranslate(OS_TRANSLATE_UTF8_TO_LMBCS, utf8, static_cast<WORD>(length), out,
                           static_cast<WORD>(size > 0xFFFF ? 0xFFFF : size));
      out[n < size ? n : size - 1] = '\0';
      return 1;
    }
    KvCommonUtil::LogDebugMessage(-1, "Can't convert attachement name %s charset=%s.", name.c_str(), charset.c_str());
  }
  kv_strncpy(out, KvI18NMessage::GetMessage(kMsgUnnamedAttachment), size, (size_t)-1);
  return 0;
}

int KvScanner::_getAttachname(KvMsgEntity* entity, char* out, size_t size) {
  if (!out || size == 0) return 0;
  if (size > 256) size = 256;
  char lmbcs[1024] = {0};
  int converted = _getAttachnameLMBCS(entity, lmbcs, sizeof(lmbcs));
  WORD n =
      OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, lmbcs, static_cast<WORD>(strlen(lmbcs)), out, static_cast<WORD>(size));
  out[n < size ? n : size - 1] = '\0';
  return converted;
}
