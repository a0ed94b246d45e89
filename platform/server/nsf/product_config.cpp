// product_config.cpp - see product_config.h.
#include "product_config.h"

#include <stdio.h>

#include "notes_handles.h"

namespace domsim {
namespace {

// Edits documents of the product's configuration database through the Notes C API. Both entry
// points open the database and list its documents anew per call, then find their documents by the
// "Form" item. SetItems changes existing documents, while AddCloudServer creates one and ties it
// to the local settings through their SSDocID. Failures come back as false with a text in `error`.
constexpr const char* kConfiguration = "zrn/zrconf.nsf";

// Prints the high word before the low one, File before Note, giving 32 hex digits; the buffer has
// room for these and the closing zero. File.Innards[1] = 1 and [0] = 2 start the text with
// "0000000100000002".
std::string UnidText(NOTEHANDLE note) {
  ORIGINATORID oid;
  NSFNoteGetInfo(note, _NOTE_OID, &oid);
  char text[40];
  snprintf(text, sizeof text, "%08X%08X%08X%08X", oid.File.Innards[1], oid.File.Innards[0], oid.Note.Innards[1],
           oid.Note.Innards[0]);
  return text;
}

}  // namespace

bool ProductConfig::SetItems(const std::string& form, const std::string& key, const std::string& value,
                             const Items& items, std::string* error) {
  DbGuard conf;
  std::vector<NOTEID> ids;
  if (conf.Open(kConfiguration) != NOERROR || ListDocuments(conf.get(), &ids) != NOERROR) {
    *error = "cannot read zrn/zrconf.nsf";
    return false;
  }
  int changed = 0;
  for (NOTEID id : ids) {
    NoteGuard note;
    if (note.Open(conf.get(), id) != NOERROR || note.Text("Form") != form) continue;
    if (!key.empty() && note.Text(key.c_str()) != value) continue;
    for (const auto& item : items) note.SetText(item.first.c_str(), item.second);
    // Documents are saved one by one, so a failure here leaves the earlier matches changed.
    if (NSFNoteUpdate(note.get(), 0) != NOERROR) {
      *error = "cannot store a " + form + " document";
      return false;
    }
    ++changed;
  }
  if (changed == 0) *error = "no " + form + " document with " + key + " \"" + value + "\"";
  return changed > 0;
}

bool ProductConfig::AddCloudServer(const std::string& identity, int port, int number, std::string* error) {
  DbGuard conf;
  std::vector<NOTEID> ids;
  if (conf.Open(kConfiguration) != NOERROR || ListDocuments(conf.get(), &ids) != NOERROR) {
    *error = "cannot read zrn/zrconf.nsf";
    return false;
  }
  std::string local;
  for (NOTEID id : ids) {
    NoteGuard note;
    // The loop runs on after a match, so with several such documents the last non-failing one
    // supplies the id.
    if (note.Open(conf.get(), id) == NOERROR && note.Text("Form") == "LocalSettings") local = note.Text("SSDocID");
  }
  if (local.empty()) {
    *error = "no local settings document";
    return false;
  }
  NoteGuard server;
  NUMBER portNumber = port, order = number;
  STATUS status = server.Create(conf.get());
  if (status == NOERROR) status = server.SetText("Form", "AddCloudwellServer");
  if (status == NOERROR) status = server.SetText("ReferSSDocID", local);
  if (status == NOERROR) status = server.SetText("ServerIdentity", identity);
  if (status == NOERROR) status = NSFItemSetNumber(server.get(), "WebReputationPort", &portNumber);
  if (status == NOERROR) status = NSFItemSetNumber(server.get(), "Number", &order);
  // The document is known by its UNID, which it has once stored.
  if (status == NOERROR) status = NSFNoteUpdate(server.get(), 0);
  if (status == NOERROR) status = server.SetText("DocID", UnidText(server.get()));
  // The second save is needed because DocID was set after the first.
  if (status == NOERROR) status = NSFNoteUpdate(server.get(), 0);
  if (status != NOERROR) *error = "cannot store the cloud server " + identity;
  return status == NOERROR;
}

}  // namespace domsim
