// CEuqMailHandler - tag test, sender, calendar-profile choices and the folder
// move of an end-user-quarantine mail.
#include "CEuqMailHandler.h"

#include <string.h>
#include <strings.h>

#include <memory>

#include "CNoteDocument.h"
#include "KvCommonUtil.h"
#include "KvMailAddress.h"
#include "KvString.h"
#include "notes/acl.h"
#include "notes/idtable.h"
#include "notes/osenv.h"
#include "notes/nif.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"

// Reads the tags, sender and graymail kind from a delivered note, reads the mailbox owner's
// choices from the stored calendar profile, and files a note into or out of a folder. Item text
// passes through ItemText, the approved list and the graymail switches through
// OpenCalendarProfile, and both folder edits through ChangeFolder. No state is held between calls:
// each method works on the handles it is given, and a profile is opened afresh for each question.
// The quarantine thread asks about the tags first, then the sender, then the graymail kind, and
// only then for the move.
const char* const KV_EUQ_SPAM_TAG = "ZRKQ_IS_SPAM_MAIL";
const char* const KV_EUQ_GRAY_TAG = "ZRKQ_IS_GRAY_MAIL";
const char* const KV_EUQ_GRAY_KIND = "X-KV-AS-GRAYMAIL_TYPE";
const char* const KV_EUQ_APPROVED_LIST = "$Filter_ApprovedSenderList";
const char* const KV_EUQ_JUNK_FOLDER = "($JunkMail)";
const char* const KV_EUQ_INBOX_FOLDER = "($inbox)";

namespace {

const char kCalendarProfile[] = "CalendarProfile";

// The graymail kinds a user may keep in the inbox, tested in this order.
struct GrayKind {
  const char* prefix;
  const char* profileItem;
};
const GrayKind kGrayKinds[] = {
    {"KV_AS_GRAY_EMAIL_CAT_UNKNOWN", "$Filter_GrayMailOthersEnabled"},
    {"KV_AS_GRAY_EMAIL_CAT_MML", "$Filter_GrayMailMMLEnabled"},
    {"KV_AS_GRAY_EMAIL_CAT_SOCIAL_NETWORK", "$Filter_GrayMailSocialEnabled"},
};

// Yields at most room - 1 characters: with room 16, a 40-character item gives no more than 15.
// Returning c_str() also ends the text at its first zero byte. A missing item reads as length 0
// and becomes an empty string, so callers cannot tell it from an empty item. The room must be at
// least 1.
std::string ItemText(NOTEHANDLE note, const char* name, WORD room) {
  std::string buffer(room, '\0');
  WORD length = NSFItemGetText(note, name, &buffer[0], room);
  buffer.resize(length < room ? length : room - 1);
  return buffer.c_str();
}

std::string DominoErrorText(STATUS status) {
  char text[256] = {0};
  OSLoadString(NULLHANDLE, ERR(status), text, sizeof text - 1);
  return text;
}

// The calendar profile's stored note, opened by its note id as the delivered
// notes are; the holder is left closed when there is none.
std::unique_ptr<CNoteDocument> OpenCalendarProfile(DBHANDLE db) {
  NOTEHANDLE profile = NULLHANDLE;
  if (NSFProfileOpen(db, kCalendarProfile, static_cast<WORD>(strlen(kCalendarProfile)), nullptr, 0, TRUE,
                     &profile) != NOERROR)
    return nullptr;
  NOTEID profileId = 0;
  // The id must be read before the close, as it is all that the second open has to go by.
  NSFNoteGetInfo(profile, _NOTE_ID, &profileId);
  NSFNoteClose(profile);
  if (profileId == 0) return nullptr;  // a new, never stored profile: the user chose nothing
  std::unique_ptr<CNoteDocument> stored(new CNoteDocument(db, profileId));
  if (stored->Open(KV_EUQ_OPEN_RAW_MIME) != NOERROR) return nullptr;
  return stored;
}

// Folder edit through a one-entry id table.
STATUS ChangeFolder(DBHANDLE db, NOTEID noteId, const char* folder, bool add) {
  NOTEID folderId = 0;
  STATUS status = NIFFindDesignNoteExt(db, folder, NOTE_CLASS_VIEW, DFLAGPAT_VIEWS_AND_FOLDERS, &folderId, 0);
  if (status != NOERROR) return status;
  DHANDLE table = NULLHANDLE;
  status = IDCreateTable(sizeof(NOTEID), &table);
  if (status != NOERROR) return status;
  BOOL inserted = FALSE;
  status = IDInsert(table, noteId, &inserted);
  // A failed insert skips the folder call, but the table is destroyed either way and the first
  // error is the one returned.
  if (status == NOERROR) {
    status = add ? FolderDocAdd(db, db, folderId, table, 0) : FolderDocRemove(db, db, folderId, table, 0);
  }
  IDDestroyTable(table);
  return status;
}

}  // namespace

// A tag counts as present when its item holds text, yet the mail qualifies only if one of the two
// starts with '1'. A spam item of "0" with no gray tag sets spamTagged and still returns 0.
// Reading index 0 of an empty string is allowed and gives a zero character.
int CEuqMailHandler::IsEUQMail(NOTEHANDLE note, bool& spamTagged, bool& grayTagged) {
  std::string spam = ItemText(note, KV_EUQ_SPAM_TAG, 16);
  std::string gray = ItemText(note, KV_EUQ_GRAY_TAG, 16);
  spamTagged = !spam.empty();
  grayTagged = !gray.empty();
  return (spam[0] == '1' || gray[0] == '1') ? 1 : 0;
}

std::string CEuqMailHandler::GetMailSender(NOTEHANDLE note) {
  char from[256] = {0};
  WORD length = 0;
  // A From stored as a text list gives its first entry; when there is no list, or that entry is
  // empty, the item is read as plain text.
  if (NSFItemGetTextListEntries(note, "From") > 0)
    length = NSFItemGetTextListEntry(note, "From", 0, from, sizeof from - 1);
  if (length == 0) length = NSFItemGetText(note, "From", from, sizeof from);
  std::string sender(from, strnlen(from, sizeof from - 1));
  // The joined address stays within 254 characters. A From of 250 leaves room for the '@' and 3
  // characters of the domain; one of 253 takes the '@' alone.
  if (sender.size() <= 253) {
    std::string domain = ItemText(note, "FromDomain", 256);
    if (!domain.empty()) {
      sender += "@";
      sender += domain.substr(0, 254 - sender.size());
    }
  }
  sender = KvMailAddress::Of(sender);
  return sender;
}

// Appends to out without clearing it. Returns 0 only when there is no stored profile; a profile
// without the item still returns 1 and adds nothing.
int CEuqMailHandler::GetApprovedSenderList(DBHANDLE db, const char* itemName, std::vector<std::string>& out) {
  std::unique_ptr<CNoteDocument> profile = OpenCalendarProfile(db);
  if (!profile) return 0;
  NOTEHANDLE note = profile->GetNoteHandle();
  WORD entries = NSFItemGetTextListEntries(note, itemName);
  for (WORD i = 0; i < entries; ++i) {
    char entry[1024] = {0};
    WORD length = NSFItemGetTextListEntry(note, itemName, i, entry, sizeof entry - 1);
    out.emplace_back(entry, strnlen(entry, length));
  }
  return 1;
}

bool CEuqMailHandler::IsSenderInApprovedList(const std::string& sender, const std::vector<std::string>& approved) {
  if (sender.empty() || approved.empty()) return false;
  size_t at = sender.find('@');
  // The domain keeps its '@', so it lines up with list entries written as "@partner.test". Those
  // entries are compared with the domain alone, all others with the whole sender.
  std::string domain = at == std::string::npos ? std::string() : sender.substr(at);
  for (const std::string& entry : approved) {
    if (!entry.empty() && entry[0] == '@') {
      if (!domain.empty() && wildcardLmbcsCaseComp(entry.c_str(), domain.c_str()) == 0) return true;
    } else if (wildcardLmbcsCaseComp(entry.c_str(), sender.c_str()) == 0) {
      return true;
    }
  }
  return false;
}

void CEuqMailHandler::LoadGrayMailType(NOTEHANDLE note, std::string& kind) { kind = ItemText(note, KV_EUQ_GRAY_KIND, 64); }

bool CEuqMailHandler::IsGrayMailSubTypeEnabled(DBHANDLE db, std::string& kind) {
  for (const GrayKind& row : kGrayKinds) {
    // Only the prefix has to match, in either case, and the first matching row decides. A kind
    // that fits no row returns false, which lets the mail be moved.
    if (strncasecmp(kind.c_str(), row.prefix, strlen(row.prefix)) != 0) continue;
    std::string value;
    return GetProfileItemValue(db, row.profileItem, value) == 1 && value == "1";
  }
  return false;
}

int CEuqMailHandler::GetProfileItemValue(DBHANDLE db, const char* itemName, std::string& value) {
  std::unique_ptr<CNoteDocument> profile = OpenCalendarProfile(db);
  if (!profile) return 0;
  value = ItemText(profile->GetNoteHandle(), itemName, 1024);
  return 1;
}

bool CEuqMailHandler::AddNoteToFolder(DBHANDLE db, NOTEID noteId, const char* folder) {
  STATUS status = ChangeFolder(db, noteId, folder, true);
  if (status != NOERROR) KVLOG(3, "AddNoteToFolder: %s", DominoErrorText(status).c_str());
  return status == NOERROR;
}

bool CEuqMailHandler::RemoveNoteFromFolder(DBHANDLE db, NOTEID noteId, const char* folder) {
  STATUS status = ChangeFolder(db, noteId, folder, false);
  if (status != NOERROR) KVLOG(3, "RemoveNoteFromFolder: %s", DominoErrorText(status).c_str());
  return status == NOERROR;
}

bool CEuqMailHandler::MoveMailToJunkFolder(DBHANDLE db, NOTEID noteId) {
  return AddNoteToFolder(db, noteId, KV_EUQ_JUNK_FOLDER);
}

bool CEuqMailHandler::RemoveNoteFromInBox(DBHANDLE db, NOTEID noteId) {
  return RemoveNoteFromFolder(db, noteId, KV_EUQ_INBOX_FOLDER);
}

// Deletes one item per call: the spam tag if present, otherwise the gray tag.
bool CEuqMailHandler::RemoveEUQTagItem(NOTEHANDLE note) {
  const char* tag = NSFItemIsPresent(note, KV_EUQ_SPAM_TAG, static_cast<WORD>(strlen(KV_EUQ_SPAM_TAG)))
                        ? KV_EUQ_SPAM_TAG
                        : KV_EUQ_GRAY_TAG;
  return NSFItemDelete(note, tag, static_cast<WORD>(strlen(tag))) == NOERROR;
}
