// analysis_peer.cpp - the test sandbox-analysis server (see the header).
//
// HTTP/1.1 over TLS, one request per connection (the answer closes it):
// the request line and headers up to the empty line, a body of
// Content-Length bytes (after "100 Continue" when the client expects it).
#include "zelkpeer/analysis_peer.h"

#include <archive.h>
#include <archive_entry.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace zelkpeer {

// Plays the sandbox web service over TLS: an accepting thread starts a detached thread per
// connection, where Serve reads one request, Handle decides the answer and Serve writes it. Handle
// counts the request, takes the next scripted answer, verifies the checksum and runs the
// operation; uploads go on through HandleUpload and Judge to the report list. Scripts, verdicts,
// reports and counters are shared under mutex_, which is not recursive, so code holding it must
// not call a method that locks it. Stop waits for active_ to reach zero before it frees the TLS
// context.
struct AnalysisPeer::Request {
  std::string method, path, operation;
  std::vector<std::pair<std::string, std::string>> headers;  // in order received
  std::string body;
  // Names match in any letter case and the first match wins; a missing header and an empty one
  // both give an empty string.
  std::string Header(const char* name) const {
    for (const auto& header : headers) {
      if (strcasecmp(header.first.c_str(), name) == 0) return header.second;
    }
    return std::string();
  }
};

// What Handle passes back to Serve. The status and body are already settled; script is kept for
// the effects on the wire (delay, cut, filler, early close), which Serve applies only when
// scripted is set.
struct AnalysisPeer::Answer {
  int status = 200;
  std::string body;
  ScriptedAnswer script;
  bool scripted = false;
};

namespace {

const char kServicePath[] = "/web_service/sample_upload/";
// 256 MiB. Bodies are held in memory whole, and a request announcing more is closed without an
// answer.
const size_t kMaxRequestBytes = 256u * 1024u * 1024u;

const char* Reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 418: return "I'm a teapot";
    case 420: return "Enhance Your Calm";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// Loops because one SSL_write may take only part of the data, and hands over at most 65536 bytes
// at a time since its length is an int. False means the connection can no longer be written to.
bool WriteAll(SSL* ssl, const char* data, size_t size) {
  while (size > 0) {
    int n = SSL_write(ssl, data, static_cast<int>(size > 65536 ? 65536 : size));
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads the archive's members (libarchive).
std::map<std::string, std::string> ZipMembers(const std::string& zip) {
  // Stays empty when the archive cannot be opened; HandleUpload then finds no sample in it and
  // answers 400.
  std::map<std::string, std::string> members;
  archive* reader = archive_read_new();
  archive_read_support_format_zip(reader);
  if (archive_read_open_memory(reader, zip.data(), zip.size()) == ARCHIVE_OK) {
    archive_entry* entry = nullptr;
    while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
      std::string content;
      char block[16384];
      la_ssize_t got;
      while ((got = archive_read_data(reader, block, sizeof block)) > 0) content.append(block, static_cast<size_t>(got));
      // A later member of the same name replaces the earlier one.
      members[archive_entry_pathname(entry)] = content;
    }
  }
  archive_read_free(reader);
  return members;
}

// Decodes %xx escapes.
std::string Unescape(const std::string& text) {
  // "a%20b" becomes "a b": the two digits after the percent sign are read as hex and skipped. A
  // percent sign with fewer than two characters after it is kept as it stands, and so is "+".
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Returns the value of the first pair with this name, still escaped, or an empty string. Comparing
// with the "=" included keeps a longer name with the same beginning from matching: in "A=1&AB=2",
// the name "AB" gives "2" and "A" gives "1".
std::string Field(const std::string& form, const std::string& name) {
  size_t start = 0;
  while (start <= form.size()) {
    size_t end = form.find('&', start);
    if (end == std::string::npos) end = form.size();
    std::string pair = form.substr(start, end - start);
    if (pair.compare(0, name.size() + 1, name + "=") == 0) return pair.substr(name.size() + 1);
    start = end + 1;
  }
  return std::string();
}

}  // namespace

// Feeds pieces into one SHA-1; the 40 upper-case hex digits.
std::string Sha1OfPieces(const std::vector<std::pair<const char*, size_t>>& pieces) {
  // The pieces are hashed without separators, so the result equals the SHA-1 of their
  // concatenation, without building that copy.
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha1(), nullptr);
  for (const auto& piece : pieces) EVP_DigestUpdate(context, piece.first, piece.second);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, digest, &length);
  EVP_MD_CTX_free(context);
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: byte 0xA7 gives "A7". The callers compare digests as plain strings, so the
    // upper case matters.
    out += kDigits[digest[i] >> 4];
    out += kDigits[digest[i] & 15];
  }
  return out;
}

std::string Sha1Hex(const std::string& bytes) { return Sha1OfPieces({{bytes.data(), bytes.size()}}); }

AnalysisPeer::AnalysisPeer() = default;

AnalysisPeer::~AnalysisPeer() { Stop(); }

bool AnalysisPeer::Start(const Certificates& certificates, const std::string& apiKey, int port, std::string* error) {
  apiKey_ = apiKey;
  // A client that goes away mid-answer must not end the process hosting
  // the peer (the writes then just fail).
  signal(SIGPIPE, SIG_IGN);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr || SSL_CTX_use_certificate_chain_file(ctx, certificates.serverCert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, certificates.serverKey.c_str(), SSL_FILETYPE_PEM) != 1) {
    if (error) *error = "cannot load the server certificate " + certificates.serverCert;
    if (ctx) SSL_CTX_free(ctx);
    return false;
  }
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // Set before the accepting thread exists, because connection threads read it without a lock.
  ctx_ = ctx;
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  // A failure here releases both the socket and the context, since running_ is still false and
  // Stop would return without freeing them.
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 64) != 0) {
    if (error) *error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + strerror(errno);
    close(listener_);
    listener_ = -1;
    SSL_CTX_free(ctx);
    ctx_ = nullptr;
    return false;
  }
  socklen_t length = sizeof address;
  // Reads the address back so that port_ is the real port when 0 was asked for.
  getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Must be set before the thread starts: AcceptLoop ends as soon as it sees false.
  running_ = true;
  acceptor_ = std::thread(&AnalysisPeer::AcceptLoop, this);
  return true;
}

void AnalysisPeer::Stop() {
  // Returns at once when the peer never started or has already been stopped.
  if (!running_.exchange(false)) return;
  // The accepting thread goes first: it polls listener_, and after the join active_ can only fall.
  if (acceptor_.joinable()) acceptor_.join();
  close(listener_);
  listener_ = -1;
  std::unique_lock<std::mutex> lock(mutex_);
  // The connection threads are detached, so this count is the one way to know that they have
  // finished with ctx_ and the other members. A silent client can hold this up until the receive
  // timeout in Serve expires.
  idle_.wait(lock, [this] { return active_ == 0; });
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
  ctx_ = nullptr;
}

void AnalysisPeer::AcceptLoop() {
  while (running_) {
    pollfd waiting = {listener_, POLLIN, 0};
    // The 50 ms limit makes the loop look at running_ again even when nobody connects.
    if (poll(&waiting, 1, 50) <= 0) continue;
    int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Counted here and not in the new thread, so that Stop cannot see zero while a connection is
      // still about to begin.
      ++active_;
    }
    std::thread([this, client] {
      Serve(client);
      // Held through the notification, so Stop cannot wake, return and let the peer be destroyed
      // before notify_all is done.
      std::lock_guard<std::mutex> lock(mutex_);
      --active_;
      idle_.notify_all();
    }).detach();
  }
}

void AnalysisPeer::Serve(int fd) {
  // 30 seconds for a single receive; a client that stalls longer makes the read fail and the
  // connection close.
  timeval timeout = {30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) != 1) {
    SSL_free(ssl);
    close(fd);
    return;
  }
  std::string data;
  char block[16384];
  size_t headerEnd = std::string::npos;
  // A block may reach past the empty line into the body; those bytes are kept in data. Without an
  // empty line in the first 64 KiB or so, the connection is closed unanswered.
  while (headerEnd == std::string::npos && data.size() < 65536) {
    int n = SSL_read(ssl, block, sizeof block);
    if (n <= 0) break;
    data.append(block, static_cast<size_t>(n));
    headerEnd = data.find("\r\n\r\n");
  }
  Request request;
  bool ok = headerEnd != std::string::npos;
  if (ok) {
    std::string head = data.substr(0, headerEnd);
    size_t lineEnd = head.find("\r\n");
    std::string line = head.substr(0, lineEnd);
    size_t space = line.find(' ');
    request.method = line.substr(0, space);
    request.path = line.substr(space + 1, line.find(' ', space + 1) - space - 1);
    size_t at = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (at < head.size()) {
      size_t end = head.find("\r\n", at);
      if (end == std::string::npos) end = head.size();
      std::string header = head.substr(at, end - at);
      size_t colon = header.find(':');
      if (colon != std::string::npos) {
        std::string value = header.substr(colon + 1);
        // Blanks after the colon are not part of the value; this matters because ChecksumMatches
        // hashes the values byte for byte.
        value.erase(0, value.find_first_not_of(' '));
        request.headers.push_back({header.substr(0, colon), value});
      }
      at = end + 2;
    }
    // A missing Content-Length reads as 0, a request without a body.
    size_t length = static_cast<size_t>(strtoull(request.Header("Content-Length").c_str(), nullptr, 10));
    if (length > kMaxRequestBytes) ok = false;
    request.body = data.substr(headerEnd + 4);
    // Such a client holds its body back until it is told to go on, so the loop below would
    // otherwise wait for bytes that are not coming yet.
    if (ok && request.body.size() < length && strcasecmp(request.Header("Expect").c_str(), "100-continue") == 0) {
      static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      WriteAll(ssl, kContinue, sizeof kContinue - 1);
    }
    while (ok && request.body.size() < length) {
      int n = SSL_read(ssl, block, sizeof block);
      if (n <= 0) {
        ok = false;
        break;
      }
      request.body.append(block, static_cast<size_t>(n));
    }
    // sizeof counts the closing NUL, hence the - 1. "/web_service/sample_upload/get_report" gives
    // "get_report"; a path outside the service leaves the operation empty, which Handle answers
    // with 404 if the checksum is right.
    if (request.path.compare(0, sizeof kServicePath - 1, kServicePath) == 0)
      request.operation = request.path.substr(sizeof kServicePath - 1);
  }
  if (ok) {
    Answer answer = Handle(request);
    if (answer.scripted && answer.script.delayMs > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(answer.script.delayMs));
    if (!(answer.scripted && answer.script.closeAtOnce)) {
      // The announced length may differ from what is sent. With cut, a body of 2 bytes is
      // announced as 1002, so the client sees the connection end early; cut also overrides the
      // length set by hugeBytes.
      size_t announced = answer.body.size();
      if (answer.scripted && answer.script.hugeBytes > 0) announced = answer.script.hugeBytes;
      if (answer.scripted && answer.script.cut) announced = answer.body.size() + 1000;
      std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " + Reason(answer.status) +
                         "\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(announced) +
                         "\r\nConnection: close\r\n\r\n";
      bool sent = WriteAll(ssl, head.data(), head.size());
      if (answer.scripted && answer.script.hugeBytes > 0) {
        std::string filler(65536, 'x');
        // The filler goes out instead of the body: 150000 bytes are sent as 65536, 65536 and
        // 18928. A failed write ends the loop.
        for (size_t left = answer.script.hugeBytes; sent && left > 0;) {
          size_t take = left < filler.size() ? left : filler.size();
          sent = WriteAll(ssl, filler.data(), take);
          left -= take;
        }
      } else if (sent) {
        WriteAll(ssl, answer.body.data(), answer.body.size());
      }
    }
  }
  SSL_shutdown(ssl);
  SSL_free(ssl);
  close(fd);
}

bool AnalysisPeer::ChecksumMatches(const Request& request) const {
  // The pieces point into apiKey_ and the request instead of copying them. The order is key,
  // header values as received, body; the checksum header itself is left out, and a request without
  // one fails.
  std::vector<std::pair<const char*, size_t>> pieces = {{apiKey_.data(), apiKey_.size()}};
  std::string sent;
  for (const auto& header : request.headers) {
    if (strcasecmp(header.first.c_str(), "X-ZELK-Checksum") == 0) {
      sent = header.second;
    } else if (strncasecmp(header.first.c_str(), "X-ZELK-", 7) == 0) {
      pieces.push_back({header.second.data(), header.second.size()});
    }
  }
  pieces.push_back({request.body.data(), request.body.size()});
  return !sent.empty() && sent == Sha1OfPieces(pieces);
}

std::string AnalysisPeer::ReportXml(const Report& report) const {
  return "<FILE_ANALYZE_REPORT><OverallROZRating>" + std::to_string(report.rating) + "</OverallROZRating><FileSHA1>" +
         report.sha1 + "</FileSHA1><EngineVersion>9.1</EngineVersion><PatternVersion>1.2.3</PatternVersion>" +
         "<VirusName>" + report.virusName + "</VirusName><OrigFileName>" + report.origFileName +
         "</OrigFileName></FILE_ANALYZE_REPORT>";
}

AnalysisPeer::Answer AnalysisPeer::Handle(const Request& request) {
  Answer answer;
  std::unique_lock<std::mutex> lock(mutex_);
  // Counting and taking the scripted answer come before the checksum test, so a request that fails
  // the test still uses up one scripted answer.
  ++requests_[request.operation];
  auto script = scripts_.find(request.operation);
  if (script != scripts_.end() && !script->second.empty()) {
    answer.script = script->second.front();
    answer.scripted = true;
    script->second.pop_front();
  }
  if (!ChecksumMatches(request)) {
    ++checksumFailures_;
    answer.status = 401;
    answer.body = "checksum mismatch";
    // Makes Serve send the plain 401, without the script's delay, cut or filler.
    answer.scripted = false;
    return answer;
  }
  // Scripted statuses below 300 go on to the real operation, and their status is put in place at
  // the end.
  if (answer.scripted && answer.script.status >= 300) {
    // A scripted failure: the operation itself does not happen.
    answer.status = answer.script.status;
    answer.body = answer.script.body;
    return answer;
  }
  const std::string& op = request.operation;
  if (op == "register") {
    std::string client = request.Header("X-ZELK-ClientUUID");
    if (clients_.count(client) != 0) {
      answer.status = 409;
      answer.body = "already registered";
    } else {
      clients_.insert(client);
      answer.status = 201;
      answer.body = "registered";
    }
  } else if (op == "unregister") {
    clients_.erase(request.Header("X-ZELK-ClientUUID"));
  } else if (op == "test_connection") {
    answer.body = "ok";
  } else if (op == "check_duplicate_sample") {
    // An unknown sample gets status 200 with an empty body.
    if (knownSamples_.count(request.body) != 0) answer.body = request.body;
  } else if (op == "upload_sample") {
    // HandleUpload and Judge lock mutex_ themselves and would deadlock here otherwise. Other
    // connections can also be served while the archive is hashed and unpacked.
    lock.unlock();
    Answer upload = HandleUpload(request);
    lock.lock();
    answer.status = upload.status;
    answer.body = upload.body;
  } else if (op == "get_report") {
    std::string sha1 = request.Header("X-ZELK-SHA1");
    answer.body = "<REPORTS>";
    // Reports are stored in order of ID, so a SHA-1 with several gets its oldest; one with none
    // gets an empty REPORTS element.
    for (const Report& report : reports_) {
      if (report.sha1 == sha1) {
        answer.body = "<REPORT>" + ReportXml(report);
        answer.body += "</REPORT>";
        break;
      }
    }
    if (answer.body == "<REPORTS>") answer.body += "</REPORTS>";
  } else if (op == "get_reports") {
    int last = atoi(request.Header("X-ZELK-LastQueryID").c_str());
    int max = atoi(request.Header("X-ZELK-MaxGetNumber").c_str());
    answer.body = "<REPORTS>";
    int count = 0;
    for (const Report& report : reports_) {
      // With reports 1 to 5, a last ID of 2 and a maximum of 2, reports 3 and 4 are sent. A
      // missing maximum reads as 0 and gives an empty list.
      if (report.id <= last || count >= max) continue;
      answer.body += "<REPORT><ID>" + std::to_string(report.id) + "</ID>" + ReportXml(report) + "</REPORT>";
      ++count;
    }
    answer.body += "</REPORTS>";
  } else {
    answer.status = 404;
  }
  if (answer.scripted) {
    // The scripted status replaces whatever the operation chose: a scripted 200 hides the 409 of a
    // second registration.
    answer.status = answer.script.status;
    if (answer.script.useBody) answer.body = answer.script.body;
  }
  return answer;
}

AnalysisPeer::Answer AnalysisPeer::HandleUpload(const Request& request) {
  Answer answer;
  StoredUpload upload;
  upload.archiveName = request.Header("X-ZELK-Archive-Filename");
  upload.archiveSha1 = request.Header("X-ZELK-Archive-SHA1");
  if (Sha1Hex(request.body) != upload.archiveSha1) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++archiveMismatches_;
    answer.status = 400;
    answer.body = "archive SHA-1 mismatch";
    return answer;
  }
  upload.members = ZipMembers(request.body);
  for (const auto& member : upload.members) {
    const std::string& name = member.first;
    // 40 hex digits and ".dat" make 44 characters. The map is sorted by name, so with several such
    // members the last in that order is taken.
    if (name.size() == 44 && name.compare(40, 4, ".dat") == 0) upload.sampleSha1 = name.substr(0, 40);
  }
  // The name must also be the digest of the content, so a sample stored under a wrong SHA-1 is
  // refused.
  if (upload.sampleSha1.empty() || Sha1Hex(upload.members[upload.sampleSha1 + ".dat"]) != upload.sampleSha1) {
    answer.status = 400;
    answer.body = "no sample in the archive";
    return answer;
  }
  // Called before the lock below is taken, because Judge locks mutex_ itself.
  Report report = Judge(upload);
  std::lock_guard<std::mutex> lock(mutex_);
  uploads_.push_back(upload);
  knownSamples_.insert(upload.sampleSha1);
  if (holdReports_) {
    // Held reports get no ID yet. IDs thus follow the order of publication, and a client asking
    // for reports after its last ID does not miss one released late.
    heldReports_.push_back(report);
  } else {
    report.id = nextReportId_++;
    reports_.push_back(report);
  }
  answer.body = "accepted";
  return answer;
}

Report AnalysisPeer::Judge(const StoredUpload& upload) {
  Report report;
  report.sha1 = upload.sampleSha1;
  auto meta = upload.members.find(upload.sampleSha1 + ".meta");
  // The .meta member is optional; without it the file name in the report stays empty.
  if (meta != upload.members.end()) report.origFileName = Unescape(Field(meta->second, "OrigFileName"));
  std::lock_guard<std::mutex> lock(mutex_);
  // A verdict set by the test wins over the look at the content.
  auto scripted = verdicts_.find(report.sha1);
  if (scripted != verdicts_.end()) {
    report.rating = scripted->second.first;
    report.virusName = scripted->second.second;
    return report;
  }
  const std::string& data = upload.members.at(upload.sampleSha1 + ".dat");
  // A plain byte search is enough for a zipped document, as ZIP stores member names uncompressed.
  // The second text covers VBA source.
  if (data.find("vbaProject.bin") != std::string::npos || data.find("Attribute VB_") != std::string::npos) {
    report.rating = 3;
    report.virusName = "SBX_MACRO_RISK";
  }
  return report;
}

void AnalysisPeer::Script(const std::string& operation, const std::vector<ScriptedAnswer>& answers) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const ScriptedAnswer& answer : answers) scripts_[operation].push_back(answer);
}

void AnalysisPeer::ScriptStatuses(const std::string& operation, const std::vector<int>& statuses) {
  std::vector<ScriptedAnswer> answers;
  for (int status : statuses) {
    ScriptedAnswer answer;
    answer.status = status;
    answers.push_back(answer);
  }
  // Called without the lock, which Script takes. Statuses 500, 500, 200 give two failures and then
  // the real operation.
  Script(operation, answers);
}

// Applies to samples judged afterwards; reports already made keep their rating. The key must be in
// upper case to match the SHA-1 of an upload.
void AnalysisPeer::SetVerdict(const std::string& sha1, int rating, const std::string& virusName) {
  std::lock_guard<std::mutex> lock(mutex_);
  verdicts_[sha1] = {rating, virusName};
}

void AnalysisPeer::HoldReports(bool hold) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Turning this off does not publish what is already held; that takes ReleaseReports.
  holdReports_ = hold;
}

void AnalysisPeer::ReleaseReports() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Report& report : heldReports_) {
    report.id = nextReportId_++;
    reports_.push_back(report);
  }
  heldReports_.clear();
}

// Publishes at once, even while reports are being held, and makes the sample known to the
// duplicate check.
void AnalysisPeer::AddReport(const std::string& sha1, int rating, const std::string& virusName) {
  std::lock_guard<std::mutex> lock(mutex_);
  Report report;
  report.id = nextReportId_++;
  report.sha1 = sha1;
  report.rating = rating;
  report.virusName = virusName;
  reports_.push_back(report);
  knownSamples_.insert(sha1);
}

void AnalysisPeer::AddKnownSample(const std::string& sha1) {
  std::lock_guard<std::mutex> lock(mutex_);
  knownSamples_.insert(sha1);
}

int AnalysisPeer::Requests(const std::string& operation) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The counts include requests refused for their checksum; an operation not seen yet gives 0.
  auto found = requests_.find(operation);
  return found == requests_.end() ? 0 : found->second;
}

int AnalysisPeer::ChecksumFailures() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return checksumFailures_;
}

int AnalysisPeer::ArchiveMismatches() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return archiveMismatches_;
}

std::vector<StoredUpload> AnalysisPeer::Uploads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return uploads_;
}

std::vector<Report> AnalysisPeer::Reports() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // A copy, so the caller can go through it while connections add more; held reports are not in
  // it.
  return reports_;
}

std::vector<std::string> AnalysisPeer::RegisteredClients() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Taken from a set: sorted, without duplicates, and without clients that have unregistered.
  return std::vector<std::string>(clients_.begin(), clients_.end());
}

}  // namespace zelkpeer
