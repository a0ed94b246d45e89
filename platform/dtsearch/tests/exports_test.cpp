// exports_test.cpp - the built library exports exactly the kit's seven
// entry points and converts through them when opened the way its users
// open it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "document_corpus.h"
#include "dtsearch/dts_kit.h"

TEST(KitExports, TheSevenEntryPointsAndNothingElse) {
  // RTLD_NOW resolves undefined functions at load time, so a missing one fails here and not in a
  // later call. RTLD_LOCAL keeps the library's symbols from serving other libraries loaded
  // afterwards.
  void* library = dlopen(DTSEARCH_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, library) << dlerror();
  for (const char* name : {"dtssConvertFile2", "dtssGetOptions", "dtssSetOptions", "dtssGetOptions2",
                           "dtssSetOptions2", "dtsRegisterViewer", "dtssDebugLogEx"})
    EXPECT_NE(nullptr, dlsym(library, name)) << name;
  // One C++ mangled name and one plain name; finding either would mean that internals are visible
  // to users.
  for (const char* internal : {"_ZN6dtskit13DocumentTyper6DetectERKNS_8DocumentE", "ConvertPdf"})
    EXPECT_EQ(nullptr, dlsym(library, internal)) << internal;

  // The type comes from the header's declaration, while the address comes from the loaded library,
  // so the call below runs the loaded code.
  auto convert = reinterpret_cast<decltype(&dtssConvertFile2)>(dlsym(library, "dtssConvertFile2"));
  const std::string docx = dts_corpus::Docx({"through the loaded library"});
  // A writable array, because mkstemp puts the real name over the X characters.
  char path[] = "/tmp/dtsexport_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(static_cast<ssize_t>(docx.size()), write(fd, docx.data(), docx.size()));
  close(fd);
  std::string text;
  dtsOutputInfo output;
  output.outputCallback = [](void* user, const char* data, int length) {
    static_cast<std::string*>(user)->append(data, static_cast<size_t>(length));
    return 0;
  };
  output.callbackData = &text;
  dtsErrorInfo errors(100, 8192);
  dtsFileConvertJob2 job;
  job.inputFile = path;
  job.output = &output;
  job.errorHandler = &errors;
  short result = 99;
  convert(&job, &result);
  unlink(path);
  EXPECT_EQ(dtsResultOk, result);
  EXPECT_EQ(dtsitWord2007, job.detectedTypeId);
  EXPECT_NE(std::string::npos, text.find("through the loaded library"));
  // Closed last, since convert points into the library.
  dlclose(library);
}
