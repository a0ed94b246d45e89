// kv_mail_message.cpp - the mail message: classification, header items,
// recipient lists, sender, priority, RFC822 header items and the per-scan
// caches. Text insertion is in kv_mail_disclaimer.cpp.
#include "KvMailMessage.h"

#include <string.h>
#include <strings.h>

#include <cstdlib>
#include <utility>

#include "KvCommonUtil.h"
#include "KvDateTimes.h"
#include "KvMailAddress.h"
#include "KvMIMEBody.h"
#include "KvMimePartTrees.h"
#include "KvString.h"
#include "StringPool.h"
#include "notes/mime.h"
#include "notes/nls.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/ods.h"
#include "notes/osenv.h"
#include "notes/osmem.h"

const char KvMailMessage::m_FORM_TEXT[] = "Form";
// Initialize compares these with exact case, so a form named "memo" does not match here and has to
// pass the test on the three items instead.
const char* const KvMailMessage::m_MAILFORMS[2] = {"Memo", "Reply"};

namespace {

const char kSeparators[] = ",;";
const char kFromDomainItem[] = "FromDomain";
const char kEnvelopeSenderItem[] = "SMTPOriginator";
const char kNotFromNotesItem[] = "$SMTPNotFromNotes";
const char kAttachmentItem[] = "$FILE";

WORD NameLength(const char* name) { return static_cast<WORD>(strlen(name)); }

}  // namespace

KvMailMessage::KvMailMessage() : m_partTrees(std::make_shared<KvMimePartTrees>()) {}

KvMailMessage::~KvMailMessage() {
  delete m_mimeStream;  // its parts give their trees back first
  // The records came in through AddMailAttachmentText and are owned here. Each goes in three
  // steps: its texts through the record's own freeTexts callback, rawText through free(), so it
  // must come from malloc or its kin, and last the record itself, which holds the other two
  // pointers.
  for (KvMailAttachmentTEXT* record : m_attachmentTexts) {
    if (record->texts != nullptr && record->freeTexts != nullptr) record->freeTexts(record->texts);
    free(record->rawText);
    delete record;
  }
  if (m_partTreesHeir) m_partTrees->HandOver(m_partTreesHeir.get(), KvMimePartTrees::kHandedOverKept);
}

// Binds the message to a note and resets what was read of the previous one. A save still waiting
// for the previous note is dropped, so StorePendingSave has to run before the message is bound
// again.
void KvMailMessage::Initialize(NOTEHANDLE note) {
  KvNote::Initialize(note);
  m_isMail = 0;
  m_crashMarkStored = false;
  m_savesMayWait = false;
  m_savePending = false;
  m_ruleParties = KvMailRuleParties();  // a new note: nothing read of it yet
  // A shelf of its own: the one made with the message serves while nobody
  // else holds it and it is still as made (the first note bound).
  if (m_partTrees.use_count() != 1 || !m_partTrees->Unused()) m_partTrees = std::make_shared<KvMimePartTrees>();
  delete m_mimeStream;  // parsed from the note bound before
  m_mimeStream = nullptr;
  m_properties.Forget();
  m_quickPlaceDatabase = -1;  // the setting is read again for the new note
  KvText form;
  // A note without a readable "Form" item stays "not mail", even when it holds the sender, the
  // recipients and the subject tested below.
  if (form.Initialize(note, m_FORM_TEXT, 0) != NOERROR) return;
  std::string value;
  form.GetValue(&value);
  if (value == m_MAILFORMS[0] || value == m_MAILFORMS[1]) {
    m_isMail = 1;
    return;
  }
  // Mail of other forms (forwarded, delivery reports) still has the three.
  KvText from, subject;
  KvTextList sendTo;
  if (from.Initialize(note, KV_MAIL_FROM_ITEM, 0) == NOERROR &&
      sendTo.Initialize(note, KV_MAIL_SENDTO_ITEM, 0) == NOERROR &&
      subject.Initialize(note, KV_MAIL_SUBJECT_ITEM, 0) == NOERROR)
    m_isMail = 1;
}

STATUS KvMailMessage::Save(DWORD updateFlags) {
  m_properties.Forget();  // the update may write items of its own
  STATUS status = KvNote::Save(updateFlags);
  // Lowered on success only: after a failed update a waiting save is still marked as pending.
  if (status == NOERROR) m_savePending = false;  // the whole note is stored
  // The update can change the items of the note, so the mark is looked up again. This can only
  // take the flag back, never raise it.
  if (status == NOERROR && m_crashMarkStored)
    m_crashMarkStored = NSFItemIsPresent(m_note, KV_ZRN_SKIP_MAIL, static_cast<WORD>(KV_ZRN_SKIP_MAIL_LEN)) != 0;
  return status;
}

// Saves at once, or only notes that a save is due when saves may wait. NOERROR in the waiting case
// means "remembered", not "stored": StorePendingSave has to follow. Several calls in a row leave
// one pending save with the flags and the sequence of the last.
STATUS KvMailMessage::SaveOrLetWait(DWORD updateFlags) {
  if (!m_savesMayWait) return Save(updateFlags);
  m_properties.Forget();  // as a save would: the update that stores it may write items of its own
  OID oid = {};
  NSFNoteGetInfo(m_note, _NOTE_OID, &oid);
  m_savePending = true;
  m_pendingFlags = updateFlags;
  m_pendingSequence = oid.Sequence;
  return NOERROR;
}

// Carries out the save that SaveOrLetWait put off, and does nothing when none waits.
STATUS KvMailMessage::StorePendingSave() {
  if (!m_savePending) return NOERROR;
  // Cleared before the attempt, so a waiting save is tried once. If Save fails, the returned
  // status is the only sign of it; a second call finds nothing pending and returns NOERROR.
  m_savePending = false;
  // Every update stores the whole note and raises its sequence: one since
  // the save began to wait took it along.
  OID oid = {};
  NSFNoteGetInfo(m_note, _NOTE_OID, &oid);
  // With sequence 7 noted when the save began to wait, a value of 8 now means another update has
  // stored the note since, and a second one would be wasted. Still 7 means the changes are only in
  // memory.
  if (oid.Sequence != m_pendingSequence) return NOERROR;
  return Save(m_pendingFlags);
}

// A null list and an item that cannot be read give the same code; the next three getters work
// alike, each with a code of its own.
int KvMailMessage::GetCC(KvTextList* list) {
  return list && list->Initialize(m_note, KV_MAIL_COPYTO_ITEM, 0) == NOERROR ? 0 : KV_MAIL_ERR_GET_CC;
}
int KvMailMessage::GetSendTo(KvTextList* list) {
  return list && list->Initialize(m_note, KV_MAIL_SENDTO_ITEM, 0) == NOERROR ? 0 : KV_MAIL_ERR_GET_SENDTO;
}
int KvMailMessage::GetRecipients(KvTextList* list) {
  return list && list->Initialize(m_note, KV_MAIL_RECIPIENTS_ITEM, 0) == NOERROR ? 0 : KV_MAIL_ERR_GET_RECIPIENTS;
}
int KvMailMessage::GetSubject(KvText* text) {
  return text && text->Initialize(m_note, KV_MAIL_SUBJECT_ITEM, 0) == NOERROR ? 0 : KV_MAIL_ERR_GET_SUBJECT;
}
int KvMailMessage::GetDateSent(KvDateTimes* time) {
  return time ? time->Initialize(m_note, KV_MAIL_POSTEDDATE_ITEM, 0) : KV_ERR_GET_ITEM;
}
// Passes the status of Initialize through unchanged, because GetNoteShownBody and
// GetFilesBesideMime tell a missing or non-rich-text body from a real failure by it.
int KvMailMessage::GetNoteBodies(KvRichTexts* bodies) {
  return bodies ? bodies->Initialize(m_note, KV_MAIL_BODY_ITEM, 0) : KV_ERR_GET_ITEMS;
}

// Replaces a list item: the old item is deleted, then each token is appended as one entry, so
// "a@x;b@y,c@z" becomes three entries. Empty text leaves the note without the item. A failure part
// way returns failCode with the old list gone and the entries appended so far in place.
int KvMailMessage::SetAddressList(const char* item, const char* text, int length, int failCode) {
  m_properties.Forget();
  if (NSFItemIsPresent(m_note, item, NameLength(item)) && NSFItemDelete(m_note, item, NameLength(item)) != NOERROR)
    return failCode;
  // The text comes with a length and need not end in a null, while the tokenizer takes a C string;
  // hence the terminated copy. A null text or a length of zero or less gives no tokens.
  std::string copy(text ? text : "", text && length > 0 ? static_cast<size_t>(length) : 0);
  KvStringToken tokens(copy.c_str(), kSeparators);
  for (int i = 0; i < tokens.getTokenCount(); ++i) {
    const char* token = tokens.getToken(i);
    if (NSFItemAppendTextList(m_note, item, token, NameLength(token), FALSE) != NOERROR) {
      KVLOG1("Add value to list fail!");
      return failCode;
    }
  }
  return 0;
}

int KvMailMessage::SetCC(const char* text, int length) {
  return SetAddressList(KV_MAIL_COPYTO_ITEM, text, length, KV_MAIL_ERR_SET_CC);
}
int KvMailMessage::SetSendTo(const char* text, int length) {
  return SetAddressList(KV_MAIL_SENDTO_ITEM, text, length, KV_MAIL_ERR_SET_SENDTO);
}
int KvMailMessage::SetRecipients(const char* text, int length) {
  // The recipients are part of the cached rule parties. SetCC and SetSendTo leave that cache
  // alone, since GetRuleParties reads neither of their items.
  m_ruleParties.Forget();
  return SetAddressList(KV_MAIL_RECIPIENTS_ITEM, text, length, KV_MAIL_ERR_SET_RECIPIENTS);
}

STATUS KvMailMessage::SetSubject(const char* text, int length) {
  m_properties.Forget();
  return NSFItemSetText(m_note, KV_MAIL_SUBJECT_ITEM, text, static_cast<WORD>(length));
}

// Writes the same text to the from item and the principal item. If the second write fails, the
// first stays changed. The cached rule parties hold the sender, so they are dropped as well.
STATUS KvMailMessage::SetSender(const char* text, int length) {
  m_ruleParties.Forget();
  m_properties.Forget();
  STATUS status = NSFItemSetText(m_note, KV_MAIL_FROM_ITEM, text, static_cast<WORD>(length));
  if (status != NOERROR) return status;
  return NSFItemSetText(m_note, KV_MAIL_PRINCIPAL_ITEM, text, static_cast<WORD>(length));
}

// Fills the buffer with the sender, completed with the domain item when the name has no "@". It
// returns 0 in every case, so an empty string is the only sign of a missing sender.
int KvMailMessage::GetSender(char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  WORD n;
  // When the item is a text list, its first entry is the sender; otherwise it is read as plain
  // text.
  if (NSFItemGetTextListEntries(m_note, KV_MAIL_FROM_ITEM) > 0)
    n = NSFItemGetTextListEntry(m_note, KV_MAIL_FROM_ITEM, 0, buffer, static_cast<WORD>(size));
  else
    n = NSFItemGetText(m_note, KV_MAIL_FROM_ITEM, buffer, static_cast<WORD>(size));
  // Keeps n inside the buffer with room for the terminator, which the writes below rely on.
  if (n >= size) n = static_cast<WORD>(size - 1);
  buffer[n] = '\0';
  if (!memchr(buffer, '@', n) && n + 1 < size) {
    // The domain is read one byte past the terminator, which becomes the "@" only if a domain was
    // found. For "jdoe" n is 4: the domain goes to offset 5 and offset 4 turns from null into "@".
    // With no domain the null stays and the name stands alone.
    WORD domain = NSFItemGetText(m_note, kFromDomainItem, buffer + n + 1, static_cast<WORD>(size - n - 1));
    if (domain > 0) buffer[n] = '@';
  }
  buffer[size - 1] = '\0';
  return 0;
}

// Returns the value of the first "From" header of a MIME mail that did not come from Notes. An
// empty string stands for every other case: a mail from Notes, no MIME, a failed parse or no such
// header.
std::string KvMailMessage::GetFromField() {
  if (IsSMTPFromNotes() != 0 || !IsRFC822Message()) return "";
  // A parse of its own when none is kept: the scanners that come after read
  // the mail as they would without this call.
  std::unique_ptr<KvMIMEStream> own;
  if (m_mimeStream == nullptr) own.reset(new KvMIMEStream(m_note));
  KvMsgMessage* message = own ? own->GetMessage() : m_mimeStream->GetMessage();
  KvMsgEntity* root = message ? message->GetRootEntity() : nullptr;
  if (root == nullptr) return "";
  for (int i = 0; i < root->GetHeaderFieldCount(); ++i) {
    KvMsgHeaderField field;
    if (root->GetHeaderField(i, &field) == 0 && field.name != nullptr && strcasecmp(field.name, "From") == 0)
      return field.value ? field.value : "";
  }
  return "";
}

std::string KvMailMessage::GetSenderAddress() {
  char buffer[1024] = {0};
  GetSender(buffer, sizeof(buffer));
  return KvMailAddress::Of(buffer);
}

// Prefers the envelope sender stored with the mail and falls back to the from item when that is
// missing or empty.
std::string KvMailMessage::GetDirectionSender() {
  char envelope[1024] = {0};
  WORD n = NSFItemGetText(m_note, kEnvelopeSenderItem, envelope, sizeof(envelope));
  if (n > 0 && envelope[0]) return KvMailAddress::Of(envelope);
  return GetSenderAddress();
}

// Reads sender, direction sender and recipients once and answers later calls from the cache. The
// pointer handed out refers to what m_ruleParties keeps, so it should not be used after
// Initialize, SetSender or SetRecipients, which drop that content.
int KvMailMessage::GetRuleParties(const KvMailRuleParties::Parties** parties) {
  if (const KvMailRuleParties::Parties* known = m_ruleParties.Known()) {
    *parties = known;
    return 0;
  }
  KvTextList list;
  int status = GetRecipients(&list);
  // Nothing is cached on failure, so the next call reads the items again.
  if (status != 0) return status;
  KvMailRuleParties::Parties read;
  read.sender = GetSenderAddress();
  read.directionSender = GetDirectionSender();
  // Joins the entries with commas, "a@x" and "b@y" giving "a@x,b@y". The comma is put before an
  // entry only when text is already there, so none leads or trails.
  for (const std::string& entry : list.GetEntries()) {
    if (!read.recipients.empty()) read.recipients.push_back(',');
    read.recipients.append(entry);
  }
  *parties = &m_ruleParties.Keep(std::move(read));
  return 0;
}

// 0 writes "H" and 2 writes "L"; 1, the normal priority, is expressed by having no item at all, so
// an existing one is deleted. Any other number changes nothing and still counts as success.
int KvMailMessage::SetDeliveryPriority(int priority) {
  m_properties.Forget();
  STATUS status = NOERROR;
  switch (priority) {
    case 0:
      status = NSFItemSetText(m_note, KV_MAIL_DELIVERYPRIORITY_ITEM, "H", 1);
      break;
    case 2:
      status = NSFItemSetText(m_note, KV_MAIL_DELIVERYPRIORITY_ITEM, "L", 1);
      break;
    case 1:
      if (NSFItemIsPresent(m_note, KV_MAIL_DELIVERYPRIORITY_ITEM, KV_MAIL_DELIVERYPRIORITY_ITEM_LEN))
        status = NSFItemDelete(m_note, KV_MAIL_DELIVERYPRIORITY_ITEM, KV_MAIL_DELIVERYPRIORITY_ITEM_LEN);
      break;
    default:
      return 0;
  }
  return status == NOERROR ? 0 : KV_MAIL_ERR_PRIORITY;
}

// The item says the opposite of the method: "1" in it gives 0, while a missing item or another
// value gives 1. Only the first character counts, so a short buffer is enough.
int KvMailMessage::IsSMTPFromNotes() {
  char value[8];
  WORD n = NSFItemGetText(m_note, kNotFromNotesItem, value, sizeof(value));
  return n > 0 && value[0] == '1' ? 0 : 1;
}

bool KvMailMessage::IsQuickPlacePath(const char* canonical) {
  char prefix[MAXPATH] = {0};
  // The test of prefix[0] matters: an empty prefix has length 0, and strncmp over 0 characters
  // would match every path.
  return OSGetEnvironmentString("QuickPlaceSubdirectory", prefix, sizeof(prefix)) && prefix[0] &&
         strncmp(canonical, prefix, strlen(prefix)) == 0;
}

// Looks the database path up once per bound note: -1 means not yet read, 0 no, 1 yes. A failed
// path lookup is also kept as 0 until Initialize resets it.
bool KvMailMessage::InQuickPlaceDatabase() {
  if (m_quickPlaceDatabase < 0) {
    char canonical[MAXPATH] = {0};
    m_quickPlaceDatabase = NSFDbPathGet(m_db, canonical, nullptr) == NOERROR && IsQuickPlacePath(canonical) ? 1 : 0;
  }
  return m_quickPlaceDatabase == 1;
}

int KvMailMessage::IsRFC822Message() {
  // Attachments of a QuickPlace database are documents, never MIME mail.
  if (NSFItemIsPresent(m_note, kAttachmentItem, NameLength(kAttachmentItem)) && InQuickPlaceDatabase()) return 0;
  return NSFNoteHasMIMEPart(m_note) ? 1 : 0;
}

// Extracts the body of an RFC822 header item without its line end. For a note that is not MIME it
// returns 0 and leaves *text untouched, so callers should pass a string with a known content.
int KvMailMessage::GetRFC822Text(const char* itemName, std::string* text) {
  if (!IsRFC822Message()) return 0;
  BLOCKID value;
  WORD type = 0;
  DWORD length = 0;
  if (NSFItemInfo(m_note, itemName, NameLength(itemName), nullptr, &type, &value, &length) != NOERROR ||
      type != TYPE_RFC822_TEXT)
    return KV_MAIL_ERR_RFC822_ITEM;
  const char* data = OSLockBlock(const char, value) + sizeof(WORD);
  DWORD available = length - sizeof(WORD);
  WORD descLength = ODSLength(_RFC822ITEMDESC);
  RFC822ITEMDESC desc;
  // Starts as failure and turns to 0 only after both length checks hold, so each path below still
  // reaches the unlock.
  int rc = KV_MAIL_ERR_RFC822_ITEM;
  if (available >= descLength) {
    void* cursor = const_cast<char*>(data);
    ODSReadMemory(&cursor, _RFC822ITEMDESC, &desc, 1);
    // After the descriptor come the native value, the header name, the delimiter and then the
    // body. For an item AddXHeader wrote with "X-Scan" and "yes" the body starts 3 + 6 + 2 = 11
    // bytes after the descriptor and holds "yes" with CR LF, which is trimmed below.
    DWORD bodyAt = descLength + desc.wNotesNativeLen + desc.wNotesNameLen + desc.wNotesDelimLen;
    // The lengths come from the stored item itself, so their sum is checked against the value
    // before anything is copied.
    if (bodyAt + desc.wBodyLen <= available) {
      std::string body(data + bodyAt, desc.wBodyLen);
      while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
      *text = body;
      rc = 0;
    }
  }
  OSUnlockBlock(value);
  return rc;
}

int KvMailMessage::GetMailer(std::string* text) { return GetRFC822Text(KV_MAIL_MAILER_ITEM, text); }

// Stores a header as an RFC822 item in the layout GetRFC822Text reads: descriptor, value, name, ":
// ", then the value in the native charset with CR LF. A note that is not MIME gets no item and the
// result is still 0.
int KvMailMessage::AddXHeader(const char* itemName, const char* value, const char* headerName) {
  if (!IsRFC822Message()) return 0;
  // Header injection: a value taken from the mail must not start a header.
  std::string clean;
  for (const char* p = value ? value : ""; *p; ++p)
    if (*p != '\r' && *p != '\n') clean += *p;
  char native[256];
  WORD nativeLength =
      OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, clean.data(), static_cast<WORD>(clean.size()), native, 253);
  RFC822ITEMDESC desc = {};
  desc.wVersion = 14;
  desc.dwFlags = 10;
  // These four lengths must match the pieces appended below byte for byte, because readers find
  // the body by adding them up: 2 is the ": ", and the 2 added to the body is its CR LF.
  desc.wNotesNativeLen = static_cast<WORD>(clean.size());
  desc.wNotesNameLen = NameLength(headerName);
  desc.wNotesDelimLen = 2;
  desc.wBodyLen = static_cast<WORD>(nativeLength + 2);
  std::string item(ODSLength(_RFC822ITEMDESC), '\0');
  void* cursor = &item[0];
  ODSWriteMemory(&cursor, _RFC822ITEMDESC, &desc, 1);
  item += clean;
  item += headerName;
  item += ": ";
  item.append(native, nativeLength);
  item += "\r\n";
  m_properties.Forget();
  // Appending does not replace an item of the same name, so the old one goes first. The status is
  // ignored because there is often nothing to delete.
  NSFItemDelete(m_note, itemName, NameLength(itemName));
  return NSFItemAppend(m_note, ITEM_SUMMARY, itemName, NameLength(itemName), TYPE_RFC822_TEXT, item.data(),
                       static_cast<DWORD>(item.size()));
}

// Parses the mail on first use and keeps the stream, which owns the returned message. The pointer
// is valid until Initialize or the destructor deletes the stream.
KvMsgMessage* KvMailMessage::GetMimeMsg() {
  if (!m_mimeStream) m_mimeStream = new KvMIMEStream(m_note);
  return m_mimeStream->GetMessage();
}

int KvMailMessage::GetMIMEBodies(KvMIMEBodies* bodies) {
  return bodies ? bodies->Initialize(m_note, m_partTrees) : KV_MIME_ERR_RESOURCE;
}

// Adds the header to the parsed message kept by GetMimeMsg, unlike AddXHeader, which appends an
// item to the note.
int KvMailMessage::InsertMIMEXheader(const char* name, const char* value) {
  m_properties.Forget();
  KvMsgMessage* message = GetMimeMsg();
  if (!message) {
    KVLOG(1, "msg is null->KvMailMessage::InsertMIMEXheader");
    return KV_MAIL_ERR_XHEADER;
  }
  KvMsgEntity* root = message->GetRootEntity();
  if (!root) {
    KVLOG(1, "entity is null, message: %s", message->GetErrorText());
    return KV_MAIL_ERR_XHEADER;
  }
  // The library refuses CR and LF: a value from the mail cannot add headers.
  std::string clean;
  for (const char* p = value ? value : ""; *p; ++p)
    if (*p != '\r' && *p != '\n') clean += *p;
  return root->AddHeaderField(KVMSG_FIELD_APPEND, name, clean.c_str(), 0) ? 0 : KV_MAIL_ERR_XHEADER;
}

void KvMailMessage::SetDisclaimerCharset(const char* charset) {
  strncpy(m_disclaimerCharset, charset ? charset : "", sizeof(m_disclaimerCharset) - 1);
  // strncpy writes no terminator when the name fills the space, so the last byte is set by hand; a
  // longer name is cut off.
  m_disclaimerCharset[sizeof(m_disclaimerCharset) - 1] = '\0';
}

namespace {
// The state CollectText carries through one item scan. The text belongs to the caller; rich text
// items are only noted by name and read after the scan.
struct TextCollector {
  std::string* text;
  std::vector<std::string> richTextNames;  // distinct, in note order
};

// Appends a text value, or a text list's entries (each on a line of its
// own, as the client lists them), to out after a line break when out holds
// text already; false for a value of another type.
bool AppendTextValue(WORD type, const char* data, DWORD length, std::string* out) {
  if (type == TYPE_TEXT) {
    if (!out->empty()) *out += "\n";
    out->append(data, length);
    return true;
  }
  if (type != TYPE_TEXT_LIST || length < sizeof(WORD)) return false;
  if (!out->empty()) *out += "\n";
  WORD count;
  memcpy(&count, data, sizeof(count));
  // A text list is a count, one length word per entry, then the texts without separators. For "ab"
  // and "cde" the texts start at 2 + 2 * 2 = 6: two bytes at 6, three at 8, ending at 11.
  DWORD at = sizeof(WORD) + count * sizeof(WORD);
  // Since at starts behind the whole length table, at <= length also proves that the table lies
  // inside the value, so reading the entry length below stays in bounds.
  for (WORD i = 0; i < count && at <= length; ++i) {
    WORD entry;
    memcpy(&entry, data + sizeof(WORD) + i * sizeof(WORD), sizeof(entry));
    // A list cut short keeps the entries that fit, and the value still counts as text.
    if (at + entry > length) break;
    if (i != 0) *out += "\n";
    out->append(data + at, entry);
    at += entry;
  }
  return true;
}

// The type word of an item value and the data after it; false when the
// value is too short to have one.
bool SplitValue(const void* value, DWORD valueLength, WORD* type, const char** data, DWORD* length) {
  if (valueLength < sizeof(WORD)) return false;
  // Copied rather than read through a WORD pointer, since the value need not be aligned.
  memcpy(type, value, sizeof(*type));
  *data = static_cast<const char*>(value) + sizeof(WORD);
  *length = valueLength - sizeof(WORD);
  return true;
}

// Item scan callback that gathers the plain text and text list values named like the body item. It
// returns NOERROR for skipped items too, because an error would end the scan.
STATUS CollectBodyText(WORD, WORD, char* name, WORD nameLength, void* value, DWORD valueLength, void* parameter) {
  WORD type;
  const char* data;
  DWORD length;
  // The name comes with a length, so the lengths are compared first and the comparison is bounded,
  // ignoring case.
  if (nameLength != NameLength(KV_MAIL_BODY_ITEM) || strncasecmp(name, KV_MAIL_BODY_ITEM, nameLength) != 0 ||
      !SplitValue(value, valueLength, &type, &data, &length))
    return NOERROR;
  AppendTextValue(type, data, length, static_cast<std::string*>(parameter));
  return NOERROR;
}

STATUS CollectText(WORD, WORD, char* name, WORD nameLength, void* value, DWORD valueLength, void* parameter) {
  TextCollector* collector = static_cast<TextCollector*>(parameter);
  std::string itemName(name, nameLength);
  KVLOG(3, "get item: %s", itemName.c_str());
  WORD type;
  const char* data;
  DWORD length;
  if (!SplitValue(value, valueLength, &type, &data, &length)) return NOERROR;
  if (!AppendTextValue(type, data, length, collector->text) && type == TYPE_COMPOSITE) {
    std::vector<std::string>& names = collector->richTextNames;
    bool known = false;
    // A note can hold several items of one name. Listing the name once, whatever its case, makes
    // GetAllTextField call AppendItems once for it.
    for (const std::string& seen : names) known = known || strcasecmp(seen.c_str(), itemName.c_str()) == 0;
    if (!known) names.push_back(itemName);
  }
  return NOERROR;
}
}  // namespace

int KvMailMessage::GetNoteBodyTexts(std::string* text) {
  if (!text) return KV_ERR_GET_ITEMS;
  text->clear();
  NSFItemScan(m_note, CollectBodyText, text);
  return 0;
}

// Joins what the rich text bodies show with the body items stored as plain text, in that order.
int KvMailMessage::GetNoteShownBody(KvRichTexts* bodies, std::string* text) {
  if (!bodies || !text) return KV_ERR_GET_ITEMS;
  text->clear();
  int status = GetNoteBodies(bodies);
  // A note without a body, or with one that is not rich text, is no failure here: its text may
  // still come from the plain items below.
  if (status != 0 && status != ERR_ITEM_NOT_FOUND && status != KV_ERR_RICHTEXT_INIT) return status;
  status = bodies->GetShownText(text);
  if (status != 0) return status;
  std::string texts;
  GetNoteBodyTexts(&texts);
  if (!texts.empty()) *text += "\n" + texts;
  return 0;
}

// Names the attachments that belong neither to a MIME part nor to the file holding the whole
// message. The set is emptied first, so a return of 0 with no names means there are none.
int KvMailMessage::GetFilesBesideMime(std::set<std::string>* names) {
  if (!names) return KV_ERR_GET_ITEMS;
  names->clear();
  if (!IsRFC822Message()) return 0;
  KvRichTexts bodies;
  int status = GetNoteBodies(&bodies);
  if (status == ERR_ITEM_NOT_FOUND || status == KV_ERR_RICHTEXT_INIT) return 0;
  if (status != 0) return status;
  // Without rich text beside the MIME parts the answer is empty, and neither the parts nor the
  // attachments are read.
  if (bodies.GetCount() == 0) return 0;
  KvMIMEBodies parts;
  status = GetMIMEBodies(&parts);
  if (status != 0) return status;
  std::set<std::string> kept;
  for (size_t i = 0; i < parts.GetItemCount(); ++i)
    if (KvAttachment* attachment = parts[i].GetAttachment()) kept.insert(attachment->GetAttachmentName());
  // The file holding the whole message is no attachment the reader added, so its name counts as
  // accounted for.
  char whole[MAXPATH] = {0};
  NSFItemGetText(m_note, ITEM_NAME_INT_MAIL_MSG_FILE_NAME, whole, sizeof(whole));
  if (whole[0]) kept.insert(whole);
  KvAttachments attachments;
  status = GetAttachments(&attachments);
  if (status != 0) return status;
  for (WORD i = 0; i < attachments.GetItemCount(); ++i) {
    std::string name = attachments[i].GetAttachmentName();
    if (kept.count(name) == 0) names->insert(name);
  }
  return 0;
}

// Gathers the text of all items, not just the body. Either argument may be null: without text the
// values go into a scratch string and the rich text is still collected. Found text is appended to
// what *text already holds, unlike in GetNoteBodyTexts.
int KvMailMessage::GetAllTextField(KvRichTexts* bodies, std::string* text) {
  std::string ignored;
  TextCollector collector{text ? text : &ignored, {}};
  NSFItemScan(m_note, CollectText, &collector);
  if (bodies)
    for (const std::string& name : collector.richTextNames) bodies->AppendItems(m_note, name.c_str());
  return 0;
}

// Tells whether the note's form is in the list, ignoring case. A note without a form item never
// matches.
bool KvMailMessage::IsFormNeedScan(const std::vector<std::string>& forms) {
  char form[256];
  if (!NSFItemIsPresent(m_note, m_FORM_TEXT, NameLength(m_FORM_TEXT))) return false;
  WORD n = NSFItemGetText(m_note, m_FORM_TEXT, form, sizeof(form));
  form[n] = '\0';
  for (const std::string& entry : forms)
    if (strcasecmp(entry.c_str(), form) == 0) return true;
  KVLOG(3, "document with form: %s is not scanned", form);
  return false;
}

int KvMailMessage::GetNoteBodiesByForms(const std::vector<std::string>& forms, bool checkForms, KvRichTexts* bodies,
                                        std::string* text) {
  // A form that is not listed also returns 0 and leaves both outputs untouched, so the result does
  // not tell a skipped note from one without text.
  if (!checkForms || IsFormNeedScan(forms)) return GetAllTextField(bodies, text);
  return 0;
}

// Takes ownership: the destructor deletes the record, so it must come from new and be added only
// once. Null is ignored.
void KvMailMessage::AddMailAttachmentText(KvMailAttachmentTEXT* record) {
  if (record) m_attachmentTexts.push_back(record);
}

// Finds a record by comparing the file object byte for byte and returns the first match. The
// record stays owned by the message, so the caller must not delete it.
const KvMailAttachmentTEXT* KvMailMessage::FindMailAttachmentText(const FILEOBJECT& object) const {
  for (const KvMailAttachmentTEXT* record : m_attachmentTexts)
    if (memcmp(&record->fileObject, &object, sizeof(object)) == 0) return record;
  return nullptr;
}

bool KvMailMessage::IsNoPlainTextAttachment(const FILEOBJECT& object) const {
  for (const FILEOBJECT& entry : m_noTextAttachments)
    if (memcmp(&entry, &object, sizeof(object)) == 0) return true;
  return false;
}

// Both name and size must agree: with "a.txt" recorded at 120 bytes, an "a.txt" of 300 bytes is a
// different file. The name is compared with exact case, and a null name is looked up as an empty
// one.
bool KvMailMessage::IsReplacedTxtAttachment(const char* name, DWORD size) const {
  auto found = m_replacedTexts.find(name ? name : "");
  return found != m_replacedTexts.end() && found->second == size;
}
