// attachment_processing.cpp - one attachment judged by what it really is:
// its true type from the virus-scan engine, embedded OLE objects reported,
// plain text scanned directly, documents converted to text by their type's
// extraction function, archives decomposed member by member through the
// engine (archive_members.cpp), every entity handed to the entity scan and,
// where DLP templates test file attributes, to the file-attribute checks.
#include <cstring>
#include <memory>

#include "lumbrin/api/file_type_info.h"
#include "lumbrin/api/lb_error.h"
#include "lumbrin/api/lb_globals.h"
#include "lumbrin/api/lb_state.h"
#include "lumbrin/api/lb_trace.h"
#include "lumbrin/api/noksi_wrapper.h"
#include "lumbrin/dispatch/classify_info.h"
#include "lumbrin/dispatch/filter_dispatcher.h"
#include "lumbrin/extract/attachment_support.h"
#include "lumbrin/extract/text_cache.h"
#include "lumbrin/extract/extract_limit.h"
#include "lumbrin/extract/text_extract_functions.h"
#include "lumbrin/extract/text_extraction.h"

using namespace lb_extract;

namespace {

// Compared with the fileClass that lb_TypeForFileAttributes fills in, so an attachment can take
// the archive path even when the engine's row is not a compressed type.
const int kArchiveClass = 3;
// Replaces fileClass before the file-attribute checks when unpacking has left nameOnlyMember set.
const int kNameOnlyArchiveClass = 4;

// The range test has to come before the table lookup, because a row outside the table would index
// past it; such a row is traced as "NULL".
const char* rowName(int row) {
  return CFileTypeInfo::isOutOfRange(row) ? "NULL" : CFileTypeInfo::getFileTypeInfoTable()[row].name;
}

// For in-memory media GetMediaName() is the content itself, for a file it is the path, and the
// second argument of lb_MakeTextCacheKey tells the two apart. With the cache option off a null
// content pointer is passed, so a file is not read just to build a key.
std::string cacheKeyOf(CMediaBase* media, CClassifyInfo* session) {
  const bool cacheOn = lb_op_GetIniOption_Bool("EnableTextExtractCache", false, lb_SectionOption(session));
  if (media->GetMediaType() == 1)
    return lb_MakeTextCacheKey(media->GetMediaName(), false, cacheOn ? media->GetMediaName() : nullptr,
                               static_cast<size_t>(media->GetMediaSize()));
  std::string content;
  if (cacheOn) lb_ReadWholeFile(media->GetMediaName(), content);
  return lb_MakeTextCacheKey(media->GetMediaName(), true, cacheOn ? content.data() : nullptr,
                             static_cast<size_t>(media->GetMediaSize()));
}

// The members of an attachment not typed an archive, as an unpacker reads them.
void unpackAsUnpackerWould(SFileEntityInfo& record, CNoksiWrapper& wrapper, CMediaBase* media, int row) {
  CClassifyInfo& info = *record.session;
  // The lambda runs only if lb_UnpackAsUnpackerWould finds the record unfailed, the type
  // unpackable and the depth below the limit; by then it has already raised record.depth.
  lb_UnpackAsUnpackerWould(record, wrapper, row, [&] {
    // Kept so that the part name is the same after unpacking as before it, whatever was set for
    // the members.
    const cString parent = info.m_strPartName;
    info.m_strPartName = media->GetMediaType() == 2 && record.name[0] == '\0' ? "" : record.name;
    if (media->GetMediaType() == 1)
      wrapper.decompress(record.name, media->GetMediaName(), static_cast<size_t>(media->GetMediaSize()), &record);
    else
      wrapper.decompress(record.name, media->GetMediaName(), &record);
    info.m_strPartName = parent;
  });
}

// Picks one path from the engine's type row, in this order: plain text, a document with text
// inside, an archive, anything else. The paths report through record.result and return it, except
// at the depth limit, where record.result becomes kLimit but the return value is 0xFFFFFFFF.
KvlbErrorCode processAttachment(SFileEntityInfo& record, CNoksiWrapper& wrapper, CMediaBase* media) {
  // A record that has already failed goes back unchanged, before the engine is asked anything.
  if (lbFailed(record.result)) return record.result;
  CClassifyInfo& info = *record.session;
  LbScanOption* option = lb_SectionOption(&info);
  const bool inMemory = media->GetMediaType() == 1;
  // Holds the bytes for in-memory media and the path for a file, which is why each engine call
  // below has a form with a size and one without.
  const char* data = media->GetMediaName();
  const size_t mediaSize = static_cast<size_t>(media->GetMediaSize());
  const int row = inMemory ? wrapper.checkType(record.name, data, mediaSize) : wrapper.checkType(record.name, data);
  LB_TRACEF(kLbTraceInternal, "the return ture type from noksi is: %s", rowName(row));
  LB_TRACEF(kLbTraceInternal, "the return ture type of <%s> from noksi is: <%s>", record.name, rowName(row));

  // Embedded OLE objects: the engine's scan reports them to the OLE callback.
  info.m_bHasEmbeddedObjects = false;
  if (CFileTypeInfo::isOleFile(row)) {
    // The member callback is taken off for this scan, which is after embedded objects and not
    // archive members; lb_UnpackAsUnpackerWould puts it back before it decompresses.
    wrapper.discardPostExtractArchFunc();
    // Emptied before the scan so that types left by an earlier attachment are not counted with
    // this one's.
    info.m_embeddedTypes.clear();
    if (inMemory)
      wrapper.scanResource(record.name, data, mediaSize, &record);
    else
      wrapper.scanResource(record.name, data, &record);
  } else {
    wrapper.resetPostExtractArchFunc();
  }
  const bool keepOleErrors = lb_op_GetIniOption_Bool("KeepOleExtractErrorCode", false, option);
  if (keepOleErrors) {
    LB_TRACEF(kLbTraceInternal, "Keep Error Code from OLE Extraction");
    if (record.nameOnlyMember) record.result = kNameOnlyMember;
    // Tested second, so with both flags set this code replaces kNameOnlyMember; after
    // decompression further down the precedence is the other way round.
    if (record.secondEngineFlag) record.result = kSecondCondition;
  }

  const char* extension = _getExtName(record.name);
  // A name without an extension yields null here, and the type lookups below are given an empty
  // string instead.
  if (extension == nullptr) extension = "";
  info.m_iTrueFileType = CFileTypeInfo::getLbType(row, extension);
  info.m_strPartName = record.name;
  info.m_ulPartSize = mediaSize;
  info.m_ulTopAttachSize = mediaSize;
  info.m_strCurrentFile = record.name;

  const std::set<std::string> templates = lb_FATemplateSet(&info);
  for (const std::string& name : templates) LB_TRACEF(kLbTraceInternal, "Template: need scan %s", name.c_str());
  const int64_t fileSize = lb_ContentSize(media);
  const std::string defaultCharset = lb_GetDefaultCharset(option);
  const uint32_t maxDepth = lb_GetMaxDecomposeDepth(option);

  const bool faApplies = lb_FAChecksApply(&info, templates, fileSize);
  int fileClass = -1, fileType = -1;
  // Skipped when no attribute check applies, and fileClass then stays -1, so the archive test
  // below rests on the engine's row alone.
  if (faApplies) lb_TypeForFileAttributes(record, media, record.name, fileClass, fileType);
  // Entities beyond the file-attribute size limit are scanned without their attributes.
  const bool withAttributes = fileSize <= info.m_lFAScanSizeLimit;
  // The limit is inclusive: with a limit of 1000, a 1000-byte file keeps its class, type and size,
  // while one of 1001 bytes is passed on as -1, -1, -1, the same values a names-only scan uses.
  const int entityClass = withAttributes ? fileClass : -1;
  const int entityType = withAttributes ? fileType : -1;
  const int64_t entitySize = withAttributes ? fileSize : -1;

  const bool isText = CFileTypeInfo::isTextFile(row, extension) || CFileTypeInfo::isTreatAsTextFile(row);
  if (isText || CFileTypeInfo::hasTextInside(row)) {
    // With attachment content switched off and no DLP scan of attachments, the name is all that
    // gets scanned. If DLP does scan them, processing goes on and only the content flag is removed
    // from record.flags.
    if (info.m_bNoAttachContent && !info.m_bDLPScanAttachment) {
      lb_ScanNamesOnly(record, record.name, 0);
      return record.result;
    }
    if (info.m_bNoAttachContent) record.flags &= ~kLbEntityContent;
    if (isText) {
      LB_TRACEF(kLbTraceInternal, "Do not need extract content and get type.");
      cString charset(record.charset);
      // A declared charset wins; the content is examined only when none was given.
      if (charset.empty()) {
        // The buffer starts zeroed and the limit passed is one less than its size, so the last
        // byte stays a terminator. If nothing is recognised, _getCharset leaves it untouched and
        // the charset remains empty.
        char detected[1024] = {0};
        _getCharset(media, detected, 1023);
        LB_TRACEF(kLbTraceInternal, "the return charset from icu is: %s", detected);
        charset = detected;
      }
      info.m_strPartName = record.name;
      // The attributes travel with _processEntity here, so the separate attribute check is needed
      // only when the content scan is left out.
      if (!info.m_bOnlyFA) {
        CFilterDispatcher::ScanVisibleAttachmentText(info, media, record.name, 0, charset);
        _processEntity(info, 0, record.flags, *record.fields, media, record.name, charset.c_str(), 0, entityClass,
                       entityType, entitySize);
      } else if (faApplies) {
        lb_RunFAChecks(record, record.name, fileClass, fileType, fileSize);
      }
      return record.result;
    }
    LB_TRACEF(kLbTraceInternal,
              "Not a text file, but has text inside the file, so need extract content and get type, the file maybe "
              "container file.");
    const SFileTypeInfo* typeRow = CFileTypeInfo::getExtractTextFunc(row);
    if (typeRow->pfExtract == nullptr) return record.result;
    // Attribute checks do not need the text, so this case ends before the extraction is paid for.
    if (info.m_bOnlyFA) {
      if (faApplies) lb_RunFAChecks(record, record.name, fileClass, fileType, fileSize);
      return record.result;
    }
    record.cacheKey = cacheKeyOf(media, &info);
    // Set by the extraction function; after a successful extraction it must be handed to
    // lb_ReleaseExtractOutput once the scans have used it.
    CMediaBase* output = nullptr;
    cString outputCharset(record.charset);
    // Taken now because the extraction's result overwrites record.result, and the code from the
    // OLE scan may have to be put back.
    const KvlbErrorCode before = record.result;
    const KvlbErrorCode extracted =
        lb_RunExtraction(record, typeRow, media, defaultCharset.c_str(), &output, outputCharset, record.name);
    record.result = extracted;
    if (keepOleErrors && (before == kNameOnlyMember || before == kSecondCondition)) {
      LB_TRACEF(kLbTraceInternal, "Keep Error Code from OLE Extraction");
      record.result = before;
    }
    // Tests the extraction's own result and not record.result, which may hold the restored OLE
    // code and would say nothing about whether there is output.
    if (!lbFailed(extracted)) {
      // A successful result with its lowest bit set means the output is not scanned, but it is
      // still released below.
      if ((extracted & 1) == 0) {
        info.m_strPartName = record.name;
        CFilterDispatcher::ScanVisibleAttachmentText(info, output, record.name, 0, outputCharset);
        _processEntity(info, 0, record.flags, *record.fields, output, record.name, outputCharset.c_str(), 0,
                       entityClass, entityType, entitySize);
      }
      lb_ReleaseExtractOutput(output);
    } else if (faApplies) {
      // After a failed extraction no _processEntity call carries the attributes, so they are
      // checked on their own.
      lb_RunFAChecks(record, record.name, fileClass, fileType, fileSize);
    }
    // This looks at record.result, so a restored OLE code counts here. It runs after the text
    // scan, and a failed record is turned away inside the helper.
    if ((record.result & 1) == 0) unpackAsUnpackerWould(record, wrapper, media, row);
    return record.result;
  }

  lb_ScanNamesOnly(record, record.name, 0);
  if (CFileTypeInfo::isCompressFile(row) || fileClass == kArchiveClass) {
    // The comparison is strict: with a limit of 2, depths 0 and 1 are unpacked and depth 2 goes to
    // the limit branch. A limit of 0 refuses even the outermost archive.
    if (static_cast<uint32_t>(record.depth) < maxDepth) {
      const cString parent = info.m_strPartName;
      // Raised only around the decompress call, so members are handled one level deeper and the
      // record is back at its own level afterwards.
      ++record.depth;
      info.m_strPartName = media->GetMediaType() == 2 && record.name[0] == '\0' ? "" : record.name;
      if (inMemory)
        wrapper.decompress(record.name, data, mediaSize, &record);
      else
        wrapper.decompress(record.name, data, &record);
      --record.depth;
      info.m_strPartName = parent;
      if (record.nameOnlyMember) {
        record.result = kNameOnlyMember;
        // The class must change before lb_RunFAChecks below, which is why those checks wait until
        // unpacking is over.
        fileClass = kNameOnlyArchiveClass;
      } else if (record.secondEngineFlag) {
        record.result = kSecondCondition;
      }
      if (faApplies) lb_RunFAChecks(record, record.name, fileClass, fileType, fileSize);
    } else {
      LB_TRACEF(kLbTraceEnd, "[%s] reaches MaxDepthOfDecomp %d", media->GetMediaType() == 2 ? data : record.name,
                maxDepth);
      // With this option on, the archive stays unopened and the earlier result stands, without a
      // noted limit or an error.
      if (lb_op_GetIniOption_Bool("IgnoreDecompressDepthError", false, option)) return record.result;
      LbExtractLimit::Note(LbExtractLimit::kDepth);
      record.result = kLimit;
      return 0xFFFFFFFFu;
    }
    return record.result;
  }
  unpackAsUnpackerWould(record, wrapper, media, row);
  // A file without a name is known by its path from here on.
  info.m_strPartName = media->GetMediaType() == 2 && record.name[0] == '\0' ? data : record.name;
  if (faApplies) lb_RunFAChecks(record, record.name, fileClass, fileType, fileSize);
  return record.result;
}

}  // namespace

// Sets up one engine wrapper and one record for the attachment and leaves all decisions to
// processAttachment. The record holds pointers to info and fields, so what the scans add lands
// directly in the caller's objects.
KvlbErrorCode CFilterDispatcher::ProcessAttachment(CClassifyInfo& info, kvlb_bool, int flags, LbFieldValueVect& fields,
                                                   CMediaBase* media, const cString& name,
                                                   const cString& charset) const {
  CNoksiWrapper wrapper(_processFileCallback, _preExtractCallback, _postExtractCallback, _oleEmbedCallback,
                        lb_op_GetIniOption_Bool("EnableTempFileDebug", false, nullptr), &info);
  // The version is stored only when the engine is usable and reports one; otherwise the session
  // keeps the value it had.
  if (wrapper.IsUsable() && wrapper.getNoksiVersion() != nullptr) info.m_strEngineVersion = wrapper.getNoksiVersion();
  SFileEntityInfo record;
  record.session = &info;
  record.flags = flags;
  record.fields = &fields;
  record.charset = charset.c_str();
  record.name = name.c_str();
  record.cacheKey = cacheKeyOf(media, &info);
  return processAttachment(record, wrapper, media);
}
