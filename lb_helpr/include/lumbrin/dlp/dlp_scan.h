// dlp_scan.h - the bridge from a scanned piece to the DLP engine library.
//
// One piece (a header field's value, a body or attachment text, or only an
// attachment's file attributes) is handed to the DLP engine; its findings
// decide, for every DLP filter of the scan option, whether the filter
// triggered, and outcomes and events are recorded in the section. Three
// filter forms: numeric ids judged by the compliance scan, template names
// judged by the attached policy, and template names with the engine's full
// match result. Nothing here returns an error: a piece that cannot be judged
// adds nothing.
#ifndef LUMBRIN_DLP_DLP_SCAN_H
#define LUMBRIN_DLP_DLP_SCAN_H

#include <cstdint>
#include <set>
#include <string>

#include "kvdlppe/KVDLPPEDataTypes.h"
#include "lumbrin/api/kvlb.h"
#include "lumbrin/dispatch/mime_job_worker.h"

class CClassifyInfo;
struct LbScanOption;
struct tagLbSDLPFilter;
struct tagLbSDLPFilter2;
struct DLPScanParamInfo;
struct DLPScanParamResult;

kvlb_bool _isAttachNeedToBeScannedByDLP(LbScanOption* option);
void _DLP_Compliance_Scan_And_Eval(const char* text, kvlb_uint32 length, CClassifyInfo* info, LbScanOption* option,
                                   kvlb_bool isBody, const char* fieldName);
void ScanDLPFilter2(const char* text, kvlb_uint32 length, CClassifyInfo* info, LbScanOption* option,
                    kvlb_bool isBody, const char* fieldName);
void ScanDLPFilter3(const char* text, kvlb_uint32 length, CClassifyInfo* info, LbScanOption* option,
                    kvlb_bool isBody, const char* fieldName, int fileClass, int fileType, int64_t fileSize);
void ScanDLPFA(CClassifyInfo* info, LbScanOption* option, const LbFieldValueVect& fields, const char* fileName,
               int fileClass, int fileType, int64_t fileSize);

int _evalDLPFilter(CClassifyInfo* info, const tagLbSDLPFilter* filter, kvlb_uint32 index, kvlb_bool isBody,
                   const DLPScanParamInfo& input, const DLPScanParamResult& output);
int EvalDLPFilter2(CClassifyInfo* info, const tagLbSDLPFilter2* filter, kvlb_uint32 index, kvlb_bool isBody,
                   const std::set<std::string>& allNames, const std::set<std::string>& triggered);
int EvalDLPFilter3(CClassifyInfo* info, const tagLbSDLPFilter2* filter, kvlb_uint32 index, kvlb_bool isBody,
                   const std::set<std::string>& allNames, const std::set<std::string>& triggered,
                   const kvdlppe::_KVDLPPEResult& result, const char* excerpt, int64_t excerptLength,
                   int64_t excerptPosition, const char* fieldName);

int _Find_DLPTemplate(const int64_t* ids, int64_t count, int64_t id);
int _Find_DLPEntity(const int64_t* ids, int64_t count, int64_t id);
int _Find_DLPDictionary(const int64_t* ids, int64_t count, int64_t id);

#endif
