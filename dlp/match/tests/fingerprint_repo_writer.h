// A small writer of fingerprint repositories for tests and benchmarks: the
// four files T.wtbl, T.wmeta, T.stbl and T.smeta from a list of (signature,
// file, source) entries, in the layout the search tables read.
#ifndef QXE_FINGERPRINT_REPO_WRITER_H
#define QXE_FINGERPRINT_REPO_WRITER_H

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qxe/qf_search_system.h"

// One strong table record. The signature must hold at least 8 bytes, since write copies exactly 8
// from it.
struct RepoEntry {
  std::string signature;  // 8 bytes
  int32_t fid;
  int32_t srcID;
};

class FingerprintRepoWriter {
 public:
  // Writes the repository; false when a file cannot be written.
  static bool write(const std::string& dir, std::vector<RepoEntry> entries, int64_t fidBase, int32_t level,
                    const std::string& name = "search_table") {
    // The block index and the duplicate check below both need sorted input. Being stable, the sort
    // keeps entries with equal signatures in the caller's order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const RepoEntry& a, const RepoEntry& b) { return a.signature < b.signature; });
    // Distinct signatures only. Since equal ones are neighbours, comparing with the last is
    // enough: A, A, B gives two weak entries but three strong records.
    std::vector<std::string> weak;
    for (const RepoEntry& e : entries)
      if (weak.empty() || weak.back() != e.signature) weak.push_back(e.signature);
    std::string strongTable, weakTable;
    for (const RepoEntry& e : entries) {
      _SearchTableElement element;
      memcpy(element.signature, e.signature.data(), 8);
      element.fid = e.fid;
      element.srcID = e.srcID;
      strongTable.append(reinterpret_cast<const char*>(&element), sizeof element);
    }
    for (const std::string& s : weak) weakTable += s;
    // Each table gets its own header, because the index counts positions in that table. Writing
    // stops at the first failure, and files already written stay.
    return put(dir + "/" + name + ".stbl", strongTable) && put(dir + "/" + name + ".wtbl", weakTable) &&
           put(dir + "/" + name + ".smeta", header(entriesSignatures(entries), fidBase, level)) &&
           put(dir + "/" + name + ".wmeta", header(weak, fidBase, level));
  }

  // Builds the metadata followed by one half-open range per block. Signatures in blocks 5, 5, 9
  // give block 5 the range 0 to 2 and block 9 the range 2 to 3.
  static std::string header(const std::vector<std::string>& sortedSignatures, int64_t fidBase, int32_t level) {
    std::vector<SigBlockIndexEntry> index(kSigBlockCount, SigBlockIndexEntry{0, 0});
    for (uint32_t i = 0; i < sortedSignatures.size(); ++i) {
      const uint32_t block = getSignatureBlockNo(reinterpret_cast<const unsigned char*>(sortedSignatures[i].data()));
      // A used block has an end of at least 1, so 0 marks one not seen yet.
      if (index[block].end == 0) index[block].start = i;
      index[block].end = i + 1;
    }
    SearchTableMetaData meta{fidBase, level};
    std::string out(reinterpret_cast<const char*>(&meta), sizeof meta);
    out.append(reinterpret_cast<const char*>(index.data()), index.size() * sizeof(SigBlockIndexEntry));
    return out;
  }

  static bool put(const std::string& path, const std::string& bytes) {
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose comes first so the file is closed even after a short write, and its result counts
    // because buffered bytes may fail only then.
    return fclose(file) == 0 && ok;
  }

 private:
  // Keeps duplicates, so index positions match the strong table's records.
  static std::vector<std::string> entriesSignatures(const std::vector<RepoEntry>& entries) {
    std::vector<std::string> all;
    for (const RepoEntry& e : entries) all.push_back(e.signature);
    return all;
  }
};

#endif  // QXE_FINGERPRINT_REPO_WRITER_H
