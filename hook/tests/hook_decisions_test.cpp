// The hook's decisions taken one by one: trust, the skip list, the lock
// test, holding a new mail and the product-internal items a mail may not
// bring along.
#include <gtest/gtest.h>

#include <string>

#include "StringPool.h"
#include "ZrnExtDecisions.h"
#include "hook_fixture.h"

namespace {

using hook_test::HookFixture;

TEST(HookTrust, OnlyWholeEntriesOfTheListAreTrustedWithoutCase) {
  const char* list = "CN=Mail02/O=Acme, Relay/Acme ;CN=Gateway/OU=Edge/O=Acme,,";
  struct Case {
    const char* name;
    bool trusted;
  };
  const Case cases[] = {
      {"CN=Mail02/O=Acme", true},  // as listed
      {"cn=mail02/o=acme", true},  // case
      {"Mail02/Acme", true},       // abbreviated form of a canonical entry
      {"CN=Relay/O=Acme", true},   // canonical form of an abbreviated entry
      {"CN=Gateway/OU=Edge/O=Acme", true},
      {" CN=Mail02/O=Acme ", true},  // blanks around the name
      {"CN=Mail0/O=Acme", false},    // a part of an entry (the substring search trusted it)
      {"Mail02", false},
      {"Acme", false},
      {"CN=Mail02/O=Acme, Relay/Acme", false},  // the list itself is no name
      {"CN=Mail03/O=Acme", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(KvTrustedServerList::IsTrustedIn(list, c.name), c.trusted) << c.name;
  EXPECT_FALSE(KvTrustedServerList::IsTrustedIn("", "CN=Mail02/O=Acme"));
  EXPECT_FALSE(KvTrustedServerList::IsTrustedIn(nullptr, "CN=Mail02/O=Acme"));
}

TEST(HookSkipList, AProcessIsSkippedWhenTheListNamesItWhole) {
  struct Case {
    const char* task;
    const char* list;
    int skipped;
  };
  const Case cases[] = {{",SMTP,", "SMTP", 1},  {",SMTP,", "HTTP,SMTP,AMGR", 1},
                        {",SMTP,", "SMTPX", 0}, {",HTTP,", "SMTP,AMGR", 0},
                        {",SMTP,", "", 0},      {"", "SMTP", 0},
                        {",SMTP,", "smtp", 0}};  // the list is upper-case by contract
  for (const Case& c : cases) EXPECT_EQ(NeedSkipTaskIn(c.task, c.list), c.skipped) << c.task << " in " << c.list;
}

// notes.ini gives at most 509 characters of the list: a name cut at that
// point or lying past it is not in the list, one that ends right at it is.
TEST(HookSkipList, OnlyTheListsFirst509CharactersAreLookedAt) {
  struct Case {
    size_t fillBefore;  // characters of other names ahead of ",SMTP"
    const char* tail;
    int skipped;
  };
  const Case cases[] = {
      {504, ",SMTP", 1},        // "SMTP" ends at character 509
      {505, ",SMTP", 0},        // cut to ",SMT"
      {503, ",SMTP", 1},        // one character of room to spare
      {504, ",SMTP,HTTP", 1},   // cut right after the name
      {505, ",HTTP,SMTP", 0},   // past the cut
      {200, ",SMTP,AMGR", 1},   // well inside
  };
  for (const Case& c : cases) {
    std::string list(c.fillBefore, 'X');
    list += c.tail;
    EXPECT_EQ(NeedSkipTaskIn(",SMTP,", list.c_str()), c.skipped) << c.fillBefore << " + " << c.tail;
    EXPECT_EQ(NeedSkipTaskIn(",XSMTP,", list.c_str()), 0) << "no whole name: " << c.fillBefore;
  }
  // The frame's commas count: a list of exactly one name matches it whole.
  EXPECT_EQ(NeedSkipTaskIn(",SMTP,", std::string(509, 'S').c_str()), 0);
  EXPECT_EQ(NeedSkipTaskIn(std::string(",").append(509, 'S').append(",").c_str(), std::string(600, 'S').c_str()), 1);
}

class HookNote : public HookFixture {
 protected:
  void SetUp() override {
    HookFixture::SetUp();
    ASSERT_EQ(NSFDbOpen("docs.nsf", &db_), NOERROR);
    ASSERT_EQ(NSFNoteCreate(db_, &note_), NOERROR);
  }
  void TearDown() override {
    NSFNoteClose(note_);
    NSFDbClose(db_);
    HookFixture::TearDown();
  }
  std::string Item(const char* name) {
    if (!NSFItemIsPresent(note_, name, static_cast<WORD>(strlen(name)))) return "<absent>";
    char text[512] = {0};
    NSFItemGetText(note_, name, text, sizeof text);
    return text;
  }
  EventInfo Event(NOTEID id) {
    EventInfo info;
    memset(&info, 0, sizeof info);
    info.noteId = id;
    info.noteHandle = note_;
    return info;
  }
  DBHANDLE db_ = NULLHANDLE;
  NOTEHANDLE note_ = NULLHANDLE;
};

// The thread keeps its last answer: a changed list, a changed name or a
// list that differs only far into its text must be asked afresh.
TEST_F(HookNote, TheTrustAnswerFollowsTheListAndTheNameAtEveryAsk) {
  std::string longList;
  for (int i = 0; i < 60; ++i) longList += "CN=Relay" + std::to_string(i) + "/O=Acme, ";
  struct Step {
    std::string list;  // TrustedServerList; empty: unset
    const char* name;
    bool trusted;
  };
  const Step steps[] = {
      {"", "CN=Mail02/O=Acme", false},
      {"Mail02/Acme", "CN=Mail02/O=Acme", true},
      {"Mail02/Acme", "CN=Mail02/O=Acme", true},  // asked again
      {"Mail02/Acme", "CN=Mail03/O=Acme", false},  // another name, same list
      {"Mail03/Acme", "CN=Mail03/O=Acme", true},   // another list, same name
      {"Mail03/Acme", "CN=Mail02/O=Acme", false},
      {longList + "Mail02/Acme", "CN=Mail02/O=Acme", true},
      {longList + "Mail04/Acme", "CN=Mail02/O=Acme", false},  // differs only at its end
      {longList + "Mail02/Acme", "CN=Mail02/O=Acme", true},
      {"", "CN=Mail02/O=Acme", false},  // removed
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.list.substr(step.list.size() > 40 ? step.list.size() - 40 : 0) + " / " + step.name);
    SetIni("TrustedServerList", step.list.empty() ? nullptr : step.list.c_str());
    EXPECT_EQ(KvTrustedServerList::IsTrusted(step.name), step.trusted);
  }
  EXPECT_FALSE(KvTrustedServerList::IsTrusted(nullptr));
}

TEST_F(HookNote, TheProductLockMustBeTheFirstWholeLock) {
  struct Case {
    const char* lock;  // null: no item
    bool first;
  };
  const Case cases[] = {{nullptr, false},
                        {"Quorvantix_ZRN", true},
                        {"Quorvantix_ZRN,OtherApp", true},
                        {"OtherApp,Quorvantix_ZRN", false},
                        {"Quorvantix_ZRNx", false},
                        {"quorvantix_zrn", false},
                        {"Quorvantix", false},
                        {"", false}};
  for (const Case& c : cases) {
    NSFItemDelete(note_, KV_EM_APPLock, static_cast<WORD>(KV_EM_APPLock_LEN));
    if (c.lock) NSFItemSetText(note_, KV_EM_APPLock, c.lock, MAXWORD);
    EXPECT_EQ(IsProductLockFirst(note_), c.first) << (c.lock ? c.lock : "<absent>");
  }
}

TEST_F(HookNote, ANewMailIsHeldWithTheProductLockAfterTheLocksItHas) {
  struct Case {
    NOTEID id;
    const char* lockBefore;  // null: no item
    const char* state;
    const char* lockAfter;
  };
  const Case cases[] = {
      {0, nullptr, "HOLD", "Quorvantix_ZRN"},
      {0x80000001, "OtherApp", "HOLD", "OtherApp,Quorvantix_ZRN"},
      {0, "Quorvantix_ZRN,OtherApp", "HOLD", "Quorvantix_ZRN,OtherApp"},  // held once only
      {0x104, "OtherApp", "HOLD", "OtherApp"},                            // stored: held while locked
      {0x104, nullptr, "<absent>", "<absent>"},                           // stored, unlocked: untouched
  };
  for (const Case& c : cases) {
    NSFItemDelete(note_, KV_EM_APPLock, static_cast<WORD>(KV_EM_APPLock_LEN));
    NSFItemDelete(note_, KV_MESSAGE_HOLD_NAME, static_cast<WORD>(KV_MESSAGE_HOLD_NAME_LEN));
    if (c.lockBefore) NSFItemSetText(note_, KV_EM_APPLock, c.lockBefore, MAXWORD);
    EventInfo info = Event(c.id);
    HoldMailBeforeUpdate(&info);
    EXPECT_EQ(Item(KV_MESSAGE_HOLD_NAME), c.state) << c.id << " " << (c.lockBefore ? c.lockBefore : "");
    EXPECT_EQ(Item(KV_EM_APPLock), c.lockAfter) << c.id << " " << (c.lockBefore ? c.lockBefore : "");
  }
}

TEST_F(HookNote, ProductInternalItemsAreRemovedAndOthersKept) {
  const char* forged[] = {"X_ZELK_Mark",           "x_zelk_FILES",        "ZRN_Skip_Mail",       "zrn_skip_mail_RESCAN",
                          "$$DelayMail_StartTime", "$$delaymail_WeekDay", "$$DelayMail_EndTime"};
  const char* kept[] = {"Subject", "X_ZELKY", "ZRN_Skip_Mailbox", "$DelayMail", "Recipients"};
  for (const char* name : forged) NSFItemSetText(note_, name, "1", MAXWORD);
  for (const char* name : kept) NSFItemSetText(note_, name, "1", MAXWORD);
  NSFItemAppendTextList(note_, "ZRN_Skip_Mail", "twice", MAXWORD, TRUE);
  EXPECT_GE(StripProductInternalItems(note_), 6);
  for (const char* name : forged) EXPECT_EQ(Item(name), "<absent>") << name;
  for (const char* name : kept) EXPECT_EQ(Item(name), "1") << name;
  EXPECT_EQ(StripProductInternalItems(note_), 0);
}

TEST_F(HookNote, RoutingHopsAreRemovedWholeAndNothingElse) {
  NSFItemSetText(note_, "RouteServers", "CN=Hub/O=Acme", MAXWORD);
  NSFItemAppendTextList(note_, "RouteServers", "CN=Sim01/O=SimOrg", MAXWORD, TRUE);
  NSFItemSetText(note_, "RouteTimes", "1", MAXWORD);
  EXPECT_GE(StripForgedRouteServers(note_), 1);
  EXPECT_EQ(Item("RouteServers"), "<absent>");
  EXPECT_EQ(Item("RouteTimes"), "1");
  EXPECT_EQ(StripForgedRouteServers(note_), 0);
}

TEST(HookProcess, ProductTasksAreTheZrnProcessesAndTheRouterRoutes) {
  EXPECT_TRUE(IsProductTaskName(",ZRNREAL,"));
  EXPECT_TRUE(IsProductTaskName(",ZRNEMF,"));
  EXPECT_FALSE(IsProductTaskName(",SMTP,"));
  EXPECT_FALSE(IsProductTaskName(",ROUTER,"));
  EXPECT_FALSE(IsProductTaskName(""));
  EXPECT_TRUE(IsRoutingProcessName(",ROUTER,"));
  EXPECT_TRUE(IsRoutingProcessName(",SERVER,"));
  EXPECT_FALSE(IsRoutingProcessName(",SMTP,"));
  EXPECT_FALSE(IsRoutingProcessName(",ZRNREAL,"));
  EXPECT_FALSE(IsRoutingProcessName(",ROUTERX,"));
  EXPECT_FALSE(IsRoutingProcessName(nullptr));
}

}  // namespace
