// convert_fuzz.cpp - fuzz target of the kit: any bytes converted as a
// document, through the entry point the filtering library calls, with the
// field flags it sets. Built once per document family (FUZZ_FAMILY): the
// seeds of a family are made at start-up (LLVMFuzzerInitialize) into the
// corpus folder named on the command line, so that no binary seed is kept
// in the source tree; mutations of them reach that family's converters.
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "document_corpus.h"
#include "dtsearch/dts_kit.h"

namespace corpus = dts_corpus;

namespace {

std::vector<std::pair<std::string, std::string>> Seeds() {
  const std::string family = FUZZ_FAMILY;
  std::vector<std::pair<std::string, std::string>> seeds;
  if (family == "package") {
    for (int stored = 0; stored < 2; ++stored) {
      corpus::StoredPackages* scope = stored ? new corpus::StoredPackages : nullptr;
      const std::string tag = stored ? "-stored" : "";
      seeds.emplace_back("docx" + tag, corpus::Docx({"paragraph one", "two"}, "title"));
      seeds.emplace_back("xlsx" + tag, corpus::Xlsx({{"a", "1"}, {"b", "2.5"}}));
      seeds.emplace_back("pptx" + tag, corpus::Pptx({"slide"}));
      seeds.emplace_back("odt" + tag, corpus::Odt({"open text"}));
      seeds.emplace_back("ods" + tag, corpus::Ods({{"x", "y"}}));
      seeds.emplace_back("xps" + tag, corpus::Xps({{"glyphs"}, {"more"}}));
      delete scope;
    }
  } else if (family == "pdf") {
    seeds.emplace_back("plain", corpus::Pdf({"page one", "page two"}, {false, "", "title"}));
    seeds.emplace_back("open-encrypted", corpus::Pdf({"text"}, {true, "", ""}));
    seeds.emplace_back("locked", corpus::Pdf({"text"}, {true, "pw", ""}));
  } else if (family == "compound") {
    seeds.emplace_back("doc", corpus::WordDoc("word text\nline", {false, false, "FIELD x", true}));
    seeds.emplace_back("doc-unicode", corpus::WordDoc("unicode text", {true, false, "", false}));
    seeds.emplace_back("xls", corpus::ExcelXls({{{"s", "1"}, {"t"}}, {{"u"}}}, {false, true, false}));
    seeds.emplace_back("ppt", corpus::PowerPointPpt({"slide one", "slide two"}));
    seeds.emplace_back("encrypted", corpus::EncryptedOoxml());
  } else {
    seeds.emplace_back("html", "<html><head><title>t</title><script>x</script></head><body><p>a<b>b</b></p>"
                               "<table><tr><td>1</td></tr></table></body></html>");
    seeds.emplace_back("xml", "<?xml version=\"1.0\"?><a><b c=\"d\">text &amp; more</b><![CDATA[raw]]></a>");
    seeds.emplace_back("text", "plain text\r\nwith lines\n");
    seeds.emplace_back("latin1", "caf\xE9 na\xEFve fa\xE7" "ade cr\xE8me");
    seeds.emplace_back("mail", corpus::Mail("subject", "body", {{"a.docx", "application/octet-stream",
                                                                 corpus::Docx({"inner"})}}));
    seeds.emplace_back("utf16", std::string("\xFF\xFEh\0i\0", 6));
  }
  return seeds;
}

int Discard(void*, const char*, int) { return 0; }

}  // namespace

// Debian's libgsf keeps part of a refused compound file's directory; the
// fuzz runs' leak suppression names its frame (tests/fuzz/lsan.supp), which
// a leak's stack reaches only when each allocation is unwound in full: GLib
// has no frame pointers. Without it every such file is a "leak" of a
// library that is not ours.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  short result;
  dtsOptions options;
  dtssGetOptions(&options, &result);
  options.fieldFlags = 0x30E01;
  options.maxExpandedBytes = 16 << 20;
  dtssSetOptions(&options, &result);
  // The last argument that is not a flag is the corpus folder.
  for (int i = *argc - 1; i > 0; --i) {
    const char* arg = (*argv)[i];
    if (arg[0] == '-') continue;
    mkdir(arg, 0755);
    for (const auto& seed : Seeds()) {
      std::ofstream out(std::string(arg) + "/" + seed.first, std::ios::binary | std::ios::trunc);
      out.write(seed.second.data(), static_cast<std::streamsize>(seed.second.size()));
    }
    break;
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  struct Source {
    const uint8_t* data;
    int64_t size;
    int64_t position;
  } source{data, static_cast<int64_t>(size), 0};
  dtsInputStream stream;
  stream.name = "fuzz.bin";
  stream.size = source.size;
  stream.userData = &source;
  stream.seek = [](void* user, int64_t position) { static_cast<Source*>(user)->position = position; };
  stream.read = [](void* user, void* buffer, long length) -> long {
    auto* in = static_cast<Source*>(user);
    const int64_t room = in->size - in->position;
    const long take = static_cast<long>(room < length ? room : length);
    if (take > 0) memcpy(buffer, in->data + in->position, static_cast<size_t>(take));
    return take;
  };
  dtsOutputInfo output;
  output.outputCallback = Discard;
  dtsErrorInfo errors(100, 8192);
  dtsFileConvertJob2 job;
  job.inputStream = &stream;
  job.output = &output;
  job.errorHandler = &errors;
  short result;
  dtssConvertFile2(&job, &result);
  job.flags = dtsConvertJustDetectType;
  dtssConvertFile2(&job, &result);
  return 0;
}
