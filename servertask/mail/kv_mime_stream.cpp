// kv_mime_stream.cpp - the whole native MIME mail streamed out of the note
// into a MIME-library resource (memory up to 2 MB, then a temporary file)
// and parsed as one message, for the scanners that read the whole mail.
// A mail that cannot be streamed whole is never handed on cut short.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "KvCommonUtil.h"
#include "KvMIMEBody.h"
#include "KvMailHold.h"
#include "KvTaskGlobals.h"
#include "notes/mime.h"
#include "notes/nsfitem.h"

namespace {
constexpr DWORD kChunk = 2097152;  // 2 MB: the memory stage
// Read size: a 2 MB read buffer came from mmap and went back at every mail
// (with its page faults), while most mails are a few KB. The bytes handed
// on are the same whatever the read size.
constexpr DWORD kReadPiece = 65536;

// malloc'd buffer freed on scope exit.
struct Buffer {
  explicit Buffer(size_t size) : data(static_cast<char*>(malloc(size))) {}
  ~Buffer() { free(data); }
  char* data;
};

// The read piece of a scan thread, kept from one mail to the next: taken
// anew for every mail, its 64 KB grew the thread's heap, faulted its pages
// in and gave them back. A nested stream on the same thread takes a piece
// of its own.
class ReadPiece {
 public:
  ReadPiece() : data(Take()) {}
  ~ReadPiece() {
    if (data == nullptr) return;
    if (data == Kept().data) {
      Kept().inUse = false;
    } else {
      free(data);
    }
  }
  ReadPiece(const ReadPiece&) = delete;
  ReadPiece& operator=(const ReadPiece&) = delete;

  char* const data;

 private:
  struct ThreadPiece {
    ~ThreadPiece() { free(data); }
    char* data = nullptr;
    bool inUse = false;
  };
  static ThreadPiece& Kept() {
    thread_local ThreadPiece piece;
    return piece;
  }
  static char* Take() {
    ThreadPiece& kept = Kept();
    if (kept.inUse) return static_cast<char*>(malloc(kReadPiece));
    if (kept.data == nullptr) kept.data = static_cast<char*>(malloc(kReadPiece));
    kept.inUse = kept.data != nullptr;
    return kept.data;
  }
};
}  // namespace

KvMIMEStream::KvMIMEStream(NOTEHANDLE note) : m_note(note) { Initialize(); }

KvMIMEStream::~KvMIMEStream() {
  if (m_message)
    KvMsg_DeleteMailMessage(m_message);  // owns the parsed resource
  else if (m_resource)
    KvMsg_DeleteResourceLocator(m_resource);
}

char* KvMIMEStream::getTmpName() {
  char name[512];
  if (!MakeTempFile(g_szNativeMailTempDir, name, sizeof(name), nullptr)) {
    KVLOG(3, "Tempfile creation failed!");
    return nullptr;
  }
  return strdup(name);
}

KvMsgResourceLocator* KvMIMEStream::StreamBody() {
  HMIMESTREAM stream = NULLHANDLE;
  DWORD flags = MIME_STREAM_OPEN_READ | MIME_STREAM_MIME_INCLUDE_HEADERS |
                (m_fromNotes ? 0 : MIME_STREAM_RFC2822_INCLUDE_HEADERS);
  if (MIMEStreamOpen(m_note, "Body", 4, flags, &stream) != NOERROR) {
    m_hasMIME = 0;
    return nullptr;
  }
  ReadPiece chunk;
  if (!chunk.data) {
    KVLOG(0, "malloc return NULL");
    MIMEStreamClose(stream);
    m_hasMIME = 0;
    return nullptr;
  }
  KvMsgResourceLocator* resource = KvMsg_CreateResourceLocator(nullptr, 1, kChunk, 0, 1);
  if (!resource) {
    KVLOG(0, "KvMsg_CreateResourceLocator return NULL");
    MIMEStreamClose(stream);
    m_hasMIME = 0;
    return nullptr;
  }
  KvMsgWriter* writer = resource->OpenWriter(0);
  bool complete = writer != nullptr;
  DWORD length = 0;
  WORD read = MIME_STREAM_SUCCESS;
  while (complete && (read = MIMEStreamRead(chunk.data, &length, kReadPiece, stream)) == MIME_STREAM_SUCCESS) {
    size_t accepted = writer->Write(chunk.data, length);
    if (accepted == length) {
      m_total += length;
      continue;
    }
    if (resource->GetKind() != KVMSG_RESOURCE_MEMORY) {
      complete = false;
      break;
    }
    // The memory stage is full: everything so far moves to a file, in order.
    char* path = getTmpName();
    KvMsgResourceLocator* file = path ? KvMsg_CreateResourceLocator(path, 0, 0, 0, 1) : nullptr;
    free(path);
    if (!file) {
      complete = false;  // never parse a mail with a piece missing
      break;
    }
    resource->CloseWriter(writer);
    KvMsgWriter* fileWriter = file->OpenWriter(0);
    KvMsgReader* reader = fileWriter ? resource->OpenReader() : nullptr;
    bool copied = reader && fileWriter->Copy(reader, m_total) == m_total;
    if (reader) resource->ReleaseReader(reader);
    KvMsg_DeleteResourceLocator(resource);
    resource = file;
    writer = fileWriter;
    if (!copied || writer->Write(chunk.data, length) != length) {
      complete = false;
      break;
    }
    m_total += length;
  }
  if (read == MIME_STREAM_IO) complete = false;
  if (writer) resource->CloseWriter(writer);
  MIMEStreamClose(stream);
  if (!complete) {
    KVLOG(0, "The mail could not be streamed whole; it is not parsed");
    KvMsg_DeleteResourceLocator(resource);
    return nullptr;
  }
  return resource;
}

KvMsgResourceLocator* KvMIMEStream::ReadMessageFile() {
  char name[256] = {0};
  NSFItemGetText(m_note, ITEM_NAME_INT_MAIL_MSG_FILE_NAME, name, sizeof(name));
  if (m_attachments.Initialize(m_note) != NOERROR && m_attachments.GetItemCount() == 0) return nullptr;
  for (size_t i = 0; i < m_attachments.GetItemCount(); ++i) {
    KvAttachment& candidate = m_attachments[static_cast<WORD>(i)];
    if (strcasecmp(candidate.GetAttachmentName().c_str(), name) == 0) {
      m_messageFile = &candidate;
      break;
    }
  }
  if (!m_messageFile) return nullptr;
  DWORD size = m_messageFile->GetFileSize();
  if (size < kChunk) {
    Buffer content(size ? size : 1);
    if (!content.data) {
      KVLOG(0, "malloc return NULL");
      m_hasMIME = 0;
      return nullptr;
    }
    if (m_messageFile->GetAttachmentToMem(content.data, size) != NOERROR) return nullptr;
    return KvMsg_CreateResourceLocator(content.data, 1, size, size, 1);
  }
  char* path = getTmpName();
  if (!path) return nullptr;
  KvMsgResourceLocator* file = nullptr;
  if (m_messageFile->Extract(path) == NOERROR) file = KvMsg_CreateResourceLocator(path, 0, kChunk, kChunk, 1);
  if (!file) unlink(path);
  free(path);
  return file;
}

int KvMIMEStream::Initialize() {
  m_total = 0;
  if (!KvEnsureMimeLibrary() || !NSFNoteHasMIME(m_note)) {
    m_hasMIME = 0;
    return 0;
  }
  char notFromNotes[8] = {0};
  NSFItemGetText(m_note, ITEM_NAME_SMTP_NOT_FROM_NOTES, notFromNotes, sizeof(notFromNotes));
  if (notFromNotes[0] == '1') m_fromNotes = 0;
  WORD type = 0;
  bool mimeBody = NSFItemInfo(m_note, "Body", 4, nullptr, &type, nullptr, nullptr) == NOERROR && type == TYPE_MIME_PART;
  if (mimeBody) {
    m_resource = StreamBody();
    if (!m_resource) {
      m_hasMIME = 0;
      return -3;
    }
  } else if (NSFItemIsPresent(m_note, ITEM_NAME_INT_MAIL_MSG_FILE_NAME,
                              static_cast<WORD>(strlen(ITEM_NAME_INT_MAIL_MSG_FILE_NAME)))) {
    m_resource = ReadMessageFile();
  } else {
    m_hasMIME = 0;
  }
  if (!m_resource) return -1;
  m_message = KvMsg_CreateMailMessage(0);
  int result = m_message ? m_message->Parse(m_resource) : KVMSG_ERR_MEMORY;
  if (m_message) m_resource = nullptr;  // the message owns it now
  m_parseResult = result;
  // A damaged structure still parses into a walkable tree that writes back
  // unchanged; only a mail with nothing parsed is refused.
  if (result == 0 || result == KVMSG_ERR_MALFORMED || result == KVMSG_PARTIAL) return 0;
  KVLOG(0, "Fail to create MIME message");
  if (!mimeBody) m_hasMIME = 0;
  if (m_message) KvMsg_DeleteMailMessage(m_message);
  m_message = nullptr;
  return -2;
}
