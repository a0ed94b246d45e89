// PredefinedLinks.cpp - expression links and duplicated digital assets.
#include "PredefinedLinks.h"

#include <string.h>
#include <strings.h>

#include <vector>

#include "NotesHandles.h"
#include "ObsoleteIdentifiers.h"
#include "PatchLog.h"
#include "PatchText.h"
#include "notes/formula.h"
#include "notes/nsfitem.h"
#include "notes/osmem.h"

// Repairs zrn/zrconf.nsf in two passes, each an NSFSearch whose callback gets a struct with the
// open database handle. The first looks up the text of each Expression note in a table built from
// the row arrays and adds the matching filter UNID to RefContent. The second collects listed
// duplicate assets that nothing refers to and deletes them once the search has returned. Its
// callback reads this global set, so InitDuplicatedUserDefinedDigtalAssertSet has to run before
// the search.
std::set<std::string> duplicatedUserDefinedDigtalAssertSet;

namespace {

// Filter UNIDs as 32 hex digits without separators. They are written to RefContent as they stand,
// so each must equal the UNID text of its filter note.
const char kHoaxes[] = "CCCD9A452EEE6AF248256E1600236933";
const char kChainLetters[] = "9CA8289B72BE6CE848256E1600236921";
const char kHtmlScript[] = "48D8D19C551210C848256E1600236930";
const char kProfanity[] = "9679C1FA3EC9B30648256E16002368DE";
const char kInsults[] = "29FBCBA3EE0E297F48256E16002368FF";
const char kSlurs[] = "2B41699AA621F29448256E16002368F8";

// Rows are matched whole and case-sensitively against the Expression item, so spelling, operators
// and even the double blanks in some rows must stay as they are in the notes.
const char* const kHoaxRows[] = {
    ".(. fictional company .NEAR. Internet Western Associates. .). .AND. anti-virus",
    "A Virtual Card for You",
    "AOL4FREE .AND. virus",
    "An Internet flower for you .AND.  virus",
    "BUD FROGS .AND. SCREEN SAVER",
    "BUD FROGS .AND. SCREEN-SAVER",
    "BUD FROGS .AND. SCREENSAVER",
    "BUGGLST.ZIP .AND. virus",
    "CELLSAVER.EXE .AND. SCREENSAVER",
    "Death Ray .AND. virus",
    "Deeyenda .AND. virus",
    "FROGAPULT.EXE .AND. virus",
    "HOW TO GIVE A CAT A COLONIC .AND. virus",
    "Irina .AND. virus",
    "It Takes Guts to Say Jesus .AND. Virus",
    "JOIN THE CREW .AND.  virus",
    "Klingerman .AND. virus",
    "Lump of Coal...do .AND. virus...it",
    "NEW PICTURES OF FAMILY .AND. virus",
    "NaughtyRobot",
    "PHANTOM MENACE .AND. VIRUSES",
    "SandMan",
    "VIRUS .NEAR. MOBILE PHONES",
    "WIN A HOLIDAY .AND. virus",
    "Wobbler .AND. virus",
    "erase .NEAR. IMIE and IMSI .AND. virus",
    "virus .AND.  erase .NEAR. hard drive.",
    "Example Hoax Company .AND. hoax.warning@example.invalid",
};
const char* const kChainLetterRows[] = {
    ".WILD. forward this * to as many * as you can",
    "distribute this .NEAR. to as many as",
    "email this to everyone you know",
    "forward this .NEAR. to all your friends",
    "forward this .NEAR. to all your online friends",
    "forward this .NEAR. to anyone",
    "forward this .NEAR. to everyone",
    "pass on this .NEAR. to all your friends",
    "pass this on to everyone",
    "send it to as many .NEAR. as",
    "send this .NEAR. to every person",
    "send this to everyone",
    "this is not a chain letter",
    "this is not a joke",
};
const char* const kHtmlScriptRows[] = {"<html> .AND. <script .AND. </script .AND. text/html"};
const char* const kProfanityRows[] = {
    "asshole .OR. ass .OR. asswipe", "bum", "clitoris", "cock .OR. cocked .OR. cocksucker", "crotch", "cum", "cunt",
    "dammit .OR. damn .OR. damnit", "dick .OR. dik", "foreplay", "fuck .OR. fuk .OR. fuq",
    "godamnit .OR. goddammit .OR. goddamnit", "horny", "jackoff", "masturbate", "motherfucker", "orgasm .OR. orgy",
    "penis", "piss", "prick", "pussie .OR. pussy", "shit", "suck .OR. sucks", "tits", "vagina",
};
const char* const kInsultRows[] = {"bastard", "bitch", "faggot", "hooker", "slut", "whore"};
const char* const kSlurRows[] = {"chinaman", "dego", "honkie", "jingaboo", "nigga", "nigger"};

// Compared as text with the result of UnidTextOf, so a new entry must have exactly the form that
// function returns.
const char* const kDuplicatedAssets[] = {
    "026196EE7CA8DA4788257DDB00338EAE", "04F4B1069028343288257DDB00338E95", "07F523336A88406088257DDB00338E96",
    "08B7273F2ACA943788257DDB00338EB0", "08E5342F6EC1C2DB88257DDB00338E99", "09E9BECF0977178D88257DDB00338EAA",
    "0B040F8520AA780F88257DDB00338EB2", "0B519BFFC4EA161788257DDB00338EAB", "0FA922E0B6FF41FF88257DDB00338EA6",
    "18DC36F3F2C9280088257DDB00338E97", "19D3118303713CE088257DDB00338E9B", "1CCEC6D246472BDC88257DDB00338EA9",
    "2B9AFE02840CA78188257DDB00338E9F", "4D3BD2401DD374CF88257DDB00338E90", "552AB48AF0F907FD88257DDB00338EA8",
    "58B65AC7A1F179F388257DDB00338E9E", "63261E2835B9145F88257DDB00338E9C", "6FA04D25C7248A8788257DDB00338E9D",
    "714B721F0B7C10C988257DDB00338E94", "7865E5102B54616D88257DDB00338EA2", "7A9F46104C1C45B788257DDB00338E8E",
    "7E067581F322D0F588257DDB00338E85", "7E281576B9233C7388257DDB00338EA3", "8A37958D211BBBD188257DDB00338EAD",
    "8C41F5C4FBE240D388257DDB00338E8B", "8E0BE5991E99163688257DDB00338E98", "96C298B2DE9ED72F88257DDB00338E87",
    "A30D2C6EE6BC027288257DDB00338EAC", "A64F34619B76266A88257DDB00338E9A", "A8894B6843D7AACF88257DDB00338E8F",
    "B20C62B8D5B1917088257DDB00338E91", "B9A5018A6E320CCA88257DDB00338E86", "B9ED895550336A9188257DDB00338E92",
    "BAE6BEA78C9BBC6688257DDB00338E8A", "BE19C33161CDD3E488257DDB00338E89", "C22979B5FD57D22588257DDB00338EA0",
    "C657406F6150DF7688257DDB00338E88", "CA22F40BC0CDC47B88257DDB00338EA7", "D2589AFDF313191688257DDB00338E8D",
    "D38820D9D5B5772388257DDB00338E8C", "D61562F35196F68A88257DDB00338EA5", "E610FBAE4AF2BAE988257DDB00338EA1",
    "E70B0371F1F83A8D88257DDB00338EA4", "EC745AEA9867FC6488257DDB00338EB1", "F8BBBF0A8EF0757988257DDB00338E93",
    "FCC034E15D1E590C88257DDB00338EAF",
};

// Context of UpdateExpresionProc. The table is borrowed from UpdateExpresionDocID, whose local map
// outlives the search.
struct ExpressionSearch {
  DBHANDLE db;
  const std::map<std::string, std::string>* table;
};

// Context of the asset callback, which reads db and appends to found; the caller deletes the notes
// afterwards.
struct AssetSearch {
  DBHANDLE db;
  std::vector<NOTEID> found;
};

}  // namespace

// Turns the row arrays into one map from expression text to filter UNID, for example "SandMan" to
// kHoaxes. A text listed in two arrays would keep the filter assigned last.
std::map<std::string, std::string> PredefinedExpressionTable() {
  std::map<std::string, std::string> table;
  for (const char* row : kHoaxRows) table[row] = kHoaxes;
  for (const char* row : kChainLetterRows) table[row] = kChainLetters;
  for (const char* row : kHtmlScriptRows) table[row] = kHtmlScript;
  for (const char* row : kProfanityRows) table[row] = kProfanity;
  for (const char* row : kInsultRows) table[row] = kInsults;
  for (const char* row : kSlurRows) table[row] = kSlurs;
  return table;
}

// Sets DocID to the note's own UNID and links the expression to its filter. It returns NOERROR
// even when a note cannot be opened, because another status would end the search and leave the
// remaining expressions untouched.
STATUS UpdateExpresionProc(void* context, SEARCH_MATCH* match, ITEM_TABLE*) {
  if (!(match->SERetFlags & SE_FMATCH)) return NOERROR;
  ExpressionSearch* search = static_cast<ExpressionSearch*>(context);
  PatchNote note;
  STATUS status = note.Open(search->db, match->ID.NoteID, 0);
  if (status != NOERROR) {
    LogDebugMessage(kPatchLogDetail, "NSFNoteOpen error %d", status);
    return NOERROR;
  }
  std::string unid = UnidTextOf(note.get());
  char docId[255] = {0}, expression[255] = {0};
  NSFItemGetText(note.get(), "DocID", docId, sizeof docId);
  NSFItemGetText(note.get(), "Expression", expression, sizeof expression);
  if (unid != docId) NSFItemSetText(note.get(), "DocID", unid.c_str(), MAXWORD);
  auto found = search->table->find(expression);
  if (found != search->table->end()) {
    // FALSE refuses duplicate entries, so a later upgrade over the same note does not list the
    // filter twice.
    NSFItemAppendTextList(note.get(), "RefContent", found->second.c_str(), static_cast<WORD>(found->second.size()),
                          FALSE);
  }
  // Saved whether or not a filter was found; UPDATE_FORCE writes even if the note was changed
  // since it was opened.
  NSFNoteUpdate(note.get(), UPDATE_FORCE);
  return NOERROR;
}

// When the database cannot be opened, the linking is skipped, the table is still logged and the
// result is 0.
STATUS UpdateExpresionDocID() {
  std::map<std::string, std::string> table = PredefinedExpressionTable();
  PatchDatabase db;
  if (db.Open("zrn/zrconf.nsf") == NOERROR) {
    PatchFormula formula;
    STATUS status = formula.Compile("FORM=\"Expression\"");
    if (status != NOERROR) {
      LogDebugMessage(kPatchLogFailure, "[%s:%d]UpdateExpresionDocID Cannot compile the formula! error[%d]\n",
                      "PatchZRN", __LINE__, status);
      return status;
    }
    ExpressionSearch search = {db.get(), &table};
    NSFSearch(db.get(), formula.get(), nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, UpdateExpresionProc, &search,
              nullptr);
  }
  for (const auto& row : table) {
    LogDebugMessage(kPatchLogDetail, "\tgMap[\"%s\"]=\"%s\";", row.first.c_str(), row.second.c_str());
  }
  return NOERROR;
}

void InitDuplicatedUserDefinedDigtalAssertSet() {
  duplicatedUserDefinedDigtalAssertSet.clear();
  duplicatedUserDefinedDigtalAssertSet.insert(std::begin(kDuplicatedAssets), std::end(kDuplicatedAssets));
}

// Decides whether one dictionary or entity note is to go: it must not be marked pre-defined, must
// have no text in ReferDocs and must have its UNID in the duplicate set.
STATUS RemoveDuplicatedUserDefinedDigitalAssertCallback(void* context, SEARCH_MATCH* match, ITEM_TABLE*) {
  if (!(match->SERetFlags & SE_FMATCH)) return NOERROR;
  AssetSearch* search = static_cast<AssetSearch*>(context);
  PatchNote note;
  STATUS status = note.Open(search->db, match->ID.NoteID, 0);
  if (status != NOERROR) {
    LogDebugMessage(kPatchLogDetail, "RemoveDuplicatedUserDefinedDigitalAssertCallback: NSFNoteOpen error %d", status);
    // A non-zero result ends the search, unlike in UpdateExpresionProc. The mask clears the two
    // top bits of the status, so 0x8123 would be returned as 0x0123.
    return status & ~0xC000;
  }
  char text[256] = {0};
  NSFItemGetText(note.get(), "pre-defined", text, sizeof text);
  // "True" in any letter case protects the note; a missing item leaves text empty and the next
  // test decides.
  if (strcasecmp(text, "true") == 0) return NOERROR;
  text[0] = 0;
  // An item that is present but empty gives length 0 and counts as no reference. The 9 is the
  // length of the name ReferDocs.
  if (NSFItemIsPresent(note.get(), "ReferDocs", 9) && NSFItemGetText(note.get(), "ReferDocs", text, sizeof text) > 0) {
    return NOERROR;  // still referred to
  }
  if (duplicatedUserDefinedDigtalAssertSet.count(UnidTextOf(note.get()))) search->found.push_back(match->ID.NoteID);
  return NOERROR;
}

STATUS RemoveDuplicatedUserDefinedDigitalAssert() {
  InitDuplicatedUserDefinedDigtalAssertSet();
  PatchDatabase db;
  STATUS status = db.Open("zrn/zrconf.nsf");
  if (status != NOERROR) return status;
  PatchFormula formula;
  status = formula.Compile("Form=\"dictionary\" | Form=\"entity\"");
  if (status != NOERROR) {
    LogDebugMessage(kPatchLogFailure, "[%s:%d]RemoveDuplicatedUserDefinedDigitalAssert Cannot compile the formula! error[%d]\n",
                    "PatchZRN", __LINE__, status);
    return status;
  }
  AssetSearch search = {db.get(), {}};
  // The mask 0x7FFF includes the document bit, so the formula is tried on documents too.
  status = NSFSearch(db.get(), formula.get(), nullptr, 0, 0x7FFF, nullptr,
                     RemoveDuplicatedUserDefinedDigitalAssertCallback, &search, nullptr);
  if (status != NOERROR) LogDebugMessage(kPatchLogDetail, "NSFSearch failed for template");
  // Deleting waits until the search is over, so notes are not removed from under it. IDs collected
  // before a search failed are deleted as well, and a failed delete neither stops the rest nor
  // alters the returned status.
  for (NOTEID id : search.found) {
    if (NSFNoteDelete(db.get(), id, UPDATE_FORCE) != NOERROR) LogDebugMessage(kPatchLogDetail, "cannot delete note: %0x", id);
  }
  return status;
}
