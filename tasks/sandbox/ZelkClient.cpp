// ZELKClient - the web-service calls and the report readers (see the
// header).
#include "ZelkClient.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <tinyxml.h>

#include "KvCommonUtil.h"
#include "ZelkCurl.h"
#include "ZelkProtocol.h"
#include "ZelkSettings.h"
#include "ZelkSupport.h"
#include "ZelkXmlBound.h"
#include "notes/osenv.h"

namespace {

// Register does not use this test, since a request that got no answer must not count as a
// registration.
bool Succeeded(uint32_t status) { return status == 200 || status == 0; }

// The text of the first child element of that name; "" when missing.
std::string ChildText(const TiXmlNode* parent, const char* name) {
  // TinyXML returns null from GetText when the first child is not text, so an empty element and
  // one that begins with another element both give an empty string, like a missing one.
  const TiXmlElement* element = parent != nullptr ? parent->FirstChildElement(name) : nullptr;
  const char* text = element != nullptr ? element->GetText() : nullptr;
  return text != nullptr ? text : "";
}

// A missing field stays empty and the record is added all the same. The id is passed in because it
// sits on the enclosing element, or is 0 when the answer has none.
void ReadReport(const TiXmlElement* report, int32_t id, std::vector<FILE_ANALYZE_REPORT>* reports) {
  FILE_ANALYZE_REPORT record;
  record.ID = id;
  record.OverallROZRating = ChildText(report, "OverallROZRating");
  record.FileSHA1 = ChildText(report, "FileSHA1");
  record.EngineVersion = ChildText(report, "EngineVersion");
  record.PatternVersion = ChildText(report, "PatternVersion");
  record.VirusName = ChildText(report, "VirusName");
  record.OrigFileName = ChildText(report, "OrigFileName");
  reports->push_back(record);
}

// Parses an answer; null (with a log line) for a text that must not be
// read: empty, with a document type declaration (entities), or no XML.
bool ParseAnswer(const char* text, TiXmlDocument* document) {
  if (text == nullptr || text[0] == '\0') return false;
  // Both checks work on the raw text, before TinyXML sees it. The match is case-sensitive, as XML
  // itself spells these keywords in capitals only.
  if (strstr(text, "<!DOCTYPE") != nullptr || strstr(text, "<!ENTITY") != nullptr) {
    KVLOG(0, "ZELKClient: the analysis server's answer declares a document type; refused unread");
    return false;
  }
  // Has to come before Parse, which builds a node for each element and descends into nested ones
  // by recursion.
  if (!ZelkXmlBound::Within(text)) {
    KVLOG(0, "ZELKClient: the analysis server's answer holds more than %d tags; refused unread",
          static_cast<int>(ZelkXmlBound::kMaxMarkup));
    return false;
  }
  document->Parse(text);
  if (document->Error()) {
    KVLOG(0, "ZELKClient: the analysis server's answer is no XML (%s)", document->ErrorDesc());
    return false;
  }
  return true;
}

}  // namespace

bool ZELKClient::Register() {
  KVLOG(3, "ZELKClient::Register() Enter");
  if (!ZELKSettingManager::GetEnableZELKServer()) {
    KVLOG(3, "ZELKClient::Register() Leave(ZELK is disabled.)");
    return false;
  }
  bool registered = false;
  // Only status 420 leads to another request, up to kMaxRegisterRequests in all, and request and
  // transfer are built anew for each. Answers 420, 420, 201 end with the third request and true.
  for (int request = 0; request < kMaxRegisterRequests; ++request) {
    ZELKRegisterProtocal protocol;
    CURLWrapper transfer(protocol);
    uint32_t status = transfer.Submit();
    KVLOG(3, "ZELKClient::Register() status=%u, body=%s", status, transfer.Body());
    // A server that already knows this client counts as success whatever status above 100 it
    // sends, recognised by the wording of the body.
    registered = status == 200 || status == 201 || (status > 100 && strstr(transfer.Body(), "already registered"));
    if (status != 420) break;
  }
  KVLOG(3, "ZELKClient::Register() Leave(%d)", registered ? 1 : 0);
  return registered;
}

// Does not ask whether the server is enabled, unlike Register, so it also works once the setting
// has been switched off.
bool ZELKClient::UnRegister() {
  KVLOG(3, "ZELKClient::UnRegister() Enter");
  ZELKUnRegisterProtocal protocol;
  CURLWrapper transfer(protocol);
  uint32_t status = transfer.Submit();
  KVLOG(3, "ZELKClient::UnRegister() status=%u", status);
  bool ok = Succeeded(status);
  KVLOG(3, "ZELKClient::UnRegister() Leave(%d)", ok ? 1 : 0);
  return ok;
}

bool ZELKClient::TestConnection() {
  KVLOG(3, "ZELKClient::TestConnection() Enter");
  ZELKTestConnectProtocal protocol;
  CURLWrapper transfer(protocol);
  uint32_t status = transfer.Submit();
  KVLOG(3, "ZELKClient::TestConnection() status=%u, body=%s", status, transfer.Body());
  bool ok = Succeeded(status);
  KVLOG(3, "ZELKClient::TestConnection() Leave(%d)", ok ? 1 : 0);
  return ok;
}

bool ZELKClient::CheckDuplicateSample(const std::string& sha1) {
  KVLOG(3, "ZELKClient::CheckDuplicateSample(%s) Enter", sha1.c_str());
  ZELKCheckDuplicateProtocal protocol(sha1);
  CURLWrapper transfer(protocol);
  uint32_t status = transfer.Submit();
  KVLOG(3, "ZELKClient::CheckDuplicateSample() status=%u, body=%s", status, transfer.Body());
  // The service confirms a duplicate by sending back the very hash. Length is compared first,
  // which also keeps memcmp inside the body. A 40-character hash answered with a line break after
  // it, 41 bytes, is no duplicate.
  bool duplicate = Succeeded(status) && transfer.BodySize() == sha1.size() &&
                   memcmp(transfer.Body(), sha1.data(), sha1.size()) == 0;
  KVLOG(3, "ZELKClient::CheckDuplicateSample() Leave(%d)", duplicate ? 1 : 0);
  return duplicate;
}

bool ZELKClient::UploadFile(const std::string& archiveFileName, const std::string& archivePath,
                            const std::string& archiveSHA1) {
  KVLOG(3, "ZELKClient::UploadFile(%s) Enter", archiveFileName.c_str());
  FILE* file = fopen(archivePath.c_str(), "rb");
  if (file == nullptr) {
    KVLOG(3, "ZELKClient::UploadFile unable to open file %s", archivePath.c_str());
    return false;
  }
  struct stat info;
  // If the file size cannot be read, 0 is announced to the protocol object.
  int64_t size = fstat(fileno(file), &info) == 0 ? static_cast<int64_t>(info.st_size) : 0;
  uint32_t status = 0;
  {
    // The inner block ends the lives of transfer and protocol before fclose, because protocol was
    // given the open file.
    ZELKUploadSampleProtocal protocol(archiveFileName, archiveSHA1, file, size);
    CURLWrapper transfer(protocol);
    status = transfer.Submit();
    KVLOG(3, "ZELKClient::UploadFile() status=%u, body=%s", status, transfer.Body());
  }
  fclose(file);
  bool ok = Succeeded(status);
  KVLOG(3, "ZELKClient::UploadFile() Leave(%d)", ok ? 1 : 0);
  return ok;
}

// The result speaks for the request only. Reports read before a parse failure are still applied,
// and with none there is no update.
bool ZELKClient::GetReportBySHA1(const std::string& sha1) {
  KVLOG(3, "ZELKClient::GetReportBySHA1(%s) Enter", sha1.c_str());
  ZELKGetReportBySHA1Protocal protocol(sha1);
  CURLWrapper transfer(protocol);
  uint32_t status = transfer.Submit();
  KVLOG(3, "ZELKClient::GetReportBySHA1() status=%u, body=%s", status, transfer.Body());
  bool ok = Succeeded(status);
  if (ok) {
    std::vector<FILE_ANALYZE_REPORT> reports;
    ParseGetSHA1ReportResult(transfer.Body(), &reports);
    if (!reports.empty()) UpdateUploadProgress(reports);
  }
  KVLOG(3, "ZELKClient::GetReportBySHA1() Leave(%d)", ok ? 1 : 0);
  return ok;
}

bool ZELKClient::GetAllReport() {
  long max = OSGetEnvironmentLong("ZRKQ_ZELK_MAX_QUERY_NUMBER");
  // Values from 1 to 99 are taken; others fall back to 10, so an unset 0 and a 100 both ask for
  // ten reports.
  std::string maxNumber = std::to_string(max >= 1 && max <= 99 ? max : 10);
  char value[1024] = {0};
  std::string lastQueryID =
      OSGetEnvironmentString("ZRKQ_ZELK_LAST_REPORT_ID", value, sizeof value) ? std::string(value) : "0";
  // Starting from the stored id means the mark can only rise while the answer is read.
  int32_t highestID = static_cast<int32_t>(strtol(lastQueryID.c_str(), nullptr, 10));
  KVLOG(3, "ZELKClient::GetReportAll() queryID=%s, queryCount=%s", lastQueryID.c_str(), maxNumber.c_str());
  bool ok = false;
  {
    ZELKGetReportAllProtocal protocol(lastQueryID, maxNumber);
    CURLWrapper transfer(protocol);
    uint32_t status = transfer.Submit();
    KVLOG(3, "ZELKClient::GetReportAll() status=%u, body=%s", status, transfer.Body());
    ok = Succeeded(status);
    if (ok) {
      if (ZELKHiddenKey::GetStringHiddenKeySetting("ZRKQ_ZELK_QA_DUMP_QUERY_RESULT") == "1")
        DumpQueryResult(transfer.Body(), lastQueryID, maxNumber);
      std::vector<FILE_ANALYZE_REPORT> reports;
      ParseGetAllReportResult(transfer.Body(), &reports, &highestID);
      // The reports are applied before the new mark is stored below. If the task ends in between,
      // the next call asks for the same page again instead of skipping it.
      UpdateUploadProgress(reports);
    }
  }
  // Also runs after a failed request, when it writes back the number it started from.
  OSSetEnvironmentVariable("ZRKQ_ZELK_LAST_REPORT_ID", std::to_string(highestID).c_str());
  KVLOG(3, "ZELKClient::GetReportAll() Leave(%d)", ok ? 1 : 0);
  return ok;
}

// Reads one record for each child of the root, beginning at the first REPORT. With the mark at 5,
// ids 7 and 9 leave it at 9. False also covers an answer without a single REPORT.
bool ZELKClient::ParseGetAllReportResult(const char* text, std::vector<FILE_ANALYZE_REPORT>* reports,
                                         int32_t* highestID) {
  TiXmlDocument document;
  if (!ParseAnswer(text, &document)) return false;
  const TiXmlElement* root = document.FirstChildElement();
  const TiXmlNode* node = root != nullptr ? root->FirstChild("REPORT") : nullptr;
  if (node == nullptr) return false;
  for (; node != nullptr; node = node->NextSibling()) {
    int32_t id = static_cast<int32_t>(strtol(ChildText(node, "ID").c_str(), nullptr, 10));
    // Raised before the report inside is looked for, so an entry that lacks one still moves the
    // mark and is not asked for again.
    if (highestID != nullptr && id > *highestID) *highestID = id;
    const TiXmlNode* report = node->FirstChild("FILE_ANALYZE_REPORT");
    if (report == nullptr) return false;
    // FirstChild compares node values, which a text node could match too; only a real element is
    // read.
    if (report->ToElement() != nullptr) ReadReport(report->ToElement(), id, reports);
  }
  return true;
}

// Here the report sits directly below the top element, with no REPORT layer and no id, so records
// get 0 and no mark is moved.
bool ZELKClient::ParseGetSHA1ReportResult(const char* text, std::vector<FILE_ANALYZE_REPORT>* reports) {
  TiXmlDocument document;
  if (!ParseAnswer(text, &document)) return false;
  const TiXmlElement* root = document.FirstChildElement();
  if (root == nullptr) return false;
  for (const TiXmlNode* node = root; node != nullptr; node = node->NextSibling()) {
    const TiXmlNode* report = node->FirstChild("FILE_ANALYZE_REPORT");
    if (report == nullptr) return false;
    if (report->ToElement() != nullptr) ReadReport(report->ToElement(), 0, reports);
  }
  return true;
}

// Last id 120 and a maximum of 10 give report_120_10.xml. The exclusive creation leaves an
// existing dump of the same query untouched.
void ZELKClient::DumpQueryResult(const char* text, const std::string& lastQueryID, const std::string& maxNumber) {
  std::string path = ZELKHiddenKey::GetZELKTempDir() + "report_" + lastQueryID + "_" + maxNumber + ".xml";
  FILE* file = CreateExclusiveFile(path);
  if (file == nullptr) return;
  fputs(text != nullptr ? text : "", file);
  fclose(file);
}
