// embedded_base64_fuzz.cpp - fuzz target of the search for base64 MIME parts
// inside texts: any text read as a body and as an attachment, every part
// found decoded.
#include <cstdint>
#include <string>

#include "fuzz_seeds.h"
#include "lumbrin/extract/embedded_attachment.h"
#include "lumbrin/extract/kanji_detect.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  writeFuzzSeeds(*argc, *argv,
                 {{"body", "text\r\n--b\r\nContent-Type: application/pdf;\r\n name=\"a.pdf\"\r\n"
                           "Content-Transfer-Encoding: base64\r\n\r\nQUJD\r\nREVG\r\n--b--\r\n"},
                  {"attachment", "Content-Transfer-Encoding: base64\nContent-Disposition: attachment; "
                                 "filename=\"x\"\n\nQQ==\n"},
                  {"quoted", "--b\nX-A: \"q:r\" v\n continued\nContent-Transfer-Encoding: BASE64\n\n!!==\n"}});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cString text;
  text.assign(reinterpret_cast<const char*>(data), static_cast<int>(size));
  for (bool body : {true, false}) {
    CFilterEmbeddedAttachmentVect parts;
    ExtractEmbeddedEncryptedContents(text, body, parts);
  }
  int32_t length = 0;
  free(lb_kanji_from_base64(reinterpret_cast<const char*>(data), static_cast<int>(size), &length));
  std::string zeroEnded(reinterpret_cast<const char*>(data), size);
  lb_kanji_AutoDetect(zeroEnded.c_str());
  return 0;
}
