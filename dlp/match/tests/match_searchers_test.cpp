// Keyword, entity and condition searchers and their factories.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <typeinfo>

#include "kvdlppe/KVDLPPEContextImpl.h"
#include "kvdlppe/KVDLPPEEntitySearcherImpl.h"
#include "kvdlppe/KVDLPPEInterfacesInvalidImpl.h"
#include "kvdlppe/KVDLPPEKeywordSearcherImpl.h"
#include "kvdlppe/KVDLPPESEKSearcherImpl.h"
#include "kvdlppe/KVDLPPESearcherFactories.h"
#include "qxe/qxeEntityMatch.h"
#include "searcher_test_support.h"

using namespace kvdlppe;

namespace {

// The entity matcher is started before each test body and shut down after it, so searchers local
// to a test are gone before the shutdown. The remote searcher is declared ahead of the context
// because the context is built on it and members are initialised in declaration order.
class Searchers : public ::testing::Test {
 protected:
  void SetUp() override { startUTF8EntityMatcher(); }
  void TearDown() override { shutdownUTF8EntityMatcher(); }
  KVDLPPEInvalidRemoteSignatureSearcher remote;
  KVDLPPEContextImpl ctx{remote};
  EngineLogCapture log;
};

// A keyword searcher whose result is fixed, counting its searches.
class FixedKeywordSearcher : public KVDLPPEKeywordSearcher {
 public:
  bool validate() const override { return true; }
  bool start(const std::set<_KVDLPPEKeyword>&) override { return true; }
  bool stop() override { return true; }
  bool search(_KVDLPPEKeywordSearchResult& result, const char*, size_t, const std::set<std::string>&) const override {
    // The counter is mutable because search is const. It lets a test prove that answers were
    // remembered and not searched for again. The fixed result is handed over even when succeed is
    // false.
    ++searches;
    result = fixed;
    return succeed;
  }
  _KVDLPPEKeywordSearchResult fixed;
  bool succeed = true;
  mutable int searches = 0;
};

// The signature counterpart of the fixed keyword searcher: it ignores its input, hands out the
// fixed result and counts the calls, but cannot be told to fail.
class FixedSignatureSearcher : public KVDLPPESignatureSearcher {
 public:
  bool validate() const override { return true; }
  void setRemoteSigRepoReady(bool) override {}
  bool start(const std::string&) override { return true; }
  bool stop() override { return true; }
  bool search(_KVDLPPESignatureSearchResult& result, long long, const std::vector<std::string>&, size_t, long,
              bool) const override {
    ++searches;
    result = fixed;
    return true;
  }
  _KVDLPPESignatureSearchResult fixed;
  mutable int searches = 0;
};

// Builds one found keyword whose occurrences share a length. The count is taken from the offsets
// while the positions are keyed by offset, so callers pass distinct offsets to keep the two in
// step.
_KVDLPPEKeywordSearchResultItem hitItem(long long id, std::vector<size_t> offsets, size_t length) {
  _KVDLPPEKeywordSearchResultItem item;
  item.keywordId = id;
  item.count = offsets.size();
  item.poes = offsets;
  for (size_t offset : offsets) item.posAndLen[offset] = length;
  return item;
}

// A condition matcher over keyword lists and fixed signature answers (no
// entities) on a text of textLength bytes.
struct KeywordListMatcher {
  KeywordListMatcher(const std::set<_KVDLPPEKWDictionary>& dictionaries, const KVDLPPEKeywordSearcher& keywords,
                     size_t textLength)
      : text(textLength, 'x'),
        parameter(entities, dictionaries, keywords, theKVDLPPEInvalidEntitySearcher, signaturesSearcher, 1, signatures,
                  text.data(), text.size(), text.size(), 0, true),
        holder(factory, parameter) {}
  const std::set<_KVDLPPEEntity> entities;
  const std::vector<std::string> signatures;
  FixedSignatureSearcher signaturesSearcher;
  const std::string text;
  // Members are initialised in declaration order, so the sets, the signature searcher and the text
  // above must stay ahead of the parameter that takes them, and the parameter ahead of the holder
  // built from it. The caller keeps the dictionaries and the keyword searcher alive.
  _KVDLPPESEKSearcherImplConstructorParameter parameter;
  KVDLPPESEKSearcherFactoryImpl factory;
  KVDLPPEAutoSEKSearcher holder;
};

}  // namespace

TEST_F(Searchers, KeywordSearcherFoldsOccurrences) {
  KVDLPPEKeywordSearcherImpl searcher(ctx);
  const std::string longWord(300, 'q');
  ASSERT_TRUE(searcher.start({makeKeyword(1, "secret"), makeKeyword(2, longWord), makeKeyword(3, "AB")}));
  // The three spellings of "secret" start at 2, 12 and 22. From offset 30 the text has 256 q's and
  // then a z, so the 300-character keyword can match by its first 256 characters alone. "AB" does
  // not occur and must yield no item.
  const std::string text = "a secret, b SECRET, c secret. " + longWord.substr(0, 256) + "z";
  _KVDLPPEKeywordSearchResult result;
  ASSERT_TRUE(searcher.search(result, text.data(), text.size(), KVDLPPEKeywordSearcher::EMPTY_EXTRA_KEYWORDS));
  ASSERT_EQ(2u, result.resultItems.size());
  const _KVDLPPEKeywordSearchResultItem& secret = result.resultItems[0];
  EXPECT_EQ(1, secret.keywordId);
  EXPECT_EQ(3u, secret.count);
  EXPECT_EQ((std::vector<size_t>{2, 12, 22}), secret.poes);
  EXPECT_EQ((_KVDLPPEPosAndLen{{2, 6}, {12, 6}, {22, 6}}), secret.posAndLen);
  EXPECT_EQ(2, result.resultItems[1].keywordId);
  EXPECT_EQ(300u, result.resultItems[1].posAndLen.begin()->second);  // the full length, not the matched 256
  EXPECT_EQ(1, EngineLogCapture::count("MAK_KEYWORD_LEN(256)"));

  // An empty set other than the shared constant still counts as extra keywords: it is logged, and
  // the search then goes on without them.
  const std::set<std::string> otherEmpty;
  _KVDLPPEKeywordSearchResult again;
  ASSERT_TRUE(searcher.search(again, text.data(), text.size(), otherEmpty));
  EXPECT_EQ(1, EngineLogCapture::count("extra keywords is not supported yet"));
  EXPECT_EQ(2u, again.resultItems.size());

  // An empty text is a failure, and the two items left in the result from the search before are
  // cleared.
  EXPECT_FALSE(searcher.search(again, text.data(), 0, KVDLPPEKeywordSearcher::EMPTY_EXTRA_KEYWORDS));
  EXPECT_TRUE(again.resultItems.empty());

  // A failed start also drops the keywords of the earlier start. Searching afterwards still
  // succeeds and finds nothing, unlike the entity searcher, which fails in that state.
  EXPECT_FALSE(searcher.start({}));
  EXPECT_EQ(1, EngineLogCapture::count("keywords.size() == 0"));
  ASSERT_TRUE(searcher.search(again, text.data(), text.size(), KVDLPPEKeywordSearcher::EMPTY_EXTRA_KEYWORDS));
  EXPECT_TRUE(again.resultItems.empty());  // idle after the failed start
}

// The full keyword length reaches every occurrence whether the keyword ids
// lie close together or far apart (negative and huge ones included).
TEST_F(Searchers, KeywordLengthsForCloseAndSparseIds) {
  // The ids of the last set are 18000000000000000000 apart, more than a signed 64-bit number can
  // hold, so a range computed as a signed difference would overflow.
  const std::vector<std::vector<long long>> idSets = {
      {1, 2, 3}, {-5, 0, 40}, {7, 1000000, 3000000000000LL}, {-9000000000000000000LL, 5, 9000000000000000000LL}};
  for (const auto& ids : idSets) {
    KVDLPPEKeywordSearcherImpl searcher(ctx);
    ASSERT_TRUE(searcher.start({makeKeyword(ids[0], "alpha"), makeKeyword(ids[1], "bravo7"),
                                makeKeyword(ids[2], "charlie!")}));
    const std::string text = "charlie! alpha bravo7 alpha";
    _KVDLPPEKeywordSearchResult result;
    ASSERT_TRUE(searcher.search(result, text.data(), text.size(), KVDLPPEKeywordSearcher::EMPTY_EXTRA_KEYWORDS));
    ASSERT_EQ(3u, result.resultItems.size()) << ids[0];
    for (const _KVDLPPEKeywordSearchResultItem& item : result.resultItems) {
      // The three keywords have the different lengths 5, 6 and 8, so a length looked up for the
      // wrong id shows. "alpha" occurs twice, and both of its places must carry 5.
      const size_t expected = item.keywordId == ids[0] ? 5 : item.keywordId == ids[1] ? 6 : 8;
      for (const auto& at : item.posAndLen) EXPECT_EQ(expected, at.second) << item.keywordId;
    }
  }
}

TEST_F(Searchers, KeywordItemsFollowOccurrenceOrder) {
  KVDLPPEKeywordSearcherImpl searcher(ctx);
  // "zeta" has the lower id but is case-sensitive, so it belongs to the other group. Ordering the
  // items by id would put it first.
  ASSERT_TRUE(searcher.start({makeKeyword(1, "zeta", 1, true), makeKeyword(2, "alpha")}));
  _KVDLPPEKeywordSearchResult result;
  const std::string text = "alpha zeta";
  ASSERT_TRUE(searcher.search(result, text.data(), text.size(), KVDLPPEKeywordSearcher::EMPTY_EXTRA_KEYWORDS));
  ASSERT_EQ(2u, result.resultItems.size());
  EXPECT_EQ(2, result.resultItems[0].keywordId);  // case-insensitive group is searched first
}

TEST_F(Searchers, EntitySearcher) {
  KVDLPPEEntitySearcherImpl searcher(ctx);
  _KVDLPPEEntitySearchResult result;
  const std::string text = "ssn 123-45-6789 id A123456789 again 123-45-6789";
  EXPECT_FALSE(searcher.search(result, text.data(), text.size(), KVDLPPEEntitySearcher::EMPTY_EXTRA_PATTERN));
  EXPECT_EQ(1, EngineLogCapture::count("FIX CALLER: the searcher not start yet"));

  // The capture group leaves out the neighbouring characters that \D and \W need, so the first
  // number is reported at 4 with length 11. The second one ends the text at 47, and its closing \D
  // must match there too.
  ASSERT_TRUE(
      searcher.start({makeEntity(20, "\\D(\\d{3}-\\d{2}-\\d{4})\\D"), makeEntity(4, "\\W([A-Z]\\d{9})\\W", 8)}));
  ASSERT_TRUE(searcher.search(result, text.data(), text.size(), KVDLPPEEntitySearcher::EMPTY_EXTRA_PATTERN));
  ASSERT_EQ(2u, result.resultItems.size());
  // Items come in the order of the entity ids, 4 before 20, although entity 20 is found earlier in
  // the text.
  EXPECT_EQ(4, result.resultItems[0].entityId);
  EXPECT_EQ(20, result.resultItems[1].entityId);
  // The same number stands at 4 and at 36. Both places are listed but the count is 1, so the count
  // must not be read as the number of positions.
  EXPECT_EQ(1u, result.resultItems[1].count);
  EXPECT_EQ((_KVDLPPEPosAndLen{{4, 11}, {36, 11}}), result.resultItems[1].objPosAndLen);

  // A null text with a length is refused, and the result is emptied instead of keeping the items
  // of the last search.
  EXPECT_FALSE(searcher.search(result, nullptr, 5, KVDLPPEEntitySearcher::EMPTY_EXTRA_PATTERN));
  EXPECT_TRUE(result.resultItems.empty());

  // The first pattern has an unclosed group. One bad pattern fails the whole start although the
  // second is valid, and the entities of the earlier start are not kept: the next search reports a
  // searcher that is not started.
  EXPECT_FALSE(searcher.start({makeEntity(1, "(\\d+"), makeEntity(2, "(\\d+)")}));
  EXPECT_EQ(1, EngineLogCapture::count("faild at getRegExTemplate"));
  EXPECT_FALSE(searcher.search(result, text.data(), text.size(), KVDLPPEEntitySearcher::EMPTY_EXTRA_PATTERN));
  EXPECT_EQ(2, EngineLogCapture::count("FIX CALLER: the searcher not start yet"));

  EXPECT_FALSE(searcher.start({makeEntity(1, "(" + std::string(1100, 'a') + ")")}));  // refused, not cut
  EXPECT_FALSE(searcher.start({}));
  ASSERT_TRUE(searcher.start({makeEntity(1, "")}));  // an empty pattern reaches the core as "NULL"
  const std::string nullText = "the value NULL here";
  ASSERT_TRUE(searcher.search(result, nullText.data(), nullText.size(), KVDLPPEEntitySearcher::EMPTY_EXTRA_PATTERN));
  EXPECT_TRUE(result.resultItems.empty());  // "NULL" has no capture group
}

TEST_F(Searchers, ConditionMatcherKeywordAnswers) {
  FixedKeywordSearcher keywords;
  // Keyword 1 is found three times and keyword 2 twice. Keyword 3, which the second list needs, is
  // not found.
  keywords.fixed.resultItems = {hitItem(1, {0, 10, 20}, 1), hitItem(2, {5, 15}, 1)};
  _KVDLPPEKWDictionary list;
  list.dictionaryId = 7;
  list.keywords = {makeKeyword(1, "a", 2), makeKeyword(2, "b", 5)};
  _KVDLPPEKWDictionary partial;
  partial.dictionaryId = 8;
  partial.keywords = {makeKeyword(1, "a", 2), makeKeyword(3, "c", 5)};
  const std::set<_KVDLPPEKWDictionary> dictionaries = {list, partial};
  KeywordListMatcher fixture(dictionaries, keywords, 40);
  KVDLPPESEKSearcher& matcher = fixture.holder;

  _KVDLPPESEKMatchAnyKeywordResult any;
  ASSERT_TRUE(matcher.matchAnyKeyword(any, 7));
  // Each occurrence adds its keyword's weight: 3 * 2 + 2 * 5 = 16, from 3 + 2 = 5 occurrences. The
  // position list has one entry for each found keyword, not for each occurrence.
  EXPECT_EQ(16, any.grossWeight);
  EXPECT_EQ(5u, any.keywordOccurrence);
  EXPECT_EQ(0u, any.firstPos);
  EXPECT_EQ(2u, any.posAndLenList.size());
  _KVDLPPESEKMatchAllKeywordResult all;
  ASSERT_TRUE(matcher.matchAllKeyword(all, 7));
  // A list occurs as often as its rarest keyword, min(3, 2) = 2, and the net weight counts
  // complete sets: 2 * (2 + 5) = 14.
  EXPECT_EQ(2u, all.dictOccurrence);
  EXPECT_EQ(14, all.netWeight);
  EXPECT_EQ(2u, all.allPosAndLenList.size());
  EXPECT_TRUE(all.posAndLenList.empty());
  ASSERT_TRUE(matcher.matchAllKeyword(all, 8));
  // The missing keyword 3 brings the list occurrence and the net weight to 0. The gross weight
  // still counts what was found: 3 * 2 = 6.
  EXPECT_EQ(0u, all.dictOccurrence);
  EXPECT_EQ(0, all.netWeight);
  EXPECT_EQ(6, all.grossWeight);
  EXPECT_EQ(3u, all.keywordOccurrence);
  ASSERT_TRUE(matcher.matchAnyKeyword(any, 99));  // unknown list: an empty answer
  EXPECT_EQ(0, any.grossWeight);
  // The largest size_t stands for "no position", because 0 is a real offset. The answer for list 7
  // that the object held has been replaced.
  EXPECT_EQ(static_cast<size_t>(-1), any.firstPos);
  // Asked again into answers that hold others, a list gets its first answer.
  _KVDLPPESEKMatchAnyKeywordResult firstAny;
  ASSERT_TRUE(matcher.matchAnyKeyword(firstAny, 7));
  ASSERT_TRUE(matcher.matchAnyKeyword(any, 8));
  ASSERT_TRUE(matcher.matchAnyKeyword(any, 7));
  EXPECT_EQ(firstAny.grossWeight, any.grossWeight);
  EXPECT_EQ(firstAny.keywordOccurrence, any.keywordOccurrence);
  EXPECT_EQ(firstAny.firstPos, any.firstPos);
  EXPECT_EQ(firstAny.posAndLenList, any.posAndLenList);
  ASSERT_TRUE(matcher.matchAllKeyword(all, 7));
  EXPECT_EQ(2u, all.dictOccurrence);
  EXPECT_EQ(14, all.netWeight);
  EXPECT_EQ(5u, all.keywordOccurrence);
  EXPECT_EQ(2u, all.allPosAndLenList.size());
  EXPECT_EQ(1, keywords.searches);  // one search for every question

  _KVDLPPESignatureSearchResult sigs;
  // The answers are set after the matcher was built and still arrive, so the signature search runs
  // at the first question and not during construction. The first number of an item selects it: two
  // items for 1, one for 2.
  fixture.signaturesSearcher.fixed.resultItems = {{1, 10, 0}, {1, 11, 2}, {2, 12, 1}};
  ASSERT_TRUE(matcher.matchSignature(sigs, 1));
  ASSERT_EQ(2u, sigs.resultItems.size());
  ASSERT_TRUE(matcher.matchSignature(sigs, 2));
  EXPECT_EQ(3u, sigs.resultItems.size());  // appended, not cleared
  EXPECT_EQ(1, fixture.signaturesSearcher.searches);

  // The value 42 shows that a failed entity question leaves the caller's count as it was, so the
  // return value must be checked before the count is used.
  size_t count = 42, first = 42;
  std::map<size_t, size_t> positions;
  EXPECT_FALSE(matcher.matchEntity(count, 1, first, positions));  // the null searcher fails
  EXPECT_EQ(42u, count);
}

TEST_F(Searchers, ConditionMatcherDistances) {
  // "a" at characters 0 and 150, "b" at 100 (two-byte characters before b).
  std::string text = "a";
  for (int i = 1; i < 100; ++i) text += "\xC3\xA9";
  text += "b";
  for (int i = 101; i < 150; ++i) text += ".";
  text += "a";
  // The 99 two-byte characters put "b" at byte 199 though it is character 100. The second "a" is
  // at byte 249, character 150. The hits are given in bytes, as a keyword searcher reports them.
  const size_t bOffset = text.find('b');
  const size_t a2Offset = text.rfind('a');
  FixedKeywordSearcher keywords;
  keywords.fixed.resultItems = {hitItem(1, {0, a2Offset}, 1), hitItem(2, {bOffset}, 1), hitItem(5, {3}, 1)};
  _KVDLPPEKWDictionary pair;
  pair.dictionaryId = 1;
  pair.keywords = {makeKeyword(1, "a"), makeKeyword(2, "b")};
  _KVDLPPEKWDictionary single;
  single.dictionaryId = 2;
  single.keywords = {makeKeyword(5, "x")};
  const std::set<_KVDLPPEKWDictionary> dictionaries = {pair, single};
  const std::set<_KVDLPPEEntity> entities;
  const std::vector<std::string> signatures;
  _KVDLPPESEKSearcherImplConstructorParameter parameter(
      entities, dictionaries, keywords, theKVDLPPEInvalidEntitySearcher, theKVDLPPEInvalidSignatureSearcher, 1,
      signatures, text.data(), text.size(), text.size(), 0, true);
  KVDLPPESEKSearcherImpl matcher(parameter);
  _KVDLPPESEKMatchAllDistKeywordResult result;
  // The second "a" is 50 characters from "b" and within 60, while the first is 100 away and gives
  // no distance. With the limit 40 neither fits, and the 50 from the first question must be gone.
  ASSERT_TRUE(matcher.matchAllDistKeyword(result, 60, 1));
  EXPECT_EQ((std::vector<size_t>{50}), result.dists);
  ASSERT_TRUE(matcher.matchAllDistKeyword(result, 40, 1));
  EXPECT_TRUE(result.dists.empty());
  // A list with a single keyword has nothing to be apart from, so its one hit counts with distance
  // 0.
  ASSERT_TRUE(matcher.matchAllDistKeyword(result, 5, 2));
  EXPECT_EQ((std::vector<size_t>{0}), result.dists);
  EXPECT_EQ(1u, result.distPosAndLenList.size());
  EXPECT_TRUE(result.allPosAndLenList.empty());
}

// The keyword lists answered from the policy's keyword places agree with
// the lists walked: random lists sharing keywords with other weights, found
// keywords in random order, some in no list, a list with none found.
TEST_F(Searchers, ConditionMatcherKeywordPlacesAgreeWithWalkedLists) {
  // The fixed seed makes a failing round come back when the same build runs again; the trace below
  // names the round and the list.
  std::mt19937 random(23);
  for (int round = 0; round < 40; ++round) {
    std::set<_KVDLPPEKWDictionary> dictionaries;
    for (long long d = 1; d <= 6; ++d) {
      _KVDLPPEKWDictionary list;
      list.dictionaryId = d;
      const int size = d == 6 ? 1 : 1 + static_cast<int>(random() % 12);
      for (int k = 0; k < size; ++k)
        list.keywords.insert(makeKeyword(1 + random() % 30, "k", 1 + static_cast<long long>(random() % 9)));
      // List 6 gets an id above the 35 that can be found, so it stays without hits in each round.
      if (d == 6) list.keywords = {makeKeyword(999, "none")};
      dictionaries.insert(list);
    }
    // The places turn the lists around, from a keyword id to the lists that hold it. The weight is
    // stored with each place because the same id may weigh differently in two lists.
    KVDLPPEKeywordPlaces places;
    for (const _KVDLPPEKWDictionary& list : dictionaries)
      for (const _KVDLPPEKeyword& keyword : list.keywords)
        places.add(keyword.keywordId, list.dictionaryId, keyword.weight);
    if (round % 2 == 0) places.seal();  // flat table (the ids lie close) or the map
    FixedKeywordSearcher keywords;
    std::vector<long long> ids(35);
    // Found ids run from 1 to 35 while the lists draw from 1 to 30, so 31 to 35 belong to no list
    // and must be ignored.
    for (size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<long long>(i + 1);
    std::shuffle(ids.begin(), ids.end(), random);
    // Keeps between 0 and 34 of the shuffled ids, so a round may also have no hits at all.
    ids.resize(random() % ids.size());
    const std::string text(400, 'x');
    for (long long id : ids) {
      std::vector<size_t> offsets;
      // Offsets stay below 390 and lengths are at most 5, so a hit ends at 394 or earlier, inside
      // the 400-byte text. Sorting and removing repeats keeps the count that hitItem derives equal
      // to the number of positions.
      for (size_t n = 1 + random() % 3; n > 0; --n) offsets.push_back(random() % 390);
      std::sort(offsets.begin(), offsets.end());
      offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
      keywords.fixed.resultItems.push_back(hitItem(id, offsets, 1 + random() % 5));
    }
    const std::set<_KVDLPPEEntity> entities;
    const std::vector<std::string> signatures;
    _KVDLPPESEKSearcherImplConstructorParameter walkedParameter(
        entities, dictionaries, keywords, theKVDLPPEInvalidEntitySearcher, theKVDLPPEInvalidSignatureSearcher, 1,
        signatures, text.data(), text.size(), text.size(), 0, true);
    _KVDLPPESEKSearcherImplConstructorParameter placedParameter(
        entities, dictionaries, keywords, theKVDLPPEInvalidEntitySearcher, theKVDLPPEInvalidSignatureSearcher, 1,
        signatures, text.data(), text.size(), text.size(), 0, true);
    // This pointer is the one difference between the two parameters, so a differing answer comes
    // from the lookup by places. The places must outlive the matcher.
    placedParameter.keywordPlaces = &places;
    KVDLPPESEKSearcherImpl walked(walkedParameter);
    KVDLPPESEKSearcherImpl placed(placedParameter);
    // Lists 0 and 7 do not exist, so both ways must also agree on an unknown list. The same two
    // matchers answer all eight ids, so anything left over from one list would show in the next.
    for (long long d = 0; d <= 7; ++d) {
      SCOPED_TRACE("round " + std::to_string(round) + " list " + std::to_string(d));
      _KVDLPPESEKMatchAnyKeywordResult anyWalked, anyPlaced;
      ASSERT_TRUE(walked.matchAnyKeyword(anyWalked, d));
      ASSERT_TRUE(placed.matchAnyKeyword(anyPlaced, d));
      EXPECT_EQ(anyWalked.grossWeight, anyPlaced.grossWeight);
      EXPECT_EQ(anyWalked.keywordOccurrence, anyPlaced.keywordOccurrence);
      EXPECT_EQ(anyWalked.firstPos, anyPlaced.firstPos);
      EXPECT_EQ(anyWalked.posAndLenList, anyPlaced.posAndLenList);
      _KVDLPPESEKMatchAllDistKeywordResult distWalked, distPlaced;
      ASSERT_TRUE(walked.matchAllDistKeyword(distWalked, 50, d));
      ASSERT_TRUE(placed.matchAllDistKeyword(distPlaced, 50, d));
      EXPECT_EQ(distWalked.dictOccurrence, distPlaced.dictOccurrence);
      EXPECT_EQ(distWalked.netWeight, distPlaced.netWeight);
      EXPECT_EQ(distWalked.dists, distPlaced.dists);
      EXPECT_EQ(distWalked.distPosAndLenList, distPlaced.distPosAndLenList);
      _KVDLPPESEKMatchAllKeywordResult allWalked, allPlaced;
      ASSERT_TRUE(walked.matchAllKeyword(allWalked, d));
      ASSERT_TRUE(placed.matchAllKeyword(allPlaced, d));
      EXPECT_EQ(allWalked.dictOccurrence, allPlaced.dictOccurrence);
      EXPECT_EQ(allWalked.netWeight, allPlaced.netWeight);
      EXPECT_EQ(allWalked.grossWeight, allPlaced.grossWeight);
      EXPECT_EQ(allWalked.allPosAndLenList, allPlaced.allPosAndLenList);
    }
  }
}

TEST_F(Searchers, ConditionMatcherRemembersAFailedSearch) {
  FixedKeywordSearcher keywords;
  keywords.succeed = false;
  const std::set<_KVDLPPEKWDictionary> dictionaries;
  const std::set<_KVDLPPEEntity> entities;
  const std::vector<std::string> signatures;
  _KVDLPPESEKSearcherImplConstructorParameter parameter(
      entities, dictionaries, keywords, theKVDLPPEInvalidEntitySearcher, theKVDLPPEInvalidSignatureSearcher, 1,
      signatures, "text", 4, 4, 0, true);
  KVDLPPESEKSearcherImpl matcher(parameter);
  _KVDLPPESEKMatchAnyKeywordResult any;
  _KVDLPPESEKMatchAllKeywordResult all;
  // An unknown list alone would be answered with true and an empty result, so the false comes from
  // the failed search. The failure is kept for the matcher's lifetime here: the second question
  // fails without a new search.
  EXPECT_FALSE(matcher.matchAnyKeyword(any, 1));
  EXPECT_FALSE(matcher.matchAllKeyword(all, 1));
  EXPECT_EQ(1, keywords.searches);
}

TEST_F(Searchers, ParameterChecksAndHolder) {
  const std::set<_KVDLPPEKWDictionary> dictionaries;
  const std::set<_KVDLPPEEntity> entities;
  const std::vector<std::string> signatures;
  // The checks run in the parameter's constructor, so building one is enough to log a message and
  // no matcher is needed.
  auto make = [&](size_t textLen, size_t normalizedLen) {
    _KVDLPPESEKSearcherImplConstructorParameter parameter(
        entities, dictionaries, theKVDLPPEInvalidKeywordSearcher, theKVDLPPEInvalidEntitySearcher,
        theKVDLPPEInvalidSignatureSearcher, 1, signatures, "", textLen, normalizedLen, 0, true);
    return parameter.textLen;
  };
  make(10, 20);
  EXPECT_EQ(1, EngineLogCapture::count("wrong parameter by textLen(10) < normalizedTextLen(20)"));
  make(10, 0);
  EXPECT_EQ(1, EngineLogCapture::count("all text without real text"));
  make(0, 0);
  // Log counts add up within a test. Still 1 means that 0 and 0 logged nothing: a normalized
  // length of 0 is reported when there is text, not when the text is empty as well.
  EXPECT_EQ(1, EngineLogCapture::count("all text without real text"));

  // Counts the calls and passes them on, so real matchers are still made and deleted.
  struct CountingFactory : KVDLPPESEKSearcherFactoryImpl {
    KVDLPPESEKSearcher* create(const _KVDLPPESEKSearcherConstructorParameter& p) override {
      ++created;
      return KVDLPPESEKSearcherFactoryImpl::create(p);
    }
    void destroy(KVDLPPESEKSearcher* s) override {
      ++destroyed;
      KVDLPPESEKSearcherFactoryImpl::destroy(s);
    }
    int created = 0, destroyed = 0;
  } factory;
  _KVDLPPESEKSearcherImplConstructorParameter parameter(
      entities, dictionaries, theKVDLPPEInvalidKeywordSearcher, theKVDLPPEInvalidEntitySearcher,
      theKVDLPPEInvalidSignatureSearcher, 1, signatures, "", 0, 0, 0, true);
  { KVDLPPEAutoSEKSearcher holder(factory, parameter); }
  // The holder was asked nothing, so its constructor alone calls create, and leaving the block
  // calls destroy on the same factory.
  EXPECT_EQ(1, factory.created);
  EXPECT_EQ(1, factory.destroyed);

  struct OtherParameter : _KVDLPPESEKSearcherConstructorParameter {};
  // The factory accepts the base type but needs its own parameter type behind it. Any other type
  // throws instead of returning null, while destroying null is allowed.
  EXPECT_THROW(factory.create(OtherParameter()), std::bad_cast);
  factory.destroy(nullptr);
}

TEST_F(Searchers, Factories) {
  {
    KVDLPPEKeywordSearcherFactoryImpl keywordFactory, otherFactory;
    KVDLPPEKeywordSearcher& first = keywordFactory.create(ctx);
    KVDLPPEKeywordSearcher& second = keywordFactory.create(ctx);
    EXPECT_NE(&first, &second);
    EXPECT_EQ(2u, keywordFactory.liveCount());
    // A factory destroys just the searchers it created itself. The searcher survives the wrong
    // call and stays in its own factory's count, so the destroy below is still valid.
    otherFactory.destroy(first);  // not its searcher: reported, not deleted
    EXPECT_EQ(1, EngineLogCapture::count("potential memory leak detected here"));
    EXPECT_EQ(2u, keywordFactory.liveCount());
    keywordFactory.destroy(first);
    keywordFactory.destroy(second);
    EXPECT_EQ(0u, keywordFactory.liveCount());
  }
  // The message counted above is expected once more below, so the log is emptied to start again
  // from 0.
  EngineLogCapture::clear();
  KVDLPPEEntitySearcher* kept = nullptr;
  {
    KVDLPPEEntitySearcherFactoryImpl entityFactory;
    // The searcher is left undestroyed on purpose: the factory's destructor reports it but leaves
    // it alive, so the pointer stays usable and the test has to delete it.
    kept = &entityFactory.create(ctx);
  }
  EXPECT_EQ(1, EngineLogCapture::count("potential memory leak detected here"));
  delete kept;  // the factory did not delete it

  // Null objects answer and fail.
  EXPECT_FALSE(theKVDLPPEInvalidKeywordSearcherFactory.validate());
  // The null factory hands out one shared object instead of a new one, so its result must not be
  // deleted.
  EXPECT_EQ(&theKVDLPPEInvalidKeywordSearcher, &theKVDLPPEInvalidKeywordSearcherFactory.create(ctx));
  EXPECT_GE(EngineLogCapture::count("FIX CALLER"), 2);
}

TEST_F(Searchers, ConditionMatcherKeepsSearchOrderForShortLists) {
  // A list shorter than the found keywords is matched by lookup; its answer
  // keeps the order of the search result, not of the keyword ids, also when
  // an id repeats in the result.
  for (bool repeated : {false, true}) {
    FixedKeywordSearcher keywords;
    // Four keywords are found and the list has two of them, 9 and 2, in this order. Their first
    // offsets are therefore 30 and 5; sorting by id would give 5 and 30.
    keywords.fixed.resultItems = {hitItem(9, {30}, 3), hitItem(4, {1}, 1), hitItem(7, {12}, 2), hitItem(2, {5, 50}, 4)};
    // The repeated id stays an entry of its own with offset 70 and is not merged into the first
    // item for 9.
    if (repeated) keywords.fixed.resultItems.push_back(hitItem(9, {70}, 3));
    _KVDLPPEKWDictionary list;
    list.dictionaryId = 3;
    list.keywords = {makeKeyword(2, "bb", 1), makeKeyword(9, "ccc", 10)};
    const std::set<_KVDLPPEKWDictionary> dictionaries = {list};
    KeywordListMatcher fixture(dictionaries, keywords, 80);
    KVDLPPESEKSearcher& matcher = fixture.holder;
    _KVDLPPESEKMatchAnyKeywordResult any;
    ASSERT_TRUE(matcher.matchAnyKeyword(any, 3));
    std::vector<size_t> firstOffsets;
    for (const _KVDLPPEPosAndLen& positions : any.posAndLenList) firstOffsets.push_back(positions.begin()->first);
    const std::vector<size_t> expected = repeated ? std::vector<size_t>{30, 5, 70} : std::vector<size_t>{30, 5};
    EXPECT_EQ(expected, firstOffsets) << "repeated " << repeated;
    EXPECT_EQ(repeated ? 4u : 3u, any.keywordOccurrence);
    // Keyword 9 weighs 10 and is found once, keyword 2 weighs 1 and is found twice: 10 + 2 = 12
    // from 3 occurrences. The repeated item adds another 10 and one occurrence.
    EXPECT_EQ(repeated ? 22 : 12, any.grossWeight);
  }
}
