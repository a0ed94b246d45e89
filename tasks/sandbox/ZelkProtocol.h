// ZELKProtocal - one request of the sandbox-analysis web service under
// "/web_service/sample_upload/": its path, method (0 GET, 1 PUT), body (a
// memory buffer or an open file) and its ordered header list, which always
// ends with "X-ZELK-Checksum": the SHA-1, in upper-case hex, of the API key,
// the values of the X-ZELK- headers before it in order, and the body. Every
// request carries its own time stamp and a fresh challenge (a new UUID).
//
// The checksum is the analysis server's protocol: a keyed digest with the
// key as prefix. It needs TLS with verification under it (the transport
// keeps both on); the key itself is never written to the debug log.
#ifndef TASKS_SANDBOX_ZELKPROTOCOL_H
#define TASKS_SANDBOX_ZELKPROTOCOL_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

class GenericHeader {
 public:
  GenericHeader(const std::string& name, const std::string& value) : m_name(name), m_value(value) {}
  virtual ~GenericHeader() = default;
  virtual bool IsZELKHeader() const { return false; }
  const std::string& Name() const { return m_name; }
  const std::string& Value() const { return m_value; }

 private:
  std::string m_name;
  std::string m_value;
};

class ZELKHeader : public GenericHeader {
 public:
  using GenericHeader::GenericHeader;
  bool IsZELKHeader() const override { return true; }
};

// The header kinds; each is constructed with its value already known (the
// time, challenge, host name and client UUID are taken at construction).
struct ZELKProtocolVersionHeader : ZELKHeader { ZELKProtocolVersionHeader(); };
struct ZELKProductNameHeader : ZELKHeader { ZELKProductNameHeader(); };
struct ZELKClientHostNameHeader : ZELKHeader { ZELKClientHostNameHeader(); };
struct ZELKClientUUIDHeader : ZELKHeader { ZELKClientUUIDHeader(); };
struct ZELKSourceIDHeader : ZELKHeader { ZELKSourceIDHeader(); };
struct ZELKSourceNameHeader : ZELKHeader { ZELKSourceNameHeader(); };
struct ZELKARCHIVESHA1Header : ZELKHeader { explicit ZELKARCHIVESHA1Header(const std::string& sha1); };
struct ZELKARCHIVEFILENAMEHeader : ZELKHeader { explicit ZELKARCHIVEFILENAMEHeader(const std::string& name); };
struct ZELKSHA1Header : ZELKHeader { explicit ZELKSHA1Header(const std::string& sha1); };
struct ZELKLastQueryIDHeader : ZELKHeader { explicit ZELKLastQueryIDHeader(const std::string& id); };
struct ZELKMaxGetNumberHeader : ZELKHeader { explicit ZELKMaxGetNumberHeader(const std::string& number); };
struct ZELKTimeHeader : ZELKHeader { ZELKTimeHeader(); };
struct ZELKChallengeHeader : ZELKHeader { ZELKChallengeHeader(); };
struct ZELKCheckSumHeader : ZELKHeader { explicit ZELKCheckSumHeader(const std::string& sum); };
struct TextContentTypeHeader : GenericHeader { TextContentTypeHeader(); };
struct CompressedContentTypeHeader : GenericHeader { CompressedContentTypeHeader(); };

class ZELKProtocal {
 public:
  ZELKProtocal();
  virtual ~ZELKProtocal();
  ZELKProtocal(const ZELKProtocal&) = delete;
  ZELKProtocal& operator=(const ZELKProtocal&) = delete;

  virtual void GenerateHeaders() {}
  virtual std::string GetWebServicePath() const { return std::string(); }
  virtual int GetHttpMethod() const { return 0; }
  virtual const void* GetInputData() const { return nullptr; }
  virtual int64_t GetInputDataSize() const { return 0; }
  virtual int GetInputType() const { return 1; }

  // Takes over the headers, computes the checksum over them and the body
  // and appends the checksum header last. A null array does nothing.
  void AddHeaders(GenericHeader** headers, size_t count, const void* buffer, size_t length);
  void AddHeaders(GenericHeader** headers, size_t count, FILE* file);
  std::string CalcCheckSum(const void* buffer, size_t length);
  std::string CalcCheckSum(FILE* file);
  // "Name:Value" per header, in order.
  const std::vector<std::string>& GetStringHeaders();
  const std::vector<GenericHeader*>& Headers() const { return m_headers; }

 protected:
  void ReplaceHeaders(GenericHeader** headers, size_t count);

 private:
  // Feeds the key and the X-ZELK- values; false without OpenSSL.
  bool StartCheckSum(struct ZelkSha1State* state);
  std::string FinishCheckSum(struct ZelkSha1State* state);

  std::string m_apiKey;
  std::vector<GenericHeader*> m_headers;
  std::vector<std::string> m_lines;
};

class ZELKRegisterProtocal : public ZELKProtocal {
 public:
  void GenerateHeaders() override;
  std::string GetWebServicePath() const override { return "/web_service/sample_upload/register"; }
};

class ZELKUnRegisterProtocal : public ZELKProtocal {
 public:
  void GenerateHeaders() override;
  std::string GetWebServicePath() const override { return "/web_service/sample_upload/unregister"; }
};

class ZELKTestConnectProtocal : public ZELKProtocal {
 public:
  void GenerateHeaders() override;
  std::string GetWebServicePath() const override { return "/web_service/sample_upload/test_connection"; }
};

class ZELKCheckDuplicateProtocal : public ZELKProtocal {
 public:
  explicit ZELKCheckDuplicateProtocal(const std::string& sha1) : m_sha1(sha1) {}
  void GenerateHeaders() override;
  std::string GetWebServicePath() const override { return "/web_service/sample_upload/check_duplicate_sample"; }
  int GetHttpMethod() const override { return 1; }
  const void* GetInputData() const override { return m_sha1.data(); }
  int64_t GetInputDataSize() const override { return static_cast<int64_t>(m_sha1.size()); }
  int GetInputType() const override { return 1; }

 private:
  std::string m_sha1;
};

class ZELKUploadSampleProtocal : public ZELKProtocal {
 public:
  ZELKUploadSampleProtocal(const std::string& archiveName, const std::string& archiveSHA1, FILE* file, int64_t size)
      : m_archiveName(archiveName), m_archiveSHA1(archiveSHA1), m_file(file), m_size(size) {}
  void GenerateHeaders() override;
  std::string GetWebServicePath() const override { return "/web_service/sample_upload/upload_sample"; }
  int GetHttpMethod() const override { return 1; }
  const void* GetInputData() const override { return m_file; }
  int64_t GetInputDataSize() const override { return m_size; }
  int GetInputType() const override { return 0; }

 private:
  std::string m_archiveName;
  std::string m_archiveSHA1;
  FILE* m_file;
  int64_t m_size;
};

class ZELKGetReportBySHA1Protocal : public ZELKProtocal {
 public:
  explicit ZELKGetReportBySHA1Protocal(const std::string& sha1) : m_sha1(sha1) {}
  void GenerateHeaders() override;
  std::string GetWebServicePath() const override { return "/web_service/sample_upload/get_report"; }

 private:
  std::string m_sha1;
};

class ZELKGetReportAllProtocal : public ZELKProtocal {
 public:
  ZELKGetReportAllProtocal(const std::string& lastQueryId, const std::string& maxNumber)
      : m_lastQueryId(lastQueryId), m_maxNumber(maxNumber) {}
  void GenerateHeaders() override;
  std::string GetWebServicePath() const override { return "/web_service/sample_upload/get_reports"; }

 private:
  std::string m_lastQueryId;
  std::string m_maxNumber;
};

#endif  // TASKS_SANDBOX_ZELKPROTOCOL_H
