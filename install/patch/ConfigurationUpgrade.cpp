// ConfigurationUpgrade.cpp - the configuration database upgrade.
//
// A predefined building block of the database is replaced by the
// template's version; the old one is kept in memory until its replacement
// is saved, and put back when a step in between fails, so that the
// identifier the rules use never ends without a document.
#include "ConfigurationUpgrade.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <set>

#include "KvBoundedText.h"
#include "KvCommonUtil.h"
#include "NotesHandles.h"
#include "ObsoleteIdentifiers.h"
#include "PatchLog.h"
#include "PatchText.h"
#include "notes/addin.h"
#include "notes/formula.h"
#include "notes/nls.h"
#include "notes/nsfitem.h"
#include "notes/osenv.h"
#include "notes/osmem.h"

namespace {

// The upgrade runs through these forms in this order. Each name goes unchanged into a search
// formula, and within a form the documents of database and template are paired by their "name"
// item.
const char* const kBuildingBlockForms[] = {"dictionary",  "entity",   "template", "dictionary_type",
                                           "entity_type", "industry", "region",   "validator"};
const DWORD kConsolePauseMs = 3000;

// The shipped default of five forms, known by the Note part of its UNID text.
const struct {
  const char* form;
  // Must be exactly 16 characters in the letter case UnidTextOf produces: it is compared with the
  // last 16 characters of the UNID text with regard to case, while the form is compared without.
  const char* unidEnd;
} kShippedDefaults[] = {
    {"Policy", "C1256E390066396D"},
    {"MailConfiguration", "482575820024ABCC"},
    {"LocalSettings", "48256E16002368DD"},
    {"HGAgentSettings", "4825751A002F965C"},
    {"ZELKsetting", "48257A2300200EA2"},
};

// Reads a text item through a buffer of size bytes and cuts the string to the length
// NSFItemGetText reports, so an absent item gives an empty string. The size is passed on as a WORD
// and must therefore fit in 16 bits.
std::string TextItem(NOTEHANDLE note, const char* item, size_t size) {
  std::string text(size, '\0');
  WORD n = NSFItemGetText(note, item, &text[0], static_cast<WORD>(size));
  text.resize(n);
  return text;
}

// Search action of CheckDefaultPolicies. It takes the DefaultRule item off each matching document
// unless form and UNID end both belong to the same row of kShippedDefaults; a "Policy" document
// with another UNID loses its flag. It returns NOERROR even for a note that cannot be opened,
// because any other status would end the search for the documents still to come.
STATUS ProcessDefaultPolicies(void* context, SEARCH_MATCH* match, ITEM_TABLE*) {
  if (!(match->SERetFlags & SE_FMATCH)) return NOERROR;
  DBHANDLE db = *static_cast<DBHANDLE*>(context);
  PatchNote note;
  if (note.Open(db, match->ID.NoteID, 0) != NOERROR) return NOERROR;
  std::string form = TextItem(note.get(), "Form", 64);
  std::string unid = UnidTextOf(note.get());
  for (const auto& shipped : kShippedDefaults) {
    // The length test comes first because size() - 16 would wrap around on a shorter text and make
    // compare throw.
    if (strcasecmp(form.c_str(), shipped.form) == 0 && unid.size() >= 16 &&
        unid.compare(unid.size() - 16, 16, shipped.unidEnd) == 0) {
      return NOERROR;
    }
  }
  NSFItemDelete(note.get(), "DefaultRule", 11);
  // The item was removed only from the note in memory; this save carries the removal into the
  // database.
  NSFNoteUpdate(note.get(), UPDATE_FORCE);
  return NOERROR;
}

// Context shared by the two search actions. The first pass fills names from the database and the
// second looks the template's documents up in it; names maps the native text of the item to the
// UNID text of the database's document. The map belongs to the caller and must outlive the search.
struct SearchDLPDocParam {
  DBHANDLE templateDb;
  DBHANDLE db;
  std::map<std::string, std::string>* names;
  const char* item;
};

// Builds the selection formula, for example Form="entity" for the form entity. The form is
// inserted without escaping, so it must not contain a quotation mark.
std::string FormFormula(const char* form) {
  char text[512];
  kv_snprintf(text, sizeof text, "Form=\"%s\"", form);
  return text;
}

// First pass: records name and UNID of every matching document of the database that can be opened
// and has a name. A note that fails to open is logged and left out of the map, and the search goes
// on.
STATUS SearchFormDocumentCallback(void* context, SEARCH_MATCH* match, ITEM_TABLE*) {
  if (!(match->SERetFlags & SE_FMATCH)) return NOERROR;
  SearchDLPDocParam* param = static_cast<SearchDLPDocParam*>(context);
  LogDebugMessage(kPatchLogProgress, "SearchFormDocumentCallback IN");
  PatchNote note;
  STATUS status = note.Open(param->db, match->ID.NoteID, 0);
  if (status != NOERROR) {
    LogDebugMessage(kPatchLogProgress, "SearchFormDocumentCallback: cannot open note %u: %s", match->ID.NoteID,
                    PatchErrorText(status).c_str());
    return NOERROR;
  }
  // The size of 1024 and the conversion must stay the same as in the template pass. Otherwise a
  // long or non-ASCII name would give different keys on the two sides, and an existing document
  // would be taken for a missing one.
  std::string name = PatchNative(TextItem(note.get(), param->item, 1024));
  if (!name.empty()) param->names->emplace(name, UnidTextOf(note.get()));  // the first of a name wins
  LogDebugMessage(kPatchLogProgress, "SearchFormDocumentCallback OUT");
  return NOERROR;
}

// Puts the in-memory copy of a replaced document back as a new document
// under its own identifier.
void Restore(NOTEHANDLE kept) {
  // With a note ID of zero NSFNoteUpdate creates a new note instead of looking for the deleted
  // one. The originator ID in the copy is not touched, and that is what keeps the old UNID.
  NOTEID none = 0;
  NSFNoteSetInfo(kept, _NOTE_ID, &none);
  STATUS status = NSFNoteUpdate(kept, UPDATE_FORCE);
  LogDebugMessage(kPatchLogProgress, status == NOERROR ? "The original dlp document was restored (%s)."
                                                       : "The original dlp document cannot be restored (%s).",
                  UnidTextOf(kept).c_str());
}

// Replaces the database's predefined document (unid) of the name by the
// template's document T, merging their reference lists and keeping the
// database's identifier.
void ReplacePredefined(SearchDLPDocParam* param, NOTEID templateId, NOTEHANDLE existing, const std::string& unid) {
  // Both lists are read before the delete below, as they are needed again for the merge once the
  // old document is gone.
  std::set<std::string> oldRefer, oldUse;
  GetTextListfield(existing, "ReferDocs", oldRefer);
  GetTextListfield(existing, "UseDocs", oldUse);
  NOTEID existingId = 0;
  NSFNoteGetInfo(existing, _NOTE_ID, &existingId);
  NOTEHANDLE keptHandle = NULLHANDLE;
  // This copy in memory is what Restore writes back. A failure here or in the delete that follows
  // returns without Restore, since the database still holds the original.
  STATUS status = NSFNoteCopy(existing, &keptHandle);
  if (status != NOERROR) {
    LogDebugMessage(kPatchLogProgress, "NSFNoteCopy error. sError is %d, czErrorMessage is %s...", status,
                    PatchErrorText(status).c_str());
    return;
  }
  PatchNote kept;
  kept.Adopt(keptHandle);
  // Deleting first frees the identifier before the template's document arrives, which may carry
  // the same one. From here on, a failure up to the save of the merged copy has to go through
  // Restore.
  status = NSFNoteDelete(param->db, existingId, UPDATE_FORCE);
  if (status != NOERROR) {
    LogDebugMessage(kPatchLogProgress, "Delete original dlp template error. notesid=%u, sError is %d, czErrorMessage is %s...",
                    existingId, status, PatchErrorText(status).c_str());
    return;
  }
  LogDebugMessage(kPatchLogProgress, "Delete original dlp template Success. notesid=%u", existingId);

  NOTEID copiedId = 0;
  WORD noteClass = 0;
  status = NSFDbCopyNote(param->templateDb, nullptr, nullptr, templateId, param->db, nullptr, nullptr, &copiedId,
                         &noteClass);
  if (status != NOERROR) {
    LogDebugMessage(kPatchLogProgress, "NSFDbCopyNote error. old notesid=%u, new notesid=%u, sError is %d, czErrorMessage is %s...",
                    templateId, copiedId, status, PatchErrorText(status).c_str());
    Restore(kept.get());
    return;
  }
  LogDebugMessage(kPatchLogProgress, "NSFDbCopyNote success. old notesid=%u, new notesid=%u", templateId, copiedId);
  PatchNote copied;
  status = copied.Open(param->db, copiedId, 0);
  if (status != NOERROR) {
    LogDebugMessage(kPatchLogProgress, "NSFNoteOpen error. notesid=%u, sError is %d, czErrorMessage is %s...", copiedId,
                    status, PatchErrorText(status).c_str());
    // The template's copy is removed before the original comes back; otherwise the database would
    // end with two documents of the same name.
    NSFNoteDelete(param->db, copiedId, UPDATE_FORCE);
    Restore(kept.get());
    return;
  }
  LogDebugMessage(kPatchLogProgress, "NSFNoteOpen success. notesid=%u", copiedId);
  std::string copiedUnid = UnidTextOf(copied.get());
  std::set<std::string> newRefer, newUse;
  GetTextListfield(copied.get(), "ReferDocs", newRefer);
  GetTextListfield(copied.get(), "UseDocs", newUse);
  // Each row pairs an item with its entries before and after the replacement. The sets are held by
  // reference, so they must stay alive and unchanged through the loop.
  const struct {
    const char* item;
    const std::set<std::string>& old;
    const std::set<std::string>& now;
  } merges[] = {{"ReferDocs", oldRefer, newRefer}, {"UseDocs", oldUse, newUse}};
  for (const auto& merge : merges) {
    for (const std::string& entry : merge.old) {
      // Only entries the template's document lacks are appended, compared exactly. With old
      // entries A and B and new entries B and C, only A is added, and the item ends up with all
      // three.
      if (merge.now.count(entry)) continue;
      LogDebugMessage(kPatchLogProgress, "buf: %s cannot be found in ori ntf doc %s.", entry.c_str(), merge.item);
      status = NSFItemAppendTextList(copied.get(), merge.item, entry.c_str(), static_cast<WORD>(entry.size()), FALSE);
      if (status != NOERROR) {
        LogDebugMessage(kPatchLogProgress, "NSFItemAppendTextList error. sError is %d, czErrorMessage is %s...", status,
                        PatchErrorText(status).c_str());
        // The note is closed before it is deleted by its ID. Entries appended so far exist only in
        // memory and vanish with it.
        copied.Close();
        NSFNoteDelete(param->db, copiedId, UPDATE_FORCE);
        Restore(kept.get());
        return;
      }
      LogDebugMessage(kPatchLogProgress, "NSFItemAppendTextList success.");
    }
  }
  // Writes the merged lists to the database. The copy made further down is taken from this note,
  // so it carries the merged lists too.
  status = NSFNoteUpdate(copied.get(), UPDATE_FORCE);
  if (status != NOERROR) {
    LogDebugMessage(kPatchLogProgress, "NSFNoteUpdate error. sError is %d, czErrorMessage is %s...", status,
                    PatchErrorText(status).c_str());
    copied.Close();
    NSFNoteDelete(param->db, copiedId, UPDATE_FORCE);
    Restore(kept.get());
    return;
  }
  LogDebugMessage(kPatchLogProgress, "NSFNoteUpdate success.");
  LogDebugMessage(kPatchLogProgress, "The doc copied from ntf: notesid=%u, unid is %s", copiedId, copiedUnid.c_str());
  // When the template's document already has the identifier the database used, the replacement is
  // complete and no identifier becomes obsolete.
  if (strcasecmp(copiedUnid.c_str(), unid.c_str()) == 0) return;

  // The template's copy carries its own identifier: a copy of it under the
  // database's identifier takes its place.
  LogDebugMessage(kPatchLogProgress, "The UNID is different, need action!");
  NOTEHANDLE movedHandle = NULLHANDLE;
  status = NSFNoteCopy(copied.get(), &movedHandle);
  if (status != NOERROR) {
    LogDebugMessage(kPatchLogProgress, "NSFNoteCopy error. sError is %d, czErrorMessage is %s...", status,
                    PatchErrorText(status).c_str());
    return;
  }
  PatchNote moved;
  moved.Adopt(movedHandle);
  ORIGINATORID oid;
  NSFNoteGetInfo(moved.get(), _NOTE_OID, &oid);
  UNIVERSALNOTEID target;
  convertStringToUNID(unid.c_str(), &target);
  // Only File and Note, which together form the UNID, are exchanged; the sequence number and its
  // time stay those of the template's copy.
  oid.File = target.File;
  oid.Note = target.Note;
  NSFNoteSetInfo(moved.get(), _NOTE_OID, &oid);
  // Without the zero ID the save would be aimed at the note the copy was taken from, instead of
  // creating a second one.
  NOTEID none = 0;
  NSFNoteSetInfo(moved.get(), _NOTE_ID, &none);
  status = NSFNoteUpdate(moved.get(), UPDATE_FORCE);
  if (status != NOERROR) {
    LogDebugMessage(kPatchLogProgress, "NSFNoteUpdate error. sError is %d, czErrorMessage is %s...", status,
                    PatchErrorText(status).c_str());
    return;  // the template's copy stays under its own identifier
  }
  LogDebugMessage(kPatchLogProgress, "NSFNoteUpdate success.");
  copied.Close();
  moved.Close();
  // The intermediate copy goes only after its successor is saved. If this delete fails, both
  // documents remain and the failure is just logged; the identifiers are recorded below either
  // way.
  status = NSFNoteDelete(param->db, copiedId, UPDATE_FORCE);
  if (status != NOERROR) {
    LogDebugMessage(kPatchLogProgress, "Delete temp dlp template error. notesid=%u, sError is %d, czErrorMessage is %s...",
                    copiedId, status, PatchErrorText(status).c_str());
  } else {
    LogDebugMessage(kPatchLogProgress, "Delete temp dlp template sucess. notesid=%u", copiedId);
  }
  // The template's identifier is the obsolete one and the database's the surviving one: if the old
  // document was U1 and the template's U2, the set gains U2 and the map U2 -> U1.
  // UpdateZRNConfigue empties both at its start and evaluates them after all forms are done.
  m_nsf_ObsoleteUNIDSet.insert(copiedUnid);
  m_nsf_ObsoleteUNIDMap[copiedUnid] = unid;
}

// Second pass, run over the template's documents. A name missing from the database is copied in, a
// name found there is replaced only if that document is marked as predefined, and any other
// document is left as it is. Failures are logged and answered with NOERROR, so one bad document
// does not stop the rest of its form.
STATUS UpgradeFormDocumentsWithIdentifiedFiledCallBack(void* context, SEARCH_MATCH* match, ITEM_TABLE*) {
  if (!(match->SERetFlags & SE_FMATCH)) return NOERROR;
  SearchDLPDocParam* param = static_cast<SearchDLPDocParam*>(context);
  LogDebugMessage(kPatchLogProgress, "UpgradeFormDocumentsWithIdentifiedFiledCallBack IN");
  if (param->names == nullptr) {
    LogDebugMessage(kPatchLogProgress, "SearchDLPDocParam's map is null");
    return NOERROR;
  }
  PatchNote templateNote;
  if (templateNote.Open(param->templateDb, match->ID.NoteID, 0) != NOERROR) {
    LogDebugMessage(kPatchLogProgress, "open zrconfntf failed.");
    return NOERROR;
  }
  std::string lmbcs = TextItem(templateNote.get(), param->item, 1024);
  if (lmbcs.empty()) return NOERROR;
  std::string name = PatchNative(lmbcs);
  auto found = param->names->find(name);
  // The lookup is exact, so names differing only in letter case count as different. After a
  // successful copy the new name is entered in the map, and a later template document of the same
  // name takes the path for existing documents instead of adding another.
  if (found == param->names->end()) {
    LogDebugMessage(kPatchLogProgress, "not find %s, add to nsf", name.c_str());
    std::string unid = UnidTextOf(templateNote.get());
    templateNote.Close();
    NOTEID copiedId = 0;
    WORD noteClass = 0;
    STATUS status = NSFDbCopyNote(param->templateDb, nullptr, nullptr, match->ID.NoteID, param->db, nullptr, nullptr,
                                  &copiedId, &noteClass);
    if (status != NOERROR) {
      LogDebugMessage(kPatchLogProgress, "NSFDbCopyNote error. old notesid=%u, sError is %d, czErrorMessage is %s...",
                      match->ID.NoteID, status, PatchErrorText(status).c_str());
      return NOERROR;
    }
    LogDebugMessage(kPatchLogProgress, "NSFDbCopyNote success");
    (*param->names)[name] = unid;
    LogDebugMessage(kPatchLogProgress, "UpgradeFormDocumentsWithIdentifiedFiledCallBack copy document %s:%s success",
                    name.c_str(), unid.c_str());
    return NOERROR;
  }
  std::string unid = found->second;
  LogDebugMessage(kPatchLogProgress, "current nsf doc name %s,unid:%s", name.c_str(), unid.c_str());
  UNIVERSALNOTEID target;
  convertStringToUNID(unid.c_str(), &target);
  NOTEHANDLE existingHandle = NULLHANDLE;
  if (NSFNoteOpenByUNID(param->db, &target, 0, &existingHandle) != NOERROR) {
    LogDebugMessage(kPatchLogProgress, "NSFNoteOpenByUNID, open note failed.");
    return NOERROR;
  }
  PatchNote existing;
  existing.Adopt(existingHandle);
  // A document without the item yields an empty text and so counts as not predefined; it is kept.
  if (strcasecmp(TextItem(existing.get(), "pre-defined", 4096).c_str(), "true") != 0) {
    LogDebugMessage(kPatchLogProgress, "%s is find in nsf, it is NOT predefine", name.c_str());
    return NOERROR;
  }
  LogDebugMessage(kPatchLogProgress, "%s is find in nsf, it is predefine", name.c_str());
  // The ReferDocs item only selects the wording of the log line; the replacement follows in both
  // cases. The 9 is the length of the item name.
  LogDebugMessage(kPatchLogProgress,
                  NSFItemIsPresent(existing.get(), "ReferDocs", 9)
                      ? "%s is used by any rule or template, try to delete and recreate"
                      : "%s is NOT used by any rule or template, try to delete and recreate",
                  name.c_str());
  templateNote.Close();
  // A successful replacement ends under the same unid, so the entry in the map remains right
  // without an update.
  ReplacePredefined(param, match->ID.NoteID, existing.get(), unid);
  return NOERROR;
}

}  // namespace

// Clears the default flag from all documents that carry it, apart from the shipped defaults. The
// result tells about the formula and the search only; a document that could not be opened or saved
// does not show in it.
STATUS CheckDefaultPolicies(DBHANDLE db) {
  PatchFormula formula;
  STATUS status = formula.Compile("DefaultRule=\"1\"");
  if (status != NOERROR) {
    LogDebugMessage(kPatchLogFailure, "[%s:%d]CheckDefaultPolicies Cannot compile the formula! error[%d]\n",
                    "PatchZRN", __LINE__, status);
    return status;
  }
  // The search action gets the address of this local. That works because NSFSearch calls the
  // action before it returns.
  DBHANDLE context = db;
  return NSFSearch(db, formula.get(), nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, ProcessDefaultPolicies, &context,
                   nullptr);
}

// Adds to names without clearing it first, so entries already present win over documents found
// now. On -1 from the search the map may be partly filled and should not be used.
int SearchFormDocByDatabase(DBHANDLE db, const char* form, const char* item,
                            std::map<std::string, std::string>& names) {
  LogDebugMessage(kPatchLogProgress, "SearchFormDocByDatabase IN");
  PatchFormula formula;
  if (formula.Compile(FormFormula(form)) != NOERROR) {
    LogDebugMessage(kPatchLogProgress, "Fail to compile SearchFormDocByDatabase");
    return -1;
  }
  // This pass never touches a template, hence the null handle; the same structure gets a real one
  // in the second pass.
  SearchDLPDocParam param = {NULLHANDLE, db, &names, item};
  if (NSFSearch(db, formula.get(), nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, SearchFormDocumentCallback, &param,
                nullptr) != NOERROR) {
    LogDebugMessage(kPatchLogProgress, "NSFSearch failed for SearchFormDocByDatabase");
    return -1;
  }
  LogDebugMessage(kPatchLogProgress, "NSFSearch success to get form: %s documents with size: %d ", form,
                  static_cast<int>(names.size()));
  return 0;
}

// Expects names to be filled by SearchFormDocByDatabase for the same form and item. A result of 0
// means that the search ran to its end, not that every document was upgraded, as the action keeps
// single failures to the log.
int UpgradeFormDocumentsWithIdentifiedFiled(DBHANDLE templateDb, DBHANDLE db, const char* form, const char* item,
                                            std::map<std::string, std::string>& names) {
  LogDebugMessage(kPatchLogProgress, "UpgradeFormDocumentsWithIdentifiedFiled IN");
  PatchFormula formula;
  if (formula.Compile(FormFormula(form)) != NOERROR) {
    LogDebugMessage(kPatchLogProgress, "Fail to compile UpgradeFormDocumentsWithIdentifiedFiled");
    return -1;
  }
  SearchDLPDocParam param = {templateDb, db, &names, item};
  if (NSFSearch(templateDb, formula.get(), nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
                UpgradeFormDocumentsWithIdentifiedFiledCallBack, &param, nullptr) != NOERROR) {
    return -1;
  }
  LogDebugMessage(kPatchLogProgress, "Update form documents: %s  success ", form);
  return 0;
}

// Upgrades one form in two passes: first the database's names are collected, then the template's
// documents are matched against them.
STATUS UpgradeDLPFormFromNTFtoNSF(DBHANDLE templateDb, DBHANDLE db, const char* form, const char* item) {
  std::map<std::string, std::string> names;
  // The step must stop here on a failure. With an incomplete map, documents the database already
  // has would look missing and be copied in a second time.
  if (SearchFormDocByDatabase(db, form, item, names) != 0) {
    LogDebugMessage(kPatchLogProgress, "error to get form: %s document", form);
    // Clears the two top bits of an all-ones status: for a 16-bit STATUS, 0xFFFF becomes 0x3FFF,
    // which still differs from NOERROR.
    return static_cast<STATUS>(-1) & ~0xC000;
  }
  LogDebugMessage(kPatchLogProgress, "===========%s start==============", form);
  for (const auto& entry : names) {
    LogDebugMessage(kPatchLogDetail, "\tgMap[\"%s\"]=\"%s\";", entry.first.c_str(), entry.second.c_str());
  }
  LogDebugMessage(kPatchLogProgress, "===========%s end==============", form);
  if (UpgradeFormDocumentsWithIdentifiedFiled(templateDb, db, form, item, names) != 0) {
    LogDebugMessage(kPatchLogProgress, "upgrade dlp documetn from ntf to nsf error, form: %s ,return", form);
    return static_cast<STATUS>(-1) & ~0xC000;
  }
  return NOERROR;
}

int UpgradeDLPDocumentFromNTFtoNSF(DBHANDLE templateDb, DBHANDLE db) {
  LogDebugMessage(kPatchLogProgress, "UpgradeDLPDocumentFromNTFtoNSF IN");
  if (templateDb == NULLHANDLE || db == NULLHANDLE) {
    LogDebugMessage(kPatchLogProgress, "ERROR: hDatabase or hTempalte is 0, quit");
    return -1;
  }
  // The status of each form is dropped, so a form that fails does not keep the following ones from
  // being upgraded, and the function still returns 0.
  for (const char* form : kBuildingBlockForms) UpgradeDLPFormFromNTFtoNSF(templateDb, db, form, "name");
  return 0;
}

// Runs the whole upgrade and returns 0 on every path, also when a database cannot be opened; what
// went wrong is found only in the log.
int UpdateZRNConfigue() {
  m_nsf_ObsoleteUNIDSet.clear();
  m_nsf_ObsoleteUNIDMap.clear();
  char command[512];
  kv_snprintf(command, sizeof command, "load design -f %s", "zrn/zrconf.nsf");
  KvCommonUtil::RunConsoleCommandRemote(command);
  LogDebugMessage(kPatchLogProgress, "Run command %s", command);
  // The console command starts the design task on its own, so the pause gives it time before the
  // database is opened. It is a fixed wait and does not check whether the task has finished.
  AddInIdleDelay(kConsolePauseMs);  // test time scale applies

  PatchDatabase db;
  if (db.Open("zrn/zrconf.nsf") != NOERROR) return 0;
  // Done before the template is opened, so the default flags are put right even when zrconf.ntf is
  // missing. Its status does not hold up the upgrade.
  CheckDefaultPolicies(db.get());
  PatchDatabase templateDb;
  if (templateDb.Open("zrn/zrconf.ntf") != NOERROR) {
    LogDebugMessage(kPatchLogProgress, "cannot open zrconf.ntf, path: %s", "zrn/zrconf.ntf");
    return 0;
  }
  UpgradeDLPDocumentFromNTFtoNSF(templateDb.get(), db.get());
  // Handled only after all forms, because the set and the map are not complete until the last
  // replacement has been made.
  if (!m_nsf_ObsoleteUNIDSet.empty()) {
    LogDebugMessage(kPatchLogProgress, "===========ObsoleteUNIDSet start==============");
    for (const std::string& unid : m_nsf_ObsoleteUNIDSet) LogDebugMessage(kPatchLogDetail, "%s", unid.c_str());
    LogDebugMessage(kPatchLogProgress, "===========ObsoleteUNIDSet end==============");
    RemoveObsoleteUNID(db.get());
    ReplaceObsoleteUNID(db.get());
  } else {
    LogDebugMessage(kPatchLogProgress, "m_nsf_ObsoleteUNIDSet is NULL, so happy!");
  }
  return 0;
}
