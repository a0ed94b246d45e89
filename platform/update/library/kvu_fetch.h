// kvu_fetch.h - fetching from the update source over HTTP or HTTPS through
// libcurl, directly or through an HTTP or SOCKS proxy. One Fetcher per
// pass; its connection is kept open between the fetches of the pass.
#ifndef KVPEXLINE_KVU_FETCH_H
#define KVPEXLINE_KVU_FETCH_H

#include <stdint.h>

#include <string>

#include "kvpexline/kvu_manifest.h"
#include "kvpexline/kvupdate.h"

namespace kvu {

class Fetcher {
 public:
  // The parameter's texts must outlive the fetcher.
  Fetcher(const KvuParameter& parameter, uint32_t options, int retries);
  ~Fetcher();
  Fetcher(const Fetcher&) = delete;
  Fetcher& operator=(const Fetcher&) = delete;

  // The source path's bytes, at most maxBytes; false with why.
  bool FetchText(const std::string& path, size_t maxBytes, std::string* out, std::string* error);
  // The source path into the file target (created 0640, replaced), with
  // its SHA-256 checked against the expected size and digest; a file that
  // does not match is removed. KVU_OK, KVU_ERR_DOWNLOAD, KVU_ERR_DIGEST or
  // KVU_ERR_WRITE with why.
  uint32_t FetchFile(const std::string& path, const ManifestFile& expected, const std::string& target,
                     std::string* error);

  // The base address with one trailing "/".
  const std::string& base() const { return base_; }

 private:
  // One transfer of the source path to the sink; false with why.
  bool Transfer(const std::string& path, size_t (*sink)(char*, size_t, size_t, void*), void* context,
                std::string* error);

  void* curl_;  // CURL*
  std::string base_;
  int retries_;
};

}  // namespace kvu

#endif  // KVPEXLINE_KVU_FETCH_H
