// typing_fuzz.cpp - fuzz target holding the typer's shortcuts (the subsets
// of libmagic's database, the screen of first lines, the plain-text path and
// the memo) to libmagic's full run on the whole database: any bytes get the
// same engine type both ways, and the same description wherever the
// shortcuts keep libmagic's own (plain text is described as "ASCII text",
// without the words libmagic's text tests may put before it, such as
// "Perl script, ", or the details of its lines after it).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../src/file_typer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static noksi::FileTyper* const shortcuts = new noksi::FileTyper(true);
  static noksi::FileTyper* const full = new noksi::FileTyper(false);
  noksi::TypeVerdict fast, whole;
  if (!shortcuts->Type(data, size, &fast) || !full->Type(data, size, &whole)) {
    fprintf(stderr, "libmagic cannot be used\n");
    abort();
  }
  const bool plainText = fast.description == "ASCII text" && whole.description.find("ASCII text") != std::string::npos;
  if (fast.type.type != whole.type.type || fast.type.subtype != whole.type.subtype ||
      fast.encryptedOffice != whole.encryptedOffice || (!plainText && fast.description != whole.description)) {
    fprintf(stderr, "typed %u/%u \"%s\" against the full run's %u/%u \"%s\"\n", fast.type.type, fast.type.subtype,
            fast.description.c_str(), whole.type.type, whole.type.subtype, whole.description.c_str());
    abort();
  }
  return 0;
}
