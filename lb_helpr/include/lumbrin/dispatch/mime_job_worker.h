// mime_job_worker.h - MIME information from a part's header-field list.
//
// The header fields of one dispatch become a map keyed by lower-case header
// name (repeated headers and parameters joined by line feeds), from which
// the charset, the attachment name and the flat field/value list that the
// filters match are read. Parameters appear in the flat list as
// "header/parameter".
#ifndef LUMBRIN_DISPATCH_MIME_JOB_WORKER_H
#define LUMBRIN_DISPATCH_MIME_JOB_WORKER_H

#include <map>
#include <utility>
#include <vector>

#include "lumbrin/api/lb_data.h"
#include "lumbrin/common/lb_string.h"
#include "lumbrin/expr/exp_eval.h"

typedef LbHeaderFields LbFieldValueVect;

struct tagSTRUCT_MIME_ITEM {
  cString value;
  std::map<cString, cString> parameters;  // lower-case name to value
};
typedef std::map<cString, tagSTRUCT_MIME_ITEM> LbMimeInfo;

class CMimeJobWorker {
 public:
  void ExtractMIMEInfo(const LbSAttachExportField* list, LbMimeInfo& info) const;
  void GetCharsetInMIMEInfo(cString& charset, const LbMimeInfo& info) const;
  void GetAttachNameInMIMEInfo(cString& name, const LbMimeInfo& info) const;
  void GetFieldValueVect(const LbMimeInfo& info, LbFieldValueVect& fields) const;
};

#endif
