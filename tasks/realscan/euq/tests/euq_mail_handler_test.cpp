// End-user quarantine of delivered spam and graymail: which tagged mail
// moves from the inbox into the junk folder, which stays (approved senders,
// graymail kinds the user keeps), the tag item taken off the open note only,
// and records and mail files the thread cannot work on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CEuqMailHandler.h"
#include "euq_fixture.h"

namespace {

using euq_test::EuqFixture;
using euq_test::Items;

// Fixture that hands a queue record straight to the record handler, with no queue or thread in
// between, so a test can compare the returned outcome with what the folders then hold.
class EuqMailTest : public EuqFixture {
 protected:
  // The path defaults to the fixture's mail file. A test that delivers into another file must pass
  // that file's path too, since the note id alone does not say where the note lives. The length is
  // cast to WORD, so a record has to stay below 65536 bytes.
  KvEuqOutcome Handle(NOTEID id, const std::string& path = kMailFile) {
    std::string record = Record(id, path);
    return KvEuqRecordHandler::Handle(record.data(), static_cast<WORD>(record.size()));
  }
};

TEST_F(EuqMailTest, TaggedMailMovesToJunkUnlessTheUserChoseOtherwise) {
  // The profile is stored before the first delivery and serves all cases below. The lone "@" entry
  // names no domain and must approve nobody: the stranger and the sender without an @ are still
  // expected to be moved.
  SetProfile(db_, {{"$Filter_ApprovedSenderList", {"friend@partner.com", "@*.ACME.com", "@"}},
                   {"$Filter_GrayMailMMLEnabled", {"1"}},
                   {"$Filter_GrayMailSocialEnabled", {"0"}}});
  struct Case {
    const char* what;
    Items items;
    KvEuqOutcome outcome;
  };
  const Case cases[] = {
      {"spam from a stranger", {{"ZRKQ_IS_SPAM_MAIL", {"1"}}, {"From", {"spam@bulk.biz"}}}, KV_EUQ_MOVED},
      {"spam from an approved sender, case ignored, inside <>",
       {{"ZRKQ_IS_SPAM_MAIL", {"1"}}, {"From", {"\"Friend\" <FRIEND@Partner.com>", "other@x.com"}}},
       KV_EUQ_APPROVED},
      {"spam from a domain approved with a wildcard",
       {{"ZRKQ_IS_SPAM_MAIL", {"1"}}, {"From", {"news@mail.acme.com"}}}, KV_EUQ_APPROVED},
      {"the parent of a wildcard domain is not approved",
       {{"ZRKQ_IS_SPAM_MAIL", {"1"}}, {"From", {"news@acme.com"}}}, KV_EUQ_MOVED},
      {"a Notes sender with its domain item", {{"ZRKQ_IS_SPAM_MAIL", {"1"}}, {"From", {"friend"}},
                                               {"FromDomain", {"partner.com"}}}, KV_EUQ_APPROVED},
      {"a sender without @ never matches a domain entry",
       {{"ZRKQ_IS_SPAM_MAIL", {"1"}}, {"From", {"CN=Someone/O=Acme"}}}, KV_EUQ_MOVED},
      {"mailing-list graymail the user keeps",
       {{"ZRKQ_IS_GRAY_MAIL", {"1"}}, {"X-KV-AS-GRAYMAIL_TYPE", {"kv_as_gray_email_cat_mml"}},
        {"From", {"list@lists.org"}}}, KV_EUQ_GRAY_KEPT},
      {"social graymail the user does not keep",
       {{"ZRKQ_IS_GRAY_MAIL", {"1"}}, {"X-KV-AS-GRAYMAIL_TYPE", {"KV_AS_GRAY_EMAIL_CAT_SOCIAL_NETWORK"}},
        {"From", {"x@social.net"}}}, KV_EUQ_MOVED},
      {"other graymail without a profile choice",
       {{"ZRKQ_IS_GRAY_MAIL", {"1"}}, {"X-KV-AS-GRAYMAIL_TYPE", {"KV_AS_GRAY_EMAIL_CAT_UNKNOWN"}},
        {"From", {"x@y.org"}}}, KV_EUQ_MOVED},
      {"any graymail tag text lets a kept kind stay", {{"ZRKQ_IS_SPAM_MAIL", {"1"}}, {"ZRKQ_IS_GRAY_MAIL", {"0"}},
        {"X-KV-AS-GRAYMAIL_TYPE", {"KV_AS_GRAY_EMAIL_CAT_MML"}}, {"From", {"x@y.org"}}}, KV_EUQ_GRAY_KEPT},
      {"tagged 0 twice", {{"ZRKQ_IS_SPAM_MAIL", {"0"}}, {"ZRKQ_IS_GRAY_MAIL", {"0"}}, {"From", {"x@y.org"}}},
       KV_EUQ_NOT_TAGGED},
      {"no tag at all", {{"From", {"x@y.org"}}}, KV_EUQ_NOT_TAGGED},
  };
  for (const Case& c : cases) {
    // Each case adds its own note to the same mail file, so the checks below look for this id and
    // never count folder entries.
    NOTEID id = Deliver(db_, c.items);
    EXPECT_EQ(Handle(id), c.outcome) << c.what;
    bool moved = c.outcome == KV_EUQ_MOVED;
    // Both folders are checked because a move has two halves: the note must appear in one folder
    // and be gone from the other.
    EXPECT_EQ(Contains(Folder(db_, "($JunkMail)"), id), moved) << c.what;
    EXPECT_EQ(Contains(Folder(db_, "($Inbox)"), id), !moved) << c.what;
  }
}

TEST_F(EuqMailTest, OnlyTheOpenNoteLosesItsTag) {
  struct Case {
    Items items;
    bool spamLeft, grayLeft;
  };
  // One call takes off one tag. With both present the spam item goes and the graymail item stays;
  // the graymail item goes when it is the only one.
  const Case cases[] = {
      {{{"ZRKQ_IS_SPAM_MAIL", {"1"}}, {"ZRKQ_IS_GRAY_MAIL", {"1"}}}, false, true},
      {{{"ZRKQ_IS_GRAY_MAIL", {"1"}}}, false, false},
  };
  for (const Case& c : cases) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db_, &note), NOERROR);
    SetItems(note, c.items);
    EXPECT_TRUE(CEuqMailHandler::RemoveEUQTagItem(note));
    // MAXWORD as the name length tells the API that the item name ends with a zero byte.
    EXPECT_EQ(NSFItemIsPresent(note, "ZRKQ_IS_SPAM_MAIL", MAXWORD) != FALSE, c.spamLeft);
    EXPECT_EQ(NSFItemIsPresent(note, "ZRKQ_IS_GRAY_MAIL", MAXWORD) != FALSE, c.grayLeft);
    NSFNoteClose(note);
  }
  // The stored note keeps its tag: nothing is saved that the hook could take
  // for a new delivery.
  NOTEID id = Deliver(db_, {{"ZRKQ_IS_SPAM_MAIL", {"1"}}, {"From", {"x@y.org"}}});
  ASSERT_EQ(Handle(id), KV_EUQ_MOVED);
  EXPECT_EQ(StoredText(db_, id, "ZRKQ_IS_SPAM_MAIL"), "1");
}

TEST_F(EuqMailTest, MailFileWithoutProfileOrJunkFolder) {
  // No stored calendar profile: nobody is approved and no graymail is kept.
  DBHANDLE bare = CreateMailFile("mail/bare.nsf", true, false);
  ASSERT_NE(bare, NULLHANDLE);
  // Under the profile of the first test this mail would stay, by its sender and by its graymail
  // kind. That it is moved here comes from the missing profile alone.
  NOTEID gray = Deliver(bare, {{"ZRKQ_IS_GRAY_MAIL", {"1"}}, {"X-KV-AS-GRAYMAIL_TYPE", {"KV_AS_GRAY_EMAIL_CAT_MML"}},
                               {"From", {"friend@partner.com"}}});
  std::vector<std::string> approved;
  EXPECT_EQ(CEuqMailHandler::GetApprovedSenderList(bare, "$Filter_ApprovedSenderList", approved), 0);
  EXPECT_EQ(Handle(gray, "mail/bare.nsf"), KV_EUQ_MOVED);
  EXPECT_TRUE(Contains(Folder(bare, "($JunkMail)"), gray));

  // No junk folder: the mail stays in the inbox rather than in no folder.
  DBHANDLE noJunk = CreateMailFile("mail/nojunk.nsf", false, true);
  ASSERT_NE(noJunk, NULLHANDLE);
  NOTEID spam = Deliver(noJunk, {{"ZRKQ_IS_SPAM_MAIL", {"1"}}, {"From", {"x@y.org"}}});
  // The file and the note could be opened, so the outcome is a failed move and not a dropped
  // record.
  EXPECT_EQ(Handle(spam, "mail/nojunk.nsf"), KV_EUQ_MOVE_FAILED);
  EXPECT_TRUE(Contains(Folder(noJunk, "($Inbox)"), spam));
}

TEST_F(EuqMailTest, RecordsThatCannotBeWorkedOnAreDropped) {
  // Spam from an unapproved sender, which would be moved if one of the records below were acted
  // on. The folder checks at the end rely on that.
  NOTEID id = Deliver(db_, {{"ZRKQ_IS_SPAM_MAIL", {"1"}}, {"From", {"x@y.org"}}});
  std::string tooLong = Record(id, kMailFile);
  // The start of the record still names the good note and its file, so only the size of 256 can be
  // the reason for refusing it.
  tooLong.resize(256, '\0');
  const std::string cases[] = {
      std::string(),
      std::string("\x01\x02", 2),
      Record(id, ""),
      Record(id, "mail/missing.nsf"),
      Record(0x7FFC, kMailFile),  // no such note
      tooLong,
  };
  for (const std::string& record : cases) {
    EXPECT_EQ(KvEuqRecordHandler::Handle(record.data(), static_cast<WORD>(record.size())), KV_EUQ_DROPPED)
        << record.size();
  }
  EXPECT_TRUE(Contains(Folder(db_, "($Inbox)"), id));
  EXPECT_FALSE(Contains(Folder(db_, "($JunkMail)"), id));
}

TEST(EuqSenderTest, ApprovedListMatching) {
  const std::vector<std::string> list = {"boss@acme.com", "*@partner.*", "@*.example.org", "@corp.net"};
  struct Case {
    const char* sender;
    bool approved;
  };
  const Case cases[] = {
      {"BOSS@ACME.COM", true},       {"boss@acme.com.evil", false}, {"a@partner.de", true},
      {"a@sub.example.org", true},   {"a@example.org", false},      {"x@CORP.net", true},
      {"x@corp.net.evil.com", false}, {"", false},                  {"corp.net", false},
  };
  for (const Case& c : cases) EXPECT_EQ(CEuqMailHandler::IsSenderInApprovedList(c.sender, list), c.approved) << c.sender;
  // An empty list approves nobody, even a sender that the list above names in full.
  EXPECT_FALSE(CEuqMailHandler::IsSenderInApprovedList("boss@acme.com", {}));
}

}  // namespace
