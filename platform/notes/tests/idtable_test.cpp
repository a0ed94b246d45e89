// Tests of ID tables: set semantics, ordering, table arithmetic, enumeration stop.
#include <gtest/gtest.h>

#include <vector>

#include "notes/idtable.h"

namespace {

// Collects a table's ids in the order IDEnumerate visits them, so the tests can compare contents
// and ordering in one step. The callback is a plain function pointer, so the lambda captures
// nothing and reaches the vector through the void pointer. It answers NOERROR for each id, which
// keeps the walk going to the end.
std::vector<DWORD> Ids(DHANDLE table) {
  std::vector<DWORD> ids;
  EXPECT_EQ(NOERROR, IDEnumerate(
                         table,
                         [](void* p, DWORD id) -> STATUS {
                           static_cast<std::vector<DWORD>*>(p)->push_back(id);
                           return NOERROR;
                         },
                         &ids));
  return ids;
}

TEST(IdTable, InsertsOnceEnumeratesAscendingWithDeletedIds) {
  DHANDLE table;
  ASSERT_EQ(NOERROR, IDCreateTable(4, &table));
  const DWORD ids[] = {0x20C, 0x104, 0x80000108u, 0x104, 0x80000108u, 0x80000109u};
  const BOOL fresh[] = {TRUE, TRUE, TRUE, FALSE, FALSE, TRUE};
  for (int i = 0; i < 6; ++i) {
    // Starting at -1, neither TRUE nor FALSE, shows whether the call sets the flag on a duplicate
    // as well.
    BOOL inserted = -1;
    EXPECT_EQ(NOERROR, IDInsert(table, ids[i], &inserted));
    EXPECT_EQ(fresh[i], inserted) << i;
  }
  EXPECT_EQ(4u, IDEntries(table));
  // Ids compare as unsigned numbers, so those with the high bit set come last; a signed comparison
  // would put them first.
  EXPECT_EQ((std::vector<DWORD>{0x104, 0x20C, 0x80000108u, 0x80000109u}), Ids(table));
  DWORD id = 0;
  // TRUE starts at the lowest id; FALSE goes on from the id still held in the variable.
  ASSERT_TRUE(IDScan(table, TRUE, &id));
  EXPECT_EQ(0x104u, id);
  ASSERT_TRUE(IDScan(table, FALSE, &id));
  EXPECT_EQ(0x20Cu, id);
  BOOL deleted = FALSE;
  EXPECT_EQ(NOERROR, IDDelete(table, 0x20C, &deleted));
  EXPECT_TRUE(deleted);
  EXPECT_FALSE(IDIsPresent(table, 0x20C));
  EXPECT_EQ(NOERROR, IDDestroyTable(table));
  EXPECT_EQ(ERR_SA_INVALID_HANDLE, IDDestroyTable(table));
  // IDEntries returns a count and no status, so a destroyed table reads as 0 entries.
  EXPECT_EQ(0u, IDEntries(table));
  EXPECT_EQ(ERR_SA_INVALID_HANDLE, IDInsert(table, 1, nullptr));
}

TEST(IdTable, TableArithmeticCopyAndStop) {
  DHANDLE a, b, copy;
  ASSERT_EQ(NOERROR, IDCreateTable(4, &a));
  ASSERT_EQ(NOERROR, IDCreateTable(4, &b));
  for (DWORD id : {4u, 8u, 12u}) IDInsert(a, id, nullptr);
  for (DWORD id : {8u, 16u}) IDInsert(b, id, nullptr);
  ASSERT_EQ(NOERROR, IDTableCopy(a, &copy));
  ASSERT_EQ(NOERROR, IDInsertTable(a, b));
  EXPECT_EQ((std::vector<DWORD>{4, 8, 12, 16}), Ids(a));
  ASSERT_EQ(NOERROR, IDDeleteTable(a, b));
  // The 8 goes although it was in the table before the merge: deletion removes each id that the
  // other table holds.
  EXPECT_EQ((std::vector<DWORD>{4, 12}), Ids(a));
  EXPECT_EQ((std::vector<DWORD>{4, 8, 12}), Ids(copy));  // the copy is independent
  ASSERT_EQ(NOERROR, IDInsertTable(copy, copy));         // with itself: no deadlock, no change
  EXPECT_EQ(3u, IDEntries(copy));
  // A non-zero answer ends the walk and is returned.
  int visited = 0;
  // The counter is 1 at id 4 and 2 at id 8, where the callback answers 77, so id 12 is not
  // visited.
  EXPECT_EQ(77, IDEnumerate(
                    copy, [](void* p, DWORD) -> STATUS { return ++*static_cast<int*>(p) == 2 ? 77 : 0; }, &visited));
  EXPECT_EQ(2, visited);
  EXPECT_EQ(NOERROR, IDDeleteAll(copy));
  EXPECT_EQ(0u, IDEntries(copy));
  EXPECT_EQ(ERR_SA_INVALID_HANDLE, IDInsertTable(a, 0xFFFFFF));
  for (DHANDLE h : {a, b, copy}) IDDestroyTable(h);
}

}  // namespace
