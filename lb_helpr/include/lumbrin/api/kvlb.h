// kvlb.h - the exported interface of the filtering library.
//
// Everything a host does with the library goes through these C functions.
// Conventions shared by all of them:
//  - The error word travels by pointer as the first parameter (the few
//    exceptions say so). Success is exactly 0x01D10000; a failure has bit 31
//    set, so a host tests the word as a signed value below zero.
//  - Skip rule: most calls do nothing when the word already holds a failure
//    and return false, 0 or null, so a host may run a sequence of calls with
//    one word and test it at the end.
//  - A null error pointer makes a call return at once without effect.
//  - A refused argument writes 0x81D10008.
//  - Ownership: records made by the library (tagLbData, header-field lists,
//    extracted texts) are freed only by the library's own free calls; memory
//    handed out by the queries belongs to the scan section until the next
//    query of the same kind, a reset or the close.
// The calls may come from many threads at once; a scan section is used by
// one thread at a time.
#ifndef LUMBRIN_API_KVLB_H
#define LUMBRIN_API_KVLB_H

#include <cstddef>
#include <cstdint>

#include "lumbrin/api/lb_data.h"
#include "lumbrin/common/lock_sentry.h"
#include "lumbrin/config/filter_types.h"

// Takes a host from start-up through filter building and scanning to teardown by plain C calls.
// Filters are composed and added to a scan option, a prepare call turns the option into a scan
// section, contents are scanned into that section, and results are queried from it before it is
// reset or closed. The section calls come in twins: one family names the section by an
// lb_handle_t, the 4SaaS family by a tagLbData pointer, so a section goes back to the family that
// prepared it. Text extraction runs beside this path and needs no scan option. The attribute keeps
// these names exported even when the library is built with hidden visibility.
#define KVLB_EXPORT __attribute__((visibility("default")))

// One byte wide, so a wider value is cut when it is passed: 256 arrives as 0 and reads as false.
// Pass the result of a comparison rather than a masked integer.
typedef int8_t kvlb_bool;
typedef int32_t kvlb_int32;
typedef uint32_t kvlb_uint32;
typedef uint16_t kvlb_uint16;
// Unsigned, so a plain "code < 0" is false for failures too; cast to a signed 32-bit type first.
// 0x81D10008 then reads as -2117009400, a failure, while 0x01D10000 stays positive.
typedef uint32_t KvlbErrorCode;
// A number and not an address, so it cannot stand in for the tagLbData pointer of the 4SaaS calls.
// A skipped prepare call returns 0 here; test the error word before using the handle.
typedef int32_t lb_handle_t;
// Test for "triggered" with != 0: a comparison with 1 misses the detections that also strip.
typedef int32_t lb_outcome_t;  // 0 not triggered, 1 triggered, 2 triggered with strip

// The host's global settings, copied by the start and update calls.
struct LbSGlobalSettingInfo {
  // The record has no size or version field, so host and library must be compiled with the same
  // layout. Inserting or reordering a member shifts what an already built host passes.
  const char* DefaultCharset;
  uint32_t MaxDeComposeDepth;     // at most 50
  // The three size limits below are whole megabytes. A twenty megabyte limit is passed as 20; a
  // byte count would lie far outside the range.
  uint32_t MaxFrontScanSize;      // MB, 1..200
  uint32_t MaxBackScanSize;       // MB, 1..400
  uint32_t ExtractFileSizeLimit;  // MB, 1..100
  // Holds its place in the layout. With 8-byte pointers the five 32-bit members end at offset 28
  // and HomePath is aligned to 32; without this one they would end at 24 and HomePath, with all
  // that follows, would move down by 8.
  uint32_t Reserved1;
  const char* HomePath;
  // Keeps NotifyCharset at offset 48 on a 64-bit platform; dropping it would make the library read
  // each following text from its neighbour's slot.
  void* Reserved2;
  const char* NotifyCharset;
  const char* NotifyContentFilter;
  const char* NotifyAttachmentFilter;
  const char* NotifyStandardFilter;
  const char* NotifySizeFilter;
  // A slot in the middle of the notification texts, which must stay so that the five *Detected
  // texts and NotifyReserved's other neighbours keep their offsets.
  const char* NotifyReserved;
  const char* NotifyMsgSizeDetected;
  const char* NotifyAttachSizeDetected;
  const char* NotifyAttachNumDetected;
  const char* NotifyRealFileTypeDetected;
  const char* NotifyExpressionDetected;
  const char* NotifyComplianceDetected;
  // Last slot of the record; it brings the size to 152 bytes with 8-byte pointers, and a host
  // allocates by that size.
  void* Reserved3;
};

// Input of the prepare calls; zeros when the host does not know them.
struct LbSGlobalMsgInfo {
  // Limited to 32 bits: a host that counts in 64 bits must bound the value first, since 4294967296
  // is cut to 0 and then means "not known".
  uint32_t uiMsgSize;
  uint32_t uiAttachCount;
};

// One detection event as the event query hands it out.
struct LbSActionInfo {
  lb_outcome_t outcome;
  int32_t filterIndex;
  // The texts belong to the scan section just as the record does. Copying the struct copies the
  // pointers alone, so an event kept beyond the next event query, a reset or the close needs
  // copies of the characters too.
  const char* pszName;        // where the detection lies
  const char* pszExpression;  // matched expression or DLP result text
  int32_t offset;
  int32_t length;
  // Without matched content the text is empty, so look at its first character and not just at the
  // pointer.
  const char* pszMatchedContent;  // "[MATCHED CONTENT]..." or empty
};

// One extracted entity with its two separate allocations. The length of the text comes from uiSize
// alone: strlen or "%s" on pText would run past its end, while pszName can be used as an ordinary
// C string.
struct tagExtractTextData {
  char* pszName;    // malloc'd, NUL-terminated
  char* pText;      // UTF-8, malloc'd, not NUL-terminated
  uint32_t uiSize;  // bytes of pText
};
// The struct itself is the host's, filled through the out parameter of the extraction calls; the
// array and the two blocks of each element are the library's to free, through
// kvlb_hf_freeTextData. Read pData only up to uiCount.
struct VecTextData {
  tagExtractTextData* pData;  // malloc'd array
  uint32_t uiCount;
  int32_t iDocType;  // -2 not recognised, 18 plain text, -1 after freeing
};

// Optional process- and thread-id query functions handed to start-up.
typedef int (*LbGetIdFunc)();
// Has no context argument to offer, so each function must find the id by itself, and fpGetTid has
// to answer for the thread it is called on. kvlb_hf_debugFlag takes functions of the same type one
// by one.
struct LbSPidTidQuery {
  LbGetIdFunc fpGetPid;
  LbGetIdFunc fpGetTid;
};
// Handed over at start-up alone; the update calls have no parameter to replace it, so the function
// must stay callable while the library is in use.
typedef kvlb_bool (*LbQueryDirtyBitFunc)();
// No user pointer is passed back, so a host that needs state here must keep it where a free
// function can reach it. The width of unsigned long depends on the platform (32 bits on 64-bit
// Windows, 64 on 64-bit Linux), so bindings from other languages must not fix it.
typedef void (*LbNoksiLoadCallback)(unsigned long stage, const char* path);

// The three time counters of a scan section, in seconds.
struct LbSPerfCounter {
  // Fractional seconds: a quarter of a second is 0.25, and converting to an integer would turn
  // short scans into 0.
  double keywordTime;
  double extractTime;
  double dlpTime;
};

extern "C" {
// Life cycle, options, tracing, engines.
KVLB_EXPORT void kvlb_hf_staticInit(KvlbErrorCode* err, const LbSGlobalSettingInfo* settings, const void* ignored1,
                                    const void* ignored2, LbLockCallback lockOp, LbQueryDirtyBitFunc queryDirtyBit,
                                    const char* noksiPath, LbSPidTidQuery* idQuery);
// Takes the same parameters in the same order as kvlb_hf_staticInit. C linkage allows no
// overloads, which is why the variants differ by name.
KVLB_EXPORT void kvlb_hf_staticInit4SaaS(KvlbErrorCode* err, const LbSGlobalSettingInfo* settings,
                                         const void* ignored1, const void* ignored2, LbLockCallback lockOp,
                                         LbQueryDirtyBitFunc queryDirtyBit, const char* noksiPath,
                                         LbSPidTidQuery* idQuery);
// Replaces the settings but not the lock callback, dirty-bit query or id functions, which are
// start-up parameters. The record has no mask of changed members, so fill it completely and not
// just where something changed.
KVLB_EXPORT void kvlb_hf_staticUpdate(KvlbErrorCode* err, const LbSGlobalSettingInfo* settings);
KVLB_EXPORT void kvlb_hf_staticUpdate4SaaS(KvlbErrorCode* err, const LbSGlobalSettingInfo* settings);
// Give teardown an error word freshly set to 0x01D10000. With a word that still holds an earlier
// failure the skip rule can turn the cleanup into a call that does nothing.
KVLB_EXPORT void kvlb_hf_staticCleanup(KvlbErrorCode* err);
KVLB_EXPORT void kvlb_hf_staticCleanup4SaaS(KvlbErrorCode* err);
KVLB_EXPORT void kvlb_hf_loadICU(KvlbErrorCode* err, const char* commonPath);
// ICU keeps its converters in the common library and the charset detector in the i18n library,
// which itself depends on the common one. Pass two paths from the same ICU release, or the second
// library may not find the versioned names it needs in the first.
KVLB_EXPORT void kvlb_hf_loadICU_ex(KvlbErrorCode* err, const char* commonPath, const char* i18nPath);
// The value travels with its size, so the host states the length explicitly;
// kvlb_hf_setCstGlobalInfo4SaaS has just the pointer, and its value must end with a NUL.
KVLB_EXPORT kvlb_bool kvlb_hf_setOption(KvlbErrorCode* err, tagLbData* scope, const char* key, const char* value,
                                        kvlb_uint32 valueSize);
KVLB_EXPORT kvlb_bool kvlb_hf_setCstGlobalInfo4SaaS(KvlbErrorCode* err, tagLbData* scanOption, const char* key,
                                                    const char* value);
// The level is 16 bits wide, so 65536 would arrive as 0. The id functions are plain pointers of
// the type used in LbSPidTidQuery, so one pair can serve both start-up and tracing.
KVLB_EXPORT void kvlb_hf_debugFlag(KvlbErrorCode* err, kvlb_bool enable, kvlb_uint16 level, const char* logPath,
                                   LbGetIdFunc getPid, LbGetIdFunc getTid);
KVLB_EXPORT void kvlb_hf_reloadNoksi(KvlbErrorCode* err, const char* path);
KVLB_EXPORT void kvlb_hf_setNoksiCallback(KvlbErrorCode* err, LbNoksiLoadCallback callback);
// One of the exceptions to the parameter order: the error word comes second, after the filter
// name.
KVLB_EXPORT const char* kvlb_getFilterVersion(const char* filterName, KvlbErrorCode* err);
// Without an error word this call is outside the skip rule and can be made in the middle of a
// failed sequence; the same holds for kvlb_queryNumberOfLocks.
KVLB_EXPORT const char* kvlb_getProductName();
KVLB_EXPORT kvlb_int32 kvlb_queryNumberOfLocks(kvlb_int32 kind);

// Scan sections.
KVLB_EXPORT lb_handle_t kvlb_hf_prepareScanSection(KvlbErrorCode* err, tagLbData* scanOption,
                                                   const LbSGlobalMsgInfo* msgInfo);
// Returns the section as a pointer, null when skipped. The scan option and message information are
// passed as in the handle variant.
KVLB_EXPORT tagLbData* kvlb_hf_prepareScanSection4SaaS(KvlbErrorCode* err, tagLbData* scanOption,
                                                       const LbSGlobalMsgInfo* msgInfo);
// Content in memory, with its length in size, so zero bytes inside data do not end it. isBody
// separates the message body from an attachment, and fields is the header list built with
// kvlb_hf_allocExportedField and kvlb_hf_addHeaderField. The outcome is reported by the return
// value as well as through err.
KVLB_EXPORT KvlbErrorCode kvlb_hf_scanContentM(KvlbErrorCode* err, lb_handle_t handle, kvlb_bool isBody,
                                               const LbSAttachExportField* fields, const char* data, size_t size,
                                               void* ignored);
KVLB_EXPORT KvlbErrorCode kvlb_hf_scanContentM4SaaS(KvlbErrorCode* err, tagLbData* section, kvlb_bool isBody,
                                                    const LbSAttachExportField* fields, const char* data, size_t size,
                                                    void* ignored);
// The same scan for content in a file; the path replaces data and size, so there is no length to
// pass.
KVLB_EXPORT KvlbErrorCode kvlb_hf_scanContentF(KvlbErrorCode* err, lb_handle_t handle, kvlb_bool isBody,
                                               const LbSAttachExportField* fields, const char* path, void* ignored);
KVLB_EXPORT KvlbErrorCode kvlb_hf_scanContentF4SaaS(KvlbErrorCode* err, tagLbData* section, kvlb_bool isBody,
                                                    const LbSAttachExportField* fields, const char* path,
                                                    void* ignored);
// Two results come back: *events is set to an array of pointers and *count to its length. With a
// count of 2 the records are *(*events)[0] and *(*events)[1]; treating *events as an array of
// structs would read pointers as members. The array is the section's, so the host does not free
// it.
KVLB_EXPORT KvlbErrorCode kvlb_hf_queryEvents(KvlbErrorCode* err, lb_handle_t handle, const LbSActionInfo*** events,
                                              size_t* count, void* ignored);
KVLB_EXPORT KvlbErrorCode kvlb_hf_queryEvents4SaaS(KvlbErrorCode* err, tagLbData* section,
                                                   const LbSActionInfo*** events, size_t* count, void* ignored);
// Hands out one record instead of an array, hence one level of pointer less than the event query.
// It is read-only and is not freed by the host.
KVLB_EXPORT KvlbErrorCode kvlb_hf_queryScanResult(KvlbErrorCode* err, lb_handle_t handle,
                                                  const LbSScanResultDetail** result, void* ignored);
KVLB_EXPORT KvlbErrorCode kvlb_hf_queryScanResult4SaaS(KvlbErrorCode* err, tagLbData* section,
                                                       const LbSScanResultDetail** result, void* ignored);
// Here the host supplies the memory. count is a number of elements and not of bytes: an array of
// three outcomes is 3, although it takes 12 bytes.
KVLB_EXPORT KvlbErrorCode kvlb_hf_queryOutcome(KvlbErrorCode* err, lb_handle_t handle, lb_outcome_t* outcomes,
                                               kvlb_int32 count);
KVLB_EXPORT KvlbErrorCode kvlb_hf_queryOutcome4SaaS(KvlbErrorCode* err, tagLbData* section, lb_outcome_t* outcomes,
                                                    kvlb_int32 count);
// False has two meanings: the answer "no", and a call skipped because err already held a failure.
// Check the word before leaving an attachment unscanned on the strength of this result.
KVLB_EXPORT kvlb_bool kvlb_hf_queryIfAttachShouldBeScanned(KvlbErrorCode* err, lb_handle_t handle, size_t* size);
KVLB_EXPORT kvlb_bool kvlb_hf_queryIfAttachShouldBeScanned4SaaS(KvlbErrorCode* err, tagLbData* section,
                                                                size_t* size);
// Lets one section serve again without a new prepare call. Pointers from earlier queries end here,
// so copy events and results first.
KVLB_EXPORT KvlbErrorCode kvlb_hf_resetScanSectionResult(KvlbErrorCode* err, lb_handle_t handle);
KVLB_EXPORT KvlbErrorCode kvlb_hf_resetScanSectionResult4SaaS(KvlbErrorCode* err, tagLbData* section);
// Last call for a section: the outcomes can be collected here, but everything handed out by
// pointer must have been copied before. count is unsigned, unlike in kvlb_hf_queryOutcome, so -1
// would become 4294967295 elements.
KVLB_EXPORT KvlbErrorCode kvlb_hf_closeScanSection(KvlbErrorCode* err, lb_handle_t handle, lb_outcome_t* outcomes,
                                                   kvlb_uint32 count, void* ignored);
KVLB_EXPORT KvlbErrorCode kvlb_hf_closeScanSection4SaaS(KvlbErrorCode* err, tagLbData* section,
                                                        lb_outcome_t* outcomes, kvlb_uint32 count, void* ignored);
// Returns a pointer into the section's memory, or null when skipped; read the counters before
// closing the section.
KVLB_EXPORT const LbSPerfCounter* kvlb_hf_queryPerfCounter(KvlbErrorCode* err, lb_handle_t handle);
KVLB_EXPORT const LbSPerfCounter* kvlb_hf_queryPerfCounter4SaaS(KvlbErrorCode* err, tagLbData* section);
KVLB_EXPORT KvlbErrorCode kvlb_hf_queryDlpMatchedContent(KvlbErrorCode* err, lb_handle_t handle, char* buffer);
KVLB_EXPORT KvlbErrorCode kvlb_hf_queryDlpMatchedContent4SaaS(KvlbErrorCode* err, tagLbData* section,
                                                              char* buffer);
// Start of the header list's life: allocate it, add fields, pass it to the scan calls as const,
// then release it with kvlb_hf_freeExportedField. An allocation skipped by an earlier failure
// gives null.
KVLB_EXPORT LbSAttachExportField* kvlb_hf_allocExportedField(KvlbErrorCode* err);
KVLB_EXPORT void kvlb_hf_addHeaderField(KvlbErrorCode* err, LbSAttachExportField* fields, const char* field,
                                        const char* subFields);
KVLB_EXPORT void kvlb_hf_freeExportedField(KvlbErrorCode* err, LbSAttachExportField* fields);

// Scan options.
KVLB_EXPORT tagLbData* kvlb_hf_allocScanOption(KvlbErrorCode* err, const char* charset, const char* name);
// Uses the skip rule's word like the rest, so after a failed sequence pass a fresh one; otherwise
// the option may stay allocated.
KVLB_EXPORT void kvlb_hf_freeScanOption(KvlbErrorCode* err, tagLbData* scanOption);
// The interface offers no call that frees a single filter, so the host must not try to release one
// with free or delete; filters are library records.
KVLB_EXPORT void kvlb_hf_addFiltertoScanOption(KvlbErrorCode* err, tagLbData* scanOption, tagLbData* filter);
// A result of 0 also comes from a skipped call. It is unsigned while the index parameters below
// are signed, so convert it before comparing the two in a loop.
KVLB_EXPORT kvlb_uint32 kvlb_hf_getFilterNo(KvlbErrorCode* err, tagLbData* scanOption);
KVLB_EXPORT tagLbData* kvlb_hf_getFilterByIndex(KvlbErrorCode* err, tagLbData* scanOption, kvlb_int32 index);
KVLB_EXPORT kvlb_uint32 kvlb_hf_getFilterType(KvlbErrorCode* err, tagLbData* filter);
// The size is that of buffer in bytes. A UTF-8 character takes up to four of them: ten characters
// of three bytes each need 30, before any terminator.
KVLB_EXPORT kvlb_int32 kvlb_hf_getFilterUtf8NameByIndex(KvlbErrorCode* err, tagLbData* scanOption, kvlb_int32 index,
                                                       char* buffer, kvlb_int32 size, kvlb_int32* type);
KVLB_EXPORT kvlb_int32 kvlb_hf_getScanOptionUtf8Name(KvlbErrorCode* err, tagLbData* scanOption, char* buffer,
                                                    kvlb_int32 size);
KVLB_EXPORT kvlb_bool kvlb_hf_dumpScanOption(KvlbErrorCode* err, tagLbData* scanOption, int16_t mode,
                                             const char* path);
// Counterpart of kvlb_hf_saveScanOptionToString. There is no length parameter, so the text must be
// NUL-terminated and cannot contain zero bytes.
KVLB_EXPORT tagLbData* kvlb_hf_importScanOptionFromString(KvlbErrorCode* err, const char* text);
KVLB_EXPORT void kvlb_hf_saveScanOptionToString(KvlbErrorCode* err, tagLbData* scanOption, char** out);
// For plain blocks without inner pointers, such as a char text given back through an out
// parameter. Do not use it for VecTextData or tagLbExpVecParm, which have free calls of their own;
// VecTextData's inner blocks would be lost.
KVLB_EXPORT void kvlb_hf_freePrimitiveTypeData(KvlbErrorCode* err, void* block);

// Filter composition and read-back.
KVLB_EXPORT tagLbData* kvlb_hf_composeContentFilter(KvlbErrorCode* err, const char* charset, const char* name,
                                                    kvlb_uint32 scanParts, const char* headerFields,
                                                    kvlb_uint32 attachParts, const char* separators,
                                                    const tagLbExpVecParm* expressions, kvlb_uint32 nearness,
                                                    kvlb_uint32 occurrence, kvlb_uint32 threshold, kvlb_bool strip);
// Mirrors the compose call parameter by parameter, each turned into an out pointer, so a change to
// one list must be made in the other. The expressions come back as a library record for
// kvlb_hf_freeLbExpVecParm.
KVLB_EXPORT kvlb_bool kvlb_hf_extractContentFilter(KvlbErrorCode* err, tagLbData* filter, char** charset, char** name,
                                                   kvlb_uint32* scanParts, char** headerFields,
                                                   kvlb_uint32* attachParts, char** separators,
                                                   tagLbExpVecParm** expressions, kvlb_uint32* nearness,
                                                   kvlb_uint32* occurrence, kvlb_uint32* threshold, kvlb_bool* strip);
// typeIds holds product file-type ids, for example the 2007 that CFileTypeInfo::getLbType gives
// for txt, log and ini, and not the row indexes 0..112 or the engine's type codes. count is the
// number of ids.
KVLB_EXPORT tagLbData* kvlb_hf_composeAttachmentFilter(KvlbErrorCode* err, const char* charset, const char* name,
                                                       kvlb_uint16 detectOptions, kvlb_uint16 apply2Data,
                                                       const int* typeIds, int count, kvlb_bool enableVecName,
                                                       const char* expressions, kvlb_bool strip);
// The id list needs both out values: *typeIds is a bare array without an end mark, and *count is
// its length.
KVLB_EXPORT kvlb_bool kvlb_hf_extractAttachmentFilter(KvlbErrorCode* err, tagLbData* filter, char** charset,
                                                      char** name, kvlb_uint16* detectOptions,
                                                      kvlb_uint16* apply2Data, int** typeIds, int* count,
                                                      kvlb_bool* enableVecName, char** expressions, kvlb_bool* strip);
// Selects by extension texts instead of ids, with a second mode and list. The read-back must use
// the _ByFileExt extract call, whose parameters match these.
KVLB_EXPORT tagLbData* kvlb_hf_composeAttachmentFilter_ByFileExt(KvlbErrorCode* err, const char* charset,
                                                                 const char* name, kvlb_uint16 detectOptions,
                                                                 kvlb_uint16 apply2Data, const char* extensions,
                                                                 kvlb_uint16 secondMode, const char* secondList,
                                                                 kvlb_bool enableVecName, const char* expressions,
                                                                 kvlb_bool strip);
KVLB_EXPORT kvlb_bool kvlb_hf_extractAttachmentFilter_ByFileExt(KvlbErrorCode* err, tagLbData* filter, char** charset,
                                                                char** name, kvlb_uint16* detectOptions,
                                                                kvlb_uint16* apply2Data, char** extensions,
                                                                kvlb_uint16* secondMode, char** secondList,
                                                                kvlb_bool* enableVecName, char** expressions,
                                                                kvlb_bool* strip);
// Subject, body and attachment each take three arguments in the order case, expressions, enabled.
// The flags share one type, so swapping a case flag with an enabled flag compiles without a
// warning and changes what the filter does.
KVLB_EXPORT tagLbData* kvlb_hf_composeStandardFilter(KvlbErrorCode* err, const char* charset, const char* name,
                                                     kvlb_uint16 enableThreshold, kvlb_uint16 compare,
                                                     kvlb_uint32 threshold, kvlb_bool subjectCase,
                                                     const char* subjectExpressions, kvlb_bool subjectEnabled,
                                                     kvlb_bool bodyCase, const char* bodyExpressions,
                                                     kvlb_bool bodyEnabled, kvlb_bool attachCase,
                                                     const char* attachExpressions, kvlb_bool attachEnabled);
KVLB_EXPORT kvlb_bool kvlb_hf_extractStandardFilter(KvlbErrorCode* err, tagLbData* filter, char** charset, char** name,
                                                    kvlb_uint16* enableThreshold, kvlb_uint16* compare,
                                                    kvlb_uint32* threshold, kvlb_bool* subjectCase,
                                                    char** subjectExpressions, kvlb_bool* subjectEnabled,
                                                    kvlb_bool* bodyCase, char** bodyExpressions,
                                                    kvlb_bool* bodyEnabled, kvlb_bool* attachCase,
                                                    char** attachExpressions, kvlb_bool* attachEnabled);
// compare and threshold work as a pair: the first says how the measured value is held against the
// second. Both are plain integers, so exchanged arguments compile.
KVLB_EXPORT tagLbData* kvlb_hf_composeSizeFilter(KvlbErrorCode* err, const char* charset, const char* name,
                                                 kvlb_uint16 sizeOptions, const char* timeRestriction,
                                                 kvlb_uint16 compare, kvlb_uint32 threshold, kvlb_bool strip);
KVLB_EXPORT kvlb_bool kvlb_hf_extractSizeFilter(KvlbErrorCode* err, tagLbData* filter, char** charset, char** name,
                                                kvlb_uint16* sizeOptions, char** timeRestriction,
                                                kvlb_uint16* compare, kvlb_uint32* threshold, kvlb_bool* strip);
KVLB_EXPORT tagLbData* kvlb_hf_composeSpamFilter(KvlbErrorCode* err, const char* charset, const char* name,
                                                 int32_t source, const char* importPath);
// Returns nothing, unlike the other extract calls, so the error word is the one sign of whether
// the out values were filled.
KVLB_EXPORT void kvlb_hf_extractSpamFilter(KvlbErrorCode* err, tagLbData* filter, char** charset, char** name,
                                           int32_t* source, char** importPath);
KVLB_EXPORT tagLbData* kvlb_hf_composeQBX(KvlbErrorCode* err, const char* charset, const char* name,
                                          const char* path);
// The contents are untyped bytes that may include zeros, so length is needed to find their end;
// kvlb_hf_composeQBX takes a path instead.
KVLB_EXPORT tagLbData* kvlb_hf_composeQBXFromMemory(KvlbErrorCode* err, const char* charset, const char* name,
                                                    const void* contents, kvlb_uint32 length);
KVLB_EXPORT kvlb_bool kvlb_hf_extractQBX(KvlbErrorCode* err, tagLbData* filter, char** charset, char** name,
                                         char** path);
KVLB_EXPORT kvlb_bool kvlb_hf_querySynonymFromContentFilter(KvlbErrorCode* err, tagLbData* filter, const char* word,
                                                            char** synonyms);
KVLB_EXPORT kvlb_bool kvlb_hf_addSynonymToContentFilter(KvlbErrorCode* err, tagLbData* filter, const char* word,
                                                        const char* synonyms);
// Here the out pointer comes before the word, the reverse of
// kvlb_hf_querySynonymFromContentFilter. The thesaurus is passed directly, so no filter is needed.
KVLB_EXPORT kvlb_bool kvlb_hf_querySynonym(KvlbErrorCode* err, const char* thesaurus, char** synonyms,
                                           const char* word);
KVLB_EXPORT kvlb_bool kvlb_hf_parseExpTokens(KvlbErrorCode* err, const char* expression, char** tokens);
KVLB_EXPORT void kvlb_hf_freeLbExpVecParm(KvlbErrorCode* err, tagLbExpVecParm* parm);

// DLP filters.
KVLB_EXPORT tagLbData* kvlb_hf_composeDLPFilter(KvlbErrorCode* err, const char* charset, const char* name,
                                                kvlb_uint32 scanParts, const char* headerFields,
                                                kvlb_uint32 attachParts, const int64_t* templateIds,
                                                int64_t templateCount, const int64_t* entityIds,
                                                const int64_t* entityThresholds, int64_t entityCount, int allTemplates);
// Names the templates in one text where kvlb_hf_composeDLPFilter takes arrays of ids, and has no
// entity list. kvlb_hf_composeDLPFilter3 has the same signature, so the compiler will not notice
// one being called for the other.
KVLB_EXPORT tagLbData* kvlb_hf_composeDLPFilter2(KvlbErrorCode* err, const char* charset, const char* name,
                                                 kvlb_uint32 scanParts, const char* headerFields,
                                                 kvlb_uint32 attachParts, const char* templateNames, int allTemplates);
KVLB_EXPORT tagLbData* kvlb_hf_composeDLPFilter3(KvlbErrorCode* err, const char* charset, const char* name,
                                                 kvlb_uint32 scanParts, const char* headerFields,
                                                 kvlb_uint32 attachParts, const char* templateNames, int allTemplates);
// The two arrays run in parallel and share count, which stands between them: with a count of 3,
// thresholds[2] belongs to dictionaryIds[2]. A shorter threshold array would be read past its end.
KVLB_EXPORT KvlbErrorCode kvlb_hf_addDictionaryToDLPFilter(KvlbErrorCode* err, tagLbData* filter,
                                                           const int64_t* dictionaryIds, int64_t count,
                                                           const int64_t* thresholds);

// DLP policies.
KVLB_EXPORT void kvlb_hf_AddFullXMLPolicyToScanOption(KvlbErrorCode* err, tagLbData* scanOption, const char* policy);
KVLB_EXPORT void kvlb_hf_AddFullXMLPolicyToScanOption4SaaS(KvlbErrorCode* err, tagLbData* scanOption,
                                                           const char* policy);
KVLB_EXPORT void kvlb_hf_AddXMLPolicyToScanOption(KvlbErrorCode* err, tagLbData* scanOption, const char* policy);
// Has neither an error word nor a scan option, so it cannot report a failure through err and its
// answer is not tied to one option.
KVLB_EXPORT int64_t kvlb_hf_GetDLPTemplateNumber();

// Text and charset utilities.
KVLB_EXPORT void kvlb_hf_extractTextM(KvlbErrorCode* err, const char* name, const char* data, size_t size,
                                      VecTextData* out, kvlb_bool flag, kvlb_uint32* value);
// When this or another extraction ends with 0x81D11314, ask kvlb_hf_getExtractLimit on the same
// thread and before the next extraction there; another thread would see its own last call instead.
KVLB_EXPORT void kvlb_hf_extractTextM4SaaS(KvlbErrorCode* err, tagLbData* section, const char* name, const char* data,
                                           size_t size, VecTextData* out, kvlb_bool flag, kvlb_uint32* value);
// Has no name parameter, unlike the memory variant, where the data alone carries no file name.
KVLB_EXPORT void kvlb_hf_extractTextF(KvlbErrorCode* err, const char* path, VecTextData* out, kvlb_bool flag,
                                      kvlb_uint32* value);
KVLB_EXPORT void kvlb_hf_extractTextF4SaaS(KvlbErrorCode* err, tagLbData* section, const char* path,
                                           VecTextData* out, kvlb_bool flag, kvlb_uint32* value);
// The bound that stopped the calling thread's last kvlb_hf_extractText*
// call with 0x81D11314: 1 the nesting depth, 2 the member count; 0 none.
KVLB_EXPORT kvlb_uint32 kvlb_hf_getExtractLimit();
// Whether the document-conversion kit could be bound, as the last attempt
// found (the kit is bound at the first document that needs it): 1 bound,
// 0 not tried yet, -1 it cannot be bound; then every document's text is
// unread and the extractions end with 0x81D11B03 (or 0x81D11B04). The cause
// goes NUL-terminated into `cause` (at most size bytes) when given.
KVLB_EXPORT kvlb_int32 kvlb_hf_getTextKitState(char* cause, kvlb_uint32 size);
// Releases names, texts and array, and leaves iDocType at -1, which tells a freed result from -2,
// a type that was not recognised. The struct stays the caller's.
KVLB_EXPORT void kvlb_hf_freeTextData(VecTextData* data);
KVLB_EXPORT void kvlb_hf_clearTextExtractCacheFiles();
// Size the buffer for the converted text and not for the source: UTF-8 can be longer. The single
// byte E9 in ISO-8859-1, for example, becomes the two bytes C3 A9.
KVLB_EXPORT kvlb_int32 kvlb_hf_transLMBCStoUTF8(KvlbErrorCode* err, const char* text, const char* charset,
                                                char* buffer, kvlb_int32 size);

// Kept in the interface without function.
KVLB_EXPORT void* kvlb_hf_composeMailTrap();
// These names remain so that hosts linked against them still load: a missing symbol would fail at
// link or load time even if the host never calls it. C linkage leaves parameter types out of the
// symbol, so the empty lists do not change the names.
KVLB_EXPORT void kvlb_hf_extractMailTrap();
KVLB_EXPORT void* kvlb_hf_allocLexAnalysis();
KVLB_EXPORT void kvlb_hf_initial_LA();
KVLB_EXPORT void kvlb_hf_set_LA_ScanFlags();
KVLB_EXPORT void kvlb_hf_add_LA_Expression();
KVLB_EXPORT void kvlb_hf_add_LA_ExportedField();
KVLB_EXPORT void kvlb_hf_add_LA_AttachField();
KVLB_EXPORT void kvlb_hf_add_LA_Synonyms();
KVLB_EXPORT void kvlb_hf_freeLexAnalysis();
KVLB_EXPORT void kvlb_hf_dumpLexAnalysis();
}

#endif
