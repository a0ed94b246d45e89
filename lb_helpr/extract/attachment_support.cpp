// attachment_support.cpp - helpers shared by attachment and archive-member
// processing (see attachment_support.h).
#include "lumbrin/extract/attachment_support.h"

#include "lumbrin/api/file_type_info.h"
#include "lumbrin/api/lb_state.h"
#include "lumbrin/api/lb_trace.h"
#include "lumbrin/api/noksi_wrapper.h"
#include "lumbrin/common/dynamic_library.h"
#include "lumbrin/dispatch/classify_info.h"
#include "lumbrin/dispatch/filter_dispatcher.h"
#include "lumbrin/dlp/dlp_scan.h"
#include "lumbrin/expr/scan_option.h"
#include "lumbrin/expr/scan_section.h"
#include "lumbrin/extract/text_extract_wrapper.h"
#include "varnexapi/VarnexApi.h"

// Returns null when there is no session or the session has no scan section, so callers must cope
// with a null option.
LbScanOption* lb_SectionOption(CClassifyInfo* session) {
  return session != nullptr && session->m_pScanSection != nullptr ? session->m_pScanSection->option : nullptr;
}

// Duplicate ids collapse in the set. Without an option the set is empty, which makes
// lb_FAChecksApply answer false.
std::set<std::string> lb_FATemplateSet(CClassifyInfo* session) {
  std::set<std::string> templates;
  const LbScanOption* option = lb_SectionOption(session);
  if (option != nullptr) templates.insert(option->textIds.begin(), option->textIds.end());
  return templates;
}

bool lb_FAChecksApply(CClassifyInfo* session, const std::set<std::string>& templates, int64_t fileSize) {
  // The cheap tests come first, so the policy lookup runs only with a session and at least one
  // template. A file exactly at the size limit still qualifies.
  return session != nullptr && !templates.empty() && IsExisFAPolicyForTemplates(templates) != 0 &&
         fileSize <= session->m_lFAScanSizeLimit;
}

// Does not ask again whether the checks apply; callers test lb_FAChecksApply first. Without a
// session or fields nothing happens, as both are needed for the scan.
void lb_RunFAChecks(SFileEntityInfo& record, const char* name, int fileClass, int fileType, int64_t fileSize) {
  if (record.session == nullptr || record.fields == nullptr) return;
  ScanDLPFA(record.session, lb_SectionOption(record.session), *record.fields, name, fileClass, fileType, fileSize);
}

KvlbErrorCode lb_ScanNamesOnly(SFileEntityInfo& record, const char* name, int depth) {
  if (record.session == nullptr || record.session->m_bOnlyFA || record.fields == nullptr) return kLbSuccess;
  // The content flag is removed and the media is null, so only the name can be examined; the three
  // -1 values stand for no class, type or size. A session limited to attribute checks gets success
  // without a scan.
  return _processEntity(*record.session, 0, record.flags & ~kLbEntityContent, *record.fields, nullptr, name,
                        record.charset, depth, -1, -1, -1);
}

void lb_TypeForFileAttributes(SFileEntityInfo& record, CMediaBase* media, const char* name, int& fileClass,
                              int& fileType) {
  fileClass = -1;
  fileType = -1;
  CStopWatch watch;
  watch.startTimer();
  KvlbErrorCode status = kLbSuccess;
  ExtParams params = {record.session};
  const std::string charset = lb_GetDefaultCharset(lb_SectionOption(record.session));
  // When the type cannot be told, both outputs go back to -1, whatever the failed call may have
  // written to them.
  if (!CTextExtractWrapper::getType(&status, media, fileType, fileClass, params, charset.c_str(), name)) {
    fileClass = -1;
    fileType = -1;
  }
  watch.stopTimer();
  // Time spent finding the type is added to the same section total as the extraction time in
  // lb_RunExtraction.
  if (record.session != nullptr && record.session->m_pScanSection != nullptr)
    record.session->m_pScanSection->extractTime += watch.getElapsedTime();
  LB_TRACEF(kLbTraceInternal, "Time:%f Elapsed to getType for the file", watch.getElapsedTime());
}

// Times the type's own extraction function and returns its result unchanged. The function pointer
// is not tested here, so callers must rule out a null pfExtract first, as processAttachment does.
KvlbErrorCode lb_RunExtraction(SFileEntityInfo& record, const SFileTypeInfo* row, CMediaBase* media,
                               const char* charset, CMediaBase** output, cString& outputCharset, const char* name) {
  CStopWatch watch;
  watch.startTimer();
  const KvlbErrorCode result =
      row->pfExtract(media, charset, output, outputCharset, row, record.session, record.cacheKey.c_str(), name);
  watch.stopTimer();
  if (record.session != nullptr && record.session->m_pScanSection != nullptr)
    record.session->m_pScanSection->extractTime += watch.getElapsedTime();
  LB_TRACEF(kLbTraceInternal, "Time:%f Elapsed to extract content from the file", watch.getElapsedTime());
  return result;
}

int64_t lb_ContentSize(CMediaBase* media) {
  if (media == nullptr) return 0;
  // For a file the size is looked up from the path instead of being taken from the media object.
  if (media->GetMediaType() == 2) return _getFileSize(cString(media->GetMediaName()));
  return static_cast<int64_t>(media->GetMediaSize());
}

// Runs unpack one level deeper with both member flags cleared, turns what it sets into a result
// code, then merges the earlier flags back in.
void lb_UnpackAsUnpackerWould(SFileEntityInfo& record, CNoksiWrapper& wrapper, int row,
                              const std::function<void()>& unpack) {
  if (lbFailed(record.result) || !wrapper.isUnpackable(row)) return;
  // Past the depth limit only what is typed an archive is an error: a
  // document there is read as it was.
  if (static_cast<uint32_t>(record.depth) >= lb_GetMaxDecomposeDepth(lb_SectionOption(record.session))) return;
  const uint8_t nameOnly = record.nameOnlyMember;
  const uint8_t second = record.secondEngineFlag;
  // Cleared so that the flags seen after unpack() come from this unpacking alone. If
  // nameOnlyMember was 1 before and unpack() sets nothing, the result is left as it was and the
  // flag ends as 1 again.
  record.nameOnlyMember = record.secondEngineFlag = 0;
  // An OLE document's scan went without the member callback.
  wrapper.resetPostExtractArchFunc();
  ++record.depth;
  unpack();
  --record.depth;
  // A failure recorded while unpacking is kept; the two codes below replace only a result that has
  // not failed.
  if (!lbFailed(record.result)) {
    if (record.nameOnlyMember)
      record.result = kNameOnlyMember;
    else if (record.secondEngineFlag)
      record.result = kSecondCondition;
  }
  record.nameOnlyMember |= nameOnly;
  record.secondEngineFlag |= second;
}
