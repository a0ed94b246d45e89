// attachment_decision_test.cpp - the attachment filter's type decision over
// the rows of one attachment (its own row, then its archive members) and the
// engine's small-COM correction.
#include <gtest/gtest.h>

#include <vector>

#include "KvAttachmentScanner.h"

namespace {

using Row = KvAttachmentScanner::MatchStat;

// Checks two static functions of KvAttachmentScanner on hand-made input, with no mail, settings or
// engine involved. R builds one row from its name and type match flags; the first test passes
// lists of such rows to DecideTypeHit, the second runs file lengths and names through
// CorrectComType, which takes the type and subtype by pointer.
Row R(int name, int type) {
  Row row;
  row.name = "X";
  row.nameMatched = name;
  row.typeMatched = type;
  return row;
}

struct DecisionCase {
  const char* what;
  uint16_t blocking;
  // Lets rows after the first count. Under choice 2, rows (1,0), (1,0), (0,0) give 70004 when this
  // is true, but (1,0), (0,0) give 0 when it is false, since the listed first row alone is judged.
  bool members;
  // Picks the cause of an unlisted attachment under choice 2: 70005 when true, 70004 when false.
  bool emptyExtensions;
  std::vector<Row> rows;
  int cause;
};

TEST(AttachmentDecision, RowsGiveHitAndCauseByBlockingChoice) {
  const DecisionCase cases[] = {
      {"choice 0: every attachment", 0, false, false, {R(0, 0)}, 70004},
      {"choice 1: own name first", 1, false, false, {R(1, 1)}, 70004},
      {"choice 1: own type", 1, false, false, {R(0, 1)}, 70005},
      {"choice 1: nothing listed", 1, true, false, {R(0, 0), R(0, 0)}, 0},
      {"choice 1: listed member ignored without member check", 1, false, false, {R(0, 0), R(1, 0)}, 0},
      {"choice 1: zip holding a listed exe", 1, true, false, {R(0, 0), R(0, 0), R(1, 0)}, 70004},
      {"choice 1: member by type", 1, true, false, {R(0, 0), R(0, 1)}, 70005},
      {"choice 2: unlisted, true types only", 2, false, true, {R(0, 0)}, 70005},
      {"choice 2: unlisted, extensions configured", 2, false, false, {R(0, 0)}, 70004},
      {"choice 2: listed attachment", 2, false, false, {R(0, 1)}, 0},
      {"choice 2: unlisted member", 2, true, false, {R(1, 0), R(1, 0), R(0, 0)}, 70004},
      {"choice 2: unlisted member unchecked", 2, false, false, {R(1, 0), R(0, 0)}, 0},
  };
  for (const DecisionCase& c : cases) {
    EXPECT_EQ(c.cause, KvAttachmentScanner::DecideTypeHit(c.blocking, c.members, c.emptyExtensions, c.rows)) << c.what;
  }
}

TEST(AttachmentDecision, SmallComFilesNotNamedComAreText) {
  struct {
    uint64_t length;
    const char* name;
    uint16_t type;
    int16_t subtype;
  } cases[] = {
      {61440, "TOOL.EXE", 18, -1},  // 60 KB typed as COM, not named .com
      {61440, "tool.COM", 5, 0},    // named .com (any case): stays COM
      {71680, "a.bin", 18, -1},     // the limit itself still counts
      {71681, "a.bin", 5, 0},       // one byte longer: stays COM
  };
  for (const auto& c : cases) {
    // Set afresh for each case, because the call may overwrite both the type and the subtype.
    NKDTYPE type = {5, 0};
    int16_t subtype = 0;
    KvAttachmentScanner::CorrectComType(&type, c.length, c.name, &subtype);
    EXPECT_EQ(c.type, type.type) << c.name << " " << c.length;
    EXPECT_EQ(c.subtype, subtype) << c.name << " " << c.length;
  }
  NKDTYPE exe = {7, 2};
  // Starts at 0 so that the expected 2 shows the call hands out the type's own subtype even when
  // the type is left as it was.
  int16_t subtype = 0;
  KvAttachmentScanner::CorrectComType(&exe, 100, "a.txt", &subtype);
  EXPECT_EQ(7, exe.type);
  EXPECT_EQ(2, subtype);
}

}  // namespace
