// Eight threads search one started keyword searcher and one started entity
// searcher at once (built with ThreadSanitizer by extra.cmake); every thread
// must see the same result as a lone search.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "kvdlppe/KVDLPPEContextImpl.h"
#include "kvdlppe/KVDLPPEEntitySearcherImpl.h"
#include "kvdlppe/KVDLPPEKeywordSearcherImpl.h"
#include "qxe/qxeEntityMatch.h"
#include "searcher_test_support.h"

using namespace kvdlppe;

// The expected results come from single searches made before any thread starts. Each thread then
// repeats both searches five times and counts the differences.
TEST(MatchConcurrency, EightThreadsSearchSharedSearchers) {
  startUTF8EntityMatcher();
  KVDLPPEInvalidRemoteSignatureSearcher remote;
  KVDLPPEContextImpl ctx(remote);
  KVDLPPEKeywordSearcherImpl keywords(ctx);
  KVDLPPEEntitySearcherImpl entities(ctx);
  std::set<_KVDLPPEKeyword> keywordSet;
  // Registers word0, word13 and so on up to word767.
  for (int i = 0; i < 60; ++i) keywordSet.insert(makeKeyword(i + 1, "word" + std::to_string(i * 13)));
  keywordSet.insert(makeKeyword(100, "confidential"));
  ASSERT_TRUE(keywords.start(keywordSet));
  ASSERT_TRUE(entities.start(
      {makeEntity(1, "\\D(\\d{3}-\\d{2}-\\d{4})\\D"), makeEntity(2, "\\D(\\d{4} \\d{4} \\d{4} \\d{4})\\D", 4)}));

  std::string text;
  // The first 60 rounds use registered words. After that the numbers run 780, 793, 6 and never
  // equal a registered one, as 13 and 800 share no factor. The accented letters put multi-byte
  // characters between the values.
  for (int i = 0; i < 300; ++i)
    text += "Confidential word" + std::to_string((i * 13) % 800) + " 123-45-" + std::to_string(1000 + i) +
            " card 4111 1111 1111 1111 \xC3\xA9t\xC3\xA9 ";
  _KVDLPPEKeywordSearchResult expectedKeywords;
  _KVDLPPEEntitySearchResult expectedEntities;
  ASSERT_TRUE(
      keywords.search(expectedKeywords, text.data(), text.size(), KVDLPPEKeywordSearcher::EMPTY_EXTRA_KEYWORDS));
  ASSERT_TRUE(entities.search(expectedEntities, text.data(), text.size(), KVDLPPEEntitySearcher::EMPTY_EXTRA_PATTERN));
  // Guards against a comparison of empty results, which would pass without proving anything.
  ASSERT_FALSE(expectedKeywords.resultItems.empty());
  ASSERT_EQ(2u, expectedEntities.resultItems.size());

  std::vector<std::thread> threads;
  // One counter per thread, sized before the threads start, so no two threads write the same
  // element.
  std::vector<int> mismatches(8, 0);
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        _KVDLPPEKeywordSearchResult k;
        _KVDLPPEEntitySearchResult e;
        keywords.search(k, text.data(), text.size(), KVDLPPEKeywordSearcher::EMPTY_EXTRA_KEYWORDS);
        entities.search(e, text.data(), text.size(), KVDLPPEEntitySearcher::EMPTY_EXTRA_PATTERN);
        if (k.resultItems.size() != expectedKeywords.resultItems.size()) ++mismatches[t];
        // Bounded by both sizes, so a result of the wrong length is counted above and not read
        // past its end.
        for (size_t i = 0; i < k.resultItems.size() && i < expectedKeywords.resultItems.size(); ++i)
          if (k.resultItems[i].poes != expectedKeywords.resultItems[i].poes) ++mismatches[t];
        // The size test comes first, so item 0 is read only when it exists.
        if (e.resultItems.size() != 2 || e.resultItems[0].objPosAndLen != expectedEntities.resultItems[0].objPosAndLen)
          ++mismatches[t];
      }
    });
  }
  // All threads must be finished before the counters are read and the matcher is shut down.
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(0, mismatches[t]) << t;
  shutdownUTF8EntityMatcher();
}

#include "fingerprint_repo_writer.h"
#include "match_test_support.h"
#include "qxe/qf_search_system.h"
#include "qxe/qxeSignatureGenerator.h"

// Checks that searches keep working while the same engines are started and stopped from another
// thread.
TEST(MatchConcurrency, EightThreadsSearchFingerprintsWhileOthersStartAndStop) {
  TempFolder folder;
  std::vector<RepoEntry> entries;
  std::vector<std::string> query;
  for (int i = 0; i < 300; ++i) {
    // The first two bytes are remainder and quotient by 7, so all 300 signatures differ: i = 10
    // gives 3 and 1. Every third one goes into the query, 100 in all.
    const std::string signature{char(i % 7), char(i / 7), 'x', 'y', 'z', char(i), 1, 2};
    entries.push_back({signature, i % 17, i % 3});
    if (i % 3 == 0) query.push_back(signature);
  }
  ASSERT_TRUE(FingerprintRepoWriter::write(folder.path(), entries, 10, 6));
  // Puts the query in the same byte order as the repository tables before it is packed into one
  // block.
  std::sort(query.begin(), query.end());
  std::string block;
  for (const std::string& s : query) block += s;
  const std::string config = folder.file("qxe.conf", "max_ele_num_load = 4\n");
  ASSERT_EQ(0, qfInitSearchSystem(config.c_str()));
  // This start and the signature engine's below are held until the threads are joined, so the
  // stops in the later loop are never the last ones.
  ASSERT_EQ(0, qfStartSearchEngine(folder.path().c_str(), 16, nullptr));
  ASSERT_EQ(0, startSignatureEngine(2, 6));

  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  std::string text;
  for (int i = 0; i < 300; ++i) text += "report " + std::to_string(i * 37) + " budget ";
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 8; ++round) {
        SigSearchFidResult result;
        // Every queried signature is in the repository, so anything but 100 found signatures
        // counts as a failure.
        if (qfSearchSignatures(static_cast<uint32_t>(query.size()),
                               reinterpret_cast<const unsigned char*>(block.data()), 1000, result) != 0 ||
            result.sig_find_num != query.size())
          ++failures[t];
        qfFreeSigSearchFidResultStruct(result);
        uint8_t* sigs = nullptr;
        int count = 0, norm = 0;
        generateQFluxSignature(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()), &sigs,
                               &count, 0, &norm);
        // The generator hands the buffer over to the caller, so each round frees its own.
        free(sigs);
      }
    });
  }
  // Other engines starting and stopping meanwhile never release the tables.
  for (int i = 0; i < 20; ++i) {
    qfStartSearchEngine(folder.path().c_str(), 16, nullptr);
    qfStopSearchEngine();
    // Asks for level 5 while the engine is already held at level 6, so a start with another level
    // also happens during the searches.
    startSignatureEngine(2, 5);
    shutdownSignatureEngine();
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(0, failures[t]) << t;
  // These two stops match the starts made before the threads.
  shutdownSignatureEngine();
  qfStopSearchEngine();
}
