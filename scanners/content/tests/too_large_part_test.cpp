// A MIME body kept in a "$FILE" object too large to read into memory (its
// headers and object past 32 bits, or an object of 2 GiB or more) is never
// skipped as a part without content: the content filter and the attachment
// filter give the mail their unscannable action. The object's size field is
// set to the large sizes; its bytes stay small.
#include <gtest/gtest.h>

#include <cstring>

#include "KvAttachmentScanner.h"
#include "lumbrin_fixture.h"
#include "notes/nsfitem.h"
#include "notes/osmem.h"

namespace {

class TooLargePartTest : public LumbrinTest {
 protected:
  // A mail whose attachment's body lives in a "$FILE" object that claims
  // `declared` bytes.
  NOTEID DepositClaiming(DWORD declared) {
    const std::string filler = std::string(900, 'x') + "\r\n";
    std::string large;
    for (int i = 0; i < 80; ++i) large += filler;
    NOTEID id = DepositMime(MimeMail("too large", {{"big.bin", large}}));
    domsim::DbGuard db;
    EXPECT_EQ(NOERROR, db.Open(kMailBoxDb));
    domsim::NoteGuard note;
    EXPECT_EQ(NOERROR, note.Open(db.get(), id));
    BLOCKID item, value;
    WORD type = 0;
    DWORD length = 0;
    EXPECT_EQ(NOERROR, NSFItemInfo(note.get(), "$FILE", 5, &item, &type, &value, &length));
    EXPECT_GE(length, 22u);
    if (length >= 22u) {
      // The packed file object follows the type word; its size is at 16.
      memcpy(OSLockBlock(char, value) + 2 + 16, &declared, sizeof declared);
      OSUnlockBlock(value);
    }
    EXPECT_EQ(NOERROR, NSFNoteUpdate(note.get(), 0));
    return id;
  }
};

const DWORD kDeclared[] = {0xFFFFFFF0u, 0x80000000u};

TEST_F(TooLargePartTest, TheContentFilterTakesTheUnscannableAction) {
  for (DWORD declared : kDeclared) {
    SCOPED_TRACE(declared);
    KvRegKey* rule = RuleKey("ruleTooLarge" + std::to_string(declared), "Q", {{"Secrets", {"falcon"}, {}, "Y", {"1"}}});
    AddValues(Sub(rule, "UnscanFile"), {Text("OtherReasonEnabled", "Y"), Text("OtherReasonAction", "Q")});
    KvLumbrinScanner* scanner = Scanners(rule);
    NOTEID id = DepositClaiming(declared);
    size_t logged = Documents(kVirusLogDb).size();
    auto held = OpenHeld(id);
    EXPECT_EQ(KvScanner::kOutcomeQuarantined, Scan(scanner, held.get()));
    held.reset();
    EXPECT_FALSE(InMailBox(id));
    std::vector<std::string> rows = LoggedSince(logged);
    ASSERT_EQ(1u, rows.size());
    EXPECT_NE(std::string::npos, rows[0].find("Unreadable content: a MIME part is too large to read")) << rows[0];
  }
}

TEST_F(TooLargePartTest, TheAttachmentFilterTakesItsUnreadableHit) {
  for (DWORD declared : kDeclared) {
    SCOPED_TRACE(declared);
    NOTEID id = DepositClaiming(declared);
    scanners_.emplace_back(new KvAttachmentScanner());
    auto* filter = static_cast<KvAttachmentScanner*>(scanners_.back().get());
    ASSERT_EQ(0, filter->LoadSettings(
                     local_, Key("rule", {}),
                     Key("filter", {Text("AttTypeEnabled", "Y"), Text("AttTypeBlockingChoice", "1"),
                                    List("AttTypeExtensionsList", {"*.exe"}), Text("AttTypeMatchAction", "B")})));
    size_t logged = Documents(kVirusLogDb).size();
    auto held = OpenHeld(id);
    EXPECT_EQ(KvScanner::kOutcomeBlocked, Scan(filter, held.get()));
    ASSERT_EQ(logged + 1, Documents(kVirusLogDb).size());
    EXPECT_EQ(KvI18NMessage::GetMessage(70042), ItemText(kVirusLogDb, Documents(kVirusLogDb).back(), "I_VirusName"));
  }
}

}  // namespace
