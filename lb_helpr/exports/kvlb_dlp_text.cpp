// kvlb_dlp_text.cpp - DLP policies attached to scan options, text
// extraction for hosts and its release, and LMBCS-to-UTF-8 conversion.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kvdlppd/KVDLPPDCollection.h"
#include "lumbrin/api/kvlb_export.h"
#include "lumbrin/api/lb_state.h"
#include "lumbrin/api/option_table.h"
#include "lumbrin/api/utf8_converter.h"
#include "lumbrin/config/scan_option.h"
#include "lumbrin/extract/extract_limit.h"
#include "lumbrin/extract/text_kit_state.h"
#include "lumbrin/extract/text_extraction.h"
#include "varnexapi/VarnexApi.h"

namespace {

// Tests shared by the policy calls; the scan option when they pass.
CLbSScanOption* policyTarget(KvlbErrorCode* err, tagLbData* scanOption, const char* policy) {
  // Checked first, because the other failures are reported through err. Without it there is only
  // the trace.
  if (!err) {
    LB_TRACEF(kLbTraceError, "pErrorCode is NULL!");
    return nullptr;
  }
  // The kind is checked before pData is read, since the cast at the end relies on it.
  if (!lbIsKind(scanOption, LB_DATA_SCAN_OPTION) || !policy || !*policy) {
    *err = kLbBadArgument;
    LB_TRACEF(kLbTraceError, "Parameter is invalid");
    return nullptr;
  }
  if (!scanOption->pData) {
    *err = 0x81D10002u;
    LB_TRACEF(kLbTraceError, "pScanOption->mpData is NULL");
    return nullptr;
  }
  return static_cast<CLbSScanOption*>(scanOption->pData);
}

// Hands the engine over to the option, which holds one at a time. If creation failed, the option
// keeps the engine it had, so a bad policy does not remove a working one.
void attachEngine(KvlbErrorCode* err, CLbSScanOption* option, kvdlppe::KVDLPPolicyEngine* engine) {
  if (!engine) {
    *err = 0x81D10002u;
    LB_TRACEF(kLbTraceError,
              "InitPolicyEngine() failed!, kvlb_hf_AddXMLPolicyToScanOption() can not continue.");
    return;
  }
  // The old engine is released before its pointer is overwritten, otherwise it would leak. A
  // second policy therefore replaces the first and does not add to it.
  if (option->GetDLPEngine()) UninitPolicyEngine(static_cast<kvdlppe::KVDLPPolicyEngine*>(option->GetDLPEngine()));
  option->SetDLPEngine(engine);
  *err = kLbSuccess;
}

// The flag selects both the converter and the matching engine start, and the two have to stay
// paired. Arguments are checked before any conversion, and attachEngine sets the success code.
void addFullPolicy(KvlbErrorCode* err, tagLbData* scanOption, const char* policy, bool saas) {
  CLbSScanOption* option = policyTarget(err, scanOption, policy);
  if (!option) return;
  kvdlppd::KVDLPPDCollection collection;
  int converted = saas ? ConvertFullXmlPolicyToPolColl4SaaS(policy, collection)
                       : ConvertFullXMLPolicyToSerializedPolicy(policy, collection);
  if (converted == -1) {
    *err = 0x81D11109u;
    return;
  }
  attachEngine(err, option, saas ? InitPolicyEngine4SaaS(&collection) : InitPolicyEngineEx(collection));
}

// Moves the entries into the host's record; false when the array cannot be
// had (the entries are then freed).
bool handOver(LbTextEntries& entries, VecTextData* out) {
  // With no entries the count becomes 0 and pData is not touched, so the host must go by uiCount.
  out->uiCount = (uint32_t)entries.size();
  if (entries.empty()) return true;
  tagExtractTextData* array = static_cast<tagExtractTextData*>(malloc(sizeof(tagExtractTextData) * entries.size()));
  if (!array) {
    for (tagExtractTextData& e : entries) {
      free(e.pszName);
      free(e.pText);
    }
    out->pData = nullptr;
    return false;
  }
  // Copies the records but not the strings they point to: pszName and pText now belong to the
  // host, and the entries must not be freed afterwards. The array comes from malloc because
  // kvlb_hf_freeTextData releases it with free.
  memcpy(array, entries.data(), sizeof(tagExtractTextData) * entries.size());
  out->pData = array;
  return true;
}

// The entries hold raw pointers, so clearing the container alone would leak the names and texts.
void freeEntries(LbTextEntries& entries) {
  for (tagExtractTextData& e : entries) {
    free(e.pszName);
    free(e.pText);
  }
  entries.clear();
}

// Runs the extraction pipeline and hands its entries to the host's record.
// A failed file extraction empties the record; a failed memory extraction
// leaves it as it was.
template <typename Run>
void extract(KvlbErrorCode* err, VecTextData* out, bool emptyOnFailure, Run run) {
  LbTextEntries entries;
  KvlbErrorCode word;
  // The pipeline can report a failure by its return value or by throwing CLbError. Both end up in
  // word, so the cleanup below exists once.
  try {
    word = run(entries);
  } catch (const CLbError& e) {
    word = e.GetErrorCode();
  }
  // On success ownership goes to the host; on failure the entries collected so far are freed here,
  // so the host never receives a partial result.
  if (!lbFailed(word)) {
    if (!handOver(entries, out)) word = 0x81D10005u;
  } else {
    freeEntries(entries);
    if (emptyOnFailure) {
      out->pData = nullptr;
      out->uiCount = 0;
    }
  }
  *err = word;
}

// Checks the arguments and runs the extraction on a buffer. out is read as well as written:
// iDocType is passed to the pipeline, so the host has to fill it in before the call.
void extractMemory(KvlbErrorCode* err, tagLbData* section, const char* name, const char* data, size_t size,
                   VecTextData* out, kvlb_bool flag, kvlb_uint32* value) {
  LB_TRACEF(kLbTraceApi, "<<<kvlb_hf_extractTextM>>> name [%s] size [%zu]", name ? name : "(null)", size);
  if (!name || !data || !out) {
    *err = kLbBadArgument;
    return;
  }
  // The lambda captures by reference, which holds because extract runs it before returning. False
  // keeps the host's record unchanged on failure.
  extract(err, out, false, [&](LbTextEntries& entries) {
    return extractTextDispatch(name, data, size, out->iDocType, flag, entries, section, value);
  });
}

void extractFile(KvlbErrorCode* err, tagLbData* section, const char* path, VecTextData* out, kvlb_bool flag,
                 kvlb_uint32* value) {
  LB_TRACEF(kLbTraceApi, "<<<kvlb_hf_extractTextF>>> path [%s]", path ? path : "(null)");
  if (!path || !out) {
    *err = kLbBadArgument;
    return;
  }
  // True empties the host's record on failure, so a host that reuses a record must have released
  // its old contents before this call.
  extract(err, out, true, [&](LbTextEntries& entries) {
    return extractTextDispatch(path, out->iDocType, flag, entries, section, value);
  });
}

// Writes the error code itself, so callers just stop on false. They must have tested err before,
// as they do with the && in front.
bool saasSection(KvlbErrorCode* err, tagLbData* section) {
  if (lbIsKind(section, LB_DATA_SCAN_SECTION) && section->pData) return true;
  *err = kLbBadArgument;
  return false;
}

}  // namespace

extern "C" {

void kvlb_hf_AddFullXMLPolicyToScanOption(KvlbErrorCode* err, tagLbData* scanOption, const char* policy) {
  addFullPolicy(err, scanOption, policy, false);
}

void kvlb_hf_AddFullXMLPolicyToScanOption4SaaS(KvlbErrorCode* err, tagLbData* scanOption, const char* policy) {
  addFullPolicy(err, scanOption, policy, true);
}

// Builds the engine from three texts: the built-in default policy, the enumeration file from the
// home directory and the caller's policy. The option is changed only in the last step, so an
// earlier failure leaves its engine in place.
void kvlb_hf_AddXMLPolicyToScanOption(KvlbErrorCode* err, tagLbData* scanOption, const char* policy) {
  CLbSScanOption* option = policyTarget(err, scanOption, policy);
  if (!option) return;
  // The file name is appended without a separator, so a configured HomePath must end with one. The
  // default gives "./kvpeEnum.xml".
  std::string enumPath = std::string(lb_op_GetIniOption_String("HomePath", "./", nullptr)) + "kvpeEnum.xml";
  FILE* f = fopen(enumPath.c_str(), "rb");
  if (!f) {
    *err = 0x81D10011u;
    LB_TRACEF(kLbTraceError, "Failed to read policyEnum file: %s!", enumPath.c_str());
    return;
  }
  std::string enumText;
  char block[4095];
  size_t n;
  while ((n = fread(block, 1, sizeof block, f)) > 0) enumText.append(block, n);
  fclose(f);
  std::string serialized;
  if (ConvertXMLPolicyToSerializedPolicy(defaultPolicyXML.c_str(), enumText.c_str(), policy, serialized) == -1) {
    *err = 0x81D11109u;
    LB_TRACEF(kLbTraceEnd, "Load DLP policy xml file failed!");
    return;
  }
  attachEngine(err, option, InitPolicyEngine(serialized, false));
}

int64_t kvlb_hf_GetDLPTemplateNumber() { return (int64_t)GetTemplateNumber(); }

void kvlb_hf_extractTextM(KvlbErrorCode* err, const char* name, const char* data, size_t size, VecTextData* out,
                          kvlb_bool flag, kvlb_uint32* value) {
  // Without err nothing can be reported, so the call does nothing at all. The null section marks
  // the variant without a scan section.
  if (err) extractMemory(err, nullptr, name, data, size, out, flag, value);
}

void kvlb_hf_extractTextM4SaaS(KvlbErrorCode* err, tagLbData* section, const char* name, const char* data,
                               size_t size, VecTextData* out, kvlb_bool flag, kvlb_uint32* value) {
  if (err && saasSection(err, section)) extractMemory(err, section, name, data, size, out, flag, value);
}

void kvlb_hf_extractTextF(KvlbErrorCode* err, const char* path, VecTextData* out, kvlb_bool flag,
                          kvlb_uint32* value) {
  if (err) extractFile(err, nullptr, path, out, flag, value);
}

kvlb_uint32 kvlb_hf_getExtractLimit() { return static_cast<kvlb_uint32>(LbExtractLimit::Last()); }

kvlb_int32 kvlb_hf_getTextKitState(char* cause, kvlb_uint32 size) {
  std::string text;
  const LbTextKitState::State state = LbTextKitState::Read(&text);
  // Writes at most size - 1 characters and a terminator, so a long cause is cut. With a null
  // buffer or size 0 the caller still gets the state.
  if (cause != nullptr && size > 0) snprintf(cause, size, "%s", text.c_str());
  return static_cast<kvlb_int32>(state);
}

void kvlb_hf_extractTextF4SaaS(KvlbErrorCode* err, tagLbData* section, const char* path, VecTextData* out,
                               kvlb_bool flag, kvlb_uint32* value) {
  if (err && saasSection(err, section)) extractFile(err, section, path, out, flag, value);
}

// Releases what the extract calls handed over: first the strings of each entry, then the array
// that holds their pointers. Count and pointer are reset, so a second call on the same record
// returns at the first test.
void kvlb_hf_freeTextData(VecTextData* data) {
  if (!data || data->uiCount == 0 || !data->pData) return;
  for (uint32_t i = 0; i < data->uiCount; ++i) {
    free(data->pData[i].pszName);
    free(data->pData[i].pText);
    data->pData[i].pszName = nullptr;
    data->pData[i].pText = nullptr;
    data->pData[i].uiSize = 0;
  }
  free(data->pData);
  data->pData = nullptr;
  data->uiCount = 0;
  // The extract calls read this field as input, so a host that reuses the record with a definite
  // type must set it again.
  data->iDocType = -1;
}

void kvlb_hf_clearTextExtractCacheFiles() {
  if (lb_op_GetIniOption_Bool("EnableTextExtractCache", false, nullptr)) lb_ClearThreadTextCache();
}

// Returns the number of bytes written without the terminator. 0 can mean a failure or an empty
// result, and err is not written on success, so the caller should set it beforehand to tell them
// apart.
kvlb_int32 kvlb_hf_transLMBCStoUTF8(KvlbErrorCode* err, const char* text, const char* charset, char* buffer,
                                    kvlb_int32 size) {
  if (!err) return 0;
  if (!text || !charset || !buffer || size <= 0) {
    *err = kLbBadArgument;
    return 0;
  }
  if (lbSkip(err)) return 0;
  LB_TRACEF(kLbTraceApi, "<<<lb_hf_transLMBCStoUTF8>>> charset [%s]", charset);
  CUtf8Converter converter(charset);
  if (!converter.IsUsable()) {
    *err = 0x81D11301u;
    LB_TRACEF(kLbTraceError, "<<<lb_hf_transLMBCStoUTF8>>> [out] ErrorCode=%x", *err);
    return 0;
  }
  cString utf8;
  converter.toUTF8(text, utf8, CUtf8Converter::CASE_KEEP);
  // Keeps one byte for the terminator. With size 4 and the bytes 61 62 C3 A9, n starts at 3; byte
  // 3 is a continuation byte, so n drops to 2, where C3 starts a character, and "ab" is returned.
  // With size 1 only the terminator fits.
  int32_t n = utf8.length() < size - 1 ? utf8.length() : size - 1;
  // Never cut a UTF-8 character in two at the end of the buffer.
  while (n > 0 && n < utf8.length() && (static_cast<unsigned char>(utf8.c_str()[n]) & 0xC0) == 0x80) --n;
  memcpy(buffer, utf8.c_str(), (size_t)n);
  buffer[n] = 0;
  return n;
}

// Kept in the interface without function.
void* kvlb_hf_composeMailTrap() { return nullptr; }
void kvlb_hf_extractMailTrap() {}
// The result is null on every call, so a host must not dereference it.
void* kvlb_hf_allocLexAnalysis() { return nullptr; }
void kvlb_hf_initial_LA() {}
void kvlb_hf_set_LA_ScanFlags() {}
void kvlb_hf_add_LA_Expression() {}
void kvlb_hf_add_LA_ExportedField() {}
void kvlb_hf_add_LA_AttachField() {}
void kvlb_hf_add_LA_Synonyms() {}
void kvlb_hf_freeLexAnalysis() {}
void kvlb_hf_dumpLexAnalysis() {}

}  // extern "C"
