// Rule and end-user-quarantine matching against a small directory, the
// cache's reuse of resolved lists, mail direction, and matching from several
// scan threads while the cache is emptied.
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KvRWLock.h"
#include "KvRegKey.h"
#include "KvRuleMatching.h"
#include "StringPool.h"
#include "policy_fixture.h"

namespace {

// The expected answers rest on the fixture's directory: Alice and Bob belong to Sales, Carl does
// not, and Carl belongs to Solo. A change to those memberships changes the numbers below. The
// fixture owns the cache, the rule keys and the notes the keys are filled from, so a test may hold
// plain pointers to its rules until TearDown.
class MatchingTest : public PolicyTest {
 protected:
  void SetUp() override {
    PolicyTest::SetUp();
    cache_ = KvRACacheInit(2, 1000);
    ASSERT_NE(nullptr, cache_);
  }
  void TearDown() override {
    // The order runs backwards through the dependencies: the keys go before the notes they were
    // filled from, and the notes before the base class ends its work with the database they were
    // made in. The base TearDown has to stay last.
    KvRACacheRelease(cache_);
    rules_.clear();
    builders_.clear();
    PolicyTest::TearDown();
  }
  // The same name is used for the item in the note and for the value in the key. A switch needs at
  // least one entry, because Rule reads entries[0] for it; a list may have none.
  struct Setting {
    const char* value;
    std::vector<std::string> entries;  // one entry and a text value name: a text
  };
  // A rule key with the given settings (texts for the switches, lists for the rest).
  KvRegKey* Rule(const char* name, const std::vector<Setting>& settings) {
    // Builders and keys are held by pointer, so they keep their addresses when the vectors grow. A
    // rule returned earlier stays valid while later rules are added.
    builders_.emplace_back(new NoteBuilder(conf_));
    NoteBuilder& b = *builders_.back();
    b.Text("RuleName", name);
    rules_.emplace_back(new KvRegKey());
    KvRegKey* key = rules_.back().get();
    key->SetValue(PRK_RULE_NAME_STR, KV_REG_TEXT, b.handle(), "RuleName");
    for (const Setting& s : settings) {
      // The value's name alone decides its type: "AllSenderEnabled" is stored as a text,
      // "MailSenderInclude" as a list. A new switch without "Enabled" in its name has to be added
      // here, or it would be stored as a list.
      bool text = strstr(s.value, "Enabled") != nullptr || strcmp(s.value, "SenderRecipientCombination") == 0;
      if (text) {
        b.Text(s.value, s.entries[0]);
        EXPECT_EQ(0, key->SetValue(s.value, KV_REG_TEXT, b.handle(), s.value));
      } else {
        b.List(s.value, s.entries);
        // A list without entries is no item at all: the value stays out.
        STATUS set = key->SetValue(s.value, KV_REG_TEXTLIST, b.handle(), s.value);
        // A list holding one empty string does have an entry, so it must be stored; only for a
        // list of size zero is the status left unchecked.
        if (!s.entries.empty()) {
          EXPECT_EQ(0, set);
        }
      }
    }
    return key;
  }
  // Answers 1 when the rule applies to the whole mail, 2 when it applies to no recipient, 3 when
  // it applies to some of them, and 0 when nothing could be decided. A caller that asks for the
  // two recipient lists gets an empty string where the matching set no list.
  int Match(KvRegKey* rule, const char* sender, const char* recipients, std::string* in = nullptr,
            std::string* out = nullptr) {
    // The matching hands over both lists and the caller frees them. Starting from null keeps the
    // two free calls valid when a list is not set.
    char* matched = nullptr;
    char* unmatched = nullptr;
    int answer = KvRuleMatching(cache_, sender, recipients, rule, &matched, &unmatched);
    if (in) *in = matched ? matched : "";
    if (out) *out = unmatched ? unmatched : "";
    free(matched);
    free(unmatched);
    return answer;
  }
  KvRACache* cache_ = nullptr;
  std::vector<std::unique_ptr<KvRegKey>> rules_;
  std::vector<std::unique_ptr<NoteBuilder>> builders_;
};

TEST_F(MatchingTest, SenderAndRecipientConditions) {
  KvRegKey* open = Rule("open", {});
  EXPECT_EQ(1, Match(open, "Carl Cole/Acme", "Alice Able/Acme,Bob Baker/Acme"));
  // With the combination at 1 either side is enough. Alice is in Sales, so her mail to Bob matches
  // although Bob is not in Solo; from Carl to Bob neither side holds, which gives 2.
  KvRegKey* orRule = Rule("or", {{"SenderRecipientCombination", {"1"}},
                                 {"AllSenderEnabled", {"0"}},
                                 {"MailSenderInclude", {"Sales"}},
                                 {"AllRecipientsEnabled", {"0"}},
                                 {"MailRecipientInclude", {"Solo"}}});
  EXPECT_EQ(1, Match(orRule, "Alice Able/Acme", "Bob Baker/Acme"));
  EXPECT_EQ(2, Match(orRule, "Carl Cole/Acme", "Bob Baker/Acme"));
  // With the combination at 0 both sides must hold. Carl fails because he is not in Sales, and Bob
  // because the exclusion wins over his membership there.
  KvRegKey* andRule = Rule("and", {{"SenderRecipientCombination", {"0"}},
                                   {"AllSenderEnabled", {"0"}},
                                   {"MailSenderInclude", {"Sales"}},
                                   {"MailSenderExclude", {"Bob Baker/Acme"}},
                                   {"MailRecipientExclude", {"Solo"}}});
  EXPECT_EQ(2, Match(andRule, "Carl Cole/Acme", "Alice Able/Acme"));
  EXPECT_EQ(2, Match(andRule, "Bob Baker/Acme", "Alice Able/Acme"));  // included and excluded: fails
  std::string in, out;
  // The sender passes through Sales, so the recipients decide. Solo is excluded and contains Carl:
  // Bob lands in the matched list, Carl in the unmatched one, and the split gives 3.
  EXPECT_EQ(3, Match(andRule, "Alice Able/Acme", "Bob Baker/Acme,Carl Cole/Acme", &in, &out));
  EXPECT_NE(std::string::npos, in.find("Bob Baker")) << in;
  EXPECT_EQ(std::string::npos, in.find("Carl")) << in;
  EXPECT_NE(std::string::npos, out.find("Carl Cole")) << out;
  // A group among the recipients is replaced by its members.
  KvRegKey* members = Rule("members", {{"AllRecipientsEnabled", {"0"}}, {"MailRecipientInclude", {"Alice Able/Acme"}}});
  // Sales expands to Alice and Bob. Only Alice is included, so the answer is 3, and the group's
  // own name must show up in neither list.
  EXPECT_EQ(3, Match(members, "Carl Cole/Acme", "Sales", &in, &out));
  EXPECT_NE(std::string::npos, in.find("Alice Able")) << in;
  EXPECT_NE(std::string::npos, out.find("Bob Baker")) << out;
  EXPECT_EQ(std::string::npos, (in + out).find("Sales"));
  EXPECT_EQ(0, Match(members, "Carl Cole/Acme", ""));
}

// A configuration document keeps a list field the administrator left empty
// as an item without entries (or with one empty entry): it names nobody.
TEST_F(MatchingTest, EmptyListsNameNobody) {
  // The two passes differ only in how emptiness is stored: no value in the key at all, or a value
  // with one empty string.
  for (const std::vector<std::string>& empty : {std::vector<std::string>{}, std::vector<std::string>{""}}) {
    SCOPED_TRACE(empty.size());
    KvRegKey* rule = Rule("to bob", {{"SenderRecipientCombination", {"0"}},
                                     {"AllSenderEnabled", {"1"}},
                                     {"MailSenderExclude", empty},
                                     {"MailSenderExcludeAddress", empty},
                                     {"AllRecipientsEnabled", {"0"}},
                                     {"MailRecipientInclude", empty},
                                     {"MailRecipientIncludeAddress", {"Bob Baker/Acme"}},
                                     {"MailRecipientExclude", empty}});
    // If an empty exclusion matched anybody, this would not be 1; if an empty inclusion matched
    // everybody, the mail to Alice below would not be 2.
    EXPECT_EQ(1, Match(rule, "Carl Cole/Acme", "Bob Baker/Acme"));
    EXPECT_EQ(2, Match(rule, "Carl Cole/Acme", "Alice Able/Acme"));
    EXPECT_FALSE(Logged("Try to match the rule("));
    // Both passes use the same rule name, so the cache is emptied to keep the second one from
    // being answered by an entry built in the first.
    KvRACacheEmpty(cache_);
  }
}

TEST_F(MatchingTest, UnresolvableListsFailWithALogLine) {
  KvRegKey* broken = Rule("broken", {{"AllSenderEnabled", {"0"}}, {"MailSenderInclude", {"Nobody Known/Acme"}}});
  // An unknown name resolves to an entry nobody belongs to.
  EXPECT_EQ(2, Match(broken, "Carl Cole/Acme", "Alice Able/Acme"));
  EXPECT_FALSE(Logged("Try to match the rule("));
  // A rule key without a name cannot be cached: error and a log line.
  KvRegKey nameless;
  char* a = nullptr;
  char* b = nullptr;
  // The answer 0 stands apart from 2: here no decision was reached, whereas the unknown sender
  // name above led to a regular "no match" without a log line.
  EXPECT_EQ(0, KvRuleMatching(cache_, "Carl Cole/Acme", "Alice Able/Acme", &nameless, &a, &b));
  EXPECT_TRUE(Logged("Try to match the rule("));
}

// A rule read at its load as one for every sender and every recipient
// answers without the cache (no entry is built for it); every rule, for
// everybody or not, gets the answer and lists the full matching gives.
TEST_F(MatchingTest, RulesForEverybodyAnswerAsTheFullMatchingWithoutTheCache) {
  // The last member says whether the rule counts as one for everybody. A missing switch counts as
  // on and empty exceptions as absent, while a single real exception or a switch at 0 is enough to
  // make it false, even when no list goes with that switch.
  struct Case {
    const char* name;
    std::vector<Setting> settings;
    bool everyone;
  } cases[] = {
      {"open", {}, true},
      {"all on", {{"SenderRecipientCombination", {"0"}}, {"AllSenderEnabled", {"1"}}, {"AllRecipientsEnabled", {"1"}}},
       true},
      {"or, all on", {{"SenderRecipientCombination", {"1"}}}, true},
      {"empty exceptions", {{"MailSenderExclude", {""}}, {"MailRecipientExcludeAddress", {"", ""}}}, true},
      {"sender exception", {{"MailSenderExclude", {"Bob Baker/Acme"}}}, false},
      {"sender address exception", {{"MailSenderExcludeAddress", {"", "Carl Cole/Acme"}}}, false},
      {"recipient exception", {{"MailRecipientExclude", {"Solo"}}}, false},
      {"recipient address exception", {{"MailRecipientExcludeAddress", {"Alice Able/Acme"}}}, false},
      {"senders listed", {{"AllSenderEnabled", {"0"}}, {"MailSenderInclude", {"Sales"}}}, false},
      {"recipients listed", {{"AllRecipientsEnabled", {"0"}}, {"MailRecipientInclude", {"Solo"}}}, false},
      {"all switch read by its first letter", {{"AllSenderEnabled", {"1 and more"}}}, true},
      {"no sender at all", {{"AllSenderEnabled", {"0"}}}, false},
  };
  // The mails cover two plain recipients, a sender named in one of the exceptions, a group that
  // has to be expanded, and a mail without recipients.
  const char* const mails[][2] = {{"Carl Cole/Acme", "Alice Able/Acme,Bob Baker/Acme"},
                                  {"Bob Baker/Acme", "Alice Able/Acme"},
                                  {"Alice Able/Acme", "Sales"},
                                  {"Carl Cole/Acme", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KvRegKey* rule = Rule(c.name, c.settings);
    KvRuleCacheKey known;
    // The key is read once for the rule and then reused for the four mails, so it must describe
    // the rule alone and nothing of a mail.
    ASSERT_TRUE(known.Read(rule));
    EXPECT_EQ(c.everyone, known.CoversEveryone());
    for (const auto& mail : mails) {
      SCOPED_TRACE(std::string(mail[0]) + " to " + mail[1]);
      std::string in, out;
      int full = Match(rule, mail[0], mail[1], &in, &out);
      // Match has gone through the cache. Without this step the count checked below could include
      // the entry it left, and the second call could reuse that entry.
      KvRACacheEmpty(cache_);
      char* knownIn = nullptr;
      char* knownOut = nullptr;
      EXPECT_EQ(full, KvRuleMatchingKnown(cache_, mail[0], mail[1], rule, &known, &knownIn, &knownOut));
      EXPECT_EQ(in, knownIn ? knownIn : "");
      EXPECT_EQ(out, knownOut ? knownOut : "");
      free(knownIn);
      free(knownOut);
      // The count is checked only for mails with recipients: 0 entries for a rule that covers
      // everyone, 1 for any other.
      if (*mail[1] != '\0') {
        EXPECT_EQ(c.everyone ? 0 : 1, cache_->count);
      }
      KvRACacheEmpty(cache_);
    }
  }
}

TEST_F(MatchingTest, CachedEntriesAreFoundByTheFirstTenBytes) {
  KvRegKey* before = Rule("same", {{"AllRecipientsEnabled", {"0"}}, {"MailRecipientInclude", {"Alice Able/Acme"}}});
  EXPECT_EQ(2, Match(before, "Carl Cole/Acme", "Bob Baker/Acme"));
  // Only the eleventh byte onwards differs: the cached entry answers.
  KvRegKey* after = Rule("SAME", {{"AllRecipientsEnabled", {"0"}}, {"MailRecipientInclude", {"Alice AbleX/Acme"}}});
  // "Alice Able" is exactly ten bytes long, so both include lists look alike to the cache. The
  // rule names differ only in case, and that does not separate them either. A list starting with
  // "Bob Baker/" differs within the ten bytes and gets another entry.
  KvRuleEntry* first = KvRACacheLookup(cache_, before);
  EXPECT_EQ(first, KvRACacheLookup(cache_, after));
  KvRegKey* other = Rule("same", {{"AllRecipientsEnabled", {"0"}}, {"MailRecipientInclude", {"Bob Baker/Acme"}}});
  EXPECT_NE(first, KvRACacheLookup(cache_, other));
  // Emptying reports 1 for a cache and 0 for a null one.
  EXPECT_EQ(1, KvRACacheEmpty(cache_));
  EXPECT_EQ(0, cache_->count);
  EXPECT_EQ(0, KvRACacheNABUpdate(cache_));
  EXPECT_EQ(0, KvRACacheEmpty(nullptr));
}

TEST_F(MatchingTest, EndUserQuarantineGroups) {
  KvEUQCache* euq = KvEUQCacheInit(2, 1000);
  ASSERT_NE(nullptr, euq);
  const char* sales[] = {"Sales"};
  const char* solo[] = {"Solo"};
  KvEUQEntry* entry = KvEUQCacheLookup(euq, sales, 1);
  EXPECT_EQ(entry, KvEUQCacheLookup(euq, sales, 1));
  // Looking up Solo displaces the entry for Sales: one entry remains, and its key is Solo. The
  // matching below therefore has to resolve Sales again.
  KvEUQCacheLookup(euq, solo, 1);
  EXPECT_EQ(1, euq->count);
  EXPECT_STREQ("Solo", euq->entries[0]->key);
  char* inside = nullptr;
  char* outside = nullptr;
  // The answers have the same meaning as for rules. Alice is in Sales and Carl is not, so the
  // recipients are split; the single-recipient calls that follow give 1 and 2.
  EXPECT_EQ(3, KvEUQMatching(euq, "Alice Able/Acme,Carl Cole/Acme", sales, 1, &inside, &outside));
  EXPECT_NE(nullptr, strstr(inside, "Alice"));
  EXPECT_NE(nullptr, strstr(outside, "Carl"));
  free(inside);
  free(outside);
  EXPECT_EQ(1, KvEUQMatching(euq, "Alice Able/Acme", sales, 1, &inside, &outside));
  EXPECT_EQ(2, KvEUQMatching(euq, "Carl Cole/Acme", sales, 1, &inside, &outside));
  EXPECT_EQ(1, KvEUQMatching(euq, "Carl Cole/Acme", nullptr, 0, &inside, &outside));  // no groups: no restriction
  EXPECT_EQ(1, KvEUQCacheRelease(euq));
}

TEST_F(MatchingTest, MailDirection) {
  struct Case {
    const char* sender;
    const char* recipients;
    int direction;
  } cases[] = {{"alice@acme.test", "bob@acme.test", 1},
               {"alice@acme.test", "x@other.test", 2},
               {"alice@acme.test", "bob@acme.org;x@other.test", 3},
               {"x@other.test", "bob@acme.test", 4},
               {"x@other.test", "y@other.test,z@else.test", 5},
               {"x@other.test", "y@other.test,bob@acme.net", 6}};
  for (const Case& c : cases) {
    int direction = 0;
    EXPECT_EQ(1, KvCheckMailBound(cache_, c.sender, c.recipients, &direction));
    EXPECT_EQ(c.direction, direction) << c.sender << " -> " << c.recipients;
  }
  int direction = 0;
  // An empty sender or a missing cache yields 0, and no direction is expected from such a call.
  EXPECT_EQ(0, KvCheckMailBound(cache_, "", "bob@acme.test", &direction));
  EXPECT_EQ(0, KvCheckMailBound(nullptr, "a@acme.test", "bob@acme.test", &direction));
}

TEST_F(MatchingTest, ScanThreadsMatchWhileTheCacheIsEmptied) {
  // Both rules are made before the threads start, because Rule appends to vectors of the fixture
  // without a lock. The threads only read the keys.
  KvRegKey* andRule = Rule("threads", {{"SenderRecipientCombination", {"0"}},
                                       {"AllSenderEnabled", {"0"}},
                                       {"MailSenderInclude", {"Sales"}},
                                       {"MailRecipientExclude", {"Solo"}}});
  KvRegKey* open = Rule("open", {});
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    // The thread number is captured by value since the loop goes on changing it. The rest is
    // captured by reference and outlives the threads because they are joined in this function.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        std::string in, out;
        if (Match(andRule, "Alice Able/Acme", "Bob Baker/Acme,Carl Cole/Acme", &in, &out) != 3) ++wrong;
        if (Match(open, "Carl Cole/Acme", "Alice Able/Acme") != 1) ++wrong;
        int direction = 0;
        // Only the even threads also ask for a mail direction, so rule matching runs both alone
        // and mixed with the other use of the cache.
        if (t % 2 == 0 &&
            (!KvCheckMailBound(cache_, "alice@acme.test", "x@other.test", &direction) || direction != 2)) {
          ++wrong;
        }
      }
    });
  }
  // An entry may disappear between any two matches, or while one is running; the answers must stay
  // 3, 1 and 2 whether lists are reused or resolved again.
  for (int i = 0; i < 20; ++i) {
    KvRACacheEmpty(cache_);
    if (i == 10) KvRACacheNABRehash(cache_, 2000);
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, wrong.load());
}

// A rule, a group list and a mail direction already cached are decided
// under the caches' reader locks: each call completes while another thread
// reads the cache, gives the answer it gave before, and counts as a hit. A
// rule not cached yet is built and stored once the readers have left.
TEST_F(MatchingTest, CachedDecisionsRunBesideOtherReaders) {
  KvRegKey* rule = Rule("side", {{"AllRecipientsEnabled", {"0"}}, {"MailRecipientInclude", {"Sales"}}});
  KvRegKey* uncached = Rule("later", {{"AllRecipientsEnabled", {"0"}}, {"MailRecipientInclude", {"Solo"}}});
  KvEUQCache* euq = KvEUQCacheInit(2, 1000);
  ASSERT_NE(nullptr, euq);
  const char* sales[] = {"Sales"};
  auto groups = [&] {
    char* inside = nullptr;
    char* outside = nullptr;
    int answer = KvEUQMatching(euq, "Alice Able/Acme,Carl Cole/Acme", sales, 1, &inside, &outside);
    std::string text = std::to_string(answer) + "|" + (inside ? inside : "") + "|" + (outside ? outside : "");
    free(inside);
    free(outside);
    return text;
  };
  // Puts the three kinds of cached decision into one string, so that a single comparison covers
  // the answers, both recipient lists and the direction.
  auto decide = [&] {
    std::string in, out;
    int answer = Match(rule, "Carl Cole/Acme", "Alice Able/Acme,Carl Cole/Acme", &in, &out);
    int direction = 0;
    KvCheckMailBound(cache_, "x@other.test", "bob@acme.test", &direction);
    return std::to_string(answer) + "|" + in + "|" + out + "|" + std::to_string(direction) + "|" + groups();
  };
  // The first run fills the caches; the second can then be decided without building anything.
  const std::string first = decide();
  // Alice is in Sales, Carl is not; a foreign sender to a local recipient.
  EXPECT_EQ("3|Alice Able/Acme@AcmeDom|Carl Cole/Acme@AcmeDom|4|3|Alice Able/Acme@AcmeDom|Carl Cole/Acme@AcmeDom", first);
  uint64_t hits = cache_->hits;
  // This thread holds both reader locks while the other one decides. A decision that needed a
  // writer lock would block until they are released.
  ASSERT_EQ(0, cache_->lock->StartReading());
  ASSERT_EQ(0, euq->lock->StartReading());
  auto again = std::async(std::launch::async, decide);
  // The result is only noted here and asserted after the locks are released. A future from
  // std::async waits in its destructor, so returning early with the locks held would hang the
  // test.
  bool done = again.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  auto missed = std::async(std::launch::async, [&] { return Match(uncached, "Carl Cole/Acme", "Alice Able/Acme"); });
  euq->lock->EndReading();
  cache_->lock->EndReading();
  ASSERT_TRUE(done) << "a cached decision waited for a reader";
  EXPECT_EQ(first, again.get());
  // The repeated decision adds one hit in all to this counter, from the rule; the mail direction
  // and the group list do not add to it.
  EXPECT_EQ(hits + 1, cache_->hits);
  // Alice is not in Solo, hence 2. Waiting for this result first also makes sure that the second
  // entry is stored before the count is read.
  EXPECT_EQ(2, missed.get());  // built under the writer lock once the readers left
  EXPECT_EQ(2, cache_->count);
  EXPECT_EQ(1, KvEUQCacheRelease(euq));
}

}  // namespace
