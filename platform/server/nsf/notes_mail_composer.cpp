// notes_mail_composer.cpp - Notes mail built through the compound-text calls.
#include "notes_mail_composer.h"

#include <strings.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "notes/attach.h"
#include "notes/compound.h"
#include "notes/mailcalls.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/nsfsearch.h"
#include "notes_handles.h"

namespace domsim {
namespace {

// The quoted texts of a statement after its keyword; false when a quote is
// not closed or something else stands between them.
bool QuotedTexts(const std::string& rest, std::vector<std::string>* texts) {
  // Walks the rest once, allowing only blanks between quoted texts; a comma or a trailing '#'
  // comment makes the statement fail. Texts found before the failure stay in the vector.
  size_t i = 0;
  while (i < rest.size()) {
    if (rest[i] == ' ' || rest[i] == '\t' || rest[i] == '\r') {
      ++i;
      continue;
    }
    if (rest[i] != '"') return false;
    std::string text;
    bool closed = false;
    for (++i; i < rest.size(); ++i) {
      // A backslash takes the next character as it is, so \" gives a quote and \n just the letter
      // n. A backslash that ends the line is kept as text, and the missing quote then fails the
      // statement.
      if (rest[i] == '\\' && i + 1 < rest.size()) {
        text.push_back(rest[++i]);
      } else if (rest[i] == '"') {
        closed = true;
        ++i;
        break;
      } else {
        text.push_back(rest[i]);
      }
    }
    if (!closed) return false;
    texts->push_back(text);
  }
  return true;
}

// Search callback; param is the NOTEID that LinkToFirstDocument set to zero. Zero means nothing
// found yet, so later matches do not overwrite the first, and deletion notices are passed over.
// Returning NOERROR lets the search run on to its end.
STATUS KeepFirstDocument(void* param, SEARCH_MATCH* match, ITEM_TABLE*) {
  auto* id = static_cast<NOTEID*>(param);
  if (!*id && !(match->NoteClass & NOTE_CLASS_NOTIFYDELETION)) *id = match->ID.NoteID;
  return NOERROR;
}

// A link to the first document of the database at path.
STATUS LinkToFirstDocument(const std::string& path, NOTELINK* link) {
  // The guard closes the database on each of the returns below.
  DbGuard db;
  STATUS status = db.Open(path);
  if (status != NOERROR) return status;
  NOTEID first = 0;
  status =
      NSFSearch(db.get(), NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, KeepFirstDocument, &first, nullptr);
  if (status != NOERROR) return status;
  if (!first) return ERR_SA_NOTE_NOT_FOUND;
  // Cleared first because the view part is filled only if a default view is found.
  std::memset(link, 0, sizeof *link);
  DBREPLICAINFO replica;
  status = NSFDbReplicaInfoGet(db.get(), &replica);
  if (status != NOERROR) return status;
  // A link names its database by replica ID, not by path, so the path is needed only while the
  // link is built.
  link->File = replica.ID;
  ORIGINATORID oid;
  status = NSFDbGetNoteInfo(db.get(), first, &oid, nullptr, nullptr);
  if (status != NOERROR) return status;
  // An ORIGINATORID begins with the note's UNID, followed by sequence data; the size of the target
  // limits the copy to the UNID.
  std::memcpy(&link->Note, &oid, sizeof link->Note);
  NOTEID view = 0;
  // A database without a default view is no error: the link then keeps a zero view and still names
  // the document.
  if (NSFDbGetSpecialNoteID(db.get(), SPECIAL_ID_NOTE | NOTE_CLASS_VIEW, &view) == NOERROR) {
    ORIGINATORID viewOid;
    if (NSFDbGetNoteInfo(db.get(), view, &viewOid, nullptr, nullptr) == NOERROR) {
      std::memcpy(&link->View, &viewOid, sizeof link->View);
    }
  }
  return NOERROR;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  // "/tmp/a.txt" gives "a.txt"; a path without a slash is returned whole.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Reads one statement per line, a keyword and its quoted texts, and adds it to source. The source
// is not cleared first, so pass a new one: To, Cc and body entries join what is there, while a
// later From or Subject replaces the earlier one. After false, the statements before the bad line
// remain in it.
bool NotesMailComposer::Parse(const std::string& text, const std::string& baseFolder, NotesMailSource* source,
                              std::string* error) {
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    size_t start = line.find_first_not_of(" \t\r");
    if (start == std::string::npos || line[start] == '#') continue;
    size_t end = line.find_first_of(" \t", start);
    std::string keyword = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::vector<std::string> texts;
    auto fail = [&](const std::string& reason) {
      *error = "line " + std::to_string(number) + ": " + reason;
      return false;
    };
    if (!QuotedTexts(end == std::string::npos ? "" : line.substr(end), &texts)) {
      return fail("expected double-quoted texts after " + keyword);
    }
    // The count is tested together with the keyword, so a known keyword with the wrong number of
    // texts falls through to the last branch; hence its double message.
    auto expect = [&](size_t least, size_t most) { return texts.size() >= least && texts.size() <= most; };
    if (strcasecmp(keyword.c_str(), "From") == 0 && expect(1, 1)) {
      source->from = texts[0];
    } else if (strcasecmp(keyword.c_str(), "To") == 0 && expect(1, 1000)) {
      source->to.insert(source->to.end(), texts.begin(), texts.end());
    } else if (strcasecmp(keyword.c_str(), "Cc") == 0 && expect(1, 1000)) {
      source->cc.insert(source->cc.end(), texts.begin(), texts.end());
    } else if (strcasecmp(keyword.c_str(), "Subject") == 0 && expect(1, 1)) {
      source->subject = texts[0];
    } else if (strcasecmp(keyword.c_str(), "Text") == 0 && expect(1, 1)) {
      // Text, Attach and Link share one vector, which keeps their order in the file as the order
      // in the mail body.
      source->body.push_back({NotesMailSource::BodyElement::kText, texts[0], ""});
    } else if (strcasecmp(keyword.c_str(), "Attach") == 0 && expect(1, 2)) {
      // A relative path is taken from baseFolder: with "/data/mail", "a.txt" becomes
      // "/data/mail/a.txt". Absolute and empty paths stay unchanged.
      std::string path = texts[0].empty() || texts[0][0] == '/' ? texts[0] : baseFolder + "/" + texts[0];
      source->body.push_back({NotesMailSource::BodyElement::kAttach, path, texts.size() > 1 ? texts[1] : ""});
    } else if (strcasecmp(keyword.c_str(), "Link") == 0 && expect(1, 2)) {
      source->body.push_back({NotesMailSource::BodyElement::kLink, texts[0], texts.size() > 1 ? texts[1] : ""});
    } else {
      return fail("unknown statement or wrong number of texts: " + keyword);
    }
  }
  return true;
}

// Works in three stages: read the attachments and resolve the links, set the header items, build
// the body. A missing file or database is thus found while the note is still untouched. Failures
// in the later stages leave the items already set in the note, so the caller should drop it.
STATUS NotesMailComposer::Compose(const NotesMailSource& source, NOTEHANDLE note, std::string* error) {
  // Everything outside the note is read first.
  std::vector<std::string> files(source.body.size());
  // Both vectors run parallel to source.body, so the body loop finds the data of element i at
  // index i; slots of other kinds stay empty.
  std::vector<NOTELINK> links(source.body.size());
  for (size_t i = 0; i < source.body.size(); ++i) {
    const NotesMailSource::BodyElement& element = source.body[i];
    if (element.kind == NotesMailSource::BodyElement::kAttach) {
      std::ifstream in(element.value, std::ios::binary);
      if (!in) {
        *error = "cannot read the attachment " + element.value;
        return ERR_SA_FILE_NOT_FOUND;
      }
      std::stringstream bytes;
      bytes << in.rdbuf();
      files[i] = bytes.str();
    } else if (element.kind == NotesMailSource::BodyElement::kLink) {
      STATUS status = LinkToFirstDocument(element.value, &links[i]);
      if (status != NOERROR) {
        *error = "cannot link to a document of " + element.value + ": " + StatusText(status);
        return status;
      }
    }
  }
  // MAXWORD tells the call to measure the zero-terminated string itself.
  STATUS status = NSFItemSetText(note, "Form", MAIL_MEMO_FORM, MAXWORD);
  // Both lambdas share status by reference and do nothing once it holds an error, so the calls
  // below need one check at the end and the first failure is the one reported.
  auto text = [&](const char* item, const std::string& value) {
    if (status == NOERROR) status = NSFItemSetText(note, item, value.c_str(), static_cast<WORD>(value.size()));
  };
  auto list = [&](const char* item, const std::vector<std::string>& values) {
    for (const std::string& value : values) {
      if (status == NOERROR) {
        // TRUE allows duplicates, so a name given twice stays twice. With no names the loop does
        // not run and no item is written.
        status = NSFItemAppendTextList(note, item, value.c_str(), static_cast<WORD>(value.size()), TRUE);
      }
    }
  };
  text("From", source.from);
  text("Principal", source.from);
  text("Subject", NativeToLmbcs(source.subject));
  list("SendTo", source.to);
  list("CopyTo", source.cc);
  if (status != NOERROR) {
    *error = "cannot set the header items: " + StatusText(status);
    return status;
  }
  // Still NULLHANDLE at the end if creation failed, which tells the cleanup that there is nothing
  // to close or discard.
  HCOMPOUNDTEXT compound = NULLHANDLE;
  status = CompoundTextCreate(note, "Body", &compound);
  for (size_t i = 0; status == NOERROR && i < source.body.size(); ++i) {
    const NotesMailSource::BodyElement& element = source.body[i];
    if (element.kind == NotesMailSource::BodyElement::kText) {
      std::string line = NativeToLmbcs(element.value);
      // Each Text statement becomes a paragraph of its own.
      status = CompoundTextAddParagraphExt(compound, 0, DEFAULT_FONT_ID, line.c_str(), static_cast<DWORD>(line.size()),
                                           nullptr);
    } else if (element.kind == NotesMailSource::BodyElement::kAttach) {
      // The optional second text of Attach is the name to show; without it the file name from the
      // path is used.
      std::string shown = element.extra.empty() ? BaseName(element.value) : element.extra;
      char stored[MAXPATH] = {0};
      status = NSFNoteAttachMemorySA(note, "$FILE", shown.c_str(), files[i].data(), static_cast<DWORD>(files[i].size()),
                                     0, stored, sizeof stored);
      if (status == NOERROR) status = CompoundTextAddParagraphExt(compound, 0, DEFAULT_FONT_ID, "", 0, nullptr);
      // The hotspot refers to the attachment by the name in stored, filled by the attach call,
      // while shown is only its label. The attachment must therefore come first, and the empty
      // paragraph before the hotspot gives it a place of its own.
      if (status == NOERROR) status = CompoundTextAddFileHotspotSA(compound, stored, shown.c_str());
    } else {
      status = CompoundTextAddParagraphExt(compound, 0, DEFAULT_FONT_ID, "", 0, nullptr);
      if (status == NOERROR) status = CompoundTextAddLinkSA(compound, note, &links[i], element.extra.c_str());
    }
  }
  if (compound != NULLHANDLE) {
    // The context must be ended exactly once: Close completes the body in the note, Discard drops
    // the unfinished text after an error. Close can fail too, so its status reaches the check
    // below.
    if (status == NOERROR) {
      status = CompoundTextClose(compound, nullptr, nullptr, nullptr, 0);
    } else {
      CompoundTextDiscard(compound);
    }
  }
  if (status != NOERROR) *error = "cannot build the rich-text body: " + StatusText(status);
  return status;
}

}  // namespace domsim
