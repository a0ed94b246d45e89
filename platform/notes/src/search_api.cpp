// search_api.cpp - NSFSearch: the notes of a database that a formula
// selects, with their summary ITEM_TABLE, or the databases of a folder
// (SEARCH_FILETYPE) with the summary item "$Path".
//
// The notes are read first and the callback runs without any lock held, so
// it may open, update or delete notes of the same database.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "formula_internal.h"
#include "notes/nsfitem.h"
#include "notes/nsfsearch.h"
#include "notes/osmem.h"
#include "notes/timedate.h"
#include "nsfdb_internal.h"
#include "nsfitem_internal.h"

namespace notes_sa {
namespace {

constexpr size_t kMaxSummary = 0xFFFF;

// A stored note seen by the formula engine, its items read from the
// packed list (a value is copied only when the formula asks for it).
class PackedNoteView : public FormulaNote {
 public:
  explicit PackedNoteView(const PackedNote& note) : note_(note) {}
  bool ItemValue(const std::string& name, std::string* value) const override {
    bool found = false;
    ForEachPackedItem(note_.packed, [&](WORD, std::string_view itemName, std::string_view itemValue) {
      if (!SameItemName(name, itemName)) return true;
      value->assign(itemValue.data(), itemValue.size());
      found = true;
      return false;
    });
    return found;
  }
  // The packed size of the items: the size of the whole list.
  double DocLength() const override { return static_cast<double>(note_.packed.size()); }

 private:
  const PackedNote& note_;
};

void PutWord(std::string* out, WORD word) { out->append(reinterpret_cast<const char*>(&word), 2); }

// ITEM_TABLE of the items of a packed list; items that would take the table
// past 64 KB are left out and *truncated is set.
std::string SummaryTable(const std::string& packed, bool summaryOnly, bool* truncated) {
  struct Chosen {
    std::string_view name, value;
  };
  std::vector<Chosen> chosen;
  size_t length = 4;
  *truncated = false;
  ForEachPackedItem(packed, [&](WORD flags, std::string_view name, std::string_view value) {
    if (summaryOnly && !(flags & ITEM_SUMMARY)) return true;
    size_t need = 4 + name.size() + value.size();
    if (value.size() > 0xFFFF || name.size() > 0xFFFF || length + need > kMaxSummary) {
      *truncated = true;
      return true;
    }
    length += need;
    chosen.push_back({name, value});
    return true;
  });
  std::string table;
  table.reserve(length);
  PutWord(&table, static_cast<WORD>(length));
  PutWord(&table, static_cast<WORD>(chosen.size()));
  for (const Chosen& item : chosen) {
    PutWord(&table, static_cast<WORD>(item.name.size()));
    PutWord(&table, static_cast<WORD>(item.value.size()));
  }
  for (const Chosen& item : chosen) {
    table.append(item.name.data(), item.name.size());
    table.append(item.value.data(), item.value.size());
  }
  return table;
}

bool IsDatabaseFile(const std::string& name, WORD fileMask) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  switch (fileMask & FILE_TYPEMASK) {
    case FILE_DBDESIGN:
      return ext == "ntf";
    case FILE_MAILBOX:
      return ext == "box";
    case FILE_DBREPL:
      return ext == "nsf";
    default:
      return ext == "nsf" || ext == "ntf" || ext == "box";
  }
}

void CollectDatabases(const std::string& folder, WORD fileMask, int depth, std::vector<std::string>* found) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> subfolders;
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = folder + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;  // symbolic links are not followed
    if (S_ISDIR(st.st_mode)) {
      subfolders.push_back(path);
    } else if (S_ISREG(st.st_mode) && IsDatabaseFile(name, fileMask)) {
      found->push_back(path);
    }
  }
  closedir(dir);
  if ((fileMask & FILE_RECURSE) && depth < 32) {
    for (const std::string& sub : subfolders) CollectDatabases(sub, fileMask, depth + 1, found);
  }
}

STATUS SearchDirectory(const Database& folder, WORD fileMask, NSFSEARCHPROC routine, void* parameter) {
  std::vector<std::string> found;
  CollectDatabases(folder.expanded, fileMask, 0, &found);
  std::sort(found.begin(), found.end());
  for (const std::string& path : found) {
    const std::string value = MakeTextValue(CanonicalFromNative(path));
    std::string packed;
    AppendPackedItem(ITEM_SUMMARY, "$Path", 5, value.data(), static_cast<DWORD>(value.size()), &packed);
    bool truncated;
    std::string table = SummaryTable(packed, true, &truncated);
    SEARCH_MATCH match;
    std::memset(&match, 0, sizeof match);
    match.SERetFlags = SE_FMATCH;
    STATUS status = routine(parameter, &match, reinterpret_cast<ITEM_TABLE*>(&table[0]));
    if (status != NOERROR) return status;
  }
  return NOERROR;
}

}  // namespace
}  // namespace notes_sa

using namespace notes_sa;

STATUS NSFSearch(DBHANDLE hDB, FORMULAHANDLE hFormula, char*, WORD SearchFlags, WORD NoteClassMask, TIMEDATE* Since,
                 NSFSEARCHPROC EnumRoutine, void* EnumRoutineParameter, TIMEDATE* retUntil) {
  if (!EnumRoutine) return ERR_SA_BAD_ARGUMENT;
  auto db = Databases().Get(hDB);
  if (!db) return ERR_SA_INVALID_HANDLE;
  if (db->directory) {
    if (!(SearchFlags & SEARCH_FILETYPE)) return ERR_SA_NOT_A_DATABASE_HANDLE;
    if (retUntil) OSCurrentTIMEDATE(retUntil);
    return SearchDirectory(*db, NoteClassMask, EnumRoutine, EnumRoutineParameter);
  }
  if (SearchFlags & SEARCH_FILETYPE) return ERR_SA_BAD_ARGUMENT;
  FormulaNode formula;
  bool haveFormula = hFormula != NULLHANDLE;
  if (haveFormula) {
    const void* bytes = OSLockObject(hFormula);
    if (!bytes) return ERR_SA_INVALID_HANDLE;
    STATUS status = DecodeFormula(bytes, OSMemGetSize(hFormula), &formula);
    OSUnlockObject(hFormula);
    if (status != NOERROR) {
      LogDbError("NSFSearch: the formula handle holds no compiled formula");
      return status;
    }
  }
  bool incremental = Since && (Since->Innards[0] != 0 || Since->Innards[1] != 0);
  int64_t sinceMicros = incremental ? UnixMicrosFromTimeDate(*Since) : INT64_MIN;
  if (retUntil) {
    std::vector<StoredNote> ignored;
    int64_t untilMicros = 0;
    STATUS status = db->store->ModifiedSince(NoteClassMask, INT64_MAX - 1, &untilMicros, &ignored);
    if (status != NOERROR) return status;
    *retUntil = TimeDateFromUnixMicros(untilMicros);
  }
  // Packed: a search reads every note but looks at few of its items.
  std::vector<PackedNote> notes;
  bool deletions = (SearchFlags & SEARCH_NOTIFYDELETIONS) != 0;
  STATUS status = db->store->ListPackedNotes(NoteClassMask, sinceMicros, deletions, &notes);
  if (status != NOERROR) return status;
  bool evaluationFailed = false;
  for (const PackedNote& packedNote : notes) {
    const StoredNote& note = packedNote.row;
    SEARCH_MATCH match;
    std::memset(&match, 0, sizeof match);
    match.ID.File = note.oid.File;
    match.ID.Note = note.oid.Note;
    match.ID.NoteID = note.id;
    match.OriginatorID = note.oid;
    match.NoteClass = note.note_class;
    bool selected = true;
    if (note.state != kNoteLive) {
      match.NoteClass |= NOTE_CLASS_NOTIFYDELETION;
      if (note.state == kNoteSoftDeleted) match.SERetFlags |= SE_FSOFTDELETED;
    } else if (haveFormula) {
      PackedNoteView view(packedNote);
      if (EvaluateFormula(formula, &view, nullptr, &selected) != NOERROR) {
        // A note the formula cannot be evaluated on does not match.
        if (!evaluationFailed) LogDbError("NSFSearch: formula evaluation failed on note %X", note.id);
        evaluationFailed = true;
        selected = false;
      }
    }
    // A full search reports matches only; an incremental one also tells
    // of notes that no longer match.
    if (!selected && !incremental) continue;
    if (selected) match.SERetFlags |= SE_FMATCH;
    std::string table;
    ITEM_TABLE* summary = nullptr;
    if ((SearchFlags & SEARCH_SUMMARY) && note.state == kNoteLive) {
      bool truncated;
      table = SummaryTable(packedNote.packed, true, &truncated);
      if (truncated) match.SERetFlags |= SE_FTRUNCATED;
      summary = reinterpret_cast<ITEM_TABLE*>(&table[0]);
    }
    status = EnumRoutine(EnumRoutineParameter, &match, summary);
    if (status != NOERROR) return status;
  }
  return NOERROR;
}
