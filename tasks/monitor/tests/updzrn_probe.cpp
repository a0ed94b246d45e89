// A stand-in for the database patch library in the monitor's tests: its
// MainEntryPoint writes the arguments it was called with (one per line)
// into the file the environment variable UPDZRN_PROBE_OUT names.
#include <stdio.h>
#include <stdlib.h>

extern "C" __attribute__((visibility("default"))) unsigned short MainEntryPoint(void*, int argc, char** argv) {
  const char* out = getenv("UPDZRN_PROBE_OUT");
  FILE* file = out != nullptr ? fopen(out, "w") : nullptr;
  if (file == nullptr) return 1;
  for (int i = 0; i < argc; ++i) fprintf(file, "%s\n", argv[i]);
  fclose(file);
  return 0;
}
