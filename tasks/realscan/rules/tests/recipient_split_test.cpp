// Splitting held mail between the recipients a rule covers and the others,
// and the group filter against the simulated directory, whose group
// "Board" only Alice and the administrators may mail.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "KvRecipientSplit.h"
#include "KvRuleCacheKey.h"
#include "KvText.h"
#include "notes/nsfitem.h"
#include "rules_fixture.h"

// KvRuleMatching.h and the mail model's header cannot meet in one file
// (both name KV_MAIL_BOUND): the two cache calls the test needs.
extern "C" {
KvRACache* KvRACacheInit(int mode, int nabSize);
int KvRACacheRelease(KvRACache* cache);
int KvRACacheEmpty(KvRACache* cache);
}

namespace {

class RecipientSplitTest : public RulesTest {
 protected:
  void SetUp() override {
    RulesTest::SetUp();
    if (HasFatalFailure()) return;
    cache_ = KvRACacheInit(2, 1000);
    ASSERT_NE(nullptr, cache_);
  }
  void TearDown() override {
    for (KvMailMessage* copy : copies_) {
      copy->Close();
      delete copy;
    }
    held_.reset();
    KvRACacheRelease(cache_);
    RulesTest::TearDown();
  }
  NOTEID Mail(const std::string& from, const std::vector<std::string>& to) {
    std::string source = "From \"" + from + "\"\n";
    for (const std::string& name : to) source += "To \"" + name + "\"\n";
    return DepositNotes(source + "Subject \"split\"\nText \"hello\"\n");
  }
  // A rule covering the given recipients (all when empty).
  KvRegKey* Rule(const std::string& name, const std::vector<std::string>& recipients) {
    if (recipients.empty()) return Key(name, {Text("RuleName", name), Text("AllRecipientsEnabled", "1")});
    return Key(name,
               {Text("RuleName", name), Text("AllRecipientsEnabled", "0"), List("MailRecipientInclude", recipients)});
  }
  static std::string Recipients(KvMailMessage* mail) {
    KvTextList list;
    if (mail->GetRecipients(&list) != 0) return "<none>";
    std::string text;
    for (const std::string& entry : list.GetEntries()) text += (text.empty() ? "" : ",") + entry;
    return text;
  }
  // The sequence number of the stored note: it grows with every save.
  DWORD StoredSequence(NOTEID id) {
    domsim::DbGuard db;
    domsim::NoteGuard note;
    if (db.Open(kMailBoxDb) != NOERROR || note.Open(db.get(), id) != NOERROR) return 0;
    ORIGINATORID oid;
    memset(&oid, 0, sizeof(oid));
    NSFNoteGetInfo(note.get(), _NOTE_OID, &oid);
    return oid.Sequence;
  }
  // Keeps copies for release at the end of the test.
  void Keep(const std::vector<KvMailMessage*>& copies) { copies_.insert(copies_.end(), copies.begin(), copies.end()); }

  KvRACache* cache_ = nullptr;
  std::unique_ptr<HeldMail> held_;
  std::vector<KvMailMessage*> copies_;
};

const char kAlice[] = "CN=Alice Able/O=SimOrg";
const char kBob[] = "CN=Bob Baker/O=SimOrg";
const char kCarol[] = "CN=Carol Clark/O=SimOrg";

TEST_F(RecipientSplitTest, MatchCodesAndCopies) {
  struct Case {
    const char* name;
    std::vector<std::string> covered;  // rule's recipients; empty: all
    int splitFlag;
    uint16_t code;
    size_t otherCopies;
    bool rewritten;  // the held mail is saved: only when its recipients change
  } cases[] = {
      {"all", {}, 1, KvRecipientSplit::kMatchAll, 0, false},
      {"none", {"Kenji Sato/SimOrg"}, 1, KvRecipientSplit::kMatchNone, 0, false},
      {"some, split off", {"Alice Able/SimOrg", "Bob Baker/SimOrg"}, 0, KvRecipientSplit::kMatchAll, 0, false},
      {"some, split on", {"Alice Able/SimOrg", "Bob Baker/SimOrg"}, 1, KvRecipientSplit::kMatchSome, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NOTEID id = Mail("CN=Sim Admin/O=SimOrg", {kAlice, kBob, kCarol});
    held_ = OpenHeld(id);
    const DWORD sequence = StoredSequence(id);
    ASSERT_NE(0u, sequence);
    std::vector<KvMailMessage*> covered, others;
    uint16_t code = 0;
    ASSERT_EQ(0, KvRecipientSplit::SplitMail(cache_, Rule(c.name, c.covered), held_->get(), &covered, &others, &code,
                                             c.splitFlag));
    Keep(covered);
    Keep(others);
    EXPECT_EQ(c.code, code);
    EXPECT_EQ(c.rewritten, StoredSequence(id) != sequence);
    EXPECT_TRUE(covered.empty());
    ASSERT_EQ(c.otherCopies, others.size());
    std::string kept = Recipients(held_->get());
    if (c.code == KvRecipientSplit::kMatchSome) {
      EXPECT_NE(std::string::npos, kept.find("Alice Able")) << kept;
      EXPECT_NE(std::string::npos, kept.find("Bob Baker")) << kept;
      EXPECT_EQ(std::string::npos, kept.find("Carol")) << kept;
      std::string copy = Recipients(others[0]);
      EXPECT_NE(std::string::npos, copy.find("Carol Clark")) << copy;
      EXPECT_EQ(std::string::npos, copy.find("Alice")) << copy;
      EXPECT_EQ(1, others[0]->IsSplit());
    } else {
      EXPECT_EQ(3u, std::count(kept.begin(), kept.end(), ',') + 1u) << kept;
    }
    if (c.code != KvRecipientSplit::kMatchNone) {
      EXPECT_NE(0, held_->mail.GetBound());
    }
  }
}

TEST_F(RecipientSplitTest, FailedMatchLeavesTheMailWhole) {
  NOTEID id = Mail("CN=Sim Admin/O=SimOrg", {kAlice, kBob});
  held_ = OpenHeld(id);
  std::vector<KvMailMessage*> covered, others;
  uint16_t code = 0;
  // A rule key without a name cannot be matched.
  KvRegKey* nameless = Key("nameless", {Text("AllRecipientsEnabled", "0"), List("MailRecipientInclude", {"Sales"})});
  EXPECT_EQ(1, KvRecipientSplit::SplitMail(cache_, nameless, held_->get(), &covered, &others, &code, 1));
  EXPECT_TRUE(covered.empty());
  EXPECT_TRUE(others.empty());
  std::string kept = Recipients(held_->get());
  EXPECT_NE(std::string::npos, kept.find("Alice Able")) << kept;
  EXPECT_NE(std::string::npos, kept.find("Bob Baker")) << kept;
}

TEST_F(RecipientSplitTest, ChunksEndAtARecipientBoundaryAfterTheLimit) {
  auto list = [](size_t count, size_t width) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
      std::string name = "u" + std::to_string(i) + "@far.example";
      name.resize(width, 'x');
      text += (i ? "," : "") + name;
    }
    return text;
  };
  struct Case {
    std::string recipients;
    size_t chunks;
  } cases[] = {
      {std::string(8192, 'a'), 1},         // exactly at the limit: not cut
      {list(512, 15), 1},                  // 8191 characters
      {list(20000 / 40, 39), 3},           // 20000 characters
      {std::string(9000, 'b'), 1},         // no comma after the limit: one chunk
      {std::string(8192, 'c') + ",d", 1},  // the comma at the limit is the cut
  };
  cases[4].chunks = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recipients.size());
    std::vector<std::string> chunks = KvRecipientSplit::CutIntoChunks(c.recipients);
    ASSERT_EQ(c.chunks, chunks.size());
    std::string joined;
    for (size_t i = 0; i < chunks.size(); ++i) {
      if (i + 1 < chunks.size()) {
        EXPECT_GE(chunks[i].size(), KvRecipientSplit::kChunkLimit);
      }
      joined += (i ? "," : "") + chunks[i];
    }
    EXPECT_EQ(c.recipients, joined);
  }
}

TEST_F(RecipientSplitTest, GroupFilterTakesRefusedGroupsOffTheMail) {
  struct Case {
    const char* sender;
    std::vector<std::string> to;
    const char* refused;            // recipients of the refused copy; null: no copy
    std::vector<std::string> kept;  // on the mail afterwards
    int handled;
  } cases[] = {
      // Bob may not mail the board: the board goes on a copy, Sales is opened.
      {kBob, {"Board", "Sales", kCarol}, "Board", {"Alice Able", "Bob Baker", "Carol Clark"}, 0},
      // Alice is a reader of the board: nothing refused, the mail is unchanged.
      {kAlice, {"Board", "Sales"}, nullptr, {"Board", "Sales"}, 0},
      // A reader through the administrators' group.
      {"CN=Sim Admin/O=SimOrg", {"Board"}, nullptr, {"Board"}, 0},
      // Alice's common name at another domain is not Alice.
      {"alice@other.example", {"Board", kCarol}, "Board", {"Carol Clark"}, 0},
      {"Alice Able@Elsewhere", {"Board", kCarol}, "Board", {"Carol Clark"}, 0},
      // Every recipient refused: the copy carries them and the mail is gone.
      {kBob, {"Board"}, "Board", {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sender) + " to " + c.to[0]);
    NOTEID id = Mail(c.sender, c.to);
    held_ = OpenHeld(id);
    size_t before = Documents(kMailBoxDb).size();
    std::vector<KvMailMessage*> refused;
    int handled = -1;
    ASSERT_EQ(0, KvRecipientSplit::FilterUnaccessGroups(held_->get(), cache_, handled, &refused));
    Keep(refused);
    EXPECT_EQ(c.handled, handled);
    if (c.refused == nullptr) {
      EXPECT_TRUE(refused.empty());
    } else {
      ASSERT_EQ(1u, refused.size());
      EXPECT_EQ(c.refused, Recipients(refused[0]));
      // Saved and still held: scanned by the rules before the router sees it.
      EXPECT_NE("<absent>", ItemText(kMailBoxDb, refused[0]->GetNoteID(), "RoutingState"));
    }
    if (c.handled) {
      EXPECT_FALSE(HasDocument(kMailBoxDb, id));
      EXPECT_EQ(before, Documents(kMailBoxDb).size());
      continue;
    }
    std::string kept = Recipients(held_->get());
    for (const std::string& name : c.kept) EXPECT_NE(std::string::npos, kept.find(name)) << kept;
    if (c.refused != nullptr) {
      EXPECT_EQ(std::string::npos, kept.find(c.refused)) << kept;
    }
    EXPECT_EQ(c.kept.size(), std::count(kept.begin(), kept.end(), ',') + 1u) << kept;
  }
}

TEST_F(RecipientSplitTest, GroupFilterWithoutAScannerForTheCopyChangesNothing) {
  NOTEID id = Mail(kBob, {"Board", kCarol});
  held_ = OpenHeld(id);
  size_t before = Documents(kMailBoxDb).size();
  int handled = -1;
  ASSERT_EQ(0, KvRecipientSplit::FilterUnaccessGroups(held_->get(), cache_, handled));
  EXPECT_EQ(0, handled);
  EXPECT_EQ(before, Documents(kMailBoxDb).size());
  EXPECT_NE(std::string::npos, Recipients(held_->get()).find("Board"));
}

// The direction a rule's match sets: the envelope sender's as the flow
// judged it, else the From item's address whatever its display name.
TEST_F(RecipientSplitTest, DirectionComesFromTheSendersAddress) {
  const int kLocalToExternal = 2, kExternalToExternal = 5;
  struct Case {
    const char* from;
    const char* envelope;  // "SMTPOriginator", or null
    int bound;
  } cases[] = {
      {"alice@example.test", nullptr, kLocalToExternal},
      {"Alice Able <alice@example.test>", nullptr, kLocalToExternal},
      {"\"Able, Alice\" <alice@example.test>", nullptr, kLocalToExternal},
      {"alice@example.test (Alice Able)", nullptr, kLocalToExternal},
      {"Able, Alice <alice@example.test>", nullptr, kLocalToExternal},
      {"Alice Able <alice@example.test>", "alice@example.test", kLocalToExternal},
      {"Alice <partner@outside.test>", "alice@example.test", kLocalToExternal},
      {"Alice <alice@example.test>", "partner@outside.test", kExternalToExternal},
      {"Partner (alice@example.test) <partner@outside.test>", nullptr, kExternalToExternal},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " / " + (c.envelope ? c.envelope : "-"));
    ++number;
    // The From item as an SMTP mail carries it (a Notes source cannot
    // quote it).
    held_ = OpenHeld(Mail("bob@example.test", {"partner@outside.test"}));
    ASSERT_EQ(NOERROR, NSFItemSetText(held_->mail.GetNotehandle(), "From", c.from, MAXWORD));
    if (c.envelope != nullptr) {
      ASSERT_EQ(NOERROR, NSFItemSetText(held_->mail.GetNotehandle(), "SMTPOriginator", c.envelope, MAXWORD));
    }
    std::vector<KvMailMessage*> covered, others;
    uint16_t code = 0;
    ASSERT_EQ(0, KvRecipientSplit::SplitMail(cache_, Rule("direction " + std::to_string(number), {}), held_->get(),
                                             &covered, &others, &code, 1));
    Keep(covered);
    Keep(others);
    EXPECT_EQ(KvRecipientSplit::kMatchAll, code);
    EXPECT_EQ(c.bound, held_->mail.GetBound());
  }
}

// One held mail through many rules in a row, each with its cache key read
// once as a loaded rule keeps it: every rule gets its own answer and the
// direction of the recipients it leaves on the mail, though the mail keeps
// its parties and directions between rules. Two rules share a name but not
// their recipients; the cache is emptied and refilled in other orders, so
// that at the last step the slot the two-local rule remembers holds the
// entry of its namesake.
TEST_F(RecipientSplitTest, ManyRulesOnOneMailGetTheirOwnRecipientsAndDirection) {
  constexpr int kExternalToLocal = 4, kExternalToMixed = 6;
  struct Named {
    Named(const char* p, const char* n, std::vector<std::string> c) : path(p), name(n), covered(std::move(c)) {}
    const char* path;
    const char* name;
    std::vector<std::string> covered;
    KvRegKey* key = nullptr;
    KvRuleCacheKey known;
  };
  Named all("all", "every recipient", {}), again("again", "every recipient too", {}),
      twoLocal("two", "alike", {"Alice Able/SimOrg", "Bob Baker/SimOrg"}), nobody("none", "alike", {"Kenji Sato/SimOrg"});
  for (Named* rule : {&all, &again, &twoLocal, &nobody}) {
    rule->key = rule->covered.empty()
                    ? Key(rule->path, {Text("RuleName", rule->name), Text("AllRecipientsEnabled", "1")})
                    : Key(rule->path, {Text("RuleName", rule->name), Text("AllRecipientsEnabled", "0"),
                                       List("MailRecipientInclude", rule->covered)});
    ASSERT_TRUE(rule->known.Read(rule->key)) << rule->path;
  }
  held_ = OpenHeld(Mail("partner@outside.test", {kAlice, kBob, "other@outside.test"}));
  struct Step {
    Named* rule;
    bool emptyBefore;  // the cache emptied before the step
    uint16_t code;
    int bound;  // of the held mail after the step; 0: as before
  };
  const uint16_t kAll = KvRecipientSplit::kMatchAll, kNone = KvRecipientSplit::kMatchNone,
                 kSome = KvRecipientSplit::kMatchSome;
  std::vector<Step> steps;
  for (int round = 0; round < 20; ++round) {
    steps.push_back({&all, false, kAll, kExternalToMixed});
    steps.push_back({&nobody, false, kNone, 0});
  }
  steps.insert(steps.end(), {{&nobody, true, kNone, 0},
                             {&nobody, false, kNone, 0},
                             {&all, false, kAll, kExternalToMixed},
                             {&twoLocal, false, kSome, kExternalToLocal},  // the outside recipient split off
                             {&twoLocal, false, kAll, kExternalToLocal},
                             {&all, false, kAll, kExternalToLocal},
                             {&all, true, kAll, kExternalToLocal},
                             {&again, false, kAll, kExternalToLocal},
                             {&nobody, false, kNone, 0},
                             {&twoLocal, false, kAll, kExternalToLocal}});
  int bound = 0;
  int number = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE("step " + std::to_string(++number) + ": " + step.rule->path);
    if (step.emptyBefore) {
      ASSERT_EQ(1, KvRACacheEmpty(cache_));
    }
    std::vector<KvMailMessage*> covered, others;
    uint16_t code = 0;
    ASSERT_EQ(0, KvRecipientSplit::SplitMail(cache_, step.rule->key, held_->get(), &covered, &others, &code, 1,
                                             &step.rule->known));
    Keep(covered);
    Keep(others);
    EXPECT_EQ(step.code, code);
    if (step.bound != 0) bound = step.bound;
    EXPECT_EQ(bound, held_->mail.GetBound());
    std::string kept = Recipients(held_->get());
    EXPECT_NE(std::string::npos, kept.find("Alice Able")) << kept;
    EXPECT_EQ(bound == kExternalToMixed, kept.find("other@outside.test") != std::string::npos) << kept;
  }
}

}  // namespace
