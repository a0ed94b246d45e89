// CURLWrapper - sends one request object to the analysis server through
// libcurl's easy interface: URL from the settings (always HTTPS, peer and
// host name verified, TLS 1.2 at least; the analysis server's own CA of the
// settings trusted beside the system's), optional HTTP or SOCKS proxy,
// connection time-out ZRKQ_ZELK_TIMEOUT (1..299, else 30 s), 600 s per
// transfer, up to ZRKQ_ZELK_RETRY_COUNT attempts (1..4, else 3) repeated at
// once after a refused connection, a time-out or status 418.
//
// Every attempt starts afresh: the answer of an earlier attempt is dropped
// and the body is sent again from its first byte.
//
// After every request the task's notification thread hears "U" (the server
// answered, whatever the status) or "D" (a transport failure).
#ifndef TASKS_SANDBOX_ZELKCURL_H
#define TASKS_SANDBOX_ZELKCURL_H

#include <curl/curl.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "ZelkSupport.h"

class ZELKProtocal;

class CURLWrapper {
 public:
  explicit CURLWrapper(ZELKProtocal& request);
  ~CURLWrapper();
  CURLWrapper(const CURLWrapper&) = delete;
  CURLWrapper& operator=(const CURLWrapper&) = delete;

  // The libcurl error of the last attempt (above 0), else its HTTP status;
  // 0 when the task was quitting and nothing was sent.
  uint32_t Submit();
  // The answer, zero-terminated; read as text up to the first zero byte.
  const char* Body() const { return m_body.empty() ? "" : m_body.data(); }
  size_t BodySize() const { return m_body.empty() ? 0 : m_body.size() - 1; }
  int Attempts() const { return m_attempts; }

  static std::string GetURL(const std::string& server, const std::string& path, bool useHTTPS);
  static long GetProxyType(const std::string& protocol);
  // Strips trailing CR and LF, always keeping the first character.
  static std::string RemoveCRLF(const char* data, size_t size);
  // What the debug trace writes of one header line (credentials never).
  static std::string TraceLine(const std::string& line);

  size_t CopyData(const char* data, size_t size);
  size_t UploadData(char* buffer, size_t size);

  // Answers above this are refused: no report comes near it.
  static constexpr size_t kMaxAnswerBytes = 8u * 1024u * 1024u;
  static ThreadLock m_Lock;
  static bool m_IsGlobalInitialized;

 private:
  void AddHeader(const std::string& line);
  void AddHeaders(const std::vector<std::string>& lines);
  // Back to the first body byte and an empty answer.
  void ResetTransfer();

  CURL* m_curl = nullptr;
  curl_slist* m_headers = nullptr;
  const void* m_source = nullptr;
  int m_inputType = 1;
  int64_t m_size = 0;
  int64_t m_remaining = 0;
  std::vector<char> m_body;
  std::string m_url;
  std::string m_proxy;
  std::string m_proxyCredentials;
  std::string m_caFile;
  int m_attempts = 0;
  bool m_answerTooLarge = false;
};

#endif  // TASKS_SANDBOX_ZELKCURL_H
