// message_catalogue_setup.cpp - zrn/zrmsg.nsf from the catalogue text file.
#include "message_catalogue_setup.h"

#include <cstdlib>
#include <fstream>

#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes_handles.h"

namespace domsim {
namespace {

// Fills a new database from a text file, one note per line with its number and its text. Build
// runs the steps in order and carries one status through them, so the first Notes error ends the
// loop and is reported after it.
constexpr const char* kDatabase = "zrn/zrmsg.nsf";

// "\n" becomes the zero byte Notes keeps for a line break.
std::string NotesText(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // The four characters a\nb become three bytes: a, zero, b. A backslash at the very end is
    // copied as it is.
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out.push_back('\0');
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

bool MessageCatalogueSetup::Build(const std::string& textFile, std::string* error) {
  std::ifstream in(textFile);
  if (!in) {
    *error = "Cannot read the message catalogue texts " + textFile;
    return false;
  }
  // FALSE means an existing database is not overwritten: creation fails instead.
  STATUS status = NSFDbCreate(kDatabase, DBCLASS_NOTEFILE, FALSE);
  if (status != NOERROR) {
    *error = std::string("Cannot create ") + kDatabase + ": " + StatusText(status);
    return false;
  }
  DbGuard db;
  status = db.Open(kDatabase);
  std::string line;
  int lineNumber = 0;
  while (status == NOERROR && std::getline(in, line)) {
    ++lineNumber;
    if (line.empty() || line[0] == '#') continue;
    size_t tab = line.find('\t');
    char* end = nullptr;
    long number = std::strtol(line.c_str(), &end, 10);
    // The number must end exactly at the tab: "12<TAB>Text" passes with both at offset 2,
    // "12x<TAB>Text" does not. The npos test comes first so that it is never used as an offset.
    if (tab == std::string::npos || end != line.c_str() + tab) {
      *error = textFile + ":" + std::to_string(lineNumber) + ": expected <number><TAB><text>";
      return false;
    }
    std::string text = NotesText(line.substr(tab + 1));
    NoteGuard note;
    status = note.Create(db.get());
    NUMBER value = static_cast<NUMBER>(number);
    if (status == NOERROR) status = NSFItemSetNumber(note.get(), "NUMBER", &value);
    // The length is passed explicitly because the text may contain zero bytes.
    if (status == NOERROR)
      status = NSFItemSetText(note.get(), "Errormessage", text.data(), static_cast<WORD>(text.size()));
    if (status == NOERROR) status = NSFNoteUpdate(note.get(), 0);
  }
  if (status != NOERROR) {
    *error = std::string("Cannot fill ") + kDatabase + ": " + StatusText(status);
    return false;
  }
  return true;
}

}  // namespace domsim
