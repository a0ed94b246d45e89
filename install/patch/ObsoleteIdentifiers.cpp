// ObsoleteIdentifiers.cpp - removing and rewriting obsolete identifiers.
#include "ObsoleteIdentifiers.h"

#include <stdio.h>
#include <string.h>

#include <vector>

#include "NotesHandles.h"
#include "PatchLog.h"
#include "PatchText.h"
#include "notes/formula.h"
#include "notes/nsfitem.h"
#include "notes/osenv.h"
#include "notes/osmem.h"

// Walks the documents of one database, drops or swaps identifiers that no longer apply, and saves
// each note it opened. Both public entry points run through SearchAndClean, which compiles a
// formula and hands a CleanSearch to NSFSearch; the callback passes it to CleanNote, which opens
// one note and picks the fields. The field functions read a list into a set, delete the item and
// write the result back. These two globals must be filled before either clean-up runs: with the
// set empty, no field is changed.
std::set<std::string> m_nsf_ObsoleteUNIDSet;
std::map<std::string, std::string> m_nsf_ObsoleteUNIDMap;

namespace {

const char kBuildingBlockFormula[] =
    "Form=\"dictionary\" | Form=\"entity\" | Form=\"template\" | Form=\"dictionary_type\" | "
    "Form=\"entity_type\" | Form=\"industry\" | Form=\"region\" | Form=\"validator\"";
const char kTemplateFormula[] = "Form=\"template\"";

// Deletes the item and writes the entries back in their order: created as
// a text list by the first, the others appended without duplicates. The
// prefix names the caller in the log lines.
void WriteBack(NOTEHANDLE note, const char* item, const std::vector<std::string>& entries, const char* prefix,
               const std::string& unid) {
  // The caller has already deleted the item. With no entries the loop does nothing, so a list
  // whose entries were all dropped stays absent from the note instead of becoming an empty item.
  bool exists = false;
  for (const std::string& entry : entries) {
    STATUS status;
    if (!exists) {
      status = NSFItemCreateTextList(note, item, entry.c_str(), static_cast<WORD>(entry.size()));
      if (status != NOERROR) {
        LogDebugMessage(kPatchLogProgress, "%s: NSFItemCreateTextList error. UNID is %s, sError is %d, czErrorMessage is %s...",
                        prefix, unid.c_str(), status, PatchErrorText(status).c_str());
        return;
      }
      LogDebugMessage(kPatchLogProgress, "%s: NSFItemCreateTextList success.UNID is %s", prefix, unid.c_str());
      exists = true;
    } else {
      // FALSE refuses duplicates, which matters after a replacement: two entries that differed
      // before can have become the same text.
      status = NSFItemAppendTextList(note, item, entry.c_str(), static_cast<WORD>(entry.size()), FALSE);
      if (status != NOERROR) {
        LogDebugMessage(kPatchLogProgress, "%s: NSFItemAppendTextList error. UNID is %s, sError is %d, czErrorMessage is %s...",
                        prefix, unid.c_str(), status, PatchErrorText(status).c_str());
        return;
      }
      LogDebugMessage(kPatchLogProgress, "%s: NSFItemAppendTextList success.UNID is %s", prefix, unid.c_str());
    }
  }
}

// Deletes the item for a rewrite; false (logged) when it cannot be.
bool DeleteForRewrite(NOTEHANDLE note, const char* item, const char* prefix, const std::string& unid) {
  STATUS status = NSFItemDelete(note, item, static_cast<WORD>(strlen(item)));
  if (status != NOERROR) {
    LogDebugMessage(kPatchLogProgress, "%s: NSFItemDelete error. item is %s, UNID is %s, sError is %d, czErrorMessage is %s.",
                    prefix, item, unid.c_str(), status, PatchErrorText(status).c_str());
    return false;
  }
  return true;
}

// Context handed through NSFSearch to the callback. It carries the database because a match
// supplies only a note identifier, which has to be opened against a database.
struct CleanSearch {
  DBHANDLE db;
  bool replace;  // rewrite matchRule; else drop from ReferDocs and UseDocs
};

STATUS CleanNote(CleanSearch* search, SEARCH_MATCH* match, const char* name) {
  // NSFSearch can also report notes that do not satisfy the formula, so the flag is tested before
  // anything is opened. Here and when a note cannot be opened, NOERROR is returned, because an
  // error status from the callback would end the whole search; one bad note is logged and skipped.
  if (!(match->SERetFlags & SE_FMATCH)) {
    LogDebugMessage(kPatchLogProgress, "ERR: %s:SearchMatch->SERetFlags & SE_FMATCH", name);
    return NOERROR;
  }
  PatchNote note;
  if (note.Open(search->db, match->ID.NoteID, 0) != NOERROR) {
    LogDebugMessage(kPatchLogProgress, "ERR: %s:NSFNoteOpen", name);
    return NOERROR;
  }
  if (search->replace) {
    ReplaceTextListfield(note.get(), "matchRule");
  } else {
    RemoveTextListfield(note.get(), "ReferDocs");
    RemoveTextListfield(note.get(), "UseDocs");
  }
  // The field functions change only the note in memory; this call stores it. It runs even when no
  // field was altered, and UPDATE_FORCE saves over a change made to the document in the meantime.
  NSFNoteUpdate(note.get(), UPDATE_FORCE);
  return NOERROR;
}

STATUS SearchAndClean(DBHANDLE db, const char* formulaText, NSFSEARCHPROC action, bool replace, const char* name) {
  PatchFormula formula;
  STATUS status = formula.Compile(formulaText);
  if (status != NOERROR) {
    LogDebugMessage(kPatchLogFailure, "[%s:%d]%s Cannot compile the formula! error[%d]\n", "PatchZRN", __LINE__, name,
                    status);
    return status;
  }
  // A local is enough as context, since NSFSearch calls back before it returns. The null time
  // argument means the search covers documents of any age, not just recently modified ones.
  CleanSearch search = {db, replace};
  status = NSFSearch(db, formula.get(), nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, action, &search, nullptr);
  if (status != NOERROR) {
    // Only the message lookup uses the status without its two top bits; the caller receives it
    // unmasked.
    LogDebugMessage(kPatchLogProgress, replace ? "%s: NSFSearch failed, error[%d],error message[%s]\n"
                                               : "%s: NSFSearch failed,error[%d],error message[%s]\n",
                    name, status, PatchErrorText(status & 0x3FFF).c_str());
  }
  return status;
}

}  // namespace

std::string UnidTextOf(NOTEHANDLE note) {
  ORIGINATORID oid;
  memset(&oid, 0, sizeof oid);
  NSFNoteGetInfo(note, _NOTE_OID, &oid);
  // Four groups of eight hex digits make 32 characters plus the terminator. Each pair prints its
  // high word first, and zero padding keeps the width fixed: a word of 0x1A2B becomes 00001A2B.
  // The comparisons with the set and map rely on this exact upper-case form.
  char text[40];
  snprintf(text, sizeof text, "%08X%08X%08X%08X", oid.File.Innards[1], oid.File.Innards[0], oid.Note.Innards[1],
           oid.Note.Innards[0]);
  return text;
}

void GetTextListfield(NOTEHANDLE note, const char* item, std::set<std::string>& entries) {
  WORD count = NSFItemGetTextListEntries(note, item);
  std::vector<char> buffer(8192);
  for (WORD i = 0; i < count; ++i) {
    WORD length = NSFItemGetTextListEntry(note, item, i, buffer.data(), static_cast<WORD>(buffer.size()));
    // The length returned is used rather than a terminator. Inserting into a set sorts the entries
    // and merges equal ones, so the order stored in the item is lost here.
    entries.insert(std::string(buffer.data(), length));
  }
}

void RemoveTextListfield(NOTEHANDLE note, const char* item) {
  std::string unid = UnidTextOf(note);
  if (!NSFItemIsPresent(note, item, static_cast<WORD>(strlen(item)))) {
    LogDebugMessage(kPatchLogProgress, "RemoveTextListfield:UNID %s field %s is null", unid.c_str(), item);
    return;
  }
  std::set<std::string> entries;
  GetTextListfield(note, item, entries);
  // Checked before the deletion so that an item without obsolete entries keeps its stored order
  // and is not rewritten.
  bool anyObsolete = false;
  // The whole entry must equal an obsolete text. ReplaceTextListfield instead looks for it
  // anywhere inside the entry.
  for (const std::string& entry : entries) anyObsolete = anyObsolete || m_nsf_ObsoleteUNIDSet.count(entry) > 0;
  if (!anyObsolete) {
    LogDebugMessage(kPatchLogProgress, "RemoveTextListfield: No obsolete UNID exist in this doc UNID %s field %s",
                    unid.c_str(), item);
    return;
  }
  if (!DeleteForRewrite(note, item, "RemoveTextListfield", unid)) return;
  LogDebugMessage(kPatchLogProgress, "RemoveTextListfield: NSFItemDelete success: item: %s", item);
  std::vector<std::string> kept;
  for (const std::string& entry : entries) {
    if (m_nsf_ObsoleteUNIDSet.count(entry)) {
      LogDebugMessage(kPatchLogProgress, "RemoveTextListfield: Remove the Obsolete UNID %s from %s in doc: %s!",
                      entry.c_str(), item, unid.c_str());
    } else {
      LogDebugMessage(kPatchLogProgress, "RemoveTextListfield: buf: %s is not obsolete in doc %s.", entry.c_str(), item);
      kept.push_back(entry);
    }
  }
  WriteBack(note, item, kept, "RemoveTextListfield", unid);
}

void ReplaceTextListfield(NOTEHANDLE note, const char* item) {
  std::string unid = UnidTextOf(note);
  if (!NSFItemIsPresent(note, item, static_cast<WORD>(strlen(item)))) {
    LogDebugMessage(kPatchLogProgress, "ReplaceTextListfield:UNID %s field %s is null", unid.c_str(), item);
    return;
  }
  std::set<std::string> entries;
  GetTextListfield(note, item, entries);
  bool anyObsolete = false;
  for (const std::string& entry : entries) {
    for (const std::string& obsolete : m_nsf_ObsoleteUNIDSet) {
      // A match rule can hold an identifier within longer text, hence the substring test against
      // each obsolete text. The set only decides whether the item is rewritten; the map does the
      // replacing, so a text present in the set alone leaves its entry as it was.
      anyObsolete = anyObsolete || entry.find(obsolete) != std::string::npos;
    }
  }
  if (!anyObsolete) {
    LogDebugMessage(kPatchLogProgress, "ReplaceTextListfield: No obsolete UNID exist in this doc UNID %s field %s",
                    unid.c_str(), item);
    return;
  }
  if (!DeleteForRewrite(note, item, "ReplaceTextListfield", unid)) return;
  std::vector<std::string> rewritten;
  // Taken by value because set elements are constant and the copy is edited in place.
  for (std::string entry : entries) {
    LogDebugMessage(kPatchLogDetail, "original oristr=%s", entry.c_str());
    for (const auto& pair : m_nsf_ObsoleteUNIDMap) {
      LogDebugMessage(kPatchLogDetail, "\tgMap[\"%s\"]=\"%s\";", pair.first.c_str(), pair.second.c_str());
      size_t at = entry.find(pair.first);
      if (at == std::string::npos) continue;
      // Each pair is applied once, in key order, to the text as left by the pairs before it. With
      // A1 mapped to B2, the entry "A1 or A1" becomes "B2 or A1". If B2 were itself a key, the
      // same pass would go on to replace that B2 as well.
      entry.replace(at, pair.first.size(), pair.second);
      LogDebugMessage(kPatchLogDetail, "new oristr=%s", entry.c_str());
    }
    rewritten.push_back(entry);
  }
  // Appending without duplicates: entries equal after the rewrite collapse.
  WriteBack(note, item, rewritten, "ReplaceTextListfield", unid);
}

// Differs from ReplaceObsoleteUNIDCallback only in the name it logs. Which fields are treated is
// decided by the replace flag in the context, so callback and flag have to be chosen together.
STATUS RemoveObsoleteUNIDCallback(void* context, SEARCH_MATCH* match, ITEM_TABLE*) {
  return CleanNote(static_cast<CleanSearch*>(context), match, "RemoveObsoleteUNIDCallback");
}

STATUS ReplaceObsoleteUNIDCallback(void* context, SEARCH_MATCH* match, ITEM_TABLE*) {
  return CleanNote(static_cast<CleanSearch*>(context), match, "ReplaceObsoleteUNIDCallback");
}

// Passes false for replace, so only ReferDocs and UseDocs are touched. Template documents are
// matched by this formula and by the one in ReplaceObsoleteUNID, but the two work on different
// items, so neither depends on the other having run.
STATUS RemoveObsoleteUNID(DBHANDLE db) {
  return SearchAndClean(db, kBuildingBlockFormula, RemoveObsoleteUNIDCallback, false, "RemoveObsoleteUNID");
}

STATUS ReplaceObsoleteUNID(DBHANDLE db) {
  return SearchAndClean(db, kTemplateFormula, ReplaceObsoleteUNIDCallback, true, "ReplaceObsoleteUNID");
}
