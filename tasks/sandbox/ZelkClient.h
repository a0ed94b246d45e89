// ZELKClient - the task's client of the sandbox-analysis web service: one
// call per operation (register, unregister, test, duplicate check, upload,
// report by SHA-1, next page of reports). Each call builds its request,
// sends it through a CURLWrapper and judges the status (200, or 0 when the
// task was stopping, counts as success but for Register) and the answer.
// The report calls read the XML answer and apply the reports to the
// parked mails (UpdateUploadProgress, ZelkReportIntake.cpp).
//
// Answers are outside input: an answer with a document type declaration is
// refused unread, and the transport refuses answers above kMaxAnswerBytes.
#ifndef TASKS_SANDBOX_ZELKCLIENT_H
#define TASKS_SANDBOX_ZELKCLIENT_H

#include <stdint.h>

#include <string>
#include <vector>

#include "notes/global.h"

struct FILE_ANALYZE_REPORT {
  int32_t ID = 0;
  std::string FileSHA1;
  std::string OverallROZRating;
  std::string EngineVersion;
  std::string PatternVersion;
  std::string VirusName;
  std::string OrigFileName;
};

class CNotesDocument;

class ZELKClient {
 public:
  bool Register();
  bool UnRegister();
  bool TestConnection();
  bool CheckDuplicateSample(const std::string& sha1);
  bool UploadFile(const std::string& archiveFileName, const std::string& archivePath, const std::string& archiveSHA1);
  bool GetReportBySHA1(const std::string& sha1);
  bool GetAllReport();

  // True when the answer was read to its end; reports read before a
  // failure stay in the list.
  static bool ParseGetAllReportResult(const char* text, std::vector<FILE_ANALYZE_REPORT>* reports,
                                      int32_t* highestID);
  static bool ParseGetSHA1ReportResult(const char* text, std::vector<FILE_ANALYZE_REPORT>* reports);
  // Applies reports to the mails that wait for them; true.
  static bool UpdateUploadProgress(const std::vector<FILE_ANALYZE_REPORT>& reports);
  static void DumpQueryResult(const char* text, const std::string& lastQueryID, const std::string& maxNumber);

  static constexpr int kMaxRegisterRequests = 11;
};

// Whether every submitted sample of a parked mail has a verdict.
bool IsReadyForReprocess(const CNotesDocument& document);

#endif  // TASKS_SANDBOX_ZELKCLIENT_H
