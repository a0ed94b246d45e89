// analysis_peer.h - a sandbox-analysis server for tests and the demo: the
// web service under "/web_service/sample_upload/" over HTTPS on a loopback
// port, with the behaviour the sandbox task relies on:
//   - every request's X-ZELK-Checksum is checked with the peer's copy of the
//     API key (SHA-1 of the key, the X-ZELK- header values in order and the
//     body); a request that fails it is answered 401 and counted;
//   - upload_sample stores the archive (its X-ZELK-Archive-SHA1 must be the
//     body's SHA-1), reads its <sha1>.dat, .log and .meta members and judges
//     the sample: a scripted verdict for its SHA-1, else a document that
//     carries a macro project (vbaProject.bin, or VBA source) is rated 3
//     ("SBX_MACRO_RISK"), anything else 0; the report joins a report queue
//     with increasing IDs;
//   - get_report answers the report of a SHA-1, get_reports the reports
//     after X-ZELK-LastQueryID (at most X-ZELK-MaxGetNumber);
//     check_duplicate_sample answers the SHA-1 when the sample is known;
//   - per operation, scripted answers replace the real one in turn: a
//     status, a raw body, a slow answer, a cut answer, a very large one.
// Started and stopped by its owner; one thread per connection. Start makes
// the process ignore SIGPIPE (a client may leave in the middle of an answer).
#ifndef PLATFORM_SANDBOX_ANALYSIS_PEER_H
#define PLATFORM_SANDBOX_ANALYSIS_PEER_H

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zelkpeer {

// A CA and a server certificate made with the openssl command.
struct Certificates {
  std::string caFile, serverCert, serverKey;
};
// Makes ca.pem, server.pem and server.key in folder for the names
// "localhost" and 127.0.0.1; with selfSigned the server certificate is its
// own issuer (no CA trusts it). False with error on failure.
bool MakeCertificates(const std::string& folder, bool selfSigned, Certificates* out, std::string* error);
// SHA-1 of bytes, 40 upper-case hex digits.
std::string Sha1Hex(const std::string& bytes);

// One scripted answer of an operation.
struct ScriptedAnswer {
  int status = 200;
  std::string body;      // with useBody, instead of the real answer's body
  bool useBody = false;  // false: the real answer's body with this status
  int delayMs = 0;       // wait before answering
  bool cut = false;      // announce more bytes than are sent, then close
  size_t hugeBytes = 0;  // answer this many bytes of filler
  bool closeAtOnce = false;  // close the connection without answering
};

struct StoredUpload {
  std::string archiveName;
  std::string archiveSha1;
  std::string sampleSha1;
  std::map<std::string, std::string> members;  // name -> content
};

struct Report {
  int id = 0;
  std::string sha1;
  int rating = 0;
  std::string virusName;
  std::string origFileName;
};

class AnalysisPeer {
 public:
  AnalysisPeer();
  ~AnalysisPeer();
  AnalysisPeer(const AnalysisPeer&) = delete;
  AnalysisPeer& operator=(const AnalysisPeer&) = delete;

  // Listens on 127.0.0.1 (port 0: any free port).
  bool Start(const Certificates& certificates, const std::string& apiKey, int port, std::string* error);
  void Stop();
  int Port() const { return port_; }

  // Answers for the next requests of an operation ("register",
  // "upload_sample", "get_report", ...), used in order.
  void Script(const std::string& operation, const std::vector<ScriptedAnswer>& answers);
  void ScriptStatuses(const std::string& operation, const std::vector<int>& statuses);
  // The verdict of a sample, instead of the judged one.
  void SetVerdict(const std::string& sha1, int rating, const std::string& virusName);
  // Samples judged from now on get their report only when released.
  void HoldReports(bool hold);
  void ReleaseReports();
  // A report the peer makes up (for a sample nobody sent).
  void AddReport(const std::string& sha1, int rating, const std::string& virusName);
  // Adds a sample as already known (check_duplicate_sample answers it).
  void AddKnownSample(const std::string& sha1);

  int Requests(const std::string& operation) const;
  int ChecksumFailures() const;
  int ArchiveMismatches() const;
  std::vector<StoredUpload> Uploads() const;
  std::vector<Report> Reports() const;
  std::vector<std::string> RegisteredClients() const;

 private:
  struct Request;
  struct Answer;
  void AcceptLoop();
  void Serve(int fd);
  Answer Handle(const Request& request);
  Answer HandleUpload(const Request& request);
  Report Judge(const StoredUpload& upload);
  bool ChecksumMatches(const Request& request) const;
  std::string ReportXml(const Report& report) const;

  void* ctx_ = nullptr;  // SSL_CTX
  int listener_ = -1;
  int port_ = 0;
  std::string apiKey_;
  std::atomic<bool> running_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  int active_ = 0;
  std::map<std::string, std::deque<ScriptedAnswer>> scripts_;
  std::map<std::string, std::pair<int, std::string>> verdicts_;
  std::map<std::string, int> requests_;
  int checksumFailures_ = 0;
  int archiveMismatches_ = 0;
  std::vector<StoredUpload> uploads_;
  std::vector<Report> reports_;
  std::vector<Report> heldReports_;
  bool holdReports_ = false;
  std::set<std::string> knownSamples_;
  std::set<std::string> clients_;
  int nextReportId_ = 1;
};

}  // namespace zelkpeer

#endif  // PLATFORM_SANDBOX_ANALYSIS_PEER_H
