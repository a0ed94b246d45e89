// The signature generation table: per level, how many characters are picked
// and how many signatures each picked character gives, by text size and side.
#include <cstdlib>
#include <cstring>

#include "qxe/qxeLog.h"
#include "qxe/qxeSignatureGenerator.h"

namespace {

// Maps a normalized text size and a side to a number of signatures per picked character.
// initSigGenTable copies one level's constants into a heap table that the caller owns and gives
// back through freeSigGenTable; the getters only read it and answer 0 for a null table.
const int kTextSizeKiB[9] = {0, 10, 20, 30, 50, 70, 80, 100, 500};

// Both arrays run parallel to kTextSizeKiB: entry i covers sizes from bound i up to, but not
// including, the next bound.
struct LevelRow {
  int top;
  int side1[9];
  int side2[9];
};

// Levels -1 to 6.
const LevelRow kLevels[8] = {
    {5, {2, 2, 2, 2, 2, 2, 2, 2, 2}, {40, 40, 40, 40, 40, 40, 40, 40, 40}},
    {5, {40, 40, 40, 40, 40, 40, 40, 40, 40}, {40, 40, 40, 40, 40, 40, 40, 40, 40}},
    {4, {2, 4, 4, 4, 8, 8, 8, 16, 1024}, {32, 64, 64, 128, 128, 128, 128, 1024, 1024}},
    {4, {2, 4, 8, 8, 16, 16, 16, 64, 1024}, {32, 64, 64, 128, 128, 256, 256, 1024, 1024}},
    {4, {4, 8, 16, 16, 32, 32, 32, 128, 1024}, {32, 64, 64, 128, 256, 256, 1024, 1024, 1024}},
    {4, {8, 16, 16, 32, 128, 128, 128, 1024, 1024}, {64, 256, 256, 1024, 1024, 1024, 1024, 1024, 1024}},
    {4, {16, 32, 32, 32, 128, 128, 128, 1024, 1024}, {64, 256, 256, 1024, 1024, 1024, 1024, 1024, 1024}},
    {4, {16, 32, 32, 64, 128, 128, 128, 1024, 1024}, {256, 256, 1024, 1024, 1024, 1024, 1024, 1024, 1024}},
};

}  // namespace

// *table is set only on success; a failed call leaves the caller's pointer as it was.
int initSigGenTable(SigGenTable** table, int level) {
  if (table == nullptr) {
    QXE_LOG_ERROR("null", "sig_gen_table == NULL");
    return -3;
  }
  if (level < -1 || level > 6) {
    QXE_LOG_ERROR("null", "invalid sig gen level %d", level);
    return -3;
  }
  SigGenTable* made = static_cast<SigGenTable*>(calloc(1, sizeof(SigGenTable)));
  if (made == nullptr) {
    QXE_LOG_ERROR("null", "no mem for sig_gen_table");
    return -4;
  }
  // Level -1 sits at index 0, and the range check above keeps the index within 0 to 7.
  const LevelRow& row = kLevels[level + 1];
  made->level = level;
  made->rows = 9;
  made->top = row.top;
  for (int i = 0; i < 9; ++i) {
    made->lowerKiB[i] = kTextSizeKiB[i];
    made->upperKiB[i] = i < 8 ? kTextSizeKiB[i + 1] : -1;
    made->perCharSide1[i] = row.side1[i];
    made->perCharSide2[i] = row.side2[i];
  }
  *table = made;
  return 0;
}

void freeSigGenTable(SigGenTable* table) { free(table); }

int getSigNumPerChar(const SigGenTable* table, uint32_t normalizedLen, int side) {
  if (table == nullptr) return 0;
  const int sizeKiB = static_cast<int>(normalizedLen / 1024);
  // The last row is the default, as its upper bound of -1 means open-ended. At level 1, 25000
  // bytes count as 24 KiB, below the bound 30, so row 2 answers 4 for side 1 and 64 otherwise.
  int row = 8;
  for (int i = 0; i < 8; ++i) {
    if (table->upperKiB[i] > sizeKiB) {
      row = i;
      break;
    }
  }
  return side == 1 ? table->perCharSide1[row] : table->perCharSide2[row];
}

int getTopCharNum(const SigGenTable* table) { return table ? table->top : 0; }
