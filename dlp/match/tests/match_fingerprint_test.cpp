// Fingerprint generation, the search-system configuration, the search tables
// and system, and the signature searcher with a loopback remote peer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

#include "fingerprint_repo_writer.h"
#include "kvdlppe/KVDLPPEQxeHelperImpl.h"
#include "kvdlppe/KVDLPPESigSearcherImpl.h"
#include "loopback_sig_peer.h"
#include "match_test_support.h"
#include "qxe/qf_config.h"
#include "qxe/qf_search_system.h"
#include "qxe/qxeSignatureGenerator.h"

using namespace kvdlppe;

namespace {

// Runs the default generator and cuts its output into strings of eight bytes. It uses EXPECT and
// not ASSERT because a googletest ASSERT can only return from a void function. The signature
// engine must be started before the call.
std::vector<std::string> generate(const std::string& doc, int type = 0, int* normLen = nullptr) {
  uint8_t* out = nullptr;
  int count = 0, norm = 0;
  EXPECT_EQ(0, generateQFluxSignature(reinterpret_cast<const uint8_t*>(doc.data()), static_cast<int>(doc.size()), &out,
                                      &count, type, &norm));
  std::vector<std::string> sigs;
  // The explicit length of 8 is needed because signatures are binary and may hold zero bytes,
  // where a plain C string would end.
  for (int i = 0; i < count; ++i) sigs.emplace_back(reinterpret_cast<char*>(out) + i * 8, 8);
  free(out);
  if (normLen) *normLen = norm;
  return sigs;
}

// Builds repeatable text. The C++ standard fixes the output of mt19937 for a given seed, so a seed
// and a word count name the same text on every platform; the pinned signatures further down depend
// on this, and on the word list and its order.
std::string prose(unsigned seed, size_t words) {
  static const char* const kWords[] = {"merger",  "quarterly", "revenue",  "confidential", "project",  "alpha",
                                       "budget",  "forecast",  "salary",   "customer",     "contract", "delivery",
                                       "invoice", "strategy",  "pipeline", "board"};
  std::mt19937 rng(seed);
  std::string text;
  for (size_t i = 0; i < words; ++i) text += std::string(kWords[rng() % 16]) + (i % 11 == 10 ? ".\n" : " ");
  return text;
}

// The first two bytes select the block in the table index, so a and b place a signature: sig(0x20,
// 1, c) lies in block 0x2001. The last five bytes are the same for all signatures built here.
std::string sig(uint8_t a, uint8_t b, uint8_t c) { return std::string{char(a), char(b), char(c), 1, 2, 3, 4, 5}; }

}  // namespace

TEST(Fingerprints, GeneratorStartsCountedAndRejectsBadArguments) {
  // Both arguments are checked: 3 is refused with a second argument that is otherwise accepted,
  // and 7 with an accepted first one. Neither refused call adds to the count, which stands at 2
  // after the two good starts.
  EXPECT_EQ(-3, startSignatureEngine(3, 6));
  EXPECT_EQ(-3, startSignatureEngine(2, 7));
  ASSERT_EQ(0, startSignatureEngine(2, 6));
  ASSERT_EQ(0, startSignatureEngine(2, 6));
  EXPECT_EQ(2, signatureEngineStarts());
  shutdownSignatureEngine();
  EXPECT_FALSE(generate(prose(1, 400)).empty());  // the other start still holds the table
  shutdownSignatureEngine();
  EXPECT_EQ(0, signatureEngineStarts());

  SigGenTable* table = nullptr;
  ASSERT_EQ(0, initSigGenTable(&table, 6));
  // The number of signatures per character depends on the content size and on the last argument.
  // With four top characters, 256 each gives the bound of 1024 signatures that the next test
  // checks.
  EXPECT_EQ(256, getSigNumPerChar(table, 5 * 1024, 2));
  EXPECT_EQ(4, getTopCharNum(table));
  EXPECT_EQ(1024, getSigNumPerChar(table, 600 * 1024, 1));
  freeSigGenTable(table);
}

TEST(Fingerprints, TextAndBinarySignatures) {
  ASSERT_EQ(0, startSignatureEngine(2, 6));
  // 62 useful bytes are the minimum, so 61 give nothing. The next case is 80 bytes long but still
  // gives nothing, because spaces are not counted.
  EXPECT_TRUE(generate(std::string(61, 'a')).empty());
  EXPECT_TRUE(generate(std::string(40, 'a') + std::string(40, ' ')).empty());  // 40 useful bytes
  // 62 useful bytes: only positions 30 and 31 are scored; a byte seen twice there gives signatures.
  std::string distinct;
  // The bytes run from 0x80 to 0xBD without a repeat, so neither scored position holds a byte that
  // occurs twice.
  for (int i = 0; i < 62; ++i) distinct += static_cast<char>(0x80 + i);
  EXPECT_TRUE(generate(distinct).empty());
  distinct[31] = distinct[30];
  EXPECT_FALSE(generate(distinct).empty());
  const std::string text = prose(7, 800);
  int normLen = 0;
  const std::vector<std::string> sigs = generate(text, 0, &normLen);
  ASSERT_FALSE(sigs.empty());
  // Callers rely on the signatures being in ascending order and free of duplicates, so both are
  // checked before the size.
  EXPECT_TRUE(std::is_sorted(sigs.begin(), sigs.end()));
  EXPECT_EQ(sigs.end(), std::adjacent_find(sigs.begin(), sigs.end()));
  EXPECT_LE(sigs.size(), 4u * 256u);
  // Whitespace and punctuation do not count.
  std::string squeezed;
  for (char c : text)
    if (isalnum(static_cast<unsigned char>(c))) squeezed += c;
  // The letters and digits alone, with other filler added at the end, must give the same
  // signatures. Layout changes in a document thus do not alter its fingerprints.
  EXPECT_EQ(sigs, generate(squeezed + "  ,;  "));
  EXPECT_EQ(static_cast<int>(squeezed.size()), normLen);

  const std::vector<std::string> four = generate("abcd", QXE_SIG_TYPE_BINARY);
  ASSERT_EQ(1u, four.size());
  // The value is four bytes followed by the length as four hex digits. The literal is split
  // because an octal escape takes up to three digits and would swallow the zeros of "0004"; the
  // size is given because the string starts with zero bytes.
  EXPECT_EQ(std::string("\0\0\0\0"
                        "0004",
                        8),
            four[0]);
  const std::vector<std::string> large = generate(std::string(100000, 'x'), QXE_SIG_TYPE_BINARY);
  ASSERT_EQ(1u, large.size());
  // 100000 is 0x186a0, and only the last four hex digits fit into the signature, so the leading 1
  // is lost.
  EXPECT_EQ("86a0", large[0].substr(4));
  shutdownSignatureEngine();
}

TEST(Fingerprints, ConfigurationFile) {
  CoreLogCapture capture;
  TempFolder folder;
  IndexSysConfiguration config;
  // A file of white space is valid and leaves the defaults standing, which the next two checks
  // read back.
  EXPECT_EQ(0, config.Load(folder.file("blank", "\n  \t\r\n").c_str()));
  EXPECT_STREQ("search_table", config.search_table_fname);
  EXPECT_EQ(209600u, config.max_ele_num_load);
  EXPECT_EQ(0, config.Load(QXE_DATA_DIR "/qxe.conf"));

  IndexSysConfiguration custom;
  // Spaces around the key, the equals sign and the value are accepted, and so is a key the
  // configuration does not know.
  EXPECT_EQ(0, custom.Load(
                   folder.file("ok", "max_ele_num_load=7\n search_table_fname = \"repo\" \nother_key = 5\n").c_str()));
  EXPECT_EQ(7u, custom.max_ele_num_load);
  EXPECT_STREQ("repo", custom.search_table_fname);

  // Each text breaks one rule: something after the value, a space in a name, an empty name, a
  // repeated key, a name of 30 characters, a string for a number and a missing key. The name of 29
  // characters is the longest one accepted.
  struct Case {
    const char* text;
    int expected;
  } cases[] = {
      {"max_ele_num_load = 7 comment\n", -8},
      {"search_table_fname = \"a b\"\n", -8},
      {"search_table_fname = \"\"\n", -8},
      {"max_ele_num_load = 7\nmax_ele_num_load = 8\n", -8},
      {"search_table_fname = \"abcdefghijklmnopqrstuvwxyz0123\"\n", -8},  // 30 characters
      {"search_table_fname = \"abcdefghijklmnopqrstuvwxyz012\"\n", 0},    // 29
      {"max_ele_num_load = \"x\"\n", -8},
      {"= 5\n", -8},
  };
  for (const Case& c : cases) {
    // A fresh object for each case, so that a key read in one file cannot count as repeated in the
    // next.
    IndexSysConfiguration probe;
    EXPECT_EQ(c.expected, probe.Load(folder.file("case", c.text).c_str())) << c.text;
  }
  // The repeated key is the only case with a second line, so this message comes from it.
  EXPECT_TRUE(CoreLogCapture::contains("wrong config file format at line 2"));
  IndexSysConfiguration longLine;
  EXPECT_EQ(
      -8,
      longLine.Load(
          folder.file("long", "sig_page_size = " + std::string(242, '1') + "\n").c_str()));  // 259 with its line feed
  // Two kinds of failure are told apart: a line of 259 characters is read and then refused as bad
  // format, while the longer one is a read failure and shares -5 with the missing file.
  EXPECT_EQ(-5, longLine.Load(folder.file("longer", "sig_page_size = " + std::string(300, '1') + "\n").c_str()));
  EXPECT_EQ(-3, longLine.Load(""));
  EXPECT_EQ(-5, longLine.Load((folder.path() + "/missing").c_str()));
}

TEST(Fingerprints, SearchTablesAndSystem) {
  CoreLogCapture capture;
  TempFolder folder;
  // The configuration has to be loaded by qfInitSearchSystem before a start can succeed.
  EXPECT_EQ(-1, qfStartSearchEngine(folder.path().c_str(), 16, nullptr));  // before initialisation
  ASSERT_EQ(0, qfInitSearchSystem(QXE_DATA_DIR "/qxe.conf"));

  // Source 1: seven files with 9, 9, 4, 4, 4, 2 and 1 hits; source 2: one file.
  std::vector<RepoEntry> entries;
  const int hits[7] = {9, 9, 4, 4, 4, 2, 1};
  std::vector<std::string> query;
  for (int s = 0; s < 20; ++s) query.push_back(sig(0x10, static_cast<uint8_t>(s), 0));
  // File k takes the first hits[k] query signatures, so the files overlap: query[0] is in all
  // seven, query[8] only in the first two.
  for (int file = 0; file < 7; ++file)
    for (int h = 0; h < hits[file]; ++h) entries.push_back({query[static_cast<size_t>(h)], file + 1, 1});
  entries.push_back({query[19], 50, 2});
  entries.push_back({query[19], -3, 3});        // a negative file number
  entries.push_back({sig(0xF0, 1, 1), 60, 2});  // never asked for
  // 1000 is the base added to the file numbers and 4 the level stored with the tables. File 1
  // therefore comes back as 1001, and 4 is what the start reports below.
  ASSERT_TRUE(FingerprintRepoWriter::write(folder.path(), entries, 1000, 4));
  int32_t level = 0;
  // The flag 17 combines 16, which loads the smeta and stbl files, with 1, which loads wmeta and
  // wtbl. The strong and the weak search below need one of them each.
  ASSERT_EQ(0, qfStartSearchEngine(folder.path().c_str(), 17, &level));
  EXPECT_EQ(4, level);
  // This start is counted as well, so two stops are needed before the tables go.
  EXPECT_EQ(0, qfStartSearchEngine((folder.path() + "/").c_str(), 16, nullptr));  // second start keeps the tables

  std::string block;
  for (const std::string& s : query) block += s;
  SigSearchFidResult result;
  ASSERT_EQ(0, qfSearchSignatures(static_cast<uint32_t>(query.size()),
                                  reinterpret_cast<const unsigned char*>(block.data()), 1000, result));
  EXPECT_EQ(10u, result.sig_find_num);  // query[0..8] and query[19]
  // At most five files are returned for one source, ordered by hits. Source 1 loses its files with
  // 2 and 1 hits; the three files with 4 hits keep their file order, so index 4 holds 1005.
  ASSERT_EQ(7u, result.fid_num);        // five of source 1, one each of sources 2 and 3
  EXPECT_EQ(1001, result.fileID[0]);
  EXPECT_EQ(9u, result.freq[0]);
  EXPECT_EQ(1002, result.fileID[1]);
  EXPECT_EQ(1003, result.fileID[2]);
  EXPECT_EQ(1005, result.fileID[4]);
  EXPECT_EQ(2, result.match_level[0]);  // 9 hits
  EXPECT_EQ(2, result.srcID[5]);
  EXPECT_EQ(997, result.fileID[6]);  // fid_base minus the magnitude
  EXPECT_EQ(3u, result.en_pos[0] - result.st_pos[0] > 0 ? 3u : 0u);
  qfFreeSigSearchFidResultStruct(result);
  qfFreeSigSearchFidResultStruct(result);  // harmless twice

  // Absent signatures only: nothing found, per-file arrays null.
  const std::string absent = sig(0x99, 0, 0) + sig(0x99, 0, 1);
  // The result struct is used again after being freed; the call fills it anew. No entry begins
  // with 0x99, so the search meets an empty block.
  ASSERT_EQ(0, qfSearchSignatures(2, reinterpret_cast<const unsigned char*>(absent.data()), 100, result));
  EXPECT_EQ(0u, result.sig_find_num);
  EXPECT_EQ(nullptr, result.fileID);
  // bFind is indexed by query signature and not by file, so it is there to read even when no file
  // was found.
  EXPECT_EQ(0u, result.bFind[0]);
  qfFreeSigSearchFidResultStruct(result);

  // The nines in bFind and the zeros in pos are starting values that the search is given to write
  // over.
  uint32_t found = 0, bFind[2] = {9, 9}, pos[2] = {0, 0};
  const std::string weakQuery = query[0] + query[19];
  ASSERT_EQ(0, qfSearchSignatures(2, reinterpret_cast<const unsigned char*>(weakQuery.data()), found, bFind, pos));
  EXPECT_EQ(2u, found);
  EXPECT_EQ(0u, pos[0]);

  // The stops mirror the two starts: after the first the tables still answer, after the second the
  // search returns -1. A third stop returns 0 and leaves a log line.
  EXPECT_EQ(0, qfStopSearchEngine());
  ASSERT_EQ(0,
            qfSearchSignatures(2, reinterpret_cast<const unsigned char*>(absent.data()), 100, result));  // still held
  qfFreeSigSearchFidResultStruct(result);
  EXPECT_EQ(0, qfStopSearchEngine());
  EXPECT_EQ(-1, qfSearchSignatures(2, reinterpret_cast<const unsigned char*>(absent.data()), 100, result));
  EXPECT_EQ(0, qfStopSearchEngine());
  EXPECT_TRUE(CoreLogCapture::contains("search engine already stopped"));
}

TEST(Fingerprints, DamagedRepositoriesGiveAStatus) {
  CoreLogCapture capture;
  ASSERT_EQ(0, qfInitSearchSystem(QXE_DATA_DIR "/qxe.conf"));
  TempFolder folder;
  // Three entries in two blocks: the first two signatures share their leading bytes, the third
  // stands alone.
  std::vector<RepoEntry> entries = {{sig(1, 2, 3), 1, 1}, {sig(1, 2, 4), 2, 1}, {sig(9, 9, 9), 3, 1}};
  ASSERT_TRUE(FingerprintRepoWriter::write(folder.path(), entries, 0, 6));
  const std::string dir = folder.path();

  // A block index whose sum is one entry short.
  std::vector<std::string> sigs = {sig(1, 2, 3), sig(1, 2, 4)};
  // The header is rebuilt from two signatures while the table keeps three entries, so the index no
  // longer adds up. The code names the damaged table: -113 for the one loaded with 16, -112 for
  // the one loaded with 1.
  FingerprintRepoWriter::put(dir + "/search_table.smeta", FingerprintRepoWriter::header(sigs, 0, 6));
  EXPECT_EQ(-113, qfStartSearchEngine(dir.c_str(), 16, nullptr));
  FingerprintRepoWriter::put(dir + "/search_table.wmeta", FingerprintRepoWriter::header(sigs, 0, 6));
  EXPECT_EQ(-112, qfStartSearchEngine(dir.c_str(), 1, nullptr));
  // An entry pointing outside the table with a right sum.
  std::string header = FingerprintRepoWriter::header({sig(1, 2, 3), sig(1, 2, 4), sig(9, 9, 9)}, 0, 6);
  SigBlockIndexEntry wild{5, 8};
  // The index follows a 12-byte header with eight bytes per block, so the block number times 8
  // plus 12 is the offset of the entry to overwrite.
  memcpy(&header[12 + 8 * getSignatureBlockNo(reinterpret_cast<const unsigned char*>(sig(9, 9, 9).data()))], &wild, 8);
  FingerprintRepoWriter::put(dir + "/search_table.smeta", header);
  EXPECT_EQ(-113, qfStartSearchEngine(dir.c_str(), 16, nullptr));
  // A short header, and tables of a wrong size.
  FingerprintRepoWriter::put(dir + "/search_table.smeta", std::string(12 + 65536 * 8 - 1, '\0'));
  // A full header is 12 + 65536 * 8 bytes; with one byte missing it cannot be read whole, which is
  // reported as a read failure and not as a bad index.
  EXPECT_EQ(-5, qfStartSearchEngine(dir.c_str(), 16, nullptr));
  FingerprintRepoWriter::put(dir + "/search_table.stbl", std::string(17, '\0'));
  EXPECT_EQ(-5, qfStartSearchEngine(dir.c_str(), 16, nullptr));
  FingerprintRepoWriter::put(dir + "/search_table.stbl", std::string(15, '\0'));
  EXPECT_EQ(-5, qfStartSearchEngine(dir.c_str(), 16, nullptr));
  FingerprintRepoWriter::put(dir + "/search_table.wtbl", "");
  EXPECT_EQ(-112, qfStartSearchEngine(dir.c_str(), 1, nullptr));
  SigSearchFidResult result;
  // None of the failed starts leaves the system running, so a search is refused as if no start had
  // been made.
  EXPECT_EQ(-1, qfSearchSignatures(1, reinterpret_cast<const unsigned char*>(sigs[0].data()), 0, result));
}

TEST(Fingerprints, MatchLevelsAndNames) {
  // The level depends on the share of signatures found and not on the count alone: 2 of 100 is
  // level 0, while 2 of 40 is level 1. A size of 0 gives level 2 from a single hit.
  struct Case {
    uint32_t f, n, fsz;
    int32_t level;
  } cases[] = {{10, 100, 1, 2}, {9, 100, 1, 2}, {5, 100, 1, 1}, {3, 100, 1, 1},
               {2, 100, 1, 0},  {2, 40, 1, 1},  {4, 40, 1, 2},  {1, 100, 0, 2}};
  for (const Case& c : cases) EXPECT_EQ(c.level, calcMatchLevel(c.f, c.n, c.fsz)) << c.f << "/" << c.n;
  KVDLPPEInvalidRemoteSignatureSearcher remote;
  KVDLPPEContextImpl ctx(remote);
  KVDLPPEQxeHelperImpl helper(ctx);
  int level = 0;
  EXPECT_TRUE(helper.resolveMatchLevel(level, "Medium"));
  EXPECT_EQ(1, level);
  // Names are compared with their case. An unknown name still returns true and is reported through
  // the level, which becomes -1, so a caller has to check the level as well.
  EXPECT_TRUE(helper.resolveMatchLevel(level, "medium"));
  EXPECT_EQ(-1, level);
  std::string name;
  EXPECT_TRUE(helper.resolveMatchLevelName(name, 2));
  EXPECT_EQ("High", name);
  EXPECT_TRUE(helper.resolveMatchLevelName(name, -1));
  EXPECT_EQ("MATCH_LEVEL_INVALID", name);
  // An unknown class number succeeds with an empty name, whereas the attribute lookup below
  // returns false.
  EXPECT_TRUE(helper.resolveFileClassName(name, 7));
  EXPECT_EQ("", name);
  EXPECT_FALSE(helper.resolveFileAttrName(name, 1));
  // "High" takes four characters and a terminator, so a capacity of 4 is refused and 5 is just
  // enough.
  char small[5];
  EXPECT_EQ(-1, getSigMatchLevelName(small, 4, 2));
  EXPECT_EQ(0, getSigMatchLevelName(small, 5, 2));
}

TEST(SignatureSearcher, LocalSearchRemotePeerAndMessages) {
  pluginSerdes();
  ASSERT_EQ(0, qfInitSearchSystem(QXE_DATA_DIR "/qxe.conf"));
  TempFolder folder;
  // The length is given because the second byte is zero; without it the string would end after one
  // byte.
  const std::string withZero("\x20\x00\x01\x02\x03\x04\x05\x06", 8);
  ASSERT_TRUE(FingerprintRepoWriter::write(
      folder.path(), {{sig(0x30, 1, 1), 11, 5}, {sig(0x30, 1, 2), 11, 5}, {withZero, 12, 6}, {sig(0x30, 1, 3), 11, 5}},
      100, 3));

  // The answering side: an engine with the repository.
  KVDLPPEInvalidRemoteSignatureSearcher none;
  KVDLPPEContextImpl serverCtx(none);
  KVDLPPESigSearcherImpl serverSearcher(serverCtx);
  ASSERT_TRUE(serverSearcher.start(folder.path()));
  // Starting a searcher copies the level stored in the repository into its context, so new
  // documents are fingerprinted like the indexed ones.
  EXPECT_EQ(3, serverCtx.sigGenLevel);  // the repository's level
  const std::vector<std::string> query = {sig(0x30, 1, 1), sig(0x30, 1, 2), sig(0x30, 1, 3)};
  _KVDLPPESignatureSearchResult local;
  ASSERT_TRUE(serverSearcher.search(local, 1, query, 1000, 0, true));
  ASSERT_EQ(1u, local.resultItems.size());
  EXPECT_EQ(5, local.resultItems[0].srcId);
  // The document id is the repository's base of 100 plus file number 11.
  EXPECT_EQ(111, local.resultItems[0].docId);
  EXPECT_EQ(2, local.resultItems[0].matchLevel);
  // A fingerprint with a zero byte inside is matched on all its bytes.
  ASSERT_TRUE(serverSearcher.search(local, 1, {withZero}, 1000, 0, true));
  // The result still held the item of the search before. A size of 1 shows that a search replaces
  // the items and does not append to them.
  ASSERT_EQ(1u, local.resultItems.size());
  EXPECT_EQ(112, local.resultItems[0].docId);

  // The handler captures the server's searcher by reference, so the searcher has to outlive the
  // server. Being declared earlier, it is destroyed later.
  loopback::Server server([&](const std::string& request) {
    KVDLPPERemoteSigSearcherParam param;
    readRemoteSigRequest(request, param);
    _KVDLPPESignatureSearchResult found;
    serverSearcher.search(found, param.origFileId, param.signatures, param.normalizedTextLen, param.timeout, true);
    KVDLPPERemoteSigSearcherResult reply;
    // The reply carries the id of the request, so the asking side can tell which document it
    // belongs to.
    reply.origFileId = param.origFileId;
    for (const _KVDLPPESigSearchResultItem& item : found.resultItems)
      reply.resultItems.push_back({item.srcId, item.docId, item.matchLevel});
    return writeRemoteSigReply(reply);
  });
  ASSERT_NE(0, server.thePort());

  // The asking side: no local repository, so it goes remote.
  loopback::RemoteSearcher remote(server.thePort());
  KVDLPPEContextImpl clientCtx(remote);
  KVDLPPESigSearcherImpl client(clientCtx);
  // Starting with an empty path fails and leaves the client without a local repository. It can
  // still search, but only through the remote peer.
  EXPECT_FALSE(client.start(""));
  _KVDLPPESignatureSearchResult result;
  EXPECT_FALSE(client.search(result, 1, query, 1000, 0, false));  // offline
  EXPECT_FALSE(client.search(result, 1, query, 1000, 0, true));   // remote repository not ready
  // Both refusals above are made on the asking side: the peer was not called. A remote search
  // needs the online argument and the ready flag together.
  EXPECT_EQ(0, remote.calls);
  client.setRemoteSigRepoReady(true);
  ASSERT_TRUE(client.search(result, 1, query, 1000, 0, true));
  EXPECT_EQ(1, remote.calls);
  ASSERT_EQ(1u, result.resultItems.size());
  // The id arrives with the base already added by the answering side; the client has no repository
  // to take a base from.
  EXPECT_EQ(111, result.resultItems[0].docId);
  _KVDLPPESignatureSearchResult untouched;
  untouched.resultItems.push_back({1, 2, 3});
  // An empty list of signatures is refused before the result is touched, so the item put in
  // beforehand survives.
  EXPECT_FALSE(client.search(untouched, 1, {}, 1000, 0, true));
  EXPECT_EQ(1u, untouched.resultItems.size());

  // Stopping one context leaves the other's tables in place.
  client.stop();
  ASSERT_TRUE(serverSearcher.search(local, 1, query, 1000, 0, true));
  EXPECT_EQ(1u, local.resultItems.size());
  serverSearcher.stop();
}

TEST(SignatureSearcher, MessageTexts) {
  pluginSerdes();
  KVDLPPERemoteSigSearcherParam param;
  param.timeout = 30;
  param.origFileId = 77;
  // The signature holds parentheses, a backslash and a zero byte. The first two are part of the
  // message syntax and the last would end a C string, so the round trip depends on escaping and on
  // the given length of 9.
  param.signatures = {std::string("ab(c)\\d\0e", 9), "12345678"};
  param.normalizedTextLen = 4096;
  const std::string text = writeRemoteSigRequest(param);
  // The parameter is nested as a value inside an outer structure, so its own brackets and
  // parentheses appear with a backslash in front.
  EXPECT_EQ(0u, text.find("<><TheDefaultInstanceName>(\\<\\>\\<normalizedTextLen\\>\\(4096\\)\\<origFileId\\>"));
  KVDLPPERemoteSigSearcherParam back;
  ASSERT_TRUE(readRemoteSigRequest(text, back));
  EXPECT_EQ(30, back.timeout);
  EXPECT_EQ(77, back.origFileId);
  EXPECT_EQ(param.signatures, back.signatures);
  EXPECT_EQ(4096u, back.normalizedTextLen);

  KVDLPPERemoteSigSearcherParam keep;
  // Reading a message sets only the fields it names: timeout is absent from the text and keeps its
  // 5.
  keep.timeout = 5;
  qfbasic::QFDataStruct::deserialize("<><origFileId>(3)", typeid(KVDLPPERemoteSigSearcherParam).name(), &keep);
  EXPECT_EQ(5, keep.timeout);
  EXPECT_EQ(3, keep.origFileId);

  KVDLPPERemoteSigSearcherResult none;
  EXPECT_FALSE(readRemoteSigReply("<><other>(x)", none));
  EXPECT_TRUE(none.resultItems.empty());
}

TEST(Fingerprints, OtherSearchVariantsAndLevels) {
  ASSERT_EQ(0, qfInitSearchSystem(QXE_DATA_DIR "/qxe.conf"));
  TempFolder folder;
  ASSERT_TRUE(FingerprintRepoWriter::write(folder.path(), {{sig(5, 5, 5), 1, 9}, {sig(5, 5, 6), 2, 9}}, 50, 2));
  int32_t level = -7;
  // This form reads the level from the repository's files, so it works before a start. A flag of 0
  // selects no table and gives -3.
  ASSERT_EQ(0, qfGetSearchTableSigGenLevel(level, folder.path().c_str(), 16));  // without starting
  EXPECT_EQ(2, level);
  EXPECT_EQ(-3, qfGetSearchTableSigGenLevel(level, folder.path().c_str(), 0));
  ASSERT_EQ(0, qfStartSearchEngine(folder.path().c_str(), 17, nullptr));
  // The value is reset so that the 2 below can only come from the second form, which asks the
  // running system and takes no path.
  level = -7;
  ASSERT_EQ(0, qfGetSearchTableSigGenLevel(level, 1));
  EXPECT_EQ(2, level);
  // The second signature is absent but falls into the same block as the stored ones, so it has to
  // be turned down by its full bytes and not by an empty block.
  const std::string query = sig(5, 5, 5) + sig(5, 5, 7);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(query.data());
  SigSearchFidRet ret;
  // The size of 0 stands for binary content, for which one hit is enough for the highest level.
  // With a base of 50, file 1 becomes 51.
  ASSERT_EQ(0, qfSearchSignatures(2, bytes, 0, ret));
  ASSERT_EQ(1u, ret.fid_num);
  EXPECT_EQ(51, ret.fileID[0]);
  EXPECT_EQ(2, ret.match_level[0]);  // binary content: High
  qfFreeSigSearchFidRetStruct(ret);
  uint32_t files = 0;
  int64_t* ids = nullptr;
  int32_t* sources = nullptr;
  // This form returns bare arrays that it allocates, and the caller releases them with free.
  ASSERT_EQ(0, qfSearchSignatures(2, bytes, files, &ids, &sources));
  ASSERT_EQ(1u, files);
  EXPECT_EQ(9, sources[0]);
  free(ids);
  free(sources);
  uint32_t weak = 0;
  ASSERT_EQ(0, qfSearchSignatures(2, bytes, weak));
  EXPECT_EQ(1u, weak);
  qfStopSearchEngine();
}

TEST(Fingerprints, RollingHashVariants) {
  ASSERT_EQ(0, startSignatureEngine(2, 6));
  const std::string text = prose(3, 600);
  for (auto generator : {&generateQFluxSignature_KR, &generateQFluxSignature_Adler}) {
    uint8_t* out = nullptr;
    int count = 0, normLen = 0;
    ASSERT_EQ(0, generator(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()), &out, &count,
                           0, &normLen));
    // 600 words are longer than the limit, so the normalized length stops at exactly 1024.
    EXPECT_EQ(1024, normLen);  // cut to the maximum content size
    std::vector<std::string> sigs;
    for (int i = 0; i < count; ++i) sigs.emplace_back(reinterpret_cast<char*>(out) + i * 8, 8);
    free(out);
    EXPECT_TRUE(std::is_sorted(sigs.begin(), sigs.end()));
    EXPECT_EQ(sigs.end(), std::adjacent_find(sigs.begin(), sigs.end()));
    // The buffer has just been freed. Clearing the pointer keeps the old address from being
    // mistaken for a result: text that is too short gives success, a count of 0 and no buffer.
    out = nullptr;
    ASSERT_EQ(0, generator(reinterpret_cast<const uint8_t*>("short"), 5, &out, &count, 0, &normLen));
    EXPECT_EQ(0, count);
    EXPECT_EQ(nullptr, out);
  }
  // The setter returns a pointer to the stored limit. Passing 1024, the limit seen above, leaves
  // the setting unchanged for later tests.
  ASSERT_EQ(1024, *setMaxmiumContentSize(1024));
  shutdownSignatureEngine();
}

TEST(Fingerprints, ResultFormsMatchTheCountedForms) {
  ASSERT_EQ(0, startSignatureEngine(2, 6));
  using Counted = int (*)(const uint8_t*, int, uint8_t**, int*, int, int*);
  using InResult = int (*)(const uint8_t*, int, SigGenResult*, int);
  // Each row pairs the two interfaces of one algorithm, so a difference between them points at the
  // wrapper and not at the hashing.
  const struct {
    Counted counted;
    InResult inResult;
  } forms[] = {{&generateQFluxSignature, &generateQFluxSignature2},
               {&generateQFluxSignature_KR, &generateQFluxSignature2_KR},
               {&generateQFluxSignature_Adler, &generateQFluxSignature2_Adler}};
  // The texts cover a long document, a short one, one below the minimum size and an empty one.
  const std::string texts[] = {prose(11, 900), prose(12, 40), std::string(30, 'x'), std::string()};
  for (const auto& form : forms) {
    for (const std::string& text : texts) {
      for (int type : {0, QXE_SIG_TYPE_BINARY}) {
        const auto* doc = reinterpret_cast<const uint8_t*>(text.data());
        const int len = static_cast<int>(text.size());
        uint8_t* expected = nullptr;
        int count = 0, normLen = 0;
        ASSERT_EQ(0, form.counted(doc, len, &expected, &count, type, &normLen));
        // The starting values are deliberately wrong: a path that forgot to fill the struct would
        // leave 7 signatures at address 1 and fail the next checks.
        SigGenResult result{reinterpret_cast<uint8_t*>(1), 7, 7};  // overwritten on every path
        ASSERT_EQ(0, form.inResult(doc, len, &result, type));
        ASSERT_EQ(static_cast<uint32_t>(count), result.sig_num) << text.size() << " type " << type;
        EXPECT_EQ(expected == nullptr, result.signature == nullptr);
        // With no signatures both pointers are null, and memcmp must not be given null pointers.
        if (count > 0) {
          EXPECT_EQ(0, memcmp(expected, result.signature, static_cast<size_t>(count) * 8));
        }
        if (type != QXE_SIG_TYPE_BINARY) {
          EXPECT_EQ(static_cast<uint32_t>(normLen), result.norm_len);
        }
        free(expected);
        free(result.signature);
      }
    }
    EXPECT_EQ(-3, form.inResult(reinterpret_cast<const uint8_t*>("x"), 1, nullptr, 0));
  }
  // The indexer's form goes through the result form: bytes, not signatures.
  const std::string text = prose(11, 900);
  uint8_t* block = nullptr;
  uint32_t bytes = 0;
  int normLen = 0;
  ASSERT_EQ(0, generateQFluxSgntr4Indexer(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()),
                                          &block, &bytes, &normLen));
  const std::vector<std::string> sigs = generate(text);
  // The indexer form reports bytes, so ten signatures would give 80 here.
  ASSERT_EQ(sigs.size() * 8, bytes);
  ASSERT_FALSE(sigs.empty());
  EXPECT_EQ(0, memcmp(sigs[0].data(), block, 8));
  EXPECT_GT(normLen, 0);
  free(block);
  shutdownSignatureEngine();
}

namespace {

// Everything one strong search returns, kept together so that two ways of searching can be
// compared in one step. For each signature it holds a found flag and the start and end of its
// range in the table.
struct StrongAnswer {
  int32_t rc = 0;
  uint32_t found = 0;
  std::vector<uint32_t> bFind, stPos, enPos;
  bool operator==(const StrongAnswer& o) const {
    return rc == o.rc && found == o.found && bFind == o.bFind && stPos == o.stPos && enPos == o.enPos;
  }
};

StrongAnswer strongSearch(const FidIndexSearchEngine& engine, const std::string& query, bool batched) {
  const uint32_t n = static_cast<uint32_t>(query.size() / 8);
  StrongAnswer a;
  // All three arrays start at 7 in both modes. If one mode leaves an element unwritten that the
  // other fills, the answers differ and the comparison shows it.
  a.bFind.assign(n, 7);
  a.stPos.assign(n, 7);
  a.enPos.assign(n, 7);
  const auto* sigs = reinterpret_cast<const unsigned char*>(query.data());
  a.rc = batched ? engine.SearchSignatures(sigs, n, a.found, a.bFind.data(), a.stPos.data(), a.enPos.data())
                 : engine.SearchSignaturesEach(sigs, n, a.found, a.bFind.data(), a.stPos.data(), a.enPos.data());
  return a;
}

}  // namespace

// Batches of neighbouring signatures give exactly the answers of searching
// each signature alone, whatever the chunk size.
TEST(Fingerprints, BatchedStrongSearchAgreesWithSingleSearches) {
  TempFolder folder;
  std::mt19937 rng(42);
  std::vector<RepoEntry> entries;
  std::vector<std::string> present;
  // Dense blocks next to each other, sparse ones far apart, repeats.
  for (int i = 0; i < 3000; ++i) {
    // The first 2000 signatures share 3 * 4 = 12 blocks, about 170 in each; the other 1000 are
    // scattered over the 65536 possible ones.
    const uint8_t b0 = static_cast<uint8_t>(i < 2000 ? 0x40 + rng() % 3 : rng() % 256);
    const uint8_t b1 = static_cast<uint8_t>(i < 2000 ? rng() % 4 : rng() % 256);
    std::string s = sig(b0, b1, static_cast<uint8_t>(rng()));
    s[3] = static_cast<char>(rng());
    const int repeats = 1 + static_cast<int>(rng() % 3);
    // A repeated signature gets a different source each time. It fills up to three neighbouring
    // entries, so ranges longer than one are covered too.
    for (int r = 0; r < repeats; ++r) entries.push_back({s, i, 1 + r});
    present.push_back(s);
  }
  ASSERT_TRUE(FingerprintRepoWriter::write(folder.path(), entries, 0, 6));
  std::vector<std::string> query = present;
  // The first 1500 all come from the dense part, so the present signatures of the query sit in a
  // few crowded blocks.
  query.resize(1500);
  for (int i = 0; i < 1500; ++i) {  // absent: in dense blocks, in empty blocks, at block ends
    std::string s = sig(static_cast<uint8_t>(i % 2 ? 0x40 + rng() % 3 : rng() % 256), static_cast<uint8_t>(rng() % 5),
                        static_cast<uint8_t>(rng()));
    s[3] = static_cast<char>(rng());
    query.push_back(s);
  }
  // All zeros and all ones fall into the first and the last block, the two ends of the index.
  query.push_back(std::string(8, '\0'));
  query.push_back(std::string(8, '\xff'));
  // The query is put into ascending order without duplicates, the form in which the generator
  // delivers signatures. Neighbours in the query are then neighbours in the table, which is what
  // batching builds on.
  std::sort(query.begin(), query.end());
  query.erase(std::unique(query.begin(), query.end()), query.end());
  std::string block;
  for (const std::string& s : query) block += s;

  // The chunk size limits how many entries are loaded at a time. The values run from 0 through
  // sizes smaller than a block up to the default of 209600, which is more than the whole table.
  for (uint32_t chunk : {0u, 1u, 2u, 3u, 16u, 100u, 1000u, 209600u}) {
    IndexSysConfiguration config;
    config.max_ele_num_load = chunk;
    FidIndexSearchEngine engine;
    ASSERT_EQ(0, engine.setConfig(config));
    SearchTableMetaData header{};
    ASSERT_EQ(0, engine.Init(folder.path().c_str(), 16, header));
    const StrongAnswer batched = strongSearch(engine, block, true);
    const StrongAnswer single = strongSearch(engine, block, false);
    ASSERT_EQ(0, batched.rc) << chunk;
    EXPECT_TRUE(batched == single) << "chunk " << chunk;
    // The random signatures can repeat, and duplicates were removed from the query, so the bound
    // allows for ten fewer than the 1500 present ones.
    EXPECT_GE(batched.found, 1500u - 10u);
    // A sub-list (every third signature) agrees too.
    std::string sparse;
    // Leaving out two of three signatures opens gaps between neighbours, which changes how they
    // group into batches.
    for (size_t i = 0; i < query.size(); i += 3) sparse += query[i];
    EXPECT_TRUE(strongSearch(engine, sparse, true) == strongSearch(engine, sparse, false)) << chunk;
  }
}

// A block index whose blocks are out of table order (but inside the table and
// adding up) gives answers and a status, never a read outside the table.
TEST(Fingerprints, BatchedStrongSearchSurvivesBlocksOutOfOrder) {
  TempFolder folder;
  std::vector<RepoEntry> entries;
  std::string block;
  for (int i = 0; i < 40; ++i) {
    // Four signatures go into each of the ten blocks 0x2000 to 0x2009, already in table order.
    const std::string s = sig(0x20, static_cast<uint8_t>(i / 4), static_cast<uint8_t>(i));
    entries.push_back({s, i, 1});
    block += s;
  }
  ASSERT_TRUE(FingerprintRepoWriter::write(folder.path(), entries, 0, 6));
  // Swap the index entries of blocks 0x2001 and 0x2005.
  const std::string path = folder.path() + "/search_table.smeta";
  FILE* f = fopen(path.c_str(), "r+b");
  ASSERT_NE(nullptr, f);
  SigBlockIndexEntry a{}, b{};
  // Offsets into the file: a 12-byte header, then eight bytes for each block.
  const long offA = 12 + 0x2001 * 8, offB = 12 + 0x2005 * 8;
  ASSERT_EQ(0, fseek(f, offA, SEEK_SET));
  ASSERT_EQ(1u, fread(&a, sizeof a, 1, f));
  ASSERT_EQ(0, fseek(f, offB, SEEK_SET));
  ASSERT_EQ(1u, fread(&b, sizeof b, 1, f));
  // Besides moving back, this call is required by C when a file opened for update changes from
  // reading to writing.
  ASSERT_EQ(0, fseek(f, offA, SEEK_SET));
  ASSERT_EQ(1u, fwrite(&b, sizeof b, 1, f));
  ASSERT_EQ(0, fseek(f, offB, SEEK_SET));
  ASSERT_EQ(1u, fwrite(&a, sizeof a, 1, f));
  ASSERT_EQ(0, fclose(f));
  for (uint32_t chunk : {1u, 8u, 1000u}) {
    IndexSysConfiguration config;
    config.max_ele_num_load = chunk;
    FidIndexSearchEngine engine;
    ASSERT_EQ(0, engine.setConfig(config));
    SearchTableMetaData header{};
    // Swapping two entries leaves their sum as it was and both inside the table, so the load
    // accepts the file and the search has to cope with the order.
    ASSERT_EQ(0, engine.Init(folder.path().c_str(), 16, header));
    const StrongAnswer batched = strongSearch(engine, block, true);
    ASSERT_EQ(0, batched.rc);
    for (size_t i = 0; i < batched.stPos.size(); ++i) {
      // The answers for the swapped blocks are left open. What must hold is that each range runs
      // forward and stays within the 40 entries.
      EXPECT_LE(batched.stPos[i], batched.enPos[i]);
      EXPECT_LE(batched.enPos[i], 40u);
    }
    // The two swapped blocks hold eight of the 40 signatures, and the other 32 must still be
    // found.
    EXPECT_GE(batched.found, 32u);  // the blocks left in place are found
  }
}

namespace {

// FNV-1a over bytes: a short stand-in for a whole signature set.
uint64_t Fnv1a(const std::string& bytes) {
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  // The loop variable is unsigned so that bytes from 0x80 up do not become negative indexes. The
  // high half comes first: 0xb2 gives "b2".
  for (unsigned char c : bytes) {
    text += kDigits[c >> 4];
    text += kDigits[c & 15];
  }
  return text;
}

}  // namespace

// The fingerprints are stored by the indexer and compared with those of
// later documents: the same text must give the same signatures in every
// build. The values below pin the algorithm (table, normalisation, rolling
// hashes, selection and order) bit for bit.
TEST(Fingerprints, SignaturesArePinnedBitForBit) {
  ASSERT_EQ(0, startSignatureEngine(2, 6));
  using Counted = int (*)(const uint8_t*, int, uint8_t**, int*, int, int*);
  std::string bytes;
  // i * 7 repeats every 256 bytes, and i / 256 shifts each round by one, so the rounds differ. For
  // i = 300 the value is 2100 + 1, whose low byte is 0x35.
  for (int i = 0; i < 3000; ++i) bytes += static_cast<char>((i * 7 + i / 256) & 0xFF);
  // This text does not depend on prose. It is used three times over, and its 134 letters give the
  // normalized length of 402.
  const std::string fixed =
      "Quarterly revenue forecast, project Alpha (confidential): the board approved the budget; "
      "salaries, contracts and the delivery pipeline follow in the next invoice.";
  // A changed number in this table means that fingerprints already stored no longer match new
  // ones. The long text reaches the limit of 1024 signatures, and both rolling cases reach the
  // content limit of 1024.
  const struct {
    const char* name;
    Counted generator;
    std::string text;
    int type;
    int count;
    int normLen;        // not set for binary input
    const char* first;  // hex of the first signature
    uint64_t all;       // FNV-1a of all signature bytes in order
  } cases[] = {
      {"text", &generateQFluxSignature, prose(21, 300), 0, 855, 2205, "213f7f5f65ef09fb", 0x14587b793106c790ull},
      {"text long", &generateQFluxSignature, prose(22, 1200), 0, 1024, 8901, "1f5b684b42faebfa", 0xdab3f1d099eb50a5ull},
      {"text fixed", &generateQFluxSignature, fixed + fixed + fixed, 0, 52, 402, "19755c4649f0e8ea", 0xb63bcc3458fc0151ull},
      {"binary", &generateQFluxSignature, bytes, QXE_SIG_TYPE_BINARY, 1, 0, "b23eca5630626238", 0xeee98a1a4571ba13ull},
      {"rolling KR", &generateQFluxSignature_KR, prose(23, 600), 0, 10, 1024, "2b761a636af4f505", 0x9e94118cd637c0ccull},
      {"rolling Adler", &generateQFluxSignature_Adler, prose(23, 600), 0, 4, 1024, "567154705bf008df", 0x49ce3980c26fb782ull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t* out = nullptr;
    // The generator leaves normLen alone for binary input, so the 0 set here is what the binary
    // row expects.
    int count = 0, normLen = 0;
    ASSERT_EQ(0, c.generator(reinterpret_cast<const uint8_t*>(c.text.data()), static_cast<int>(c.text.size()), &out,
                             &count, c.type, &normLen));
    std::string all(reinterpret_cast<const char*>(out), static_cast<size_t>(count) * 8);
    free(out);
    EXPECT_EQ(c.count, count);
    EXPECT_EQ(c.normLen, normLen);
    // The first signature is compared in readable form, eight bytes as 16 hex digits; the hash
    // below covers the complete set and its order.
    EXPECT_EQ(c.first, Hex(all.substr(0, 8)));
    EXPECT_EQ(c.all, Fnv1a(all));
  }
  shutdownSignatureEngine();
}
