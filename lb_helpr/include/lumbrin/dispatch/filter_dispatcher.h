// filter_dispatcher.h - the dispatch of one scanned part to the filters.
//
// A host hands a scan section one part at a time: a body or an attachment,
// in memory or in a file, with its header fields. The dispatcher finds the
// section, turns the header fields into MIME information and the flat
// field/value list, applies the too-large rules of the section and routes
// the part: a body to the entity scan (after an RTF body has been decoded),
// an attachment to attachment processing; both may first look for base64
// parts embedded in the text. It keeps no state of its own.
#ifndef LUMBRIN_DISPATCH_FILTER_DISPATCHER_H
#define LUMBRIN_DISPATCH_FILTER_DISPATCHER_H

#include <cstddef>
#include <set>
#include <string>

#include "lumbrin/api/kvlb.h"
#include "lumbrin/common/media.h"
#include "lumbrin/dispatch/mime_job_worker.h"

class CClassifyInfo;
struct tagLbSMapSz;

// Names the section of a call: kind 0, slot points at the caller's handle;
// kind 1, slot points at the caller's kind-4 tagLbData.
struct tagSaaSOptor {
  const void* slot;
  uint8_t kind;
};

// Entity scan flags.
const int kLbEntityHeader = 1;
const int kLbEntityContent = 2;
const int kLbEntityName = 4;
// The DLP scan of the content alone: a reading the DLP filters judge and
// the keyword filters do not (its keyword passes are not made).
const int kLbEntityDlpOnly = 8;

class CFilterDispatcher : public CMimeJobWorker {
 public:
  // Throw CLbError(11) for a section that cannot be found.
  KvlbErrorCode DoDispatch(const tagSaaSOptor* call, kvlb_bool isBody, const LbSAttachExportField* fields,
                           const char* path) const;
  KvlbErrorCode DoDispatch(const tagSaaSOptor* call, kvlb_bool isBody, const LbSAttachExportField* fields,
                           const char* data, size_t size) const;
  KvlbErrorCode DoFiltering(CClassifyInfo& info, kvlb_bool isBody, const LbSAttachExportField* fields,
                            CMediaBase* media) const;
  bool PrepareDispatchData(int unused, const LbSAttachExportField* fields, const CClassifyInfo& info,
                           LbMimeInfo& mime, cString& charset) const;
  // Whether attachments must be handed to the library, and the largest size
  // any filter needs (-1 all). Throws CLbError(0x1306) for an unknown section.
  kvlb_bool QueryAttachNeedToScan(const tagSaaSOptor* call, size_t* size) const;

  // Attachment processing and the embedded base64 parts.
  KvlbErrorCode ProcessAttachment(CClassifyInfo& info, kvlb_bool isBody, int flags, LbFieldValueVect& fields,
                                  CMediaBase* media, const cString& name, const cString& charset) const;
  KvlbErrorCode ProcessEmbeddedAttachment(CClassifyInfo& info, kvlb_bool isBody, int flags,
                                          LbFieldValueVect& fields, CMediaBase* media, const cString& charset) const;

  // The text of a text attachment, a converted document or an archive
  // member (depth archives deep; content in charset) scanned once more as
  // its reader sees it, where it holds characters drawn as nothing or text
  // after a zero byte (as a text body is); nothing to do for any other
  // text. The entity scan applies the section's content rules to it as to
  // the attachment (DLP alone, or both).
  static KvlbErrorCode ScanVisibleAttachmentText(CClassifyInfo& info, CMediaBase* media, const char* name, int depth,
                                                 const cString& charset);

  static CClassifyInfo* FindSession(const tagSaaSOptor* call);
};

// The entity scan of one body, attachment or archive member.
KvlbErrorCode _processEntity(CClassifyInfo& info, kvlb_bool isBody, int flags, LbFieldValueVect& fields,
                             CMediaBase* media, const char* name, const char* charset, int depth, int fileClass,
                             int fileType, int64_t fileSize);

// File helpers of the dispatch.
int64_t _getFileSize(const cString& path);
const char* _getExtName(const char* name);
bool lb_ReadWholeFile(const char* path, std::string& out);
// The file-attribute size limit of a section: DLP_MaxFAScanSize MB, or
// 2048 MB when that is not positive or above 10240 MB.
int64_t lb_FAScanSizeLimit(CClassifyInfo& info);

// String helpers of the DLP scan and the keyword engine.
int GetHeaderFiledIndex(const char* name, const tagLbSMapSz& list);
bool ConvertStringToStringSet(std::string text, std::set<std::string>& out);
// The template names of a DLP filter, split as ConvertStringToStringSet
// splits: the list is composed from the policy's template names, which the
// engine's rules carry exactly, blanks included.
void lb_SplitTemplateNames(const char* text, std::set<std::string>& out);
void Tokenize(const std::string& text, std::set<cString>& out, const char* delimiters);
void EraseKeywords(std::string& text, const std::string& keywords);

#endif
