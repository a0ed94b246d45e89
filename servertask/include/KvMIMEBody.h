// KvMIMEBody.h - the two views of a native MIME mail through the MIME
// library: the "Body" parts one by one (KvMIMEBodies, KvMIMEbody), parsed,
// changed and written back into the note; and the whole mail streamed out of
// the note into one parsed message (KvMIMEStream).
//
// A part keeps its position among the note's "Body" items: a rewrite
// replaces the part in place and keeps every other part and their order. All
// objects belong to the thread handling the mail.
#ifndef SERVERTASK_KVMIMEBODY_H
#define SERVERTASK_KVMIMEBODY_H

#include <stdint.h>

#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "KvAttachment.h"
#include "KvItem.h"
#include "kvmsg/kvmsg.h"
#include "notes/ods.h"

constexpr int KV_MIME_ERR_PARTIAL = -22499;
constexpr int KV_MIME_ERR_OUTPUT_SMALL = -22500;
constexpr int KV_MIME_ERR_RESOURCE = -22501;
constexpr int KV_MIME_ERR_NO_OBJECT = -22516;
constexpr int KV_MIME_ERR_WRITE = -22529;

// A mail cut short: the MIME layer answers KV_MIME_ERR_PARTIAL, callers of
// the document model see the same word unsigned (43037); both count.
inline bool KvIsPartialMailStatus(int status) { return (status & 0xFFFF) == 43037; }

// Largest rewritten part: MIME_PART header, boundary and content in one item.
constexpr size_t kKvMimeItemLimit = 65400;

class KvMailBodyBlocks;

class KvMimeParseMemo;
class KvMimePartTrees;
class KvMIMEbody : public KvItem {
 public:
  KvMIMEbody() = default;
  ~KvMIMEbody() override;
  KvMIMEbody(KvMIMEbody&& other) noexcept;
  KvMIMEbody(const KvMIMEbody&) = delete;
  KvMIMEbody& operator=(const KvMIMEbody&) = delete;

  // Binds the first "Body" item; -22516 when its "$FILE" body is missing,
  // ERR_SA_MIME_PART_CORRUPT when the part record's lengths do not match
  // the bytes the item holds.
  int Initialize(NOTEHANDLE note, KvAttachments& attachments);
  // Binds the part at position `index` among the "Body" items.
  int BindPart(NOTEHANDLE note, size_t index, KvAttachments& attachments);
  // The same with the list of "Body" items the other parts of the mail use.
  int BindPart(NOTEHANDLE note, size_t index, KvAttachments& attachments, std::shared_ptr<KvMailBodyBlocks> blocks);
  int GetMIMEProperties();

  bool IsRealBody() const { return m_part.cPartType == 2 && m_part.wByteCount != 0; }
  // The part after a multipart's closing delimiter.
  bool IsEpilogue() const { return m_part.cPartType == 3; }
  // An epilogue's closing delimiter line and the text after it: false when
  // they cannot be read (a text kept in an object is not read here).
  bool GetEpilogue(std::string* delimiter, std::string* text) const;
  // An epilogue that holds more than blanks, as a parsed multipart of the
  // boundary its delimiter names, with one empty part and the text as its
  // epilogue, so that the library's other readings cover the text (delete
  // with KvMsg_DeleteMailMessage). 0 with *message null when there is
  // nothing to read; 0 with the message; else an error (unreadable).
  int ParseEpilogue(KvMsgMessage** message) const;
  bool IsWithFileOBJBody() const { return IsRealBody() && (m_part.dwFlags & 0xC) == 0xC; }
  bool IsInsertable() const { return IsRealBody() && (m_part.dwFlags & 0xC) != 0xC; }
  bool IsUU() const { return m_part.wBoundaryLen == 0 && m_part.wHeadersLen < 3; }
  WORD GetBoundaryLen() const { return m_part.wBoundaryLen; }
  WORD GetHeaderLen() const { return m_part.wHeadersLen; }
  // Headers and body held in the item; 0 for a record whose boundary
  // claims more than its byte count.
  DWORD GetRealBodyLen() const {
    return m_part.wByteCount >= m_part.wBoundaryLen ? m_part.wByteCount - m_part.wBoundaryLen : 0;
  }
  MIME_PART GetMIMEFlags() const { return m_part; }
  KvMsgEntity* GetRootEntity() { return m_message ? m_message->GetRootEntity() : nullptr; }
  // The parsed part, whose other readings a scan covers as well.
  KvMsgMessage* GetParsedMessage() { return m_message; }
  KvAttachment* GetAttachment() const { return m_attachment; }
  uint64_t GetLastResult() const { return m_lastResult; }

  // Headers and body in bytes; 0 for a part whose "$FILE" body is too
  // large to read (IsTooLargeToRead) - never a reason to skip the part.
  DWORD GetRawContentLen();
  // True for a part whose body lies in a "$FILE" object too large to read
  // into memory: its headers and object together past 32 bits, or an object
  // size of 2 GiB or more. Such a part cannot be scanned: every walk gives
  // it the unscannable action.
  bool IsTooLargeToRead() const;
  int GetRawContent(char* buffer);
  int GetRealBody(char* buffer);
  // The boundary value of the multipart this part belongs to ("" for a part
  // without a boundary line).
  std::string GetParentBoundary() const;
  int GetHeaderInfo(char* buffer);

  // True for a part held in its item whose bytes are only a multipart's
  // header section (see KvMimeBareHead): its parse holds no entity with a
  // body and no other reading, so a walk over bodies may leave it unparsed.
  bool IsBareMultipartHead();
  // Kind 1: parses `size` bytes of data (the library keeps its own copy).
  int CreateInputResource(const char* data, DWORD size, int kind, const char* path);
  // Reads the raw part and parses it. The headerless part of a single-part
  // mail is parsed behind a leading CR LF, so the parser sees its content
  // whole. An empty part answers -1.
  int ParseRawContent(bool simpleMail);
  // The status ParseRawContent would give, taken from the memo when these
  // bytes were parsed before (the part then stays unparsed); a parse's
  // status is kept in the memo. A null memo parses every time.
  int ParseStatus(bool simpleMail, KvMimeParseMemo* memo);
  // The mail's kept part trees: a parse takes the tree of the same bytes
  // from them, and an unchanged tree goes back to them when this part lets
  // it go (see KvMimePartTrees). Null: every parse is the part's own.
  void ShareTrees(std::shared_ptr<KvMimePartTrees> trees) { m_trees = std::move(trees); }
  // Kind 1: a memory output of `capacity` bytes, over the caller's buffer,
  // or (buffer null) of its own, taking only what is written; kind 0: a file.
  int CreateOuputResource(char* buffer, DWORD capacity, int kind, const char* path);
  // boundaries: the delimiters of the multiparts around the part, asked only
  // for a text body with a line starting "--"; a text body that would then
  // hold one at a line start is written in base64.
  int InsertDisclaimer(WORD type, const char* text, int length, const char* charset,
                        const std::function<std::vector<std::string>()>& boundaries = nullptr);
  // Whether a line of text starts with the delimiter of one of boundaries:
  // written as it is in a part of the mail, it would end the part there.
  static bool HoldsDelimiterLine(const std::string& text, const std::vector<std::string>& boundaries);
  // Writes the split message back into the note (see the source).
  int WriteTo(const char* data, int deleteFlag, int kind, int passThrough);

 private:
  // The part's current item block (found again by position: a rewrite of
  // another part renews every block).
  bool FindBlock(BLOCKID* block) const;
  // The part's value bytes after the MIME_PART header.
  bool ReadContent(std::string* content) const;
  // True when the record's byte count is what the item holds and the
  // boundary and headers lie inside it.
  bool RecordMatches(size_t held) const;
  // ReadContent, refused (and logged) when the record does not match it.
  bool ReadCheckedContent(std::string* content) const;
  // The same from byte `from` of the content on, behind `zeros` zero bytes,
  // copied from the item once.
  bool ReadCheckedContentFrom(size_t from, size_t zeros, std::string* bytes) const;
  // Logs a record that claims other bytes than its item's `held`.
  void LogMismatch(size_t held) const;
  // The item's value length less its type word and record: what
  // ReadContent would give, without copying it.
  bool ContentSize(size_t* size) const;
  // What GetRawContent writes, into *bytes behind `lead` bytes left for the
  // caller (zero), read with one copy of the item.
  int ReadRawContent(size_t lead, std::string* bytes);
  int ReplaceValue(const std::string& value);
  void Release();

  MIME_PART m_part = {};
  size_t m_index = 0;
  std::shared_ptr<KvMailBodyBlocks> m_blocks;  // shared by the parts of one mail
  KvAttachment* m_attachment = nullptr;
  KvMsgResourceLocator* m_input = nullptr;  // handed to the parse
  KvMsgMessage* m_message = nullptr;  // parsed, changed and written back
  uint64_t m_lastResult = 0;
  KvMsgResourceLocator* m_output = nullptr;
  std::unique_ptr<char[]> m_outputBuffer;  // an own output past the library's memory bound
  std::shared_ptr<KvMimePartTrees> m_trees;
  // The bytes m_message was parsed from and its error text then, while it
  // may go back to m_trees.
  bool m_lendable = false;
  std::string m_parsedBytes;
  size_t m_parsedHash = 0;  // KvMimePartTrees::HashOf(m_parsedBytes)
  std::string m_parsedError;
};

class KvMIMEBodies : public KvItems {
 public:
  KvMIMEBodies() = default;
  ~KvMIMEBodies() override;
  STATUS Initialize(NOTEHANDLE note, const char* name, int flags) override;
  int Initialize(NOTEHANDLE note);
  // The same, the parts taking and giving back the mail's kept trees.
  int Initialize(NOTEHANDLE note, std::shared_ptr<KvMimePartTrees> trees);
  size_t GetItemCount() const { return m_parts.size(); }
  KvMIMEbody& operator[](size_t index) { return *m_parts[index]; }
  // The boundaries of every multipart of the mail, each once.
  std::vector<std::string> Boundaries() const;
  bool bIsSimpleMIMEMail() const;

 private:
  std::vector<std::unique_ptr<KvMIMEbody>> m_parts;
  KvAttachments m_attachments;
};

class KvMIMEStream {
 public:
  explicit KvMIMEStream(NOTEHANDLE note);
  ~KvMIMEStream();
  KvMIMEStream(const KvMIMEStream&) = delete;
  KvMIMEStream& operator=(const KvMIMEStream&) = delete;

  // 0 (also without MIME), -1 when no resource could be made, -2 when the
  // parse failed, -3 when the mail could not be streamed whole.
  int Initialize();
  KvMsgMessage* GetMessage() const { return m_message; }
  uint64_t GetTotal() const { return m_total; }
  int HasMIME() const { return m_hasMIME; }
  // A new temporary file name in the native-mail temporary folder (free).
  static char* getTmpName();

 private:
  KvMsgResourceLocator* StreamBody();
  KvMsgResourceLocator* ReadMessageFile();

  NOTEHANDLE m_note;
  KvAttachments m_attachments;
  KvAttachment* m_messageFile = nullptr;
  KvMsgResourceLocator* m_resource = nullptr;
  KvMsgMessage* m_message = nullptr;
  uint64_t m_total = 0;
  int64_t m_parseResult = 0;
  int m_hasMIME = 1;
  int m_fromNotes = 1;
};

// The MIME library is started once per process before the first use.
bool KvEnsureMimeLibrary();

#endif  // SERVERTASK_KVMIMEBODY_H
