// kvu_fetch.cpp - HTTP(S) fetches of the update source through libcurl.
#include "kvu_fetch.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace kvu {

namespace {

// Downloads manifest texts and component files below one base address, reusing a single libcurl
// handle per Fetcher. FetchText and FetchFile run the attempts and give Transfer a sink callback;
// Transfer performs the request while a new TransferWatch judges its time and speed from the
// progress callback. A sink ends a transfer by returning fewer bytes than it was given, the watch
// by making OnProgress return nonzero. Files are hashed while they are written, so size and digest
// are compared without reading them back. The flag below is shared by all Fetchers, so that
// libcurl's global setup runs once.
std::once_flag g_curlInit;

struct TextSink {
  std::string* out;
  size_t maxBytes;
};

size_t ToText(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<TextSink*>(user);
  size_t bytes = size * count;
  // Tested before the append, so out never grows past maxBytes: with a limit of 10 and 8 bytes
  // held, a chunk of 3 is refused whole and the 8 stay.
  if (sink->out->size() + bytes > sink->maxBytes) return 0;  // ends the transfer
  sink->out->append(data, bytes);
  return bytes;
}

// The two flags tell FetchFile afterwards why ToFile stopped, since libcurl reports the same write
// error for both.
struct FileSink {
  int fd;
  Sha256* digest;
  uint64_t written;
  uint64_t maxBytes;
  bool writeFailed;
  bool oversize;
};

size_t ToFile(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<FileSink*>(user);
  size_t bytes = size * count;
  // More bytes than the manifest says: the file is not the signed one.
  if (sink->written + bytes > sink->maxBytes) {
    sink->oversize = true;
    return 0;
  }
  // write may take only part of the chunk, so the rest is offered again. Digest and count move on
  // only once the whole chunk is written.
  for (size_t done = 0; done < bytes;) {
    ssize_t wrote = write(sink->fd, data + done, bytes - done);
    if (wrote <= 0) {
      sink->writeFailed = true;
      return 0;
    }
    done += static_cast<size_t>(wrote);
  }
  sink->digest->Update(data, bytes);
  sink->written += bytes;
  return bytes;
}

// The limits of one transfer, in test time (NOTES_SA_TIME_SCALE makes it
// run faster, as it does the server's timers): a source that sends fewer
// than kLowSpeedBytes in kLowSpeedSeconds, or whose transfer lasts longer
// than kTransferSeconds, is given up. A trickle of a few bytes a second
// would otherwise hold the update pass for as long as the source likes.
const int64_t kLowSpeedBytes = 1024;
const int64_t kLowSpeedSeconds = 60;
const int64_t kTransferSeconds = 1800;

// atof gives 0 for text that is no number; that, zero and negative values fall back to 1.0, as
// test time would otherwise stand still or run backwards.
double TestTimeScale() {
  const char* text = std::getenv("NOTES_SA_TIME_SCALE");
  double scale = text != nullptr ? std::atof(text) : 1.0;
  return scale > 0 ? scale : 1.0;
}

// Watches one transfer from libcurl's progress callback and ends it at the
// first limit it passes, keeping why.
class TransferWatch {
 public:
  TransferWatch() : scale_(TestTimeScale()), start_(Clock::now()), windowStart_(start_) {}

  static int OnProgress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
    return static_cast<TransferWatch*>(user)->Check(received + sent) ? 0 : 1;
  }
  // Empty while no limit was passed.
  const std::string& reason() const { return reason_; }

 private:
  using Clock = std::chrono::steady_clock;

  // Test-time milliseconds since then.
  int64_t TestMillisSince(Clock::time_point then) const {
    // With a scale of 60, 1000 real milliseconds count as 60000, so a low-speed window closes
    // after one real second.
    double real = std::chrono::duration<double, std::milli>(Clock::now() - then).count();
    return static_cast<int64_t>(real * scale_);
  }
  bool Check(int64_t bytes) {
    if (TestMillisSince(start_) > kTransferSeconds * 1000) {
      reason_ = "the transfer took longer than " + std::to_string(kTransferSeconds) + " seconds";
      return false;
    }
    // The windows follow one another rather than slide: a window is judged once its time is up,
    // then the next starts from the current byte count. A source sending 100 bytes per test second
    // has 6000 in a window and passes; one sending 10 has 600 and is given up.
    if (TestMillisSince(windowStart_) >= kLowSpeedSeconds * 1000) {
      if (bytes - windowBytes_ < kLowSpeedBytes) {
        reason_ = "the update source sent fewer than " + std::to_string(kLowSpeedBytes) + " bytes in " +
                  std::to_string(kLowSpeedSeconds) + " seconds";
        return false;
      }
      windowStart_ = Clock::now();
      windowBytes_ = bytes;
    }
    return true;
  }

  double scale_;
  Clock::time_point start_;
  Clock::time_point windowStart_;
  int64_t windowBytes_ = 0;
  std::string reason_;
};

}  // namespace

Fetcher::Fetcher(const KvuParameter& parameter, uint32_t options, int retries)
    : curl_(nullptr), retries_(retries < 0 ? 0 : retries) {
  // Fetchers built at the same time in several threads wait here until the one global setup is
  // done.
  std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  base_ = parameter.source != nullptr ? parameter.source : "";
  // An empty source stays empty instead of becoming "/", so that Transfer can report it as
  // missing.
  if (!base_.empty() && base_.back() != '/') base_ += '/';
  CURL* curl = curl_easy_init();
  curl_ = curl;
  // A constructor has no error to return; the null handle makes each later Transfer fail instead.
  if (curl == nullptr) return;
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are not followed, so the source cannot send the pass on to another host.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  // libcurl calls the progress function only with NOPROGRESS off. Its user pointer is set by
  // Transfer, which must happen before the handle is performed.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, TransferWatch::OnProgress);
  if (parameter.userName != nullptr && parameter.userName[0] != 0) {
    curl_easy_setopt(curl, CURLOPT_USERNAME, parameter.userName);
    if (parameter.password != nullptr) curl_easy_setopt(curl, CURLOPT_PASSWORD, parameter.password);
  }
  if (parameter.useProxy == 1 && parameter.proxyAddress != nullptr && parameter.proxyAddress[0] != 0) {
    curl_easy_setopt(curl, CURLOPT_PROXY, parameter.proxyAddress);
    if (parameter.proxyPort != 0) curl_easy_setopt(curl, CURLOPT_PROXYPORT, static_cast<long>(parameter.proxyPort));
    // An address with its own scheme (socks4://, http://) chooses for itself.
    curl_easy_setopt(curl, CURLOPT_PROXYTYPE,
                     static_cast<long>((options & KVU_OPT_SOCKS_PROXY) ? CURLPROXY_SOCKS5 : CURLPROXY_HTTP));
    if (parameter.proxyUserName != nullptr && parameter.proxyUserName[0] != 0) {
      curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, parameter.proxyUserName);
      if (parameter.proxyPassword != nullptr) curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, parameter.proxyPassword);
    }
  } else {
    // Only the configured proxy: none from the process environment.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
  }
}

Fetcher::~Fetcher() {
  if (curl_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(curl_));
}

bool Fetcher::Transfer(const std::string& path, size_t (*sink)(char*, size_t, size_t, void*), void* context,
                       std::string* error) {
  CURL* curl = static_cast<CURL*>(curl_);
  if (curl == nullptr || base_.empty()) {
    *error = "no update source";
    return false;
  }
  std::string url = base_ + path;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, sink);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, context);
  // Made anew for each transfer, so every attempt has the full time limit. It lives on the stack,
  // and libcurl uses it only during the perform call below.
  TransferWatch watch;
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &watch);
  CURLcode code = curl_easy_perform(curl);
  if (code == CURLE_ABORTED_BY_CALLBACK && !watch.reason().empty()) {
    *error = "cannot fetch " + url + ": " + watch.reason();
    return false;
  }
  if (code != CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    *error = "cannot fetch " + url + ": " + curl_easy_strerror(code) +
             (status != 0 ? " (HTTP " + std::to_string(status) + ")" : "");
    return false;
  }
  return true;
}

bool Fetcher::FetchText(const std::string& path, size_t maxBytes, std::string* out, std::string* error) {
  for (int attempt = 0; attempt <= retries_; ++attempt) {
    // Drops what a failed attempt already appended; otherwise the next one would continue after
    // half a text.
    out->clear();
    TextSink sink = {out, maxBytes};
    if (Transfer(path, ToText, &sink, error)) return true;
  }
  return false;
}

uint32_t Fetcher::FetchFile(const std::string& path, const ManifestFile& expected, const std::string& target,
                            std::string* error) {
  for (int attempt = 0; attempt <= retries_; ++attempt) {
    // O_TRUNC lets each attempt start from an empty file, in step with its new digest, and
    // O_NOFOLLOW refuses a target that is a symbolic link.
    int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0640);
    if (fd < 0) {
      *error = "cannot write " + target;
      return KVU_ERR_WRITE;
    }
    Sha256 digest;
    FileSink sink = {fd, &digest, 0, expected.size, false, false};
    bool fetched = Transfer(path, ToFile, &sink, error);
    bool synced = fsync(fd) == 0;
    bool closed = close(fd) == 0;
    // A failed sync or close counts only after a complete transfer, as the file of a broken one is
    // removed anyway. Local write errors are not retried.
    if (sink.writeFailed || (fetched && (!synced || !closed))) {
      unlink(target.c_str());
      *error = "cannot write " + target;
      return KVU_ERR_WRITE;
    }
    if (!fetched) {
      unlink(target.c_str());
      // More bytes than signed: a wrong file, whatever a retry brings.
      if (sink.oversize) {
        *error = path + " is larger than its signed size";
        return KVU_ERR_DIGEST;
      }
      // Only a failed transfer gets another attempt; error keeps the text of the last one.
      continue;
    }
    std::string hex = digest.Final();
    // Catches a file that ended early without a transfer error as well as one of the right length
    // with other content.
    if (sink.written != expected.size || hex != expected.sha256) {
      unlink(target.c_str());
      *error = path + " does not match its signed size and SHA-256 (got " + std::to_string(sink.written) +
               " bytes, " + hex + ")";
      return KVU_ERR_DIGEST;
    }
    return KVU_OK;
  }
  return KVU_ERR_DOWNLOAD;
}

}  // namespace kvu
