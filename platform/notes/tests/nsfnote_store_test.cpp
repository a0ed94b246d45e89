// What a note save leaves in the file: the "items" column of its row holds
// exactly the packed item list {u16 flags, u16 name length, u32 value
// length, name, value} of the note as saved, whether the list is written
// whole with the row or piece by piece (lists over a megabyte), across a
// save that crosses from one way to the other, and after another process
// stored the note in between; and what an open reads from a row written by
// something else.
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/osmem.h"
#include "nsf_test_fixture.h"
#include "nsfdb_internal.h"

namespace {

using NoteStoreTest = DataDirTest;

// The test's own model of a note's items, packed as the file holds them.
struct ModelItem {
  WORD flags;
  std::string name;
  std::string text;  // a text value: the stored value is the type word and this
};

std::string Packed(const std::vector<ModelItem>& items) {
  std::string out;
  for (const ModelItem& item : items) {
    const WORD nameLength = static_cast<WORD>(item.name.size());
    const DWORD valueLength = static_cast<DWORD>(item.text.size() + 2);
    const WORD type = TYPE_TEXT;
    out.append(reinterpret_cast<const char*>(&item.flags), 2);
    out.append(reinterpret_cast<const char*>(&nameLength), 2);
    out.append(reinterpret_cast<const char*>(&valueLength), 4);
    out += item.name;
    out.append(reinterpret_cast<const char*>(&type), 2);
    out += item.text;
  }
  return out;
}

// A text of the length whose bytes differ from one place to the next.
std::string Text(size_t length, char seed) {
  std::string text(length, '\0');
  for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>(seed + i * 7 + (i >> 10));
  return text;
}

class SavedNote {
 public:
  SavedNote(NOTEHANDLE note, std::vector<ModelItem>* model) : note_(note), model_(model) {}
  void Add(WORD flags, const std::string& name, const std::string& text) {
    ASSERT_EQ(NOERROR, NSFItemAppend(note_, flags, name.c_str(), static_cast<WORD>(name.size()), TYPE_TEXT,
                                     text.data(), static_cast<DWORD>(text.size())));
    model_->push_back({flags, name, text});
  }
  void Remove(const std::string& name) {
    ASSERT_EQ(NOERROR, NSFItemDelete(note_, name.c_str(), static_cast<WORD>(name.size())));
    for (size_t i = model_->size(); i-- > 0;) {
      if ((*model_)[i].name == name) model_->erase(model_->begin() + static_cast<long>(i));
    }
  }
  // A value given a new text (same length or not): the item goes last.
  void Rewrite(const std::string& name, const std::string& text) {
    WORD flags = 0;
    for (const ModelItem& item : *model_) {
      if (item.name == name) flags = item.flags;
    }
    Remove(name);
    Add(flags, name, text);
  }
  void Rename(const std::string& from, const std::string& to) {
    for (const ModelItem& item : *model_) {
      if (item.name != from) continue;
      ModelItem moved = item;
      Remove(from);
      Add(moved.flags, to, moved.text);
      return;
    }
    FAIL() << "no item " << from;
  }

 private:
  NOTEHANDLE note_;
  std::vector<ModelItem>* model_;
};

// The row's items and sequence as a plain SQLite reader sees them.
struct Row {
  std::string items;
  long long seq = -1;
  bool itemsNull = false;
};

Row ReadRow(const std::string& path, NOTEID id) {
  Row row;
  sqlite3* raw = nullptr;
  EXPECT_EQ(SQLITE_OK, sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr));
  sqlite3_stmt* query = nullptr;
  EXPECT_EQ(SQLITE_OK, sqlite3_prepare_v2(raw, "SELECT items, seq FROM notes WHERE note_id = ?1", -1, &query, nullptr));
  sqlite3_bind_int64(query, 1, id);
  if (sqlite3_step(query) == SQLITE_ROW) {
    row.itemsNull = sqlite3_column_type(query, 0) == SQLITE_NULL;
    const void* bytes = sqlite3_column_blob(query, 0);
    row.items.assign(bytes ? static_cast<const char*>(bytes) : "", static_cast<size_t>(sqlite3_column_bytes(query, 0)));
    row.seq = sqlite3_column_int64(query, 1);
  } else {
    ADD_FAILURE() << "no row of note " << id;
  }
  sqlite3_finalize(query);
  sqlite3_close(raw);
  return row;
}

// Another writer of the file, straight through SQLite: opens it and runs one
// statement with ?1 bound to value. The connection stays open for the
// caller's queries (null when the open failed).
sqlite3* ChangeFromOutside(const std::string& path, const char* sql, long long value) {
  sqlite3* raw = nullptr;
  EXPECT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &raw));
  if (raw == nullptr) return nullptr;
  sqlite3_busy_timeout(raw, 10000);
  sqlite3_stmt* change = nullptr;
  EXPECT_EQ(SQLITE_OK, sqlite3_prepare_v2(raw, sql, -1, &change, nullptr)) << sql;
  sqlite3_bind_int64(change, 1, value);
  EXPECT_NE(SQLITE_ERROR, sqlite3_step(change)) << sql;
  sqlite3_finalize(change);
  return raw;
}

DWORD SequenceOf(NOTEHANDLE note) {
  ORIGINATORID oid;
  NSFNoteGetInfo(note, _NOTE_OID, &oid);
  return oid.Sequence;
}

// Sizes of the note's large value: a note of a few kilobytes (written and
// read whole), one just under and one just over the megabyte from which
// the item list goes piece by piece.
constexpr size_t kMegabyte = 1024 * 1024;
struct SizeCase {
  const char* label;
  size_t bodyBefore;  // the large value as first stored
  size_t bodyAfter;   // and as rewritten by the third save
};
const SizeCase kSizeCases[] = {
    {"small", 9000, 9500},
    {"under the megabyte", kMegabyte - 400, kMegabyte - 400},
    {"over the megabyte", kMegabyte + 100, kMegabyte + 5000},
    {"growing over the megabyte", kMegabyte - 3000, kMegabyte + 3000},
    {"shrinking under the megabyte", kMegabyte + 3000, 20000},
};

// Every save of a note edited between saves (values rewritten in place at
// the same and another length, items removed, added, renamed) and a save
// after another process stored the note leave exactly the packed list of
// the note as saved, and the sequence only grows.
// Runs work in a child process (as another task of the server would) and
// waits for it; work's answer is the child's exit status, 0 for done.
template <typename Work>
void InAnotherProcess(Work work) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(work());
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(0, WEXITSTATUS(status));
}

TEST_F(NoteStoreTest, EverySaveStoresExactlyThePackedItemsOfTheNote) {
  for (const SizeCase& size : kSizeCases) {
    SCOPED_TRACE(size.label);
    const std::string file = std::string("store-") + std::to_string(&size - kSizeCases) + ".nsf";
    const std::string path = dir_ + "/" + file;
    DBHANDLE db = CreateOpen(file.c_str());
    // Neighbours before and after, so that pages freed and taken by the
    // note's saves are shared with other rows.
    StoreDoc(db, "Memo", "Subject", "before");
    NOTEHANDLE note;
    ASSERT_EQ(NOERROR, NSFNoteCreate(db, &note));
    std::vector<ModelItem> model;
    SavedNote edit(note, &model);
    edit.Add(ITEM_SUMMARY, "Form", "Memo");
    edit.Add(ITEM_SUMMARY, "Subject", "Quarterly numbers");
    edit.Add(0, "Body", Text(size.bodyBefore, 'a'));
    edit.Add(ITEM_SUMMARY, "RoutingState", "HOLD");
    edit.Add(0, "Empty", "");
    NOTEID id = SaveNote(note);
    StoreDoc(db, "Memo", "Subject", "after");
    EXPECT_EQ(Packed(model), ReadRow(path, id).items) << "first save";

    // Same length in place, another length, a removal, an addition.
    edit.Rewrite("Subject", "Quarterly Numbers");
    edit.Rewrite("RoutingState", "RELEASED");
    edit.Remove("Empty");
    edit.Add(ITEM_SUMMARY, "$ScanMark", "scanned");
    ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
    EXPECT_EQ(Packed(model), ReadRow(path, id).items) << "second save";

    // The large value rewritten at its new size, an item renamed.
    edit.Rewrite("Body", Text(size.bodyAfter, 'q'));
    edit.Rename("$ScanMark", "$ScanDone");
    ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
    Row third = ReadRow(path, id);
    EXPECT_EQ(Packed(model), third.items) << "third save";
    EXPECT_EQ(static_cast<long long>(SequenceOf(note)), third.seq);

    // Another process stores the note twice in between; this handle's save
    // then stores its own items, its sequence past the other's.
    InAnotherProcess([&] {
      DBHANDLE other;
      NOTEHANDLE theirs;
      if (NSFDbOpen(file.c_str(), &other) != NOERROR || NSFNoteOpen(other, id, 0, &theirs) != NOERROR) return 2;
      for (int i = 0; i < 2; ++i) {
        if (NSFItemSetText(theirs, "Other", i == 0 ? "one" : "two", MAXWORD) != NOERROR) return 3;
        if (NSFNoteUpdate(theirs, 0) != NOERROR) return 4;
      }
      NSFNoteClose(theirs);
      NSFDbClose(other);
      return 0;
    });
    if (HasFatalFailure()) return;
    const long long theirSequence = ReadRow(path, id).seq;
    EXPECT_EQ(third.seq + 2, theirSequence);
    edit.Rewrite("Form", "Reply");
    ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
    Row last = ReadRow(path, id);
    EXPECT_EQ(Packed(model), last.items) << "save after the other process";
    EXPECT_EQ(theirSequence + 1, last.seq);
    NSFNoteClose(note);

    // A fresh open gives the values back as saved.
    ASSERT_EQ(NOERROR, NSFNoteOpen(db, id, 0, &note));
    for (const ModelItem& item : model) {
      WORD type = 0;
      BLOCKID value;
      DWORD length = 0;
      ASSERT_EQ(NOERROR, NSFItemInfo(note, item.name.c_str(), static_cast<WORD>(item.name.size()), nullptr, &type,
                                     &value, &length))
          << item.name;
      ASSERT_EQ(item.text.size() + 2, length) << item.name;
      const char* bytes = OSLockBlock(char, value);
      EXPECT_EQ(0, std::memcmp(item.text.data(), bytes + 2, item.text.size())) << item.name;
      OSUnlockBlock(value);
    }
    NSFNoteClose(note);
    NSFDbClose(db);
  }
}

// A value changed through its block after it was set (its bytes rewritten,
// its block cut shorter or made longer by OSMemRealloc) is stored as the
// block holds it, never past the length the item was given: in a note
// stored whole with its row and in one stored piece by piece.
TEST_F(NoteStoreTest, AValueChangedThroughItsBlockIsStoredAsTheBlockHoldsIt) {
  struct BlockCase {
    const char* label;
    size_t bodyLength;
    long resizeBy;      // the block's new size against the item's length (0: unchanged)
    bool rewriteBytes;  // the bytes after the type word overwritten in place
  };
  const BlockCase cases[] = {
      {"rewritten in place", 900, 0, true},
      {"block cut shorter", 900, -300, false},
      {"block cut to the type word", 900, -900, false},
      {"block made longer", 900, 64, false},
      {"rewritten and cut, over the megabyte", kMegabyte + 50, -70, true},
      {"made longer, over the megabyte", kMegabyte + 50, 4096, false},
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string file = std::string("block-") + std::to_string(&c - cases) + ".nsf";
    DBHANDLE db = CreateOpen(file.c_str());
    NOTEHANDLE note;
    ASSERT_EQ(NOERROR, NSFNoteCreate(db, &note));
    std::vector<ModelItem> model;
    SavedNote edit(note, &model);
    edit.Add(ITEM_SUMMARY, "Form", "Memo");
    edit.Add(0, "Body", Text(c.bodyLength, 'b'));
    edit.Add(ITEM_SUMMARY, "Subject", "after the body");
    const NOTEID id = SaveNote(note);

    BLOCKID value;
    DWORD length = 0;
    ASSERT_EQ(NOERROR, NSFItemInfo(note, "Body", 4, nullptr, nullptr, &value, &length));
    std::string& body = model[1].text;
    if (c.rewriteBytes) {
      const std::string again = Text(c.bodyLength, 'r');
      std::memcpy(OSLockBlock(char, value) + 2, again.data(), again.size());
      OSUnlockBlock(value);
      body = again;
    }
    if (c.resizeBy != 0) {
      const DWORD size = static_cast<DWORD>(static_cast<long>(length) + c.resizeBy);
      ASSERT_EQ(NOERROR, OSMemRealloc(value.pool, size));
      if (size < length) body.resize(size - 2);
    }
    ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
    EXPECT_EQ(Packed(model), ReadRow(dir_ + "/" + file, id).items);
    NSFNoteClose(note);
    NSFDbClose(db);
  }
}

// What a save reads before it stores (the latest modified time, the until
// time handed out, the size limit) is read afresh when another connection
// changed the file since this handle's last save: a save and a deletion
// after such a change stamp past it, a limit set elsewhere stops the save.
TEST_F(NoteStoreTest, ASaveAfterAChangeElsewhereReadsWhatThatChangeLeft) {
  const long long kHourAhead = 3600LL * 1000 * 1000;
  struct ElsewhereCase {
    const char* label;
    const char* sql;       // run by a connection of its own; ?1 is an hour from now (microseconds)
    bool saveRefused;      // the save then answers ERR_SA_QUOTA_EXCEEDED
    bool stampedPastHour;  // the save and the deletion stamp past ?1
  };
  const ElsewhereCase cases[] = {
      {"nothing changed", "SELECT ?1", false, false},
      {"a note stamped ahead", "UPDATE notes SET modified = ?1 WHERE note_id = (SELECT MIN(note_id) FROM notes)",
       false, true},
      {"an until time ahead", "INSERT OR REPLACE INTO info(key, value) VALUES('until', ?1)", false, true},
      {"a size limit", "INSERT OR REPLACE INTO info(key, value) VALUES('quota_limit', 1 + 0 * ?1)", true, false},
  };
  for (const ElsewhereCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string file = std::string("elsewhere-") + std::to_string(&c - cases) + ".nsf";
    const std::string path = dir_ + "/" + file;
    DBHANDLE db = CreateOpen(file.c_str());
    StoreDoc(db, "Memo", "Subject", "neighbour");
    NOTEHANDLE note;
    ASSERT_EQ(NOERROR, NSFNoteCreate(db, &note));
    ASSERT_EQ(NOERROR, NSFItemSetText(note, "Form", "Memo", MAXWORD));
    const NOTEID id = SaveNote(note);
    ASSERT_EQ(NOERROR, NSFItemSetText(note, "Subject", "saved twice", MAXWORD));
    ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));

    const long long hourAhead = static_cast<long long>(time(nullptr)) * 1000 * 1000 + kHourAhead;
    sqlite3* raw = ChangeFromOutside(path, c.sql, hourAhead);
    ASSERT_NE(raw, nullptr);
    auto modifiedOf = [raw](NOTEID note) {
      sqlite3_stmt* query = nullptr;
      long long modified = -1;
      if (sqlite3_prepare_v2(raw, "SELECT modified FROM notes WHERE note_id = ?1", -1, &query, nullptr) == SQLITE_OK) {
        sqlite3_bind_int64(query, 1, note);
        if (sqlite3_step(query) == SQLITE_ROW) modified = sqlite3_column_int64(query, 0);
      }
      sqlite3_finalize(query);
      return modified;
    };
    const long long before = modifiedOf(id);

    ASSERT_EQ(NOERROR, NSFItemSetText(note, "Subject", "saved after the change", MAXWORD));
    const STATUS saved = NSFNoteUpdate(note, 0);
    if (c.saveRefused) {
      EXPECT_EQ(ERR_SA_QUOTA_EXCEEDED, saved);
      EXPECT_EQ(before, modifiedOf(id));
    } else {
      EXPECT_EQ(NOERROR, saved);
      const long long afterSave = modifiedOf(id);
      EXPECT_GT(afterSave, before);
      if (c.stampedPastHour) {
        EXPECT_GT(afterSave, hourAhead);
      }
      ASSERT_EQ(NOERROR, NSFNoteDelete(db, id, 0));
      EXPECT_GT(modifiedOf(id), afterSave);
    }
    sqlite3_close(raw);
    NSFNoteClose(note);
    NSFDbClose(db);
  }
}

// A save of an open note looks at its row as it is now, whatever another
// writer did to it since the open: gone or deleted, the save is refused and
// leaves the row; stored under another UNID, the note is written whole under
// its own; the sequence grows from the larger of the note's and the row's,
// the row's read as a DWORD, and at the last sequence it wraps as a DWORD.
TEST_F(NoteStoreTest, ASaveAnswersWhatAnotherWriterLeftOfTheRow) {
  struct RowCase {
    const char* label;
    const char* sql;  // on the note's row (?1 its id), by a connection of its own
    STATUS saved;
    long long seq;  // the row's sequence after the save; -1: no row
  };
  const RowCase cases[] = {
      {"the row as saved", "SELECT ?1", NOERROR, 3},
      {"the row gone", "DELETE FROM notes WHERE note_id = ?1", ERR_SA_NOTE_NOT_FOUND, -1},
      {"the note soft deleted", "UPDATE notes SET state = 1 WHERE note_id = ?1", ERR_SA_NOTE_DELETED, 2},
      {"the note a deletion stub", "UPDATE notes SET state = 2, items = NULL WHERE note_id = ?1", ERR_SA_NOTE_DELETED, 2},
      {"the row under another UNID", "UPDATE notes SET unid = zeroblob(16) WHERE note_id = ?1", NOERROR, 3},
      {"the sequence ahead", "UPDATE notes SET seq = 40 WHERE note_id = ?1", NOERROR, 41},
      {"the last sequence", "UPDATE notes SET seq = 4294967295 WHERE note_id = ?1", NOERROR, 0},
      {"the stored sequence behind the note's", "UPDATE notes SET seq = 0 WHERE note_id = ?1", NOERROR, 3},
      // Sequences no save leaves, read as a DWORD is.
      {"a sequence past a DWORD", "UPDATE notes SET seq = 4294967303 WHERE note_id = ?1", NOERROR, 8},
      {"a negative sequence", "UPDATE notes SET seq = -5 WHERE note_id = ?1", NOERROR, 4294967292},
      {"a sequence that is no number", "UPDATE notes SET seq = 'x' WHERE note_id = ?1", NOERROR, 3},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string file = std::string("row-") + std::to_string(&c - cases) + ".nsf";
    const std::string path = dir_ + "/" + file;
    DBHANDLE db = CreateOpen(file.c_str());
    NOTEHANDLE note;
    ASSERT_EQ(NOERROR, NSFNoteCreate(db, &note));
    std::vector<ModelItem> model;
    SavedNote edit(note, &model);
    edit.Add(ITEM_SUMMARY, "Form", "Memo");
    const NOTEID id = SaveNote(note);
    edit.Add(ITEM_SUMMARY, "$ScanMark", "scanned");
    ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
    const std::string before = ReadRow(path, id).items;

    sqlite3* raw = ChangeFromOutside(path, c.sql, id);
    ASSERT_NE(raw, nullptr);

    edit.Rewrite("Form", "Reply");
    EXPECT_EQ(c.saved, NSFNoteUpdate(note, 0));
    sqlite3_stmt* query = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(raw, "SELECT seq, unid, items FROM notes WHERE note_id = ?1", -1, &query,
                                            nullptr));
    sqlite3_bind_int64(query, 1, id);
    if (c.seq < 0) {
      EXPECT_EQ(SQLITE_DONE, sqlite3_step(query));
    } else if (sqlite3_step(query) == SQLITE_ROW) {
      EXPECT_EQ(c.seq, sqlite3_column_int64(query, 0));
      ORIGINATORID oid;
      NSFNoteGetInfo(note, _NOTE_OID, &oid);
      if (c.saved == NOERROR) {
        EXPECT_EQ(static_cast<DWORD>(c.seq), oid.Sequence);
        ASSERT_EQ(16, sqlite3_column_bytes(query, 1));
        EXPECT_EQ(0, std::memcmp(&oid, sqlite3_column_blob(query, 1), 16)) << "the note's own UNID";
        const void* items = sqlite3_column_blob(query, 2);
        EXPECT_EQ(Packed(model), std::string(static_cast<const char*>(items), sqlite3_column_bytes(query, 2)));
      } else {
        const void* items = sqlite3_column_blob(query, 2);
        EXPECT_EQ(c.label == cases[3].label ? std::string() : before,
                  std::string(items ? static_cast<const char*>(items) : "", sqlite3_column_bytes(query, 2)))
            << "the row left as it was";
      }
    } else {
      ADD_FAILURE() << "no row";
    }
    sqlite3_finalize(query);
    sqlite3_close(raw);
    NSFNoteClose(note);
    NSFDbClose(db);
  }
}

// A row whose items another writer set to NULL or to an empty list opens
// as a note without items; a list cut short, small or large, inside the
// last item's head, name or value, is a damaged database, not a note with
// part of its items: for an open of the summary items alone too, whose
// last item is the one cut.
TEST_F(NoteStoreTest, RowsWrittenElsewhereOpenAsTheyAreOrAsDamage) {
  struct Case {
    const char* label;
    const char* items;  // SQL for the new items value, of the old one
    STATUS open;
  };
  const Case cases[] = {
      {"null", "NULL", NOERROR},
      {"empty", "X''", NOERROR},
      {"cut", "substr(items, 1, length(items) - 3)", ERR_SA_DATABASE_CORRUPT},
      // The last item, "Subject" "hi": a head of 8, a name of 7, a value of 4.
      {"cut in a head", "substr(items, 1, length(items) - 16)", ERR_SA_DATABASE_CORRUPT},
      {"cut in a name", "substr(items, 1, length(items) - 8)", ERR_SA_DATABASE_CORRUPT},
  };
  DBHANDLE db = CreateOpen("rows.nsf");
  for (size_t bodySize : {size_t{2000}, kMegabyte + 10}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + " " + std::to_string(bodySize));
      NOTEHANDLE note;
      ASSERT_EQ(NOERROR, NSFNoteCreate(db, &note));
      const std::string body = Text(bodySize, 'z');
      ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "Body", 4, TYPE_TEXT, body.data(), static_cast<DWORD>(body.size())));
      ASSERT_EQ(NOERROR, NSFItemAppend(note, ITEM_SUMMARY, "Subject", 7, TYPE_TEXT, "hi", 2));
      NOTEID id = SaveNote(note);
      NSFNoteClose(note);
      sqlite3* raw = nullptr;
      ASSERT_EQ(SQLITE_OK, sqlite3_open((dir_ + "/rows.nsf").c_str(), &raw));
      std::string change = std::string("UPDATE notes SET items = ") + c.items + " WHERE note_id = " + std::to_string(id);
      ASSERT_EQ(SQLITE_OK, sqlite3_exec(raw, change.c_str(), nullptr, nullptr, nullptr));
      sqlite3_close(raw);
      NOTEHANDLE summary = NULLHANDLE;
      EXPECT_EQ(c.open, NSFNoteOpen(db, id, OPEN_SUMMARY, &summary));
      if (summary != NULLHANDLE) {
        EXPECT_FALSE(NSFItemIsPresent(summary, "Subject", 7));
        NSFNoteClose(summary);
      }
      ASSERT_EQ(c.open, NSFNoteOpen(db, id, 0, &note));
      if (c.open != NOERROR) continue;
      EXPECT_FALSE(NSFItemIsPresent(note, "Body", 4));
      NSFNoteClose(note);
    }
  }
  NSFDbClose(db);
}

// The open note's items packed as the file holds them, from the note alone.
STATUS PackOne(WORD, WORD flags, char* name, WORD nameLength, void* value, DWORD valueLength, void* out) {
  std::string* packed = static_cast<std::string*>(out);
  packed->append(reinterpret_cast<const char*>(&flags), 2);
  packed->append(reinterpret_cast<const char*>(&nameLength), 2);
  packed->append(reinterpret_cast<const char*>(&valueLength), 4);
  packed->append(name, nameLength);
  packed->append(static_cast<const char*>(value), valueLength);
  return NOERROR;
}

std::string PackedOpenNote(NOTEHANDLE note) {
  std::string packed;
  EXPECT_EQ(NOERROR, NSFItemScan(note, PackOne, &packed));
  return packed;
}

// An open note holds every stored item in order, whatever their number and
// however the list is read (whole with the row, or piece by piece over a
// megabyte), and has room for the items a caller adds: its list is not
// moved by the first additions (a scan stamping the note it opened).
TEST_F(NoteStoreTest, AnOpenNoteHoldsItsItemsWithRoomForMore) {
  constexpr size_t kRoom = notes_sa::OpenNote::kRoomForAddedItems;
  DBHANDLE db = CreateOpen("room.nsf");
  for (size_t itemCount : {size_t{0}, size_t{1}, size_t{31}, size_t{32}, size_t{33}, size_t{150}}) {
    for (size_t bodySize : {size_t{0}, size_t{3000}, kMegabyte + 10}) {
      SCOPED_TRACE(std::to_string(itemCount) + " items, body " + std::to_string(bodySize));
      NOTEHANDLE note = NULLHANDLE;
      ASSERT_EQ(NOERROR, NSFNoteCreate(db, &note));
      std::vector<ModelItem> model;
      SavedNote saved(note, &model);
      for (size_t i = 0; i < itemCount; ++i) {
        const std::string name = (i % 3 == 0 ? "AnItemNameLongerThanAShortString" : "It") + std::to_string(i);
        saved.Add(i % 2 ? ITEM_SUMMARY : 0, name, Text(i % 40, static_cast<char>('a' + i % 20)));
      }
      if (bodySize) saved.Add(0, "Body", Text(bodySize, 'q'));
      NOTEID id = SaveNote(note);
      NSFNoteClose(note);
      ASSERT_EQ(NOERROR, NSFNoteOpen(db, id, 0, &note));
      std::shared_ptr<notes_sa::OpenNote> open = notes_sa::OpenNotes().Get(note);
      ASSERT_NE(nullptr, open);
      EXPECT_EQ(Packed(model), PackedOpenNote(note));
      EXPECT_GE(open->items.capacity(), model.size() + kRoom);
      const notes_sa::NoteItem* before = open->items.data();
      SavedNote opened(note, &model);
      for (size_t i = 0; i < kRoom; ++i) opened.Add(0, "Added" + std::to_string(i), "x");
      EXPECT_EQ(before, open->items.data()) << "the list moved at an addition";
      EXPECT_EQ(Packed(model), PackedOpenNote(note));
      NSFNoteClose(note);
    }
  }
  NSFDbClose(db);
}

// A handle kept open (its statements prepared, the note's pages in its
// cache) opens a note that another process changed, stored twice, or
// deleted in between exactly as a fresh reader of the file sees it: every
// item, flag, value and the order, by id and by UNID; a deleted one as
// deleted.
TEST_F(NoteStoreTest, KeptHandleOpensWhatAnotherProcessLeftInTheFile) {
  enum class Change { kItems, kStoredTwice, kDeleted, kHardDeleted };
  struct Case {
    const char* label;
    Change change;
    STATUS open;
  };
  const Case cases[] = {
      {"items changed", Change::kItems, NOERROR},
      {"stored twice", Change::kStoredTwice, NOERROR},
      {"deleted", Change::kDeleted, ERR_SA_NOTE_DELETED},
      {"hard deleted", Change::kHardDeleted, ERR_SA_NOTE_DELETED},
  };
  const std::string file = "kept.nsf";
  const std::string path = dir_ + "/" + file;
  DBHANDLE db = CreateOpen(file.c_str());
  for (size_t bodySize : {size_t{9000}, kMegabyte + 10}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + " " + std::to_string(bodySize));
      NOTEHANDLE note;
      ASSERT_EQ(NOERROR, NSFNoteCreate(db, &note));
      std::vector<ModelItem> model;
      SavedNote edit(note, &model);
      edit.Add(ITEM_SUMMARY, "Form", "Memo");
      edit.Add(ITEM_SUMMARY | ITEM_READERS, "Subject", "before");
      edit.Add(0, "Body", Text(bodySize, 'k'));
      edit.Add(0, "Empty", "");
      NOTEID id = SaveNote(note);
      ORIGINATORID oid;
      NSFNoteGetInfo(note, _NOTE_OID, &oid);
      UNID unid;
      std::memcpy(&unid, &oid, sizeof unid);
      NSFNoteClose(note);
      // Read once on this handle, then changed elsewhere.
      ASSERT_EQ(NOERROR, NSFNoteOpen(db, id, 0, &note));
      NSFNoteClose(note);
      InAnotherProcess([&] {
        DBHANDLE other;
        NOTEHANDLE theirs;
        if (NSFDbOpen(file.c_str(), &other) != NOERROR) return 2;
        if (c.change == Change::kDeleted || c.change == Change::kHardDeleted) {
          STATUS gone = c.change == Change::kDeleted ? NSFNoteDelete(other, id, 0) : NSFNoteHardDelete(other, id, 0);
          return gone == NOERROR ? 0 : 3;
        }
        if (NSFNoteOpen(other, id, 0, &theirs) != NOERROR) return 4;
        const int saves = c.change == Change::kStoredTwice ? 2 : 1;
        for (int i = 0; i < saves; ++i) {
          const std::string body = Text(bodySize + 7 * i + 3, static_cast<char>('p' + i));
          if (NSFItemDelete(theirs, "Body", 4) != NOERROR) return 5;
          if (NSFItemAppend(theirs, 0, "Body", 4, TYPE_TEXT, body.data(), static_cast<DWORD>(body.size())) != NOERROR)
            return 6;
          if (NSFItemSetText(theirs, "Subject", i == 0 ? "after" : "again", MAXWORD) != NOERROR) return 7;
          if (NSFItemAppend(theirs, ITEM_SUMMARY, "Added", 5, TYPE_TEXT, "x", 1) != NOERROR) return 8;
          if (NSFNoteUpdate(theirs, 0) != NOERROR) return 9;
        }
        NSFNoteClose(theirs);
        NSFDbClose(other);
        return 0;
      });
      if (HasFatalFailure()) return;
      const Row row = ReadRow(path, id);
      for (bool byUnid : {false, true}) {
        SCOPED_TRACE(byUnid ? "by UNID" : "by id");
        const STATUS opened = byUnid ? NSFNoteOpenByUNID(db, &unid, 0, &note) : NSFNoteOpen(db, id, 0, &note);
        ASSERT_EQ(c.open, opened);
        if (opened != NOERROR) continue;
        EXPECT_NE(Packed(model), row.items) << "the other process changed nothing";
        EXPECT_EQ(row.items, PackedOpenNote(note));
        EXPECT_EQ(row.seq, static_cast<long long>(SequenceOf(note)));
        NSFNoteClose(note);
      }
    }
  }
  NSFDbClose(db);
}

}  // namespace
