// url_filter.cpp - engine start, container settings and URL rating.
#include "url_filter.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "engine_log.h"

namespace delva {

namespace {

// Starts the engine, holds each container's settings and rates URLs. Context::Rate builds the key,
// then tries the container's cache, the rating server and the local table in that order until one
// knows the URL; GetResult hands out what Rate stored. Engine and Container guard shared state
// with their locks and give out shared pointers to const tables and settings, so a rating works on
// unchanging objects while options are changed elsewhere. A context takes no lock for its own
// result and serves one thread at a time.
const size_t kMaxExtraHeaders = 32;

std::string FolderOfThisLibrary() {
  Dl_info info;
  // The address of a function in this library lets dladdr name the file it was loaded from; a name
  // without a slash gives ".".
  if (dladdr(reinterpret_cast<void*>(&KV_UF_initEngEx), &info) == 0 || info.dli_fname == nullptr) return "";
  std::string path = info.dli_fname;
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The table is const once returned, so threads can read it without a lock. Null means no usable
// table; a file that cannot be read is logged as a warning, a malformed one as an error.
std::shared_ptr<const RatingTable> LoadTable(const std::string& folder) {
  std::shared_ptr<RatingTable> table(new RatingTable());
  std::string error;
  int rc = table->Load(folder + "/" + RatingTable::kFileName, &error);
  if (rc == KV_UF_OK) {
    DELVA_LOG(2, "rating table %s/%s: version %s, %zu patterns", folder.c_str(), RatingTable::kFileName,
              table->version().c_str(), table->size());
    return table;
  }
  DELVA_LOG(rc == KV_UF_E_IO ? 1 : 0, "rating table not used: %s", error.c_str());
  return nullptr;
}

bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The engine's own table: beside the library, or else in pattern/delva of
// the installation it was loaded from (<install>/engine/delva/V<version>/).
std::shared_ptr<const RatingTable> LoadEngineTable() {
  std::string folder = FolderOfThisLibrary();
  std::string installed = folder + "/../../../pattern/delva";
  if (!FileExists(folder + "/" + RatingTable::kFileName) && FileExists(installed + "/" + RatingTable::kFileName)) {
    folder = installed;
  }
  return LoadTable(folder);
}

// strnlen does not read past room, so a fixed-size field filled to its last byte needs no
// terminator.
std::string BoundedText(const char* text, size_t room) { return std::string(text, strnlen(text, room)); }

// A host name, an IPv4 address or a bracketed IPv6 address: the rating
// server's host becomes part of a request URL, so nothing else may pass.
bool IsPlainHost(const std::string& host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    // Searching from index 1, the first character outside the set must be the closing bracket: in
    // "[::1]" that is index 4 of 5 characters.
    return host.find_first_not_of("0123456789abcdefABCDEF:.", 1) == host.size() - 1;
  }
  // An empty host passes; Context::Rate then asks no server.
  return host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") ==
         std::string::npos;
}

bool ReadU32(const void* value, int size, uint32_t* out) {
  if (value == nullptr || size != 4) return false;
  memcpy(out, value, 4);
  return true;
}

}  // namespace

Engine& Engine::Get() {
  static Engine engine;
  return engine;
}

int Engine::Start() {
  std::lock_guard<std::mutex> guard(lock_);
  if (started_) return KV_UF_OK;
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return KV_UF_E_NO_MEMORY;
  // A missing table does not fail the start; the engine then runs without local ratings.
  table_ = LoadEngineTable();
  // Set last, because started() reads it without the lock and the table must be in place by then.
  started_ = true;
  return KV_UF_OK;
}

void Engine::Stop() {
  std::lock_guard<std::mutex> guard(lock_);
  if (!started_) return;
  // Containers that took the table keep it alive through their own shared pointer.
  table_.reset();
  started_ = false;
  // curl_global_cleanup is left out: other code of the process may use libcurl.
}

bool Engine::started() { return started_.load(); }

std::shared_ptr<const RatingTable> Engine::table() {
  std::lock_guard<std::mutex> guard(lock_);
  return table_;
}

std::string Engine::tableVersion() {
  std::lock_guard<std::mutex> guard(lock_);
  return table_ ? table_->version() : "";
}

int Container::Init(const KV_UF_CONTAINER_INIT& init) {
  std::string folder = init.folder ? BoundedText(init.folder, 1024) : ".";
  product_ = init.product ? BoundedText(init.product, 64) : "";
  // No folder, an empty one or "." shares the engine's table, so Engine::Start must have run
  // before; another folder gets a table of its own. If that fails to load, the pointer is null and
  // Init still succeeds.
  table_ = folder == "." || folder.empty() ? Engine::Get().table() : LoadTable(folder);
  return KV_UF_OK;
}

void Container::SetCache(RatingCache* cache) {
  std::lock_guard<std::mutex> guard(lock_);
  // Only the pointer is kept, and Rate uses it after the lock is released, so the cache must live
  // until ratings in progress are done.
  cache_ = cache;
}

RatingCache* Container::cache() {
  std::lock_guard<std::mutex> guard(lock_);
  return cache_;
}

std::shared_ptr<const ServerSettings> Container::Settings() {
  std::lock_guard<std::mutex> guard(lock_);
  return settings_;
}

int Container::SetOption(int option, const void* value, int size) {
  std::lock_guard<std::mutex> guard(lock_);
  // The change is made on a copy that replaces the current settings only on success. Ratings in
  // progress keep the old object, and a refused option leaves no half-made change behind.
  ServerSettings changed = *settings_;
  int rc = ChangeSetting(&changed, option, value, size);
  if (rc == KV_UF_OK) settings_ = std::make_shared<const ServerSettings>(std::move(changed));
  return rc;
}

// Runs under SetOption's lock. A case may write to settings before it refuses, because the caller
// then throws the copy away; the container's own members are written only after the checks.
int Container::ChangeSetting(ServerSettings* settings, int option, const void* value, int size) {
  uint32_t number = 0;
  switch (option) {
    case KV_UF_OPTION_RS_INFO: {
      if (value == nullptr || size != sizeof(KV_UF_RS_INFO)) return KV_UF_E_OPTION;
      const auto* server = static_cast<const KV_UF_RS_INFO*>(value);
      std::string host = BoundedText(server->host, sizeof(server->host));
      if (!IsPlainHost(host)) return KV_UF_E_OPTION;
      settings->host = host;
      settings->port = server->port;
      return KV_UF_OK;
    }
    case KV_UF_OPTION_PROXY_INFO: {
      if (value == nullptr || size != sizeof(KV_UF_PROXY_INFO)) return KV_UF_E_OPTION;
      const auto* proxy = static_cast<const KV_UF_PROXY_INFO*>(value);
      if (proxy->type > 3) return KV_UF_E_OPTION;
      settings->proxyType = proxy->type;
      settings->proxyPort = proxy->port;
      std::string proxyHost = BoundedText(proxy->host, sizeof(proxy->host));
      // Type 0 turns the proxy off, and then the host is not checked.
      if (proxy->type != 0 && !IsPlainHost(proxyHost)) return KV_UF_E_OPTION;
      settings->proxyHost = proxyHost;
      settings->proxyUser = BoundedText(proxy->user, sizeof(proxy->user));
      settings->proxyPassword = BoundedText(proxy->password, sizeof(proxy->password));
      return KV_UF_OK;
    }
    case KV_UF_OPTION_RATING_TYPE:
      if (!ReadU32(value, size, &number) || (number != 514 && number != 3)) return KV_UF_E_OPTION;
      ratingType_ = number;
      settings->https = number == 514;
      return KV_UF_OK;
    case KV_UF_OPTION_RS_TIMEOUT:
      // Zero is refused because CURLOPT_TIMEOUT takes it as no time-out at all.
      if (!ReadU32(value, size, &number) || number < 1 || number > 300) return KV_UF_E_OPTION;
      settings->timeoutSeconds = number;
      return KV_UF_OK;
    case KV_UF_OPTION_RATING_PROTOCOL:
      if (!ReadU32(value, size, &number) || number != 1) return KV_UF_E_OPTION;
      protocol_ = number;
      return KV_UF_OK;
    case KV_UF_OPTION_EXTRA_HEADER: {
      if (value == nullptr || size != sizeof(KV_UF_EXTRA_HEADER)) return KV_UF_E_OPTION;
      const auto* header = static_cast<const KV_UF_EXTRA_HEADER*>(value);
      if (header->kind != 1 || header->name == nullptr || settings->headers.size() >= kMaxExtraHeaders) {
        return KV_UF_E_OPTION;
      }
      std::string name = BoundedText(header->name, 64);
      std::string text = header->value ? BoundedText(header->value, 1024) : "";
      // A header name or value with a line break would smuggle headers in.
      if (name.empty() || name.find_first_of(": \r\n") != std::string::npos ||
          text.find_first_of("\r\n") != std::string::npos) {
        return KV_UF_E_OPTION;
      }
      // Setting a name again replaces its value instead of sending the header twice; the spelling
      // must match exactly.
      for (auto& existing : settings->headers) {
        if (existing.first == name) {
          existing.second = text;
          return KV_UF_OK;
        }
      }
      settings->headers.emplace_back(name, text);
      return KV_UF_OK;
    }
    case KV_UF_OPTION_RETRY:
      if (value == nullptr || size != 1) return KV_UF_E_OPTION;
      settings->retry = *static_cast<const uint8_t*>(value) != 0;
      return KV_UF_OK;
    case KV_UF_OPTION_CONTEXT_FLAGS:
      if (!ReadU32(value, size, &number)) return KV_UF_E_OPTION;
      contextFlags_ = number;
      return KV_UF_OK;
    case KV_UF_OPTION_SCORE_THRESHOLD:
      // TypeOfScore calls scores up to the threshold dangerous, so at 100 no score counts as
      // suspicious or safe.
      if (!ReadU32(value, size, &number) || number > 100) return KV_UF_E_OPTION;
      settings->threshold = static_cast<uint8_t>(number);
      return KV_UF_OK;
    default:
      return KV_UF_E_OPTION;
  }
}

// size carries the buffer's room in and the number of bytes written out; on a failure both it and
// value stay untouched.
int Container::GetOption(int option, void* value, int* size) {
  if (value == nullptr || size == nullptr) return KV_UF_E_ARGUMENT;
  std::lock_guard<std::mutex> guard(lock_);
  uint32_t number = 0;
  switch (option) {
    case KV_UF_OPTION_RS_INFO: {
      if (*size < static_cast<int>(sizeof(KV_UF_RS_INFO))) return KV_UF_E_ARGUMENT;
      KV_UF_RS_INFO server;
      memset(&server, 0, sizeof(server));
      server.port = static_cast<uint16_t>(settings_->port);
      // One byte less than the field, so the memset leaves a closing zero.
      settings_->host.copy(server.host, sizeof(server.host) - 1);
      memcpy(value, &server, sizeof(server));
      *size = sizeof(server);
      return KV_UF_OK;
    }
    case KV_UF_OPTION_RATING_TYPE:
      number = ratingType_;
      break;
    case KV_UF_OPTION_RS_TIMEOUT:
      number = settings_->timeoutSeconds;
      break;
    case KV_UF_OPTION_RATING_PROTOCOL:
      number = protocol_;
      break;
    case KV_UF_OPTION_CONTEXT_FLAGS:
      number = contextFlags_;
      break;
    case KV_UF_OPTION_SCORE_THRESHOLD:
      number = settings_->threshold;
      break;
    case KV_UF_OPTION_RETRY:
      if (*size < 1) return KV_UF_E_ARGUMENT;
      *static_cast<uint8_t*>(value) = settings_->retry ? 1 : 0;
      *size = 1;
      return KV_UF_OK;
    default:
      return KV_UF_E_OPTION;  // the proxy record is not handed back: it holds a password
  }
  if (*size < 4) return KV_UF_E_ARGUMENT;
  memcpy(value, &number, 4);
  *size = 4;
  return KV_UF_OK;
}

int Context::Rate(const KV_UF_URLREQ_INFO& request) {
  // Cleared first, so that after a failed rating GetResult does not return the result of the
  // previous URL.
  haveResult_ = false;
  if (request.host == nullptr || request.host_length <= 0 || request.host_length > 1024 || request.path_length < 0 ||
      request.path_length > 65536 || (request.path_length > 0 && request.path == nullptr)) {
    return KV_UF_E_ARGUMENT;
  }
  std::string host(request.host, static_cast<size_t>(request.host_length));
  std::string path = request.path ? std::string(request.path, static_cast<size_t>(request.path_length)) : "";
  key_ = RatingKey(host, path);
  if (key_.empty()) return KV_UF_E_ARGUMENT;
  // One snapshot serves the whole rating, so host, proxy and threshold belong together.
  std::shared_ptr<const ServerSettings> settings = container_->Settings();
  const int64_t now = static_cast<int64_t>(time(nullptr));
  RatingCache* cache = container_->cache();
  Rating rating;
  const bool cached = cache != nullptr && cache->Find(key_, now, &rating);
  if (cached && rating.rated) {
    rating.source = KV_UF_SOURCE_CACHE;
    result_ = rating;
    haveResult_ = true;
    return KV_UF_OK;
  }
  // A cached "unknown" is not asked again until it ages out of the cache.
  int serverResult = KV_UF_OK;
  if (!cached && !settings->host.empty() && settings->port != 0) {
    // The key's host has no slash, so the first one splits it: "example.com/a/b" asks for
    // "example.com" and "a/b".
    serverResult = client_.Rate(*settings, key_.substr(0, key_.find('/')), key_.substr(key_.find('/') + 1),
                                request.https != 0, request.port, &rating);
    if (serverResult == KV_UF_OK) {
      // Set before Insert: with storedAt left at 0 the cache would take the rating for too old.
      rating.storedAt = now;
      if (cache != nullptr) cache->Insert(key_, rating);
      if (rating.rated) {
        result_ = rating;
        haveResult_ = true;
        return KV_UF_OK;
      }
    }  // the server does not know it, or cannot be asked: the local table
  }
  std::shared_ptr<const RatingTable> table = container_->table();
  result_ = table ? table->Find(key_, settings->threshold) : Rating();
  // The server's error counts only when the table has no rating either. If the server answered or
  // was not asked, an unrated URL is a result too and returns KV_UF_OK.
  if (!result_.rated && serverResult != KV_UF_OK) return serverResult;  // nobody could rate it
  haveResult_ = true;
  return KV_UF_OK;
}

int Context::GetResult(KV_UF_RATING_DATA_EX* out) const {
  if (!haveResult_) return KV_UF_E_NO_RESULT;
  memset(out, 0, sizeof(*out));
  out->result = result_.rated ? 1 : 0;
  memcpy(out->categories, result_.categories, 4);
  out->type = result_.rated ? result_.type : static_cast<int32_t>(KV_UF_TYPE_UNKNOWN);
  out->source = result_.rated ? result_.source : static_cast<uint32_t>(KV_UF_SOURCE_NONE);
  // A long key is cut to fit; the memset above supplies the closing zero.
  key_.copy(out->rated, sizeof(out->rated) - 1);
  out->score = result_.rated ? result_.score : static_cast<uint8_t>(KV_UF_UNRATED_SCORE);
  // Table ratings have storedAt 0 and report age 0, as does a rating whose stored time lies ahead
  // of a clock that was set back.
  int64_t age = result_.storedAt ? static_cast<int64_t>(time(nullptr)) - result_.storedAt : 0;
  out->age_seconds = age > 0 ? static_cast<uint32_t>(age) : 0;
  return KV_UF_OK;
}

void Context::Clean(bool dropConnection) {
  haveResult_ = false;
  key_.clear();
  if (dropConnection) client_.Reset();
}

}  // namespace delva
