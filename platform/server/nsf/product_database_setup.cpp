// product_database_setup.cpp - building zrn/ from data/zrn (see the header).
//
// Values are written in Domino's own layouts with NSFItemAppend: TEXT bytes,
// the LIST layout of text lists, the RANGE layout (list entries, then pairs)
// of number and time lists, an 8-byte double, a TIMEDATE; rich text goes
// through the compound-text calls. Texts are converted from UTF-8 to LMBCS
// piece by piece around the zero bytes that stand for line breaks.
#include "product_database_setup.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "notes/compound.h"
#include "notes/nif.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/timedate.h"
#include "notes_handles.h"

namespace domsim {
namespace {

// Turns a folder of readable note sources into Notes databases and copies the loose files beside
// them. Build walks the source folder in name order, reads the notes of one database, lets
// DeriveFormFields complete the forms, then opens or creates the database and hands the notes to
// NoteSourceWriter::Store one by one. Store sets the class and UNID, turns items into bytes with
// ItemValueBuilder or StoreRichText, links a response to its parent and saves. The first failure
// ends the build; what was stored before it stays.
constexpr const char* kFieldsItem = "$Fields";
constexpr unsigned kFormClass = 0x0004;
constexpr unsigned kDocumentClass = 0x0001;

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The length test comes first, because strncasecmp over the length of `a` alone would take "Form"
// and "FormName" as equal.
bool NamesEqualNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// The entries of a folder, sorted by name, without "." and "..".
std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return names;
  while (struct dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
  }
  closedir(dir);
  // readdir promises no order, and the notes are stored in this one, so a parent's file name must
  // sort before its responses. The order is by bytes: "10.note" comes before "2.note".
  std::sort(names.begin(), names.end());
  return names;
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// UTF-8 to LMBCS, keeping the zero bytes (Notes line breaks) in place.
std::string ToLmbcs(const std::string& native) {
  std::string out;
  size_t start = 0;
  while (true) {
    size_t zero = native.find('\0', start);
    // Converts the piece up to the next zero byte, or the rest of the text. "A", two zero bytes
    // and "B" give the pieces "A", "" and "B", and both zeros are put back between them.
    out += NativeToLmbcs(native.substr(start, zero == std::string::npos ? std::string::npos : zero - start));
    if (zero == std::string::npos) break;
    out.push_back('\0');
    start = zero + 1;
  }
  return out;
}

// Appends the bytes as they lie in memory, so words and the values of PutRaw have the byte order
// of the host.
void PutWord(std::string* out, WORD word) { out->append(reinterpret_cast<const char*>(&word), sizeof word); }
template <typename T>
void PutRaw(std::string* out, const T& value) {
  out->append(reinterpret_cast<const char*>(&value), sizeof value);
}

// "YYYY-MM-DD", "HH:MM[:SS]" or "YYYY-MM-DD HH:MM[:SS]", read as GMT. A time
// alone is a time of day on no particular date; a date alone has no time.
bool ParseTime(const std::string& text, TIMEDATE* out) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char tail = 0;
  bool hasDate = false, hasTime = false;
  // The %c at the end catches trailing text: it raises the count, and the pattern no longer
  // matches. "2024-05-01 10:30:15x" yields 7 here instead of 6, fits none of the shorter patterns
  // either, and is refused.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &year, &month, &day, &hour, &minute, &second, &tail) ==
      6) {
    hasDate = hasTime = true;
  } else if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d%c", &year, &month, &day, &hour, &minute, &tail) == 5) {
    hasDate = hasTime = true;
  } else if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &tail) == 3) {
    hasDate = true;
  } else if (std::sscanf(text.c_str(), "%2d:%2d:%2d%c", &hour, &minute, &second, &tail) == 3 ||
             std::sscanf(text.c_str(), "%2d:%2d%c", &hour, &minute, &tail) == 2) {
    hasTime = true;
  } else {
    return false;
  }
  // This checks the time of day; the month and day are left to TimeLocalToGM below, which reports
  // fields it cannot convert.
  if (hour > 23 || minute > 59 || second > 59 || hour < 0 || minute < 0 || second < 0) return false;
  TIME fields = {};
  // The flags decide here, not the numbers, because a failed pattern may leave something behind:
  // for "10:30" the date patterns have already read 10 into `year`. The date 2000-01-01 merely
  // fills the fields for the conversion.
  fields.year = hasDate ? year : 2000;
  fields.month = hasDate ? month : 1;
  fields.day = hasDate ? day : 1;
  fields.hour = hour;
  fields.minute = minute;
  fields.second = second;
  if (TimeLocalToGM(&fields)) return false;  // zone 0, dst 0: the fields are GMT
  *out = fields.GM;
  TIMEDATE wildcard;
  TimeConstant(TIMEDATE_WILDCARD, &wildcard);
  // Innards[1] carries the date and Innards[0] the time of day, so the half that the text did not
  // give is replaced by the wildcard's. "10:30" keeps its Innards[0] and loses the filler date.
  if (!hasDate) out->Innards[1] = wildcard.Innards[1];
  if (!hasTime) out->Innards[0] = wildcard.Innards[0];
  return true;
}

// Encodes one item as the bytes that NSFItemAppend expects after the type. It keeps references to
// the UNID text and the item, so both must outlive it; Store uses it as a temporary within one
// expression.
class ItemValueBuilder {
 public:
  // `unid` is the note's UNID text, for the texts "@unid".
  ItemValueBuilder(const std::string& unid, const ItemSource& item) : unid_(unid), item_(item) {}

  // The value without its type word, and the type; false with a message.
  bool Build(WORD* type, std::string* value, std::string* message) {
    // Most cases append to `value`, so the caller must pass it empty. The single-valued kinds read
    // element 0 and need a source item with at least one entry. After a false return, `value` may
    // hold a partial result and is not to be used.
    switch (item_.kind) {
      case ItemKind::kText:
        *type = TYPE_TEXT;
        *value = Text(item_.texts[0]);
        return true;
      case ItemKind::kTextList:
        *type = TYPE_TEXT_LIST;
        // The layout is the count, then the lengths, then the texts without separators: "ab" and
        // "c" become the words 2, 2, 1 and the bytes "abc". The entries are converted first
        // because the lengths count LMBCS bytes, not UTF-8 ones.
        PutWord(value, static_cast<WORD>(item_.texts.size()));
        {
          std::vector<std::string> entries;
          for (const std::string& text : item_.texts) entries.push_back(Text(text));
          for (const std::string& entry : entries) PutWord(value, static_cast<WORD>(entry.size()));
          for (const std::string& entry : entries) *value += entry;
        }
        return true;
      case ItemKind::kNumber:
        *type = TYPE_NUMBER;
        PutRaw(value, item_.numbers[0]);
        return true;
      case ItemKind::kNumberList:
        *type = TYPE_NUMBER_RANGE;
        // Both counts come before any value. The numbers 1 and 2 with the pair 5 to 9 give the
        // words 2 and 1, then the doubles 1, 2, 5, 9: 36 bytes in all.
        PutWord(value, static_cast<WORD>(item_.numbers.size()));
        PutWord(value, static_cast<WORD>(item_.numberPairs.size()));
        for (double number : item_.numbers) PutRaw(value, number);
        for (const auto& pair : item_.numberPairs) {
          PutRaw(value, pair.first);
          PutRaw(value, pair.second);
        }
        return true;
      case ItemKind::kTime: {
        *type = TYPE_TIME;
        TIMEDATE time;
        if (!ParseTime(item_.texts[0], &time)) return BadTime(item_.texts[0], message);
        PutRaw(value, time);
        return true;
      }
      case ItemKind::kTimeList:
        *type = TYPE_TIME_RANGE;
        // Same layout as the number range, with a TIMEDATE in place of the double. One text that
        // does not parse fails the whole item.
        PutWord(value, static_cast<WORD>(item_.texts.size()));
        PutWord(value, static_cast<WORD>(item_.timePairs.size()));
        for (const std::string& text : item_.texts) {
          TIMEDATE time;
          if (!ParseTime(text, &time)) return BadTime(text, message);
          PutRaw(value, time);
        }
        for (const auto& pair : item_.timePairs) {
          TIMEDATE lower, upper;
          if (!ParseTime(pair.first, &lower)) return BadTime(pair.first, message);
          if (!ParseTime(pair.second, &upper)) return BadTime(pair.second, message);
          PutRaw(value, lower);
          PutRaw(value, upper);
        }
        return true;
      // Store sends rich text to StoreRichText before it gets here; this case refuses it should
      // another caller pass it.
      case ItemKind::kRichText:
        break;
    }
    *message = "rich text is not a plain value";
    return false;
  }

 private:
  // The replacement applies when "@unid" is the whole text; "see @unid" is stored as written. In a
  // text list it is decided per entry.
  std::string Text(const std::string& text) const { return ToLmbcs(text == "@unid" ? unid_ : text); }
  // Returns false so that Build can set the message and leave in one statement.
  bool BadTime(const std::string& text, std::string* message) const {
    *message = "not a time (YYYY-MM-DD, HH:MM[:SS] or both): " + text;
    return false;
  }

  const std::string& unid_;
  const ItemSource& item_;
};

// Writes one paragraph per text of the item. The length is passed along with the bytes, so zero
// bytes inside a paragraph do not end it.
STATUS StoreRichText(NOTEHANDLE note, const ItemSource& item) {
  HCOMPOUNDTEXT compound = NULLHANDLE;
  STATUS status = CompoundTextCreate(note, item.name.c_str(), &compound);
  for (const std::string& paragraph : item.texts) {
    if (status != NOERROR) break;
    std::string text = ToLmbcs(paragraph);
    status = CompoundTextAddParagraphExt(compound, 0, DEFAULT_FONT_ID, text.data(), static_cast<DWORD>(text.size()),
                                         nullptr);
  }
  // The compound-text context has to end in one of two ways: closing it puts the rich text into
  // the note, discarding it drops the text. The handle is tested because the create call itself
  // may have failed.
  if (status != NOERROR) {
    if (compound != NULLHANDLE) CompoundTextDiscard(compound);
    return status;
  }
  return CompoundTextClose(compound, nullptr, nullptr, nullptr, 0);
}

bool CopyFile(const std::string& from, const std::string& to, std::string* error) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  if (!in || !out) {
    *error = "Cannot copy " + from + " to " + to;
    return false;
  }
  out << in.rdbuf();
  // Closing flushes the buffered bytes, so a late write error, such as a full disk, shows in the
  // stream state tested next.
  out.close();
  if (!out) {
    *error = "Cannot write " + to;
    return false;
  }
  // The product's files are the server account's alone, like its databases.
  if (chmod(to.c_str(), 0600) != 0) {
    *error = "Cannot set the mode of " + to;
    return false;
  }
  return true;
}

}  // namespace

// The note lives in memory until NSFNoteUpdate, so a return before that stores nothing in the
// database. `where` follows the step in hand and becomes the start of the error message.
bool NoteSourceWriter::Store(DBHANDLE db, const NoteSource& source, std::string* error) {
  NoteGuard note;
  STATUS status = note.Create(db);
  std::string where = source.file;
  if (status == NOERROR) status = note.SetClass(static_cast<WORD>(source.noteClass));
  if (status == NOERROR && !source.unid.empty()) {
    UNID unid;
    if (!NSFUnidFromText(source.unid.c_str(), &unid)) {
      *error = where + ": bad UNID " + source.unid;
      return false;
    }
    ORIGINATORID oid = {};
    // The current OID is read first so that the copy below replaces just its leading UNID part;
    // the sequence number and sequence time behind it stay as the note has them.
    NSFNoteGetInfo(note.get(), _NOTE_OID, &oid);
    std::memcpy(&oid, &unid, sizeof unid);  // File and Note: the UNID part of the OID
    NSFNoteSetInfo(note.get(), _NOTE_OID, &oid);
  }
  // The UNID text of the note, fixed or new, for the texts "@unid".
  ORIGINATORID oid = {};
  NSFNoteGetInfo(note.get(), _NOTE_OID, &oid);
  char unidText[33] = {0};
  NSFUnidToText(reinterpret_cast<const UNID*>(&oid), unidText);
  const std::string unid = unidText;
  for (const ItemSource& item : source.items) {
    // Tested before `where` moves on, so the message names the line of the item that failed and
    // not the one after it.
    if (status != NOERROR) break;
    where = source.file + ":" + std::to_string(item.line);
    if (item.kind == ItemKind::kRichText) {
      status = StoreRichText(note.get(), item);
      continue;
    }
    WORD type = 0;
    std::string value, message;
    if (!ItemValueBuilder(unid, item).Build(&type, &value, &message)) {
      *error = where + ": " + message;
      return false;
    }
    // ITEM_SUMMARY places the item in the note's summary data, which views and selection formulas
    // read.
    status = NSFItemAppend(note.get(), ITEM_SUMMARY, item.name.c_str(), static_cast<WORD>(item.name.size()), type,
                           value.data(), static_cast<DWORD>(value.size()));
  }
  if (status == NOERROR && !source.parentUnid.empty()) {
    where = source.file + ": @parent";
    UNID parent;
    // An unreadable parent UNID is turned into a status, so it is reported by the common failure
    // branch below.
    status = NSFUnidFromText(source.parentUnid.c_str(), &parent) ? NSFNoteMakeResponse(note.get(), &parent)
                                                                 : static_cast<STATUS>(ERR_SA_BAD_ARGUMENT);
  }
  if (status == NOERROR) {
    where = source.file;
    status = NSFNoteUpdate(note.get(), 0);
  }
  if (status != NOERROR) {
    *error = where + ": cannot store the note: " + StatusText(status);
    return false;
  }
  return true;
}

void ProductDatabaseSetup::DeriveFormFields(std::vector<NoteSource>* notes) {
  for (NoteSource& form : *notes) {
    // The mask drops the top bit, which Notes sets on the default form: 0x8004 becomes 0x0004 and
    // still counts as a form. A form that brings its own $Fields is left as it is.
    if ((form.noteClass & 0x7FFF) != kFormClass || form.Find(kFieldsItem)) continue;
    std::string title = form.Text(DESIGN_TITLE_ITEM);
    ItemSource fields;
    fields.name = kFieldsItem;
    fields.kind = ItemKind::kTextList;
    for (const NoteSource& document : *notes) {
      if ((document.noteClass & 0x7FFF) != kDocumentClass || !NamesEqualNoCase(document.Text("Form"), title)) continue;
      for (const ItemSource& item : document.items) {
        // Names starting with "$" and the Form item itself are left out of the derived list.
        if (item.name.empty() || item.name[0] == '$' || NamesEqualNoCase(item.name, "Form")) continue;
        bool known = false;
        // Names are compared without case and the first spelling stays: "Subject" followed by
        // "SUBJECT" gives the one entry "Subject".
        for (const std::string& name : fields.texts) known = known || NamesEqualNoCase(name, item.name);
        if (!known) fields.texts.push_back(item.name);
      }
    }
    // A form that no document uses gets no $Fields item rather than an empty list.
    if (!fields.texts.empty()) form.items.push_back(fields);
  }
}

bool ProductDatabaseSetup::Build(const std::string& sourceFolder, const std::string& productFolder,
                                 std::vector<std::string>* created, std::string* error) {
  if (!IsFolder(sourceFolder)) {
    *error = "The product data folder " + sourceFolder + " does not exist";
    return false;
  }
  for (const std::string& name : FolderEntries(sourceFolder)) {
    std::string path = sourceFolder + "/" + name;
    if (!IsFolder(path)) {
      if (name == "README.md") continue;
      if (!CopyFile(path, productFolder + "/" + name, error)) return false;
      created->push_back("zrn/" + name);
      continue;
    }
    // Folders with another ending are passed over without a message. The comparison is
    // case-sensitive.
    if (!EndsWith(name, ".nsf") && !EndsWith(name, ".ntf")) continue;
    // The notes of a folder are read in full before its database is touched, so a source that does
    // not read leaves that database as it was. DeriveFormFields also needs them together, since it
    // matches forms with documents.
    std::vector<NoteSource> notes;
    for (const std::string& file : FolderEntries(path)) {
      if (!EndsWith(file, ".note")) continue;
      NoteSource note;
      if (!NoteSourceReader::ReadFile(path + "/" + file, &note, error)) return false;
      notes.push_back(note);
    }
    DeriveFormFields(&notes);
    // This path is relative to the data directory of the runtime, while the existence test uses
    // `productFolder`. Both name the same file as long as `productFolder` is the zrn folder of
    // that directory.
    std::string database = "zrn/" + name;
    // A database that exists already (the message texts) receives the notes.
    bool existed = access((productFolder + "/" + name).c_str(), F_OK) == 0;
    STATUS status = NOERROR;
    if (!existed) {
      status = NSFDbCreate(database.c_str(), EndsWith(name, ".ntf") ? DBCLASS_NSFTEMPLATE : DBCLASS_NOTEFILE, FALSE);
    }
    if (status != NOERROR) {
      *error = "Cannot create " + database + ": " + StatusText(status);
      return false;
    }
    DbGuard db;
    // NSFDbCreate makes the file without opening it, so new and existing databases both go through
    // this open.
    status = db.Open(database);
    if (status != NOERROR) {
      *error = "Cannot open " + database + ": " + StatusText(status);
      return false;
    }
    for (const NoteSource& note : notes) {
      if (!NoteSourceWriter::Store(db.get(), note, error)) return false;
    }
    std::string count = std::to_string(notes.size()) + (notes.size() == 1 ? " note" : " notes");
    // Reached after the last note is stored, so a database that failed midway is not reported. One
    // note put into an existing database reads "zrn/zrmsg.nsf, 1 note added".
    created->push_back(database + (existed ? ", " + count + " added" : ", " + count));
  }
  return true;
}

}  // namespace domsim
