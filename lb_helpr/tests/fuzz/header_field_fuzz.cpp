// Fuzz target of the header-field parser: every input line is one field
// (text before the first NUL byte) with its parameters (text after it); the
// list is then turned into MIME information, charset, attachment name and
// the flat field/value list, and freed.
#include <cstddef>
#include <cstdint>
#include <string>

#include "lumbrin/dispatch/exported_field.h"
#include "lumbrin/dispatch/mime_job_worker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  LbSAttachExportField* list = CExportedField::AllocExportedField();
  if (!list) return 0;
  size_t start = 0;
  while (start <= input.size()) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    std::string line = input.substr(start, end - start);
    size_t split = line.find('\0');
    std::string field = line.substr(0, split);
    std::string parameters = split == std::string::npos ? std::string() : line.substr(split + 1);
    // Texts end at their first NUL as the host's C strings do.
    CExportedField::AddHeaderField(list, field.c_str(), parameters.c_str());
    start = end + 1;
  }
  CMimeJobWorker worker;
  LbMimeInfo mime;
  worker.ExtractMIMEInfo(list, mime);
  cString charset, name;
  worker.GetCharsetInMIMEInfo(charset, mime);
  worker.GetAttachNameInMIMEInfo(name, mime);
  LbFieldValueVect fields;
  worker.GetFieldValueVect(mime, fields);
  CExportedField::FreeExportedField(list);
  return 0;
}
