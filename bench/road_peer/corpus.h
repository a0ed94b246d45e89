// corpus.h - the mails both sides of the road benchmark read: RFC 822
// files of about one size, text of words, every 10th clean mail with a
// small PDF attachment and every 20th mail with the EICAR test file as an
// attachment (5 %).
#ifndef BENCH_ROAD_PEER_CORPUS_H
#define BENCH_ROAD_PEER_CORPUS_H

#include <set>
#include <string>
#include <vector>

namespace road_peer {

class Corpus {
 public:
  // Writes `count` mails of about `bytes` each into `folder` (which must
  // exist); their subjects are "<tag> <number>".
  Corpus(const std::string& folder, const std::string& tag, int count, size_t bytes);
  bool ok() const { return ok_; }
  const std::vector<std::string>& files() const { return files_; }
  // The numbers of the mails that carry EICAR.
  const std::set<int>& infected() const { return infected_; }
  const std::string& tag() const { return tag_; }
  // The mail number of a subject "<tag> <number>" (perhaps with a stamp
  // before it), -1 for any other subject.
  int NumberOf(const std::string& subject) const;
  // The mail number of a file of this corpus, -1 for any other path.
  int NumberOfFile(const std::string& path) const;

  static std::string Eicar();

 private:
  std::string Mail(int number, size_t bytes, unsigned seed) const;

  std::string tag_;
  std::vector<std::string> files_;
  std::set<int> infected_;
  bool ok_ = true;
};

}  // namespace road_peer

#endif  // BENCH_ROAD_PEER_CORPUS_H
