// idtable.cpp - ID tables: process-wide handles to ordered sets of 32-bit
// note ids. Every call locks the table it changes; calls that read a second
// table copy it first, so a table may be combined with itself.
#include "notes/idtable.h"

#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "handle_table.h"

namespace notes_sa {
namespace {

// Keeps sets of 32-bit ids behind opaque handles. A call looks its handle up in one shared handle
// table, gets a shared pointer that keeps the set alive, then locks that set's own mutex for the
// work. Since std::set holds ids unique and ascending, inserts can report duplicates, and
// enumeration and scanning run from smallest to largest. No call holds the mutexes of two sets at
// once. Scanning also remembers a position per handle between calls, under a mutex of its own.
struct IdTable {
  std::mutex mutex;  // guards ids
  std::set<DWORD> ids;
};

HandleTable<IdTable>& IdTables() {
  static HandleTable<IdTable> table;
  return table;
}

// The lock is released on return, so callers work on an ascending copy without holding it.
std::vector<DWORD> Contents(const std::shared_ptr<IdTable>& table) {
  std::lock_guard<std::mutex> guard(table->mutex);
  return std::vector<DWORD>(table->ids.begin(), table->ids.end());
}

}  // namespace
}  // namespace notes_sa

using notes_sa::IdTable;
using notes_sa::IdTables;

STATUS IDCreateTable(DWORD, DHANDLE* rethTable) {
  if (!rethTable) return ERR_SA_BAD_ARGUMENT;
  *rethTable = IdTables().Add(std::make_shared<IdTable>());
  return NOERROR;
}

// Only the handle goes at once; a call that already fetched the shared pointer can still finish on
// its set.
STATUS IDDestroyTable(DHANDLE hTable) { return IdTables().Remove(hTable) ? NOERROR : ERR_SA_INVALID_HANDLE; }

STATUS IDInsert(DHANDLE hTable, DWORD id, BOOL* retfInserted) {
  auto table = IdTables().Get(hTable);
  if (!table) return ERR_SA_INVALID_HANDLE;
  std::lock_guard<std::mutex> guard(table->mutex);
  // Ids mostly come in ascending order (a database's notes, those left to
  // scan): one past the largest goes to the end without a search.
  bool inserted = true;
  if (table->ids.empty() || *table->ids.rbegin() < id) {
    table->ids.emplace_hint(table->ids.end(), id);
  } else {
    // With {5, 9} stored, 12 takes the branch above, 7 is inserted here, and 9 also lands here and
    // reports false as a duplicate.
    inserted = table->ids.insert(id).second;
  }
  if (retfInserted) *retfInserted = inserted ? TRUE : FALSE;
  return NOERROR;
}

STATUS IDDelete(DHANDLE hTable, DWORD id, BOOL* retfDeleted) {
  auto table = IdTables().Get(hTable);
  if (!table) return ERR_SA_INVALID_HANDLE;
  std::lock_guard<std::mutex> guard(table->mutex);
  bool deleted = table->ids.erase(id) > 0;
  if (retfDeleted) *retfDeleted = deleted ? TRUE : FALSE;
  return NOERROR;
}

BOOL IDIsPresent(DHANDLE hTable, DWORD id) {
  auto table = IdTables().Get(hTable);
  if (!table) return FALSE;
  std::lock_guard<std::mutex> guard(table->mutex);
  return table->ids.count(id) ? TRUE : FALSE;
}

DWORD IDEntries(DHANDLE hTable) {
  auto table = IdTables().Get(hTable);
  if (!table) return 0;
  std::lock_guard<std::mutex> guard(table->mutex);
  return static_cast<DWORD>(table->ids.size());
}

STATUS IDInsertTable(DHANDLE hTable, DHANDLE hIDsToAdd) {
  auto table = IdTables().Get(hTable);
  auto other = IdTables().Get(hIDsToAdd);
  if (!table || !other) return ERR_SA_INVALID_HANDLE;
  // The copy is complete before the target is locked: std::mutex is not recursive, and two threads
  // merging A into B and B into A cannot deadlock.
  std::vector<DWORD> ids = notes_sa::Contents(other);
  std::lock_guard<std::mutex> guard(table->mutex);
  table->ids.insert(ids.begin(), ids.end());
  return NOERROR;
}

STATUS IDDeleteTable(DHANDLE hTable, DHANDLE hIDsToDelete) {
  auto table = IdTables().Get(hTable);
  auto other = IdTables().Get(hIDsToDelete);
  if (!table || !other) return ERR_SA_INVALID_HANDLE;
  std::vector<DWORD> ids = notes_sa::Contents(other);
  std::lock_guard<std::mutex> guard(table->mutex);
  for (DWORD id : ids) table->ids.erase(id);
  return NOERROR;
}

STATUS IDDeleteAll(DHANDLE hTable) {
  auto table = IdTables().Get(hTable);
  if (!table) return ERR_SA_INVALID_HANDLE;
  std::lock_guard<std::mutex> guard(table->mutex);
  table->ids.clear();
  return NOERROR;
}

STATUS IDTableCopy(DHANDLE hTable, DHANDLE* rethCopy) {
  if (!rethCopy) return ERR_SA_BAD_ARGUMENT;
  *rethCopy = NULLHANDLE;
  auto table = IdTables().Get(hTable);
  if (!table) return ERR_SA_INVALID_HANDLE;
  // No handle leads to the new set until Add, so it is filled without taking its lock.
  auto copy = std::make_shared<IdTable>();
  std::vector<DWORD> ids = notes_sa::Contents(table);
  copy->ids.insert(ids.begin(), ids.end());
  *rethCopy = IdTables().Add(std::move(copy));
  return NOERROR;
}

STATUS IDEnumerate(DHANDLE hTable, IDENUMERATEPROC Routine, void* Parameter) {
  auto table = IdTables().Get(hTable);
  if (!table) return ERR_SA_INVALID_HANDLE;
  if (!Routine) return ERR_SA_BAD_ARGUMENT;
  // A snapshot: the routine may change the table it walks.
  for (DWORD id : notes_sa::Contents(table)) {
    // Runs with no table lock held; the first status other than NOERROR ends the walk and goes
    // back to the caller.
    STATUS status = Routine(Parameter, id);
    if (status != NOERROR) return status;
  }
  return NOERROR;
}

BOOL IDScan(DHANDLE hTable, BOOL fFirst, DWORD* retID) {
  // The position is the last id handed out, kept per table.
  static std::mutex positionMutex;
  static std::map<DHANDLE, DWORD> positions;
  auto table = IdTables().Get(hTable);
  if (!table || !retID) return FALSE;
  // Position lock first, then table lock. New code that needs both must keep this order, or two
  // threads could block each other.
  std::lock_guard<std::mutex> positionGuard(positionMutex);
  std::lock_guard<std::mutex> guard(table->mutex);
  std::set<DWORD>::iterator next;
  if (fFirst || !positions.count(hTable)) {
    next = table->ids.begin();
  } else {
    // upper_bound needs no exact match, so a scan survives deletions: with {3, 7, 9} and 7 handed
    // out, deleting 7 still leads on to 9.
    next = table->ids.upper_bound(positions[hTable]);
  }
  if (next == table->ids.end()) {
    // With the position forgotten, a further call with fFirst false starts again at the smallest
    // id.
    positions.erase(hTable);
    return FALSE;
  }
  positions[hTable] = *next;
  *retID = *next;
  return TRUE;
}
