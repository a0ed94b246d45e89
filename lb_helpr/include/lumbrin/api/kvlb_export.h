// kvlb_export.h - helpers shared by the exported entry points.
#ifndef LUMBRIN_API_KVLB_EXPORT_H
#define LUMBRIN_API_KVLB_EXPORT_H

#include "lumbrin/api/kvlb.h"
#include "lumbrin/api/lb_error.h"
#include "lumbrin/api/lb_trace.h"

const KvlbErrorCode kLbBadArgument = 0x81D10008u;

// The skip rule: a word that already holds a failure.
inline bool lbSkip(const KvlbErrorCode* err) { return static_cast<int32_t>(*err) < 0; }

inline bool lbIsKind(const tagLbData* data, int32_t kind) { return data && data->iKind == kind; }

// The trace every start-up, clean-up, open, scan, close and query
// implementation writes for a caught CLbError.
#define LB_TRACE_CAUGHT(e)                                                                               \
  LB_TRACEF(kLbTraceError, "file: %s, line: %d, error: %x", (e).GetOccurFile(), (e).GetOccurLine(), \
            (e).GetErrorCode())

#endif
