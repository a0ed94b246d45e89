// library_load_check - every shared library the build makes must load with
// all its symbols bound at once (RTLD_NOW), as the Domino task loader, the
// Extension Manager and the engine loaders open them: a symbol used but
// defined nowhere (a static constant member used by reference and never
// defined, say) fails here even when no other test calls the code using it.
// The program links the Domino C API stand-in, as every host process of
// these libraries does.
//
//   library_load_check <library.so>...
#include <dlfcn.h>

#include <cstdio>

int main(int argc, char** argv) {
  int passed = 0, failed = 0;
  for (int i = 1; i < argc; ++i) {
    void* library = dlopen(argv[i], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      std::printf("FAILED %s\n  %s\n", argv[i], dlerror());
      ++failed;
      continue;
    }
    ++passed;
  }
  if (argc < 2) {
    std::printf("no library given\n");
    return 1;
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
