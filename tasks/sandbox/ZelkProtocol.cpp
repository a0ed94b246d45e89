// ZELKProtocal - the request objects, their headers and the checksum (see
// the header).
#include "ZelkProtocol.h"

#include <string.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "KvCommonUtil.h"
#include "KvI18NMessage.h"
#include "ZelkDigest.h"
#include "ZelkSettings.h"
#include "ZelkSupport.h"

namespace {

// Builds the header list of each request and signs it. A GenerateHeaders override allocates its
// headers in protocol order and passes them to AddHeaders, which takes ownership, hashes key,
// header values and body, and appends the result. GetStringHeaders then renders the list as text,
// so it must run after GenerateHeaders. The body hashed here has to be the one the request's
// GetInputData returns.
const int kProductNameMessage = 1112;
const size_t kBlock = 16384;

std::string ProductName() {
  const char* text = KvI18NMessage::GetMessage(kProductNameMessage);
  return text != nullptr ? text : "";
}

std::string HostName() {
  char name[255];
  // Zeroing the buffer and passing 254 of its 255 bytes keeps a terminator in place even if the
  // name is cut short.
  memset(name, 0, sizeof name);
  if (gethostname(name, sizeof name - 1) != 0) return std::string();
  return name;
}

std::string Now() { return std::to_string(static_cast<int32_t>(time(nullptr))); }

}  // namespace

ZELKProtocolVersionHeader::ZELKProtocolVersionHeader() : ZELKHeader("X-ZELK-ProtocolVersion", "1.0") {}
ZELKProductNameHeader::ZELKProductNameHeader() : ZELKHeader("X-ZELK-ProductName", ProductName()) {}
ZELKClientHostNameHeader::ZELKClientHostNameHeader() : ZELKHeader("X-ZELK-ClientHostname", HostName()) {}
ZELKClientUUIDHeader::ZELKClientUUIDHeader() : ZELKHeader("X-ZELK-ClientUUID", ZELKHiddenKey::GetUUID()) {}
ZELKSourceIDHeader::ZELKSourceIDHeader() : ZELKHeader("X-ZELK-SourceID", "105") {}
ZELKSourceNameHeader::ZELKSourceNameHeader() : ZELKHeader("X-ZELK-SourceName", ProductName()) {}
ZELKARCHIVESHA1Header::ZELKARCHIVESHA1Header(const std::string& sha1) : ZELKHeader("X-ZELK-Archive-SHA1", sha1) {}
ZELKARCHIVEFILENAMEHeader::ZELKARCHIVEFILENAMEHeader(const std::string& name)
    : ZELKHeader("X-ZELK-Archive-Filename", name) {}
ZELKSHA1Header::ZELKSHA1Header(const std::string& sha1) : ZELKHeader("X-ZELK-SHA1", sha1) {}
ZELKLastQueryIDHeader::ZELKLastQueryIDHeader(const std::string& id) : ZELKHeader("X-ZELK-LastQueryID", id) {}
ZELKMaxGetNumberHeader::ZELKMaxGetNumberHeader(const std::string& number)
    : ZELKHeader("X-ZELK-MaxGetNumber", number) {}
ZELKTimeHeader::ZELKTimeHeader() : ZELKHeader("X-ZELK-Time", Now()) {}
ZELKChallengeHeader::ZELKChallengeHeader() : ZELKHeader("X-ZELK-Challenge", CreateUUID()) {}
ZELKCheckSumHeader::ZELKCheckSumHeader(const std::string& sum) : ZELKHeader("X-ZELK-Checksum", sum) {}
TextContentTypeHeader::TextContentTypeHeader() : GenericHeader("Content-Type", "text/plain") {}
CompressedContentTypeHeader::CompressedContentTypeHeader()
    : GenericHeader("Content-Type", "application/x-compressed") {}

// The key is read once here, so a later settings change does not affect a request that already
// exists.
ZELKProtocal::ZELKProtocal() : m_apiKey(ZELKSettingManager::GetAPIKey()) {}

ZELKProtocal::~ZELKProtocal() {
  for (GenericHeader* header : m_headers) delete header;
}

// Frees the previous list, including its old checksum, so headers can be generated again on the
// same object. The new pointers belong to this object from here on and must not already be in
// m_headers, or they would be deleted first. Null entries are skipped.
void ZELKProtocal::ReplaceHeaders(GenericHeader** headers, size_t count) {
  for (GenericHeader* header : m_headers) delete header;
  m_headers.clear();
  for (size_t i = 0; i < count; ++i) {
    if (headers[i] != nullptr) m_headers.push_back(headers[i]);
  }
}

void ZELKProtocal::AddHeaders(GenericHeader** headers, size_t count, const void* buffer, size_t length) {
  if (headers == nullptr) return;
  ReplaceHeaders(headers, count);
  // The sum is computed before push_back runs, so it never covers itself. If hashing cannot start,
  // the header is still appended, with an empty value.
  m_headers.push_back(new ZELKCheckSumHeader(CalcCheckSum(buffer, length)));
}

void ZELKProtocal::AddHeaders(GenericHeader** headers, size_t count, FILE* file) {
  if (headers == nullptr) return;
  ReplaceHeaders(headers, count);
  m_headers.push_back(new ZELKCheckSumHeader(CalcCheckSum(file)));
}

// The order is fixed: key first, then header values in list order, with neither names nor
// separators. Values "1.0" and "105" in a row enter the hash as "1.0105", so reordering a header
// array changes the checksum.
bool ZELKProtocal::StartCheckSum(ZelkSha1State* state) {
  OpenSSLWrapper* ssl = OpenSSLWrapper::Instance();
  if (ssl == nullptr) {
    KVLOG(3, "ZELKProtocal::CalcCheckSum: Invalid OpenSSLWrapper Instance.");
    return false;
  }
  ssl->SHA1_Init(state);
  ssl->SHA1_Update(state, m_apiKey.data(), m_apiKey.size());
  for (const GenericHeader* header : m_headers) {
    // Content-Type is a plain GenericHeader and stays out of the hash, although it is sent with
    // the others.
    if (header->IsZELKHeader()) ssl->SHA1_Update(state, header->Value().data(), header->Value().size());
  }
  return true;
}

// Call only after StartCheckSum returned true, since the instance is used here without a null
// check. The 20 digest bytes become 40 hex digits.
std::string ZELKProtocal::FinishCheckSum(ZelkSha1State* state) {
  unsigned char digest[20] = {0};
  OpenSSLWrapper::Instance()->SHA1_Final(digest, state);
  return ToHexString(digest, sizeof digest);
}

std::string ZELKProtocal::CalcCheckSum(const void* buffer, size_t length) {
  std::unique_ptr<ZelkSha1State, void (*)(ZelkSha1State*)> state(OpenSSLWrapper::NewState(),
                                                                  OpenSSLWrapper::FreeState);
  if (!StartCheckSum(state.get())) return std::string();
  if (buffer != nullptr && length > 0) OpenSSLWrapper::Instance()->SHA1_Update(state.get(), buffer, length);
  return FinishCheckSum(state.get());
}

std::string ZELKProtocal::CalcCheckSum(FILE* file) {
  std::unique_ptr<ZelkSha1State, void (*)(ZelkSha1State*)> state(OpenSSLWrapper::NewState(),
                                                                  OpenSSLWrapper::FreeState);
  if (!StartCheckSum(state.get())) return std::string();
  if (file != nullptr) {
    // Reads from the current position to the end, so the caller must pass the file positioned at
    // its start. A 40000-byte file goes in as 16384, 16384 and 7232 bytes.
    std::vector<char> block(kBlock);
    size_t got;
    while ((got = fread(block.data(), 1, block.size(), file)) > 0)
      OpenSSLWrapper::Instance()->SHA1_Update(state.get(), block.data(), got);
    // Hashing leaves the file at its end; without the rewind, whoever reads the body next would
    // get nothing.
    rewind(file);
  }
  return FinishCheckSum(state.get());
}

// The lines are rebuilt on every call, and the returned reference shows the new content after the
// next one. No space follows the colon, as in "Content-Type:text/plain".
const std::vector<std::string>& ZELKProtocal::GetStringHeaders() {
  m_lines.clear();
  for (const GenericHeader* header : m_headers) m_lines.push_back(header->Name() + ":" + header->Value());
  return m_lines;
}

void ZELKRegisterProtocal::GenerateHeaders() {
  GenericHeader* headers[] = {new ZELKProtocolVersionHeader, new ZELKProductNameHeader, new ZELKClientHostNameHeader,
                              new ZELKClientUUIDHeader,      new ZELKSourceIDHeader,    new ZELKSourceNameHeader,
                              new ZELKTimeHeader,            new ZELKChallengeHeader};
  // Null and 0 select the buffer overload with no body, so the checksum covers just the key and
  // the eight header values.
  AddHeaders(headers, sizeof headers / sizeof headers[0], nullptr, 0);
}

void ZELKUnRegisterProtocal::GenerateHeaders() {
  GenericHeader* headers[] = {new ZELKProtocolVersionHeader, new ZELKClientUUIDHeader, new ZELKTimeHeader,
                              new ZELKChallengeHeader};
  AddHeaders(headers, sizeof headers / sizeof headers[0], nullptr, 0);
}

void ZELKTestConnectProtocal::GenerateHeaders() {
  GenericHeader* headers[] = {new ZELKProtocolVersionHeader, new ZELKTimeHeader, new ZELKChallengeHeader};
  AddHeaders(headers, sizeof headers / sizeof headers[0], nullptr, 0);
}

void ZELKCheckDuplicateProtocal::GenerateHeaders() {
  GenericHeader* headers[] = {new TextContentTypeHeader, new ZELKProtocolVersionHeader, new ZELKClientUUIDHeader,
                              new ZELKTimeHeader, new ZELKChallengeHeader};
  // The same m_sha1 bytes are returned by GetInputData, which keeps the signed body and the sent
  // body identical.
  AddHeaders(headers, sizeof headers / sizeof headers[0], m_sha1.data(), m_sha1.size());
}

void ZELKUploadSampleProtocal::GenerateHeaders() {
  GenericHeader* headers[] = {new CompressedContentTypeHeader,
                              new ZELKProtocolVersionHeader,
                              new ZELKClientUUIDHeader,
                              new ZELKSourceIDHeader,
                              new ZELKSourceNameHeader,
                              new ZELKARCHIVESHA1Header(m_archiveSHA1),
                              new ZELKARCHIVEFILENAMEHeader(m_archiveName),
                              new ZELKTimeHeader,
                              new ZELKChallengeHeader};
  // Selects the FILE overload, which reads the whole archive here and rewinds it. The file must
  // therefore be open and seekable at this point, and is not closed by this class.
  AddHeaders(headers, sizeof headers / sizeof headers[0], m_file);
}

void ZELKGetReportBySHA1Protocal::GenerateHeaders() {
  // The SHA-1 travels as a header, not as a body, and is covered by the checksum through its
  // value.
  GenericHeader* headers[] = {new ZELKProtocolVersionHeader, new ZELKClientUUIDHeader, new ZELKSHA1Header(m_sha1),
                              new ZELKTimeHeader, new ZELKChallengeHeader};
  AddHeaders(headers, sizeof headers / sizeof headers[0], nullptr, 0);
}

void ZELKGetReportAllProtocal::GenerateHeaders() {
  GenericHeader* headers[] = {new ZELKProtocolVersionHeader, new ZELKClientUUIDHeader,
                              new ZELKLastQueryIDHeader(m_lastQueryId), new ZELKMaxGetNumberHeader(m_maxNumber),
                              new ZELKTimeHeader, new ZELKChallengeHeader};
  AddHeaders(headers, sizeof headers / sizeof headers[0], nullptr, 0);
}
