// archive_members.cpp - the members of an archive attachment, as the
// virus-scan engine extracts them: each is named after its place in the
// archive, typed, scanned as text, converted to text, or decomposed one
// level deeper through the same callback; members whose content is not
// available (engine status -92) still have their names scanned.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "lumbrin/api/file_type_info.h"
#include "lumbrin/api/lb_error.h"
#include "lumbrin/api/lb_globals.h"
#include "lumbrin/api/lb_state.h"
#include "lumbrin/api/lb_trace.h"
#include "lumbrin/api/noksi_wrapper.h"
#include "lumbrin/common/file_handler.h"
#include "lumbrin/config/scan_option.h"
#include "lumbrin/dispatch/classify_info.h"
#include "lumbrin/dispatch/filter_dispatcher.h"
#include "lumbrin/dlp/dlp_scan.h"
#include "lumbrin/expr/filter_eval.h"
#include "lumbrin/expr/scan_section.h"
#include "lumbrin/extract/attachment_support.h"
#include "lumbrin/extract/extract_limit.h"
#include "lumbrin/extract/text_extract_functions.h"
#include "lumbrin/extract/text_extract_wrapper.h"
#include "lumbrin/extract/text_extraction.h"

using namespace lb_extract;

namespace {

// Takes the members an unpacking engine reports one at a time and puts each through name, text and
// file-attribute checks on a shared session. _postExtractCallback enforces the member count and
// hands over to processMember, which types the member, opens its content, then scans, converts or
// unpacks it. Unpacking passes the same callback and record down, so depth, count and result carry
// across levels. _processFileCallback turns engine status reports into flags on the record it is
// given, and processMember reads such flags once unpacking returns. A failed result in the record
// makes later member callbacks refuse at once.
const KvlbErrorCode kTimeOut = 0x81D10025u;
const int kEngineNameOnly = -92;
const int kEngineSecondCondition = -82;
// A member whose detected class has this value is unpacked even when its type row is not a
// compressed one.
const int kArchiveClass = 3;
const int kNameOnlyArchiveClass = 4;
const char kFileNameField[] = "content-disposition/filename";

// A copy of a member's data file under a name ending in ".csv", so that the
// kit types comma-separated data by its extension. The copy is a new file
// of its own in the library's temp folder and goes with this object.
class CsvCopy {
 public:
  // Copies the source in 64 KB blocks. On any failure path_ stays empty and the partial file is
  // removed, so callers must test path() before using it.
  explicit CsvCopy(const char* source) {
    std::string folder = CFileHandler::GetTempPath().c_str();
    if (folder.empty()) folder = ".";
    std::string pattern = folder + (folder.back() == '/' ? "" : "/") + "lbc-XXXXXX.csv";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // The 4 is the length of ".csv", which mkstemps leaves in place while it fills in the six X
    // characters before it.
    const int fd = mkstemps(name.data(), 4);
    FILE* in = fopen(source, "rb");
    if (fd < 0 || in == nullptr) {
      LB_TRACEF(kLbTraceError, "fail to open %s", fd < 0 ? name.data() : source);
      if (fd >= 0) {
        close(fd);
        unlink(name.data());
      }
      if (in != nullptr) fclose(in);
      LB_TRACEF(kLbTraceError, "fail to copy file from %s to %s", source, name.data());
      return;
    }
    bool ok = true;
    char block[65536];
    size_t got;
    while ((got = fread(block, 1, sizeof block, in)) > 0) ok = ok && write(fd, block, got) == static_cast<ssize_t>(got);
    ok = ok && !ferror(in);
    fclose(in);
    // close comes first in the expression so that the descriptor is released even when an earlier
    // step failed; a failing close also counts as a failed copy.
    ok = close(fd) == 0 && ok;
    if (!ok) {
      unlink(name.data());
      LB_TRACEF(kLbTraceError, "fail to copy file from %s to %s", source, name.data());
      return;
    }
    path_ = name.data();
  }
  ~CsvCopy() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  CsvCopy(const CsvCopy&) = delete;
  CsvCopy& operator=(const CsvCopy&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Restores the section's location text and the member's name when the
// callback ends, whichever way it ends.
class MemberScope {
 public:
  MemberScope(CClassifyInfo& info, RESOURCE* member) : info_(info), parent_(info.m_strPartName), member_(member),
                                                        name_(member->name), path_(member->path) {}
  // The member's pointers are put back because processMember aims them at its own local strings,
  // which do not outlive the call.
  ~MemberScope() {
    info_.m_strPartName = parent_;
    member_->name = name_;
    member_->path = path_;
  }
  const cString& parent() const { return parent_; }

 private:
  CClassifyInfo& info_;
  cString parent_;
  RESOURCE* member_;
  char* name_;
  char* path_;
};

// One member; the callback's verdict (0 on, -1 stop, or an odd extraction result).
int processMember(NKCONTEXT context, RESOURCE* member, SFileEntityInfo& record) {
  CClassifyInfo& info = *record.session;
  LbScanOption* option = lb_SectionOption(&info);
  // Declared ahead of memberName and csvPath, so it is destroyed after them. Its destructor only
  // overwrites the member's pointers and never reads through them.
  MemberScope scope(info, member);
  // Members have no header fields of their own.
  record.flags &= ~kLbEntityHeader;

  // The child wrapper is given the same callback, which is how members of a nested archive come
  // back to this function.
  CNoksiWrapper child(context, _postExtractCallback);
  const int row = child.checkType(member);
  // Cleared for each member so that a value left by an earlier sibling does not carry over.
  info.m_bHasEmbeddedObjects = false;
  if (CFileTypeInfo::isOleFile(row)) {
    child.discardPostExtractArchFunc();
    info.m_embeddedTypes.clear();
    child.scanResource(member, &record);
  } else {
    child.resetPostExtractArchFunc();
  }

  // The member's own name, without its directories.
  std::string memberName;
  try {
    // "docs/2020/a.txt" gives "a.txt", a name ending in a slash gives an empty string, and a null
    // name is treated as empty.
    const char* display = member->name != nullptr ? member->name : "";
    const char* slash = strrchr(display, '/');
    memberName = slash != nullptr ? slash + 1 : display;
  } catch (const std::bad_alloc&) {
    LB_TRACEF(kLbTraceEnd, "malloc memory failed");
    record.result = kLimit;
    return -1;
  }
  member->name = &memberName[0];
  const char* extension = _getExtName(memberName.c_str());
  if (extension == nullptr) extension = "";

  const std::set<std::string> templates = lb_FATemplateSet(&info);
  std::unique_ptr<CsvCopy> csv;
  std::string csvPath;
  // The copy is made only when templates are configured and the extension is exactly "csv" in
  // lower case. If copying fails, the member keeps its original path and processing goes on.
  if (!templates.empty() && strcmp(extension, "csv") == 0 && member->kind == NK_RESOURCE_FILE &&
      member->path != nullptr) {
    csv.reset(new CsvCopy(member->path));
    if (!csv->path().empty()) {
      csvPath = csv->path();
      member->path = &csvPath[0];
    }
  }

  const bool isText = CFileTypeInfo::isTextFile(row, extension);
  const bool hasText = CFileTypeInfo::hasTextInside(row);
  // The location is built from the text saved in the scope, not from m_strPartName, which is
  // overwritten below and would otherwise nest a name inside itself.
  const cString composed = ComposeExtractedFileName(scope.parent(), cString(memberName.c_str()), option);
  info.m_iTrueFileType = CFileTypeInfo::getLbType(row, extension);
  info.m_strPartName = composed;

  // The member's content: memory read whole, a file by its path.
  std::unique_ptr<char[]> buffer;
  // Declared after buffer and so destroyed before it, which keeps the bytes alive for as long as
  // the media object exists.
  std::unique_ptr<CMediaBase> media;
  if (member->kind != NK_RESOURCE_FILE) {
    const long size = child.getResourceSize(member);
    // A size of zero or less leaves media null, and the member then takes the branch below that
    // scans its name only.
    if (size > 0) {
      buffer.reset(new (std::nothrow) char[static_cast<size_t>(size)]);
      if (!buffer) {
        record.result = kNoMemory;
        return -1;
      }
      if (child.readResource(member, buffer.get(), size) != size) {
        record.result = kShortRead;
        return -1;
      }
      media.reset(new CMemoryMedia(buffer.get(), static_cast<size_t>(size)));
    }
  } else {
    media.reset(new CFileMedia(member->path));
  }
  if (media) info.m_ulPartSize = media->GetMediaSize();
  const int64_t fileSize = media ? lb_ContentSize(media.get()) : 0;
  info.m_strCurrentFile = memberName.c_str();
  const uint32_t maxDepth = lb_GetMaxDecomposeDepth(option);
  const bool faApplies = media && lb_FAChecksApply(&info, templates, fileSize);
  int fileClass = -1, fileType = -1;
  if (faApplies) {
    lb_TypeForFileAttributes(record, media.get(), nullptr, fileClass, fileType);
    LB_TRACEF(kLbTraceInternal, "File type is %d, class is %d", fileType, fileClass);
    LB_TRACEF(kLbTraceInternal, "ScanDLPFA for file:%s", memberName.c_str());
  }
  // Set again so that the scans below start from this member's location, whatever the typing step
  // did to it.
  info.m_strPartName = composed;
  KvlbErrorCode lastScan = kLbSuccess;
  // A member not typed an archive, as an unpacker reads it.
  auto unpackAsUnpackerWould = [&] {
    lb_UnpackAsUnpackerWould(record, child, row, [&] {
      info.m_strPartName = composed;
      child.decompress(memberName.c_str(), member, &record);
      info.m_strPartName = composed;
    });
  };

  if (media && (isText || hasText)) {
    // Names are scanned alone only when attachment content is switched off and the DLP attachment
    // scan is off too. With the DLP scan on, the content is still read, but the content flag is
    // cleared from the record first.
    if (info.m_bNoAttachContent && !info.m_bDLPScanAttachment) {
      lastScan = lb_ScanNamesOnly(record, memberName.c_str(), record.depth);
    } else {
      if (info.m_bNoAttachContent) record.flags &= ~kLbEntityContent;
      if (isText) {
        cString charset(record.charset);
        if (charset.empty()) {
          char detected[1024] = {0};
          // The limit of 1023 leaves the last byte of the zeroed buffer as a terminator.
          _getCharset(media.get(), detected, 1023);
          LB_TRACEF(kLbTraceInternal, "the return charset from icu is: %s", detected);
          charset = detected;
        }
        if (!info.m_bOnlyFA) {
          CFilterDispatcher::ScanVisibleAttachmentText(info, media.get(), memberName.c_str(), record.depth, charset);
          // The file class, type and size travel with this call, so lb_RunFAChecks is called
          // directly only in the branch that skips text scanning.
          lastScan = _processEntity(info, 0, record.flags, *record.fields, media.get(), memberName.c_str(),
                                    charset.c_str(), record.depth, fileClass, fileType, fileSize);
        } else if (faApplies) {
          lb_RunFAChecks(record, memberName.c_str(), fileClass, fileType, fileSize);
        }
      } else {
        const SFileTypeInfo* typeRow = CFileTypeInfo::getExtractTextFunc(row);
        if (typeRow->pfExtract != nullptr) {
          if (info.m_bOnlyFA) {
            if (faApplies) lb_RunFAChecks(record, memberName.c_str(), fileClass, fileType, fileSize);
          } else {
            // The member's name is added to the key so that it differs from the key the record
            // held on entry.
            record.cacheKey += "_";
            record.cacheKey += memberName;
            CMediaBase* output = nullptr;
            cString outputCharset(record.charset);
            record.result = lb_RunExtraction(record, typeRow, media.get(), record.charset, &output, outputCharset,
                                             record.name);
            // File attributes do not depend on converted text, so they are checked even though the
            // conversion failed.
            if (lbFailed(record.result)) {
              if (faApplies) lb_RunFAChecks(record, memberName.c_str(), fileClass, fileType, fileSize);
              // One member that cannot be converted does not stop its
              // siblings; a kit that cannot be bound reads none of them.
              if (!CTextExtractLibHelpr::IsBindFailure(record.result) &&
                  lb_op_GetIniOption_Bool("KeepExtractWhenFail", true, option))
                record.result = 0;
            } else if ((record.result & 1) != 0) {
              // An odd result that is not a failure goes back to the caller unchanged, without
              // scanning the output, which must be released here as well.
              lb_ReleaseExtractOutput(output);
              return static_cast<int>(record.result);
            } else {
              CFilterDispatcher::ScanVisibleAttachmentText(info, output, memberName.c_str(), record.depth,
                                                           outputCharset);
              lastScan = _processEntity(info, 0, record.flags, *record.fields, output, memberName.c_str(),
                                        outputCharset.c_str(), record.depth, fileClass, fileType, fileSize);
              // The output is released only after both scans have used it, and before unpacking
              // starts, so nested work does not hold the converted text in memory.
              lb_ReleaseExtractOutput(output);
              unpackAsUnpackerWould();
            }
          }
        }
      }
    }
  } else {
    info.m_strPartName = composed;
    lastScan = lb_ScanNamesOnly(record, memberName.c_str(), record.depth);
    if (media && (CFileTypeInfo::isCompressFile(row) || fileClass == kArchiveClass)) {
      // With a maximum of 3, an archive met at depth 2 is opened and its members run at depth 3,
      // while an archive met at depth 3 is not opened.
      if (static_cast<uint32_t>(record.depth) < maxDepth) {
        ++record.depth;
        child.decompress(memberName.c_str(), member, &record);
        --record.depth;
        // This flag is tested first, so it wins when both are set. The class changes before the
        // attribute checks below, which therefore see 4 instead of the detected class.
        if (record.nameOnlyMember) {
          record.result = kNameOnlyMember;
          fileClass = kNameOnlyArchiveClass;
        } else if (record.secondEngineFlag) {
          record.result = kSecondCondition;
        }
        info.m_strPartName = composed;
        if (faApplies) lb_RunFAChecks(record, memberName.c_str(), fileClass, fileType, fileSize);
      } else {
        LB_TRACEF(kLbTraceEnd, "[%s] reaches MaxDepthOfDecomp %d", memberName.c_str(), maxDepth);
        // By default an archive that is too deep fails the record and stops the run. With the
        // option on it is left unopened, its name having already been scanned above.
        if (!lb_op_GetIniOption_Bool("IgnoreDecompressDepthError", false, option)) {
          LbExtractLimit::Note(LbExtractLimit::kDepth);
          record.result = kLimit;
          return -1;
        }
      }
    } else {
      if (media) unpackAsUnpackerWould();
      if (faApplies) {
        LB_TRACEF(kLbTraceInternal, "File %s type is %d, class is %d", memberName.c_str(), fileType, fileClass);
        info.m_strPartName = composed;
        lb_RunFAChecks(record, memberName.c_str(), fileClass, fileType, fileSize);
      }
    }
  }
  // Done last so that a timeout in the final scan replaces whatever result the steps above left,
  // including a conversion failure that was reset to 0.
  if (lastScan == kTimeOut) record.result = kTimeOut;
  return lbFailed(record.result) ? -1 : 0;
}

}  // namespace

int _postExtractCallback(NKCONTEXT context, RESOURCE* member, void* user) {
  SFileEntityInfo* record = static_cast<SFileEntityInfo*>(user);
  // The result is checked on entry because the record is shared: once one member has failed, the
  // rest are turned away without being processed.
  if (record == nullptr || member == nullptr || record->session == nullptr || lbFailed(record->result)) return -1;
  // Nested members count towards the same limit, since the record is passed down. With a limit of
  // 100 and a count starting at 0, the member after the hundredth is refused and the result
  // becomes kLimit.
  if (record->extractedCount >= g_nMaxNumOfExtraction) {
    LB_TRACEF(kLbTraceEnd, "[%s] reaches NumLimitOfExtraction %d", member->name ? member->name : "",
              g_nMaxNumOfExtraction);
    LbExtractLimit::Note(LbExtractLimit::kMembers);
    record->result = kLimit;
    return -1;
  }
  ++record->extractedCount;
  return lb_RunMemberCallback(record->result, [&] { return processMember(context, member, *record); });
}

// Returns 0 on every path, so the engine learns nothing of the outcome here; it travels through
// the record's flags and result.
int _processFileCallback(NKCONTEXT, NKPFCB* block, int event, int*) {
  if (event != 1 || block == nullptr || block->status == -1 || block->userData == nullptr) return 0;
  SFileEntityInfo* record = static_cast<SFileEntityInfo*>(block->userData);
  if (block->status == kEngineNameOnly) {
    if (block->fileName != nullptr && record->session != nullptr) {
      try {
        ScanFileNameInCompress(cString(block->fileName), *record);
      } catch (const CLbError& error) {
        // Exceptions are turned into results so that none passes up into the engine that made the
        // call. A CLbError keeps its own code, and anything else is stored as kNoMemory.
        record->result = error.GetErrorCode();
      } catch (...) {
        record->result = kNoMemory;
      }
    }
    // Set whether or not the name could be scanned, since it reports the engine's status and not
    // the scan's success.
    record->nameOnlyMember = 1;
  } else if (block->status == kEngineSecondCondition) {
    record->secondEngineFlag = 1;
  }
  return 0;
}

// Treats the name as a single filename header field, because there is no content to read. The
// location is switched to the composed name for the checks and put back at the end.
void ScanFileNameInCompress(const cString& name, SFileEntityInfo& record) {
  CClassifyInfo& info = *record.session;
  LbScanOption* option = lb_SectionOption(&info);
  const cString parent = info.m_strPartName;
  const std::set<std::string> templates = lb_FATemplateSet(&info);
  const cString composed = ComposeExtractedFileName(parent, name, option);
  LbFieldValueVect field;
  field.push_back(std::make_pair(cString(kFileNameField), name));
  if (!templates.empty()) {
    info.m_strPartName = composed;
    // Needs m_strPartName set first, and passes zeros for the last arguments as there is no member
    // content to measure.
    ScanDLPFA(&info, option, field, name.c_str(), 1, 0, 0);
  }
  info.m_strPartName = composed;
  LbScanSection* section = info.m_pScanSection;
  CLbSScanOption* scanOption = info.m_pScanOption;
  if (section != nullptr && scanOption != nullptr) {
    const int index = scanOption->GetHeaderFiledIndex(kFileNameField);
    for (int pass = 0; pass < scanOption->GetSeparatorCount(); ++pass) {
      // Each separator set gets its own reset, scan and evaluation, in that order, so one pass
      // starts without the state of the one before. When the field has no index the scan is
      // skipped but the evaluation still runs.
      lb_core_ScanSection_reset(section);
      if (index >= 0)
        lb_core_ScanSection_scan(section, name.c_str(), static_cast<unsigned>(name.length()), true,
                                 static_cast<unsigned>(pass), true, index);
      lb_core_ScanSection_eval(&info, false, &field, static_cast<unsigned>(pass), kLbPassInsideFile);
    }
  }
  info.m_strPartName = parent;
}
