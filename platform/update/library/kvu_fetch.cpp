// kvu_fetch.cpp - HTTP(S) fetches of the update source through libcurl.
#include "kvu_fetch.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <memory>
#include <mutex>

namespace kvu {

namespace {

std::once_flag g_curlInit;

struct TextSink {
  std::string* out;
  size_t maxBytes;
};

size_t ToText(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<TextSink*>(user);
  size_t bytes = size * count;
  if (sink->out->size() + bytes > sink->maxBytes) return 0;  // ends the transfer
  sink->out->append(data, bytes);
  return bytes;
}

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

}  // namespace

Fetcher::Fetcher(const KvuParameter& parameter, uint32_t options, int retries)
    : curl_(nullptr), retries_(retries < 0 ? 0 : retries) {
  std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  base_ = parameter.source != nullptr ? parameter.source : "";
  if (!base_.empty() && base_.back() != '/') base_ += '/';
  CURL* curl = curl_easy_init();
  curl_ = curl;
  if (curl == nullptr) return;
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  // A source that stops sending for a minute is given up.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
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
  CURLcode code = curl_easy_perform(curl);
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
    out->clear();
    TextSink sink = {out, maxBytes};
    if (Transfer(path, ToText, &sink, error)) return true;
  }
  return false;
}

uint32_t Fetcher::FetchFile(const std::string& path, const ManifestFile& expected, const std::string& target,
                            std::string* error) {
  for (int attempt = 0; attempt <= retries_; ++attempt) {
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
      continue;
    }
    std::string hex = digest.Final();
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
