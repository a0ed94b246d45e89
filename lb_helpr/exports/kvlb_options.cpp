// kvlb_options.cpp - scan options and filters: create, fill, read back,
// save, import and free. None of these calls needs a started library.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "lumbrin/api/kvlb_export.h"
#include "lumbrin/api/lb_trace.h"
#include "lumbrin/common/file_handler.h"
#include "lumbrin/config/filter_option.h"
#include "lumbrin/config/scan_option.h"
#include "lumbrin/config/synonyms.h"

namespace {

// Gives null both for a record of another kind and for a scan option record whose pData is null,
// so one null test in the callers covers both before any member call.
CLbSScanOption* scanOptionOf(tagLbData* data) {
  return lbIsKind(data, LB_DATA_SCAN_OPTION) ? static_cast<CLbSScanOption*>(data->pData) : nullptr;
}

// The filter counterpart of scanOptionOf. It proves only that the record holds some filter;
// callers that need a certain type must still compare eType.
tagLbSFilterOption* filterOf(tagLbData* data) {
  return lbIsKind(data, LB_DATA_FILTER_OPTION) ? static_cast<tagLbSFilterOption*>(data->pData) : nullptr;
}

// Wraps a composed filter in a kind-2 record; null (0x81D10005) when the
// filter was not built or the record cannot be had.
tagLbData* wrapFilter(KvlbErrorCode* err, tagLbSFilterOption* option) {
  // No record is allocated when there is no filter to put in it, so both failures meet in the
  // branch below.
  tagLbData* record = option ? static_cast<tagLbData*>(malloc(sizeof(tagLbData))) : nullptr;
  if (!record) {
    // The filter belongs to this function from the moment it is passed in. Without a record to
    // carry it, its contents are cleared first and the block freed after, or it would leak.
    if (option) {
      lb_fs_ClearFilterOption(*option);
      free(option);
    }
    *err = 0x81D10005u;
    return nullptr;
  }
  record->iKind = LB_DATA_FILTER_OPTION;
  record->pData = option;
  return record;
}

// The compose calls that run whatever the word holds and test nothing.
template <typename Build>
tagLbData* composeRegardless(KvlbErrorCode* err, Build build) {
  if (!err) return nullptr;
  try {
    // The build runs inside the try block, so a CLbError from it becomes a word and a null result.
    // On success the word is not written and keeps what it held.
    return wrapFilter(err, build());
  } catch (const CLbError& e) {
    *err = e.GetErrorCode();
    return nullptr;
  }
}

// Runs a compose call under the export rules: arguments tested, skip rule,
// a caught CLbError stored.
template <typename Build>
tagLbData* compose(KvlbErrorCode* err, bool argumentsOk, Build build) {
  if (!err) return nullptr;
  // Arguments are tested before the skip rule, so a bad argument replaces an earlier word, while
  // good arguments leave that word standing when the call is skipped.
  if (!argumentsOk) {
    *err = kLbBadArgument;
    return nullptr;
  }
  if (lbSkip(err)) return nullptr;
  // The build is called before this function returns, which is why the exports can hand in lambdas
  // that capture their parameters by reference.
  return composeRegardless(err, build);
}

// Runs a read-back call: the filter must be of the given type.
template <typename Read>
kvlb_bool extract(KvlbErrorCode* err, tagLbData* filter, bool argumentsOk, uint32_t type, Read read) {
  if (!err) return 0;
  tagLbSFilterOption* option = filterOf(filter);
  // Covers null output pointers as well as a record that is not a filter; the read function
  // therefore gets a filter and a full set of outputs.
  if (!argumentsOk || !option) {
    *err = kLbBadArgument;
    return 0;
  }
  if (lbSkip(err)) return 0;
  // Read functions are written for one filter type each. This test comes after the skip rule, so a
  // type mismatch does not overwrite the word of a skipped call.
  if (option->eType != type) {
    *err = kLbBadArgument;
    return 0;
  }
  try {
    bool ok = read(option);
    // A read that reports false gets a word of its own, so a zero result from a read that ran can
    // be told from a skipped call. Success leaves the word as it was.
    if (!ok) *err = 0x81D11305u;
    return ok ? 1 : 0;
  } catch (const CLbError& e) {
    *err = e.GetErrorCode();
    return 0;
  }
}

// Copies at most size - 1 bytes, ends them with a zero and returns the count without that zero. A
// text of 10 bytes with size 8 gives n = 7, a zero at buffer[7] and the result 7. The size must be
// at least 1, which both callers test; with size 1 the buffer becomes empty text and the result is
// 0.
int32_t copiedLength(const cString& text, char* buffer, kvlb_int32 size) {
  int32_t n = text.length() < size - 1 ? text.length() : size - 1;
  memcpy(buffer, text.c_str(), (size_t)n);
  buffer[n] = 0;
  return n;
}

}  // namespace

extern "C" {

// Builds a scan option and the record that carries it. The record comes from malloc and the object
// from new, so the pair must be given back through kvlb_hf_freeScanOption, which undoes each in
// its own way.
tagLbData* kvlb_hf_allocScanOption(KvlbErrorCode* err, const char* charset, const char* name) {
  if (!err) return nullptr;
  if (!charset || !name) {
    *err = kLbBadArgument;
    return nullptr;
  }
  if (lbSkip(err)) return nullptr;
  // The constructor takes the name first and the charset second, the reverse of this export; both
  // are plain text pointers, so a swap would compile unnoticed.
  CLbSScanOption* option = new (std::nothrow) CLbSScanOption(name, charset);
  tagLbData* record = option && option->GetCompiledOption() ? static_cast<tagLbData*>(malloc(sizeof(tagLbData)))
                                                            : nullptr;
  // Reached when the object, its compiled option or the record could not be had. Deleting a null
  // pointer does nothing, so one branch serves all three.
  if (!record) {
    delete option;
    *err = 0x81D10005u;
    return nullptr;
  }
  record->iKind = LB_DATA_SCAN_OPTION;
  record->pData = option;
  return record;
}

// Obeys the skip rule like the other calls: if lbSkip holds for the word, nothing is freed and the
// caller still owns the record. A null record is accepted quietly.
void kvlb_hf_freeScanOption(KvlbErrorCode* err, tagLbData* scanOption) {
  if (!err || lbSkip(err) || !scanOption) return;
  // The kind is tested before the cast, since deleting a filter through a scan option pointer
  // would be undefined.
  if (scanOption->iKind != LB_DATA_SCAN_OPTION) {
    *err = kLbBadArgument;
    return;
  }
  // The object goes first because the record holds the only pointer to it used here. Afterwards
  // the caller's record pointer is dead and must not be passed in again.
  delete static_cast<CLbSScanOption*>(scanOption->pData);
  free(scanOption);
}

void kvlb_hf_addFiltertoScanOption(KvlbErrorCode* err, tagLbData* scanOption, tagLbData* filter) {
  if (!err) return;
  CLbSScanOption* option = scanOptionOf(scanOption);
  if (!option || !filterOf(filter)) {
    *err = kLbBadArgument;
    return;
  }
  if (lbSkip(err)) return;
  // The whole record is handed over, not just its pData. A refused filter gives 0x81D11305, which
  // sets it apart from the kLbBadArgument of a wrong record.
  if (!option->AddFilter(filter)) *err = 0x81D11305u;
}

// Zero is the answer for a scan option without filters and also for a failed or skipped call, so
// the word must be read to tell them apart.
kvlb_uint32 kvlb_hf_getFilterNo(KvlbErrorCode* err, tagLbData* scanOption) {
  if (!err) return 0;
  CLbSScanOption* option = scanOptionOf(scanOption);
  if (!option) {
    *err = kLbBadArgument;
    return 0;
  }
  if (lbSkip(err)) return 0;
  return option->GetFilterCount();
}

tagLbData* kvlb_hf_getFilterByIndex(KvlbErrorCode* err, tagLbData* scanOption, kvlb_int32 index) {
  if (!err) return nullptr;
  CLbSScanOption* option = scanOptionOf(scanOption);
  // Only a negative index is caught here. One past the end is noticed by the null that
  // GetFilterByIndex returns, and ends in the same kLbBadArgument.
  if (!option || index < 0) {
    *err = kLbBadArgument;
    return nullptr;
  }
  if (lbSkip(err)) return nullptr;
  tagLbData* filter = option->GetFilterByIndex(index);
  if (!filter) *err = kLbBadArgument;
  return filter;
}

kvlb_uint32 kvlb_hf_getFilterType(KvlbErrorCode* err, tagLbData* filter) {
  if (!err) return 0;
  tagLbSFilterOption* option = filterOf(filter);
  if (!option) {
    *err = kLbBadArgument;
    return 0;
  }
  if (lbSkip(err)) return 0;
  // Returns the same eType value that the extract calls compare, so a caller can use it to pick
  // the matching extract call. A failed or skipped call returns 0.
  return option->eType;
}

kvlb_int32 kvlb_hf_getFilterUtf8NameByIndex(KvlbErrorCode* err, tagLbData* scanOption, kvlb_int32 index, char* buffer,
                                           kvlb_int32 size, kvlb_int32* type) {
  if (!err) return 0;
  CLbSScanOption* option = scanOptionOf(scanOption);
  if (!option || !buffer || !type || index < 0 || size <= 0) {
    *err = kLbBadArgument;
    return 0;
  }
  if (lbSkip(err)) return 0;
  // Starts at 0 so that *type receives a defined value even if the lookup does not set one.
  int filterType = 0;
  cString name = option->GetFilterUtf8NameByIndex(index, &filterType);
  *type = filterType;
  // The result counts the bytes placed in the buffer, not the full name; a result of size - 1 can
  // mean that the name was cut.
  return copiedLength(name, buffer, size);
}

kvlb_int32 kvlb_hf_getScanOptionUtf8Name(KvlbErrorCode* err, tagLbData* scanOption, char* buffer, kvlb_int32 size) {
  if (!err) return 0;
  CLbSScanOption* option = scanOptionOf(scanOption);
  if (!option || !buffer || size <= 0) {
    *err = kLbBadArgument;
    return 0;
  }
  if (lbSkip(err)) return 0;
  return copiedLength(option->GetScanOptionUtf8Name(), buffer, size);
}

// Mode 0 needs a path and passes it on; mode 1 ignores the path and passes null instead. Other
// modes are refused. A false result from the dump returns 0 without setting the word.
kvlb_bool kvlb_hf_dumpScanOption(KvlbErrorCode* err, tagLbData* scanOption, int16_t mode, const char* path) {
  if (!err) return 0;
  CLbSScanOption* option = scanOptionOf(scanOption);
  if (!option || mode < 0 || mode > 1 || (mode == 0 && !path)) {
    *err = kLbBadArgument;
    return 0;
  }
  if (lbSkip(err)) return 0;
  try {
    return option->DumpScanOptionString(mode == 0 ? const_cast<char*>(path) : nullptr) ? 1 : 0;
  } catch (const CLbError& e) {
    *err = e.GetErrorCode();
    return 0;
  }
}

// Works in the opposite order to a plain create followed by a fill: the object is built and filled
// first and the record allocated last, so each failure before the end has just the object to
// delete.
tagLbData* kvlb_hf_importScanOptionFromString(KvlbErrorCode* err, const char* text) {
  if (!err) return nullptr;
  if (!text) {
    *err = kLbBadArgument;
    return nullptr;
  }
  if (lbSkip(err)) return nullptr;
  // The constructor needs a name and a charset before the text has been read, so both get a
  // filler.
  CLbSScanOption* option = new (std::nothrow) CLbSScanOption("Uknown", "Uknown");
  if (!option || !option->GetCompiledOption()) {
    delete option;
    *err = 0x81D10005u;
    return nullptr;
  }
  try {
    // Text that is refused counts as a bad argument, while a CLbError keeps its own code. Both
    // ways out delete the half-filled object.
    if (!option->ImportScanOptionString(text)) {
      delete option;
      *err = kLbBadArgument;
      return nullptr;
    }
  } catch (const CLbError& e) {
    delete option;
    *err = e.GetErrorCode();
    return nullptr;
  }
  // The object has no other owner yet, so failing to get the record must delete it, filled or not.
  tagLbData* record = static_cast<tagLbData*>(malloc(sizeof(tagLbData)));
  if (!record) {
    delete option;
    *err = 0x81D10005u;
    return nullptr;
  }
  record->iKind = LB_DATA_SCAN_OPTION;
  record->pData = option;
  return record;
}

// When GenScanOptionString throws, the assignment does not happen and *out keeps its old value;
// the caller should set it to null first and read the word.
void kvlb_hf_saveScanOptionToString(KvlbErrorCode* err, tagLbData* scanOption, char** out) {
  if (!err) return;
  CLbSScanOption* option = scanOptionOf(scanOption);
  if (!option || !out) {
    *err = kLbBadArgument;
    return;
  }
  if (lbSkip(err)) return;
  try {
    *out = option->GenScanOptionString();
  } catch (const CLbError& e) {
    *err = e.GetErrorCode();
  }
}

// For blocks that came from malloc; null is harmless. Records, scan options and tagLbExpVecParm
// structures hold more than one allocation or use other release calls, so they do not belong here.
// A skipped call leaves the block allocated.
void kvlb_hf_freePrimitiveTypeData(KvlbErrorCode* err, void* block) {
  if (!err || lbSkip(err)) return;
  free(block);
}

tagLbData* kvlb_hf_composeContentFilter(KvlbErrorCode* err, const char* charset, const char* name,
                                        kvlb_uint32 scanParts, const char* headerFields, kvlb_uint32 attachParts,
                                        const char* separators, const tagLbExpVecParm* expressions,
                                        kvlb_uint32 nearness, kvlb_uint32 occurrence, kvlb_uint32 threshold,
                                        kvlb_bool strip) {
  // A threshold of 0 is refused here, unlike in the size and standard filters. The header fields
  // are not tested and reach the build function even when null.
  return compose(err, charset && name && separators && expressions && threshold != 0, [&] {
    return lb_fs_ComposeContentFilterOption(charset, name, scanParts, headerFields, attachParts, separators,
                                            expressions, nearness, occurrence, threshold, strip);
  });
}

kvlb_bool kvlb_hf_extractContentFilter(KvlbErrorCode* err, tagLbData* filter, char** charset, char** name,
                                       kvlb_uint32* scanParts, char** headerFields, kvlb_uint32* attachParts,
                                       char** separators, tagLbExpVecParm** expressions, kvlb_uint32* nearness,
                                       kvlb_uint32* occurrence, kvlb_uint32* threshold, kvlb_bool* strip) {
  // All eleven outputs are required, even if the caller wants only one of them; a single null
  // pointer refuses the call before anything is read.
  bool ok = charset && name && scanParts && headerFields && attachParts && separators && expressions && nearness &&
            occurrence && threshold && strip;
  return extract(err, filter, ok, LB_OPT_CONTENT, [&](tagLbSFilterOption* o) {
    return lb_fs_ExtractContentFilterOption(o, charset, name, scanParts, headerFields, attachParts, separators,
                                            expressions, nearness, occurrence, threshold, strip) != 0;
  });
}

tagLbData* kvlb_hf_composeAttachmentFilter(KvlbErrorCode* err, const char* charset, const char* name,
                                           kvlb_uint16 detectOptions, kvlb_uint16 apply2Data, const int* typeIds,
                                           int count, kvlb_bool enableVecName, const char* expressions,
                                           kvlb_bool strip) {
  // The type list may be null only when it is empty: count 0 with a null list passes, count 2 with
  // a null list is refused, and a negative count is refused in either case.
  bool ok = charset && name && expressions && detectOptions <= 3 && apply2Data <= 3 && count >= 0 &&
            !(count > 0 && !typeIds);
  return compose(err, ok, [&] {
    return lb_fs_ComposeAttachmentFilterOption(charset, name, detectOptions, apply2Data, typeIds, count,
                                               enableVecName, expressions, strip);
  });
}

kvlb_bool kvlb_hf_extractAttachmentFilter(KvlbErrorCode* err, tagLbData* filter, char** charset, char** name,
                                          kvlb_uint16* detectOptions, kvlb_uint16* apply2Data, int** typeIds,
                                          int* count, kvlb_bool* enableVecName, char** expressions,
                                          kvlb_bool* strip) {
  bool ok = charset && name && detectOptions && apply2Data && typeIds && count && enableVecName && expressions && strip;
  // Filters made by type id and by file extension share LB_OPT_ATTACHMENT, so the type test in
  // extract does not tell them apart; that is left to the read function.
  return extract(err, filter, ok, LB_OPT_ATTACHMENT, [&](tagLbSFilterOption* o) {
    return lb_fs_ExtractAttachmentFilterOption(o, charset, name, detectOptions, apply2Data, typeIds, count,
                                               enableVecName, expressions, strip) != 0;
  });
}

tagLbData* kvlb_hf_composeAttachmentFilter_ByFileExt(KvlbErrorCode* err, const char* charset, const char* name,
                                                     kvlb_uint16 detectOptions, kvlb_uint16 apply2Data,
                                                     const char* extensions, kvlb_uint16 secondMode,
                                                     const char* secondList, kvlb_bool enableVecName,
                                                     const char* expressions, kvlb_bool strip) {
  // The limits differ from those of kvlb_hf_composeAttachmentFilter: detectOptions 4 passes here
  // but not there, and apply2Data 3 passes there but not here. Both extension lists may be null as
  // far as this test goes.
  bool ok = charset && name && expressions && detectOptions <= 4 && apply2Data <= 2 && secondMode <= 2;
  return compose(err, ok, [&] {
    return lb_fs_ComposeAttachmentFilterOption_ByFileExt(charset, name, detectOptions, apply2Data, extensions,
                                                         secondMode, secondList, enableVecName, expressions, strip);
  });
}

kvlb_bool kvlb_hf_extractAttachmentFilter_ByFileExt(KvlbErrorCode* err, tagLbData* filter, char** charset,
                                                    char** name, kvlb_uint16* detectOptions, kvlb_uint16* apply2Data,
                                                    char** extensions, kvlb_uint16* secondMode, char** secondList,
                                                    kvlb_bool* enableVecName, char** expressions, kvlb_bool* strip) {
  bool ok = charset && name && detectOptions && apply2Data && extensions && secondMode && secondList &&
            enableVecName && expressions && strip;
  // All three mode outputs and both lists are filled by one read call, under the same attachment
  // type as the type id form.
  return extract(err, filter, ok, LB_OPT_ATTACHMENT, [&](tagLbSFilterOption* o) {
    return lb_fs_ExtractAttachmentFilterOption_ByFileExt(o, charset, name, detectOptions, apply2Data, extensions,
                                                         secondMode, secondList, enableVecName, expressions,
                                                         strip) != 0;
  });
}

tagLbData* kvlb_hf_composeStandardFilter(KvlbErrorCode* err, const char* charset, const char* name,
                                         kvlb_uint16 enableThreshold, kvlb_uint16 compare, kvlb_uint32 threshold,
                                         kvlb_bool subjectCase, const char* subjectExpressions,
                                         kvlb_bool subjectEnabled, kvlb_bool bodyCase, const char* bodyExpressions,
                                         kvlb_bool bodyEnabled, kvlb_bool attachCase, const char* attachExpressions,
                                         kvlb_bool attachEnabled) {
  // The three expression texts must be given even for a part that is not enabled; the enable
  // switches are not looked at here.
  bool ok = charset && name && subjectExpressions && bodyExpressions && attachExpressions && compare <= 3;
  return compose(err, ok, [&] {
    // The threshold switch is reduced to 0 or 1, so a value such as 5 arrives as 1. Subject, body
    // and attachment each pass case, expressions and enabled in that order; the two switches share
    // a type, so swapping them would compile.
    return lb_fs_ComposeStandardFilterOption(charset, name, enableThreshold ? 1 : 0, compare, threshold, subjectCase,
                                             subjectExpressions, subjectEnabled, bodyCase, bodyExpressions,
                                             bodyEnabled, attachCase, attachExpressions, attachEnabled);
  });
}

kvlb_bool kvlb_hf_extractStandardFilter(KvlbErrorCode* err, tagLbData* filter, char** charset, char** name,
                                        kvlb_uint16* enableThreshold, kvlb_uint16* compare, kvlb_uint32* threshold,
                                        kvlb_bool* subjectCase, char** subjectExpressions, kvlb_bool* subjectEnabled,
                                        kvlb_bool* bodyCase, char** bodyExpressions, kvlb_bool* bodyEnabled,
                                        kvlb_bool* attachCase, char** attachExpressions, kvlb_bool* attachEnabled) {
  bool ok = charset && name && enableThreshold && compare && threshold && subjectCase && subjectExpressions &&
            subjectEnabled && bodyCase && bodyExpressions && bodyEnabled && attachCase && attachExpressions &&
            attachEnabled;
  return extract(err, filter, ok, LB_OPT_STANDARD, [&](tagLbSFilterOption* o) {
    return lb_fs_ExtractStandardFilterOption(o, charset, name, enableThreshold, compare, threshold, subjectCase,
                                             subjectExpressions, subjectEnabled, bodyCase, bodyExpressions,
                                             bodyEnabled, attachCase, attachExpressions, attachEnabled) != 0;
  });
}

tagLbData* kvlb_hf_composeSizeFilter(KvlbErrorCode* err, const char* charset, const char* name,
                                     kvlb_uint16 sizeOptions, const char* timeRestriction, kvlb_uint16 compare,
                                     kvlb_uint32 threshold, kvlb_bool strip) {
  // The time restriction must be non-null but may be empty text at this point. A threshold of 0 is
  // allowed.
  bool ok = charset && name && timeRestriction && sizeOptions <= 2 && compare <= 3;
  return compose(err, ok, [&] {
    return lb_fs_ComposeSizeFilterOption(charset, name, sizeOptions, timeRestriction, compare, threshold, strip);
  });
}

kvlb_bool kvlb_hf_extractSizeFilter(KvlbErrorCode* err, tagLbData* filter, char** charset, char** name,
                                    kvlb_uint16* sizeOptions, char** timeRestriction, kvlb_uint16* compare,
                                    kvlb_uint32* threshold, kvlb_bool* strip) {
  bool ok = charset && name && sizeOptions && timeRestriction && compare && threshold && strip;
  return extract(err, filter, ok, LB_OPT_SIZE, [&](tagLbSFilterOption* o) {
    return lb_fs_ExtractSizeFilterOption(o, charset, name, sizeOptions, timeRestriction, compare, threshold,
                                         strip) != 0;
  });
}

tagLbData* kvlb_hf_composeSpamFilter(KvlbErrorCode* err, const char* charset, const char* name, int32_t source,
                                     const char* importPath) {
  // A path is demanded only for imported rules; for the other sources it may be null and is passed
  // on unchanged.
  bool ok = charset && name && !(source == LB_SPAM_IMPORTED && !importPath);
  // The built-in sources (1 and 2) ship no rules in this library: such a
  // filter has no sub-filters and is not composed. The caller gets the
  // error word; the trace says why, so that a rule asking for one is not
  // left without a word on why it never fires.
  if (ok && (source == LB_SPAM_PROVIDED || source == LB_SPAM_PROVIDED_CONTENT))
    LB_TRACEF(kLbTraceError, "spam filter %s: the built-in rule source %d holds no rules; the filter is not composed",
              name, static_cast<int>(source));
  return compose(err, ok, [&] { return lb_fs_ComposeSpamFilterOption(charset, name, source, importPath); });
}

void kvlb_hf_extractSpamFilter(KvlbErrorCode* err, tagLbData* filter, char** charset, char** name, int32_t* source,
                               char** importPath) {
  // The result of extract is dropped because this export returns nothing, so the word is the
  // caller's only sign of failure.
  extract(err, filter, charset && name && source && importPath, LB_OPT_SPAM, [&](tagLbSFilterOption* o) {
    return lb_fs_ExtractSpamFilterOption(o, charset, name, source, importPath);
  });
}

// The same build as kvlb_hf_composeSpamFilter with the source fixed to imported rules, which is
// why the path is mandatory here.
tagLbData* kvlb_hf_composeQBX(KvlbErrorCode* err, const char* charset, const char* name, const char* path) {
  return compose(err, charset && name && path,
                 [&] { return lb_fs_ComposeSpamFilterOption(charset, name, LB_SPAM_IMPORTED, path); });
}

// The build function reads rules from a path, so the bytes go through a work file that exists only
// for this call. Each exit after the file is named removes it.
tagLbData* kvlb_hf_composeQBXFromMemory(KvlbErrorCode* err, const char* charset, const char* name,
                                        const void* contents, kvlb_uint32 length) {
  if (!err) return nullptr;
  if (!charset || !name || !contents) {
    *err = kLbBadArgument;
    return nullptr;
  }
  // Tested here as well as in compose, so that a skipped call does not create a file.
  if (lbSkip(err)) return nullptr;
  // The work file is created exclusively with owner-only rights when named.
  cString path = CFileHandler::makeTemp("QBX");
  if (path.empty()) {
    *err = 0x81D10018u;
    return nullptr;
  }
  FILE* f = CFileHandler::OpenRestrictedFile(path.c_str(), "wb");
  if (!f) {
    // The file exists since it was named, so it has to be removed even though opening it failed.
    unlink(path.c_str());
    *err = 0x81D10018u;
    return nullptr;
  }
  // A short count means that not all bytes were taken. A length of 0 passes, since fwrite then
  // returns 0, and the build gets an empty file.
  bool written = fwrite(contents, 1, length, f) == length;
  // The fclose call stands on the left so that it runs even after a short write. Buffered bytes
  // may reach the disk only at this point, so a full disk can show up here first.
  written = fclose(f) == 0 && written;
  if (!written) {
    unlink(path.c_str());
    *err = 0x81D10018u;
    return nullptr;
  }
  tagLbData* filter =
      compose(err, true, [&] { return lb_fs_ComposeSpamFilterOption(charset, name, LB_SPAM_IMPORTED, path.c_str()); });
  // Reached after a failed build too, because compose turns a CLbError into a word. The file is
  // gone from here on, so the build must have finished with it.
  unlink(path.c_str());
  return filter;
}

kvlb_bool kvlb_hf_extractQBX(KvlbErrorCode* err, tagLbData* filter, char** charset, char** name, char** path) {
  // The read function needs somewhere to put the source, but this export has no output for it. The
  // value is not checked, so a spam filter from any source is accepted.
  int32_t source = 0;
  return extract(err, filter, charset && name && path, LB_OPT_SPAM, [&](tagLbSFilterOption* o) {
    return lb_fs_ExtractSpamFilterOption(o, charset, name, &source, path);
  });
}

kvlb_bool kvlb_hf_querySynonymFromContentFilter(KvlbErrorCode* err, tagLbData* filter, const char* word,
                                                char** synonyms) {
  if (!err) return 0;
  tagLbSFilterOption* option = filterOf(filter);
  if (!option || !word || !synonyms) {
    *err = kLbBadArgument;
    return 0;
  }
  if (lbSkip(err)) return 0;
  if (option->eType != LB_OPT_CONTENT) {
    *err = kLbBadArgument;
    return 0;
  }
  try {
    // A false result returns 0 and leaves the word alone, unlike extract, which stores 0x81D11305.
    return lb_fs_QuerySynonymFromContentFilterOption(option, word, synonyms) ? 1 : 0;
  } catch (const CLbError& e) {
    *err = e.GetErrorCode();
    return 0;
  }
}

kvlb_bool kvlb_hf_addSynonymToContentFilter(KvlbErrorCode* err, tagLbData* filter, const char* word,
                                            const char* synonyms) {
  if (!err) return 0;
  tagLbSFilterOption* option = filterOf(filter);
  if (!option || !word || !synonyms) {
    *err = kLbBadArgument;
    return 0;
  }
  if (lbSkip(err)) return 0;
  try {
    // A filter of another type and a refused synonym both fall out of the try block to the shared
    // kLbBadArgument below. A CLbError returns earlier, so its code is kept.
    if (option->eType == LB_OPT_CONTENT && lb_fs_AddSynonymToContentFilterOption(option, word, synonyms)) return 1;
  } catch (const CLbError& e) {
    *err = e.GetErrorCode();
    return 0;
  }
  *err = kLbBadArgument;
  return 0;
}

kvlb_bool kvlb_hf_querySynonym(KvlbErrorCode* err, const char* thesaurus, char** synonyms, const char* word) {
  if (!err) return 0;
  if (!thesaurus || !synonyms || !word) {
    *err = kLbBadArgument;
    return 0;
  }
  if (lbSkip(err)) return 0;
  try {
    // The argument order is reversed against this export: word first, thesaurus last. Both are
    // plain text pointers, so the compiler would not notice a mix-up.
    return lb_fs_QuerySynonyms(word, synonyms, thesaurus) ? 1 : 0;
  } catch (const CLbError& e) {
    *err = e.GetErrorCode();
    return 0;
  }
}

kvlb_bool kvlb_hf_parseExpTokens(KvlbErrorCode* err, const char* expression, char** tokens) {
  if (!err) return 0;
  if (!expression || !tokens) {
    *err = kLbBadArgument;
    return 0;
  }
  if (lbSkip(err)) return 0;
  try {
    // The return value alone shows a false result; the word is written only for bad arguments or a
    // CLbError.
    return lb_fs_ParseExpTokens(expression, tokens) ? 1 : 0;
  } catch (const CLbError& e) {
    *err = e.GetErrorCode();
    return 0;
  }
}

void kvlb_hf_freeLbExpVecParm(KvlbErrorCode* err, tagLbExpVecParm* parm) {
  if (!err || lbSkip(err)) return;
  // The structure has its own release function; a plain free of the pointer would not be a match
  // for it.
  lb_fs_FreeLbExpVecParm(parm);
}

tagLbData* kvlb_hf_composeDLPFilter(KvlbErrorCode* err, const char* charset, const char* name, kvlb_uint32 scanParts,
                                    const char* headerFields, kvlb_uint32 attachParts, const int64_t* templateIds,
                                    int64_t templateCount, const int64_t* entityIds, const int64_t* entityThresholds,
                                    int64_t entityCount, int allTemplates) {
  // Only the charset and the name are tested. The id lists and their counts go to the build
  // function as given, so the caller must keep each count in step with its list.
  return compose(err, charset && name, [&] {
    return lb_fs_ComposeDLPFilterOption(charset, name, scanParts, headerFields, attachParts, templateIds,
                                        templateCount, entityIds, entityThresholds, entityCount, allTemplates);
  });
}

tagLbData* kvlb_hf_composeDLPFilter2(KvlbErrorCode* err, const char* charset, const char* name, kvlb_uint32 scanParts,
                                     const char* headerFields, kvlb_uint32 attachParts, const char* templateNames,
                                     int allTemplates) {
  // An earlier failure in the word does not stop this call, and success does not clear it. The
  // returned pointer therefore decides whether a filter was made.
  return composeRegardless(err, [&] {
    return lb_fs_ComposeDLPFilterOption2(charset, name, scanParts, headerFields, attachParts, templateNames,
                                         allTemplates);
  });
}

tagLbData* kvlb_hf_composeDLPFilter3(KvlbErrorCode* err, const char* charset, const char* name, kvlb_uint32 scanParts,
                                     const char* headerFields, kvlb_uint32 attachParts, const char* templateNames,
                                     int allTemplates) {
  // Follows the same rules as kvlb_hf_composeDLPFilter2, null charset and name included; only the
  // build function differs.
  return composeRegardless(err, [&] {
    return lb_fs_ComposeDLPFilterOption3(charset, name, scanParts, headerFields, attachParts, templateNames,
                                         allTemplates);
  });
}

// Replaces the filter's dictionary list rather than extending it. The result is returned and also
// stored in err, which may be null here; an earlier word is neither tested nor kept.
KvlbErrorCode kvlb_hf_addDictionaryToDLPFilter(KvlbErrorCode* err, tagLbData* filter, const int64_t* dictionaryIds,
                                               int64_t count, const int64_t* thresholds) {
  // Starts as a failure, so a wrong record, a filter of another type, a missing pFilter or a
  // negative count needs no branch of its own.
  KvlbErrorCode word = kLbBadArgument;
  tagLbSFilterOption* option = filterOf(filter);
  if (option && dictionaryIds && thresholds && count > 0) {
    if (option->eType == LB_OPT_DLP && option->pFilter) {
      tagLbSDLPFilter* dlp = static_cast<tagLbSDLPFilter*>(option->pFilter);
      // Both copies are made before the old arrays are touched, so running out of memory leaves
      // the filter with its former list.
      int64_t* ids = new (std::nothrow) int64_t[(size_t)count];
      int64_t* mins = ids ? new (std::nothrow) int64_t[(size_t)count] : nullptr;
      if (!ids || !mins) {
        // The second array is null whenever this branch is taken, so only the first can need
        // releasing.
        delete[] ids;
        word = 0x81D10005u;
      } else {
        memcpy(ids, dictionaryIds, sizeof(int64_t) * (size_t)count);
        memcpy(mins, thresholds, sizeof(int64_t) * (size_t)count);
        // Released with delete[], so whatever code fills these two fields must allocate with
        // new[].
        delete[] dlp->plDictionaryIds;
        delete[] dlp->plDictionaryMinCounts;
        dlp->plDictionaryIds = ids;
        dlp->plDictionaryMinCounts = mins;
        // The count must change together with both arrays, which are read in parallel: ids {7, 9}
        // with thresholds {1, 3} and count 2 pair dictionary 9 with a minimum of 3.
        dlp->lDictionaryCount = count;
        word = kLbSuccess;
      }
    }
  } else if (count == 0) {
    // A count of 0 succeeds without looking at the filter, even a null one, and does not empty an
    // existing list.
    word = kLbSuccess;
  }
  if (err) *err = word;
  return word;
}

}  // extern "C"
