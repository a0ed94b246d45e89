// profile.cpp - profile documents: found by their "$Name" tag, stored as
// ordinary documents with real note ids.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "notes/acl.h"
#include "notes/formula.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/nsfsearch.h"
#include "notes/osmem.h"
#include "nsfdb_internal.h"

namespace {

// The tag of a profile document: "$profile_" + 3-digit length + the name in
// lower case + "_" + the user.
std::string ProfileTag(const std::string& name, const std::string& user) {
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  char length[8];
  std::snprintf(length, sizeof length, "%03u", static_cast<unsigned>(name.size() % 1000));
  return "$profile_" + std::string(length) + lower + "_" + user;
}

struct FirstMatch {
  NOTEID id = 0;
};

STATUS KeepFirst(void* param, SEARCH_MATCH* match, ITEM_TABLE*) {
  auto* first = static_cast<FirstMatch*>(param);
  if (!first->id && !(match->NoteClass & NOTE_CLASS_NOTIFYDELETION)) first->id = match->ID.NoteID;
  return NOERROR;
}

// The search every profile lookup once was: kept for a store whose tag
// index cannot be brought up to date (busy past the wait, disk full).
STATUS SearchProfile(DBHANDLE hDB, const std::string& tag, NOTEID* id) {
  std::string quoted;
  for (char c : tag) {
    if (c == '"' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  std::string formula = "SELECT $Name = \"" + quoted + "\"";
  FORMULAHANDLE compiled = NULLHANDLE;
  WORD length = 0, line = 0, column = 0, offset = 0, errorLength = 0;
  STATUS compileError = NOERROR;
  STATUS status = NSFFormulaCompile(nullptr, 0, formula.c_str(), static_cast<WORD>(formula.size()), &compiled, &length,
                                    &compileError, &line, &column, &offset, &errorLength);
  if (status != NOERROR) return status;
  FirstMatch first;
  status = NSFSearch(hDB, compiled, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, KeepFirst, &first, nullptr);
  OSMemFree(compiled);
  *id = first.id;
  return status;
}

// The first document tagged so, through the store's index of "$Name" tags
// (a search over every note per lookup cost more than a whole scan of the
// database's detections).
STATUS FindProfile(DBHANDLE hDB, const std::string& tag, NOTEID* id) {
  std::shared_ptr<notes_sa::Database> db;
  STATUS status = notes_sa::StoreOf(hDB, &db);
  if (status != NOERROR) return status;
  std::vector<NOTEID> tagged;
  status = db->store->NotesNamed(tag, NOTE_CLASS_DOCUMENT, &tagged);
  if (status != NOERROR) return SearchProfile(hDB, tag, id);
  *id = tagged.empty() ? 0 : tagged.front();
  return NOERROR;
}

}  // namespace

STATUS NSFProfileOpen(DBHANDLE hDB, const char* ProfileName, WORD ProfileNameLength, const char* UserName,
                      WORD UserNameLength, BOOL, NOTEHANDLE* rethProfileNote) {
  if (!rethProfileNote || !ProfileName) return ERR_SA_BAD_ARGUMENT;
  *rethProfileNote = NULLHANDLE;
  std::string name(ProfileName, ProfileNameLength == MAXWORD ? std::strlen(ProfileName) : ProfileNameLength);
  std::string user = UserName
                         ? std::string(UserName, UserNameLength == MAXWORD ? std::strlen(UserName) : UserNameLength)
                         : std::string();
  if (name.empty() || name.size() > 999) return ERR_SA_BAD_ARGUMENT;
  std::string tag = ProfileTag(name, user);
  NOTEID id = 0;
  STATUS status = FindProfile(hDB, tag, &id);
  if (status != NOERROR) return status;
  if (id) return NSFNoteOpen(hDB, id, 0, rethProfileNote);
  // No stored profile: a new one, stored when the caller updates it.
  NOTEHANDLE note = NULLHANDLE;
  status = NSFNoteCreate(hDB, &note);
  if (status == NOERROR) status = NSFItemSetText(note, "Form", name.c_str(), static_cast<WORD>(name.size()));
  if (status == NOERROR) status = NSFItemSetText(note, "$Name", tag.c_str(), static_cast<WORD>(tag.size()));
  if (status != NOERROR) {
    if (note) NSFNoteClose(note);
    return status;
  }
  *rethProfileNote = note;
  return NOERROR;
}
