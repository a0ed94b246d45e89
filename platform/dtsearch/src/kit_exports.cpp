// kit_exports.cpp - the kit's entry points: argument checks, the document
// read whole, typing, conversion, and the failure handed back as a message.
// Nothing thrown inside the kit leaves it.
#include <cstdio>
#include <new>
#include <string>

#include "conversion.h"
#include "converters.h"
#include "debug_log.h"
#include "document.h"
#include "document_type.h"
#include "kit_settings.h"

#define DTS_EXPORT extern "C" __attribute__((visibility("default")))

using namespace dtskit;

namespace {

void report(dtsFileConvertJob2* job, int code, const std::string& text) {
  if (job->errorHandler != nullptr) job->errorHandler->handleMessage(code, text.c_str());
}

short convert(dtsFileConvertJob2* job) {
  const bool detectOnly = (job->flags & dtsConvertJustDetectType) != 0;
  dtsOutputInfo* output = job->output;
  if (!detectOnly && (output == nullptr || output->outputFormat != dtsOutputUtf8Text)) return dtsResultBadJob;
  if ((job->inputFile == nullptr) == (job->inputStream == nullptr)) return dtsResultBadJob;
  job->detectedTypeId = 0;

  Document document;
  int code = 0;
  const bool loaded = job->inputFile != nullptr ? Document::LoadFile(job->inputFile, &document, &code)
                                                : Document::LoadStream(*job->inputStream, &document, &code);
  if (!loaded) {
    report(job, code, "the document cannot be read: " + document.name());
    return dtsResultFailed;
  }
  const DocumentType type = DocumentTyper::Detect(document);
  job->detectedTypeId = type.typeId;

  // The text's destination: a file, a fixed buffer or the caller's callback.
  std::FILE* file = nullptr;
  OutputTarget target = OutputTarget::None();
  if (output != nullptr && output->outputFile != nullptr) {
    file = std::fopen(output->outputFile, "wbe");
    if (file == nullptr) {
      report(job, dtsErOutputFailed, std::string("the output file cannot be created: ") + output->outputFile);
      return dtsResultFailed;
    }
    target = OutputTarget::File(file);
  } else if (output != nullptr && output->outputBuffer != nullptr) {
    target = OutputTarget::Buffer(output->outputBuffer, output->outputBufferLength);
  } else if (output != nullptr && output->outputCallback != nullptr) {
    target = OutputTarget::Callback(output->outputCallback, output->callbackData);
  } else if (!detectOnly) {
    return dtsResultBadJob;
  }

  Conversion conversion(KitSettingsStore::Snapshot(), &target);
  if (!detectOnly) ConvertDocument(document, type, &conversion);
  const bool finished = conversion.Finish();
  if (file != nullptr && std::fclose(file) != 0 && finished)
    conversion.Fail(dtsErOutputFailed, "the output file cannot be written");
  if (output != nullptr) output->outputBytes = target.Kept();
  if (DebugLog::Enabled())
    DebugLog::Line((detectOnly ? "type " : "convert ") + document.name() + " type=" + std::to_string(type.typeId) +
                   " result=" + std::to_string(conversion.failureCode()) + " " + conversion.failureText());
  if (conversion.failed()) {
    report(job, conversion.failureCode(), conversion.failureText());
    return dtsResultFailed;
  }
  return dtsResultOk;
}

}  // namespace

DTS_EXPORT void dtssConvertFile2(dtsFileConvertJob2* job, short* result) {
  short outcome = dtsResultBadJob;
  if (job != nullptr && job->structSize == static_cast<int32_t>(sizeof(dtsFileConvertJob2))) {
    try {
      outcome = convert(job);
    } catch (const std::bad_alloc&) {
      report(job, dtsErTooLarge, "no memory to convert the document");
      outcome = dtsResultFailed;
    } catch (...) {
      report(job, dtsErInternal, "a conversion library failed");
      outcome = dtsResultFailed;
    }
  }
  if (result != nullptr) *result = outcome;
}

DTS_EXPORT void dtssGetOptions(dtsOptions* options, short* result) {
  if (options != nullptr) KitSettingsStore::Get(options);
  if (result != nullptr) *result = options != nullptr ? dtsResultOk : dtsResultBadJob;
}

DTS_EXPORT void dtssSetOptions(const dtsOptions* options, short* result) {
  const bool ok = options != nullptr && KitSettingsStore::Set(*options);
  if (result != nullptr) *result = ok ? dtsResultOk : dtsResultBadJob;
}

DTS_EXPORT void dtssGetOptions2(dtsOptions2* options2, char* buffer, int32_t bufferSize, int32_t* size) {
  const int32_t needed = KitSettingsStore::Get2(options2, buffer, bufferSize);
  if (size != nullptr) *size = needed;
}

DTS_EXPORT void dtssSetOptions2(const dtsOptions2* options2, short* result) {
  const bool ok = options2 != nullptr && KitSettingsStore::Set2(*options2);
  if (result != nullptr) *result = ok ? dtsResultOk : dtsResultBadJob;
}

DTS_EXPORT void dtsRegisterViewer(int32_t, void*, short* result) {
  if (result != nullptr) *result = dtsResultBadJob;
}

DTS_EXPORT void dtssDebugLogEx(const char* path, uint32_t flags) { DebugLog::Start(path, flags); }
