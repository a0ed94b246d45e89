// mail_compose.cpp - composing a mail note: header items, a body of lines,
// attachments (Notes and MIME mail; see mailcalls.h for the MIME layout).
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sa_faults_internal.h"
#include "attach_internal.h"
#include "mime_internal.h"
#include "notes/compound.h"
#include "notes/mailcalls.h"
#include "notes/mime.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/osmem.h"
#include "notes/timedate.h"
#include "nsfdb_internal.h"
#include "nsfitem_internal.h"

namespace notes_sa {
namespace {

// Builds mail notes step by step: create the memo, add header items, grow a body buffer line by
// line and append it to the note, and attach files. Body lines are collected as compound text
// records in a memory block whose used length the caller carries between calls. Attaching takes
// one of two paths: a note without MIME parts gets an ordinary file attachment, while MIME mail
// has its body parts read, rearranged around a new base64 part, and written back. Functions return
// a status, and output handles are set only once the work behind them has succeeded.
bool IsDateItem(const char* name) {
  for (const char* date : {MAIL_POSTEDDATE_ITEM, MAIL_DELIVEREDDATE_ITEM, MAIL_COMPOSEDDATE_ITEM}) {
    if (strcasecmp(name, date) == 0) return true;
  }
  return false;
}

// Turns 3 bytes into 4 characters, so 57 bytes fill a 76-character line, 78 with its CRLF. That
// ratio gives the reserve size below, with 80 spare for a last partial line. Empty input gives an
// empty string.
std::string Base64Lines(const std::string& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(bytes.size() / 57 * 78 + 80);
  size_t lineChars = 0;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    // Padding marks missing input bytes: the single byte "A" becomes "QQ==", two bytes end in one
    // "=".
    out.push_back(i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? kAlphabet[n & 63] : '=');
    lineChars += 4;
    if (lineChars == 76) {
      out += "\r\n";
      lineChars = 0;
    }
  }
  // A full last line already got its CRLF in the loop, so non-empty output ends with exactly one.
  if (lineChars) out += "\r\n";
  return out;
}

// Accepts both separators, so "C:\\docs\\a.txt" and "/docs/a.txt" both give "a.txt". A null path,
// or one ending in a separator, gives an empty name.
std::string BaseName(const char* path) {
  std::string name = path ? path : "";
  size_t slash = name.find_last_of("/\\");
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    // A line break inside the quotes would end the header field early, so CR and LF are dropped
    // rather than escaped.
    if (c == '\r' || c == '\n') continue;
    out.push_back(c);
  }
  return out + "\"";
}

// A boundary no part of the mail contains.
std::string NewBoundary(const std::vector<MimePartValue>& parts) {
  // The counter changes the text on each try until no part contains it. The underscore is not in
  // the base64 alphabet, so the file about to be attached cannot contain the boundary either.
  for (unsigned attempt = 0;; ++attempt) {
    char text[64];
    std::snprintf(text, sizeof text, "=_att%08x.%u_=", static_cast<unsigned>(getpid()) ^ 0x5a17c3e1u, attempt);
    bool used = false;
    for (const MimePartValue& p : parts) {
      if (p.headers.find(text) != std::string::npos || p.body.find(text) != std::string::npos ||
          p.boundary.find(text) != std::string::npos) {
        used = true;
      }
    }
    if (!used) return text;
  }
}

// Last bytes of a part as the stream gives them (a "$FILE" body read from
// its object).
std::string PartEnd(NOTEHANDLE hNote, const MimePartValue& part) {
  std::string all = part.boundary + part.headers;
  if (part.BodyInFile()) {
    std::string bytes;
    // For such a part the body field holds the object's name, not its content. If the object
    // cannot be read, the end of the headers decides.
    if (ObjectBytesByName(hNote, part.body, &bytes) == NOERROR) all += bytes;
  } else {
    all += part.body;
  }
  return all.size() > 2 ? all.substr(all.size() - 2) : all;
}

// The headers without their MIME content fields, and those fields alone.
void SplitContentFields(const std::string& headers, std::string* others, std::string* content) {
  size_t pos = 0;
  bool inContent = false;
  while (pos < headers.size()) {
    size_t eol = headers.find("\r\n", pos);
    size_t next = eol == std::string::npos ? headers.size() : eol + 2;
    std::string line = headers.substr(pos, next - pos);
    pos = next;
    // The blank line that ends the headers goes to neither output; the caller adds its own where
    // each new header block ends.
    if (line == "\r\n") break;
    // A line starting with a space or tab continues the field before it, so it keeps that field's
    // destination. A folded "boundary=" line thus stays with its Content-Type.
    if (line[0] != ' ' && line[0] != '\t') inContent = strncasecmp(line.c_str(), "content-", 8) == 0;
    (inContent ? content : others)->append(line);
  }
}

// Success means at least one part, which lets the caller use parts[0] unchecked. Body items of
// other types are skipped, but one undecodable MIME part fails the whole read.
STATUS ReadBodyParts(NOTEHANDLE hNote, std::vector<MimePartValue>* parts) {
  std::shared_ptr<OpenNote> note = OpenNotes().Get(hNote);
  if (!note) return ERR_SA_INVALID_HANDLE;
  std::lock_guard<std::recursive_mutex> guard(note->mutex);
  for (const NoteItem& item : note->items) {
    if (!SameItemName(item.name, MAIL_BODY_ITEM)) continue;
    std::string value = note->ValueOf(item);
    if (TypeOfValue(value) != TYPE_MIME_PART) continue;
    MimePartValue part;
    if (!DecodeMimePart(value, &part)) return ERR_SA_MIME_PART_CORRUPT;
    parts->push_back(std::move(part));
  }
  return parts->empty() ? ERR_SA_NO_MIME : NOERROR;
}

// Works on copies of the parts and touches the note late: first the file object is added, then the
// old MIME body items are replaced by the new list. The new part goes before the closing line of
// an existing multipart/mixed mail; mail of another type, or without a closing line, is wrapped.
STATUS AttachToMimeMail(NOTEHANDLE hNote, const std::string& name, const std::string& fileBytes) {
  std::vector<MimePartValue> parts;
  STATUS status = ReadBodyParts(hNote, &parts);
  if (status != NOERROR) return status;
  std::string topType = HeaderField(parts[0].headers, "Content-Type");
  std::string boundary = FieldParameter(topType, "boundary");
  bool mixed = strncasecmp(topType.c_str(), "multipart/mixed", 15) == 0 && !boundary.empty();
  size_t epilogue = parts.size();
  if (mixed) {
    // Searches from the end for the part with the closing line and leaves out index 0, the top
    // part. An epilogue equal to parts.size() means none was found.
    for (size_t i = parts.size(); i-- > 1;) {
      if (parts[i].boundary.find("--" + boundary + "--") != std::string::npos) {
        epilogue = i;
        break;
      }
    }
  }
  std::vector<MimePartValue> result;
  if (mixed && epilogue < parts.size()) {
    result.assign(parts.begin(), parts.begin() + static_cast<long>(epilogue));
  } else {
    // Wrap the mail: a new multipart/mixed top, the old content its first part.
    boundary = NewBoundary(parts);
    // Fields such as Subject must stay at the top of the mail, while the content fields describe
    // the old body and move down with it into the first part.
    std::string others, content;
    SplitContentFields(parts[0].headers, &others, &content);
    // Text in US-ASCII is what MIME assumes when no content type is given, so spelling it out does
    // not change how the old body reads.
    if (content.empty()) content = "Content-Type: text/plain; charset=us-ascii\r\n";
    if (HeaderField(others, "MIME-Version").empty()) others += "MIME-Version: 1.0\r\n";
    MimePartValue top;
    top.header = parts[0].header;
    // The new top part has no body, so flags describing where the old body is stored must not
    // carry over; the first part keeps them.
    top.header.dwFlags = 0;
    top.header.cPartType = MIME_PART_BODY;
    top.headers = others + "Content-Type: multipart/mixed; boundary=" + Quoted(boundary) + "\r\n\r\n";
    MimePartValue first = parts[0];
    first.boundary = "--" + boundary + "\r\n";
    first.headers = content + "\r\n";
    result.push_back(top);
    result.push_back(first);
    // The remaining parts follow unchanged; their own boundaries still nest them inside the first
    // part.
    result.insert(result.end(), parts.begin() + 1, parts.end());
    epilogue = parts.size();
  }
  // Returning here leaves the note untouched, because nothing has been written to it yet.
  for (const MimePartValue& part : result) {
    if (part.boundary.size() + part.headers.size() + part.body.size() > 0xFFFF) return ERR_SA_BAD_ARGUMENT;
  }
  std::string stored;
  status =
      AppendFileObject(hNote, ITEM_NAME_ATTACHMENT, name, HOST_MSDOS, COMPRESS_NONE, Base64Lines(fileBytes), &stored);
  if (status != NOERROR) return status;
  // A boundary counts only at the start of a line. The new part's delimiter therefore brings its
  // own CRLF when the preceding part does not end with one.
  bool lineEnded = PartEnd(hNote, result.back()) == "\r\n";
  MimePartValue attachment;
  attachment.header.wVersion = 2;
  attachment.header.cPartType = MIME_PART_BODY;
  attachment.header.dwFlags = MIME_PART_BODY_IN_DBOBJECT | MIME_PART_SHARED_DBOBJECT;
  attachment.boundary = std::string(lineEnded ? "" : "\r\n") + "--" + boundary + "\r\n";
  attachment.headers = "Content-Type: application/octet-stream; name=" + Quoted(name) +
                       "\r\nContent-Disposition: attachment; filename=" + Quoted(name) +
                       "\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  // The part carries just the name returned for the stored object; the flags above tell readers to
  // fetch the base64 text from there.
  attachment.body = stored;
  result.push_back(attachment);
  if (epilogue < parts.size()) {
    result.push_back(parts[epilogue]);
  } else {
    MimePartValue closing;
    closing.header.wVersion = 2;
    closing.header.cPartType = 3;  // epilogue
    // Needs no leading CRLF: base64 text ends with one, and for an empty file the part's headers
    // do.
    closing.boundary = "--" + boundary + "--\r\n";
    result.push_back(closing);
  }
  // Every value fits its item (checked before the object was attached; the
  // new part and closing line are short).
  std::vector<std::string> values;
  for (const MimePartValue& part : result) values.push_back(EncodeMimePart(part));
  std::shared_ptr<OpenNote> note = OpenNotes().Get(hNote);
  if (!note) return ERR_SA_INVALID_HANDLE;
  std::lock_guard<std::recursive_mutex> guard(note->mutex);
  // Runs backwards so that removing an item does not shift the ones still to be checked. Body
  // items that are not MIME parts stay.
  for (size_t i = note->items.size(); i-- > 0;) {
    const NoteItem& item = note->items[i];
    if (SameItemName(item.name, MAIL_BODY_ITEM) && TypeOfValue(note->ValueOf(item)) == TYPE_MIME_PART) {
      note->RemoveItemAt(i);
    }
  }
  for (const std::string& value : values) {
    status = note->AddItem(0, MAIL_BODY_ITEM, value.data(), static_cast<DWORD>(value.size()));
    if (status != NOERROR) return status;
  }
  return NOERROR;
}

}  // namespace
}  // namespace notes_sa

using namespace notes_sa;

// The caller gets a handle only when the form is set as well; on failure the half-made note is
// closed and the result stays NULLHANDLE.
STATUS MailCreateMessage(DBHANDLE hMailBox, NOTEHANDLE* rethMessage) {
  if (!rethMessage) return ERR_SA_BAD_ARGUMENT;
  *rethMessage = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  STATUS status = NSFNoteCreate(hMailBox, &note);
  if (status != NOERROR) return status;
  status = NSFItemSetText(note, "Form", MAIL_MEMO_FORM, MAXWORD);
  if (status != NOERROR) {
    NSFNoteClose(note);
    return status;
  }
  *rethMessage = note;
  return NOERROR;
}

// Date items take a binary TIMEDATE of exact size, other items take text of the given length. A
// null value is accepted only with length 0 and stores empty text.
STATUS MailAddHeaderItem(NOTEHANDLE hMessage, const char* ItemName, const void* ItemValue, WORD ItemValueLength) {
  if (!ItemName || !*ItemName || (!ItemValue && ItemValueLength)) return ERR_SA_BAD_ARGUMENT;
  if (IsDateItem(ItemName)) {
    if (ItemValueLength != sizeof(TIMEDATE)) return ERR_SA_BAD_ARGUMENT;
    TIMEDATE when;
    // Copied because the untyped pointer need not be aligned for a TIMEDATE.
    std::memcpy(&when, ItemValue, sizeof when);
    return NSFItemSetTime(hMessage, ItemName, &when);
  }
  return NSFItemSetText(hMessage, ItemName, ItemValue ? static_cast<const char*>(ItemValue) : "", ItemValueLength);
}

// The block starts with one byte, but the used length is 0. The two are tracked separately, and
// MailAppendBodyItemLine sizes the block to the used length.
STATUS MailCreateBodyItem(DHANDLE* rethBodyItem, DWORD* retBodyItemLength) {
  if (!rethBodyItem || !retBodyItemLength) return ERR_SA_BAD_ARGUMENT;
  *retBodyItemLength = 0;
  return OSMemAlloc(0, 1, rethBodyItem);
}

STATUS MailAppendBodyItemLine(DHANDLE hBodyItem, DWORD* BodyItemLength, const char* Line, WORD LineLength) {
  if (!BodyItemLength || (!Line && LineLength)) return ERR_SA_BAD_ARGUMENT;
  // The length comes from the caller, and the copy below writes at that offset, so it must lie
  // within the block.
  if (*BodyItemLength > OSMemGetSize(hBodyItem)) return ERR_SA_BAD_ARGUMENT;
  // One paragraph with the line, as compound text writes it.
  HCOMPOUNDTEXT compound = NULLHANDLE;
  STATUS status = CompoundTextCreate(NULLHANDLE, nullptr, &compound);
  if (status != NOERROR) return status;
  status = CompoundTextAddParagraphExt(compound, 0, DEFAULT_FONT_ID, Line, LineLength, nullptr);
  DHANDLE records = NULLHANDLE;
  DWORD size = 0;
  if (status == NOERROR) {
    status = CompoundTextClose(compound, &records, &size, nullptr, 0);
  } else {
    // Close ends the compound text on the good path; after a failed paragraph it has to be
    // discarded instead.
    CompoundTextDiscard(compound);
  }
  if (status != NOERROR) return status;
  // The body buffer holds bare records, since MailAddBodyItemExt passes the type separately. A
  // result of 42 bytes adds 40.
  DWORD added = size - 2;  // without the type word
  // Resized before locking, because reallocation may move the block and leave an earlier pointer
  // stale.
  status = OSMemRealloc(hBodyItem, *BodyItemLength + added);
  if (status == NOERROR) {
    char* body = static_cast<char*>(OSLockObject(hBodyItem));
    const char* line = static_cast<const char*>(OSLockObject(records));
    std::memcpy(body + *BodyItemLength, line + 2, added);
    OSUnlockObject(records);
    OSUnlockObject(hBodyItem);
    *BodyItemLength += added;
  }
  OSMemFree(records);
  return status;
}

// Takes over the body block only on success and frees it then; after an error the caller still
// owns it and may retry or free it.
STATUS MailAddBodyItemExt(NOTEHANDLE hMessage, DHANDLE hBodyItem, DWORD BodyItemLength, void*) {
  if (BodyItemLength > OSMemGetSize(hBodyItem)) return ERR_SA_BAD_ARGUMENT;
  const char* body = static_cast<const char*>(OSLockObject(hBodyItem));
  if (!body) return ERR_SA_INVALID_HANDLE;
  std::string records(body, BodyItemLength);
  OSUnlockObject(hBodyItem);
  STATUS status =
      NSFItemAppend(hMessage, 0, MAIL_BODY_ITEM, 4, TYPE_COMPOSITE, records.data(), static_cast<DWORD>(records.size()));
  if (status == NOERROR) OSMemFree(hBodyItem);
  return status;
}

STATUS MailAddMessageAttachment(NOTEHANDLE hMessage, const char* FileName, const char* OriginalFileName) {
  {
    STATUS injected = NOERROR;
    if (notes_sa::ShouldFail("MailAddMessageAttachment", &injected)) return injected;
  }
  if (!FileName) return ERR_SA_BAD_ARGUMENT;
  // Checked here because the MIME test below only answers yes or no and could not report a bad
  // handle.
  if (!OpenNotes().Get(hMessage)) return ERR_SA_INVALID_HANDLE;
  std::string name = BaseName(OriginalFileName && *OriginalFileName ? OriginalFileName : FileName);
  if (!NSFNoteHasMIMEPart(hMessage)) {
    return NSFNoteAttachFile(hMessage, ITEM_NAME_ATTACHMENT, static_cast<WORD>(std::strlen(ITEM_NAME_ATTACHMENT)),
                             FileName, name.c_str(), 0);
  }
  // The file is read in full before the note is changed, so an unreadable file leaves the mail as
  // it was.
  std::string bytes;
  STATUS status = ReadFileBytes(FileName, &bytes);
  if (status != NOERROR) return status;
  return AttachToMimeMail(hMessage, name, bytes);
}
