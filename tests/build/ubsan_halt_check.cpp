// ubsan_halt_check - undefined behaviour on purpose: in a sanitizer build
// this program must die on the report, never go on and exit 0 (its test
// expects the failure).
#include <climits>
#include <cstdio>

int main(int argc, char**) {
  volatile int big = INT_MAX;
  int sum = big + argc;  // signed overflow
  std::printf("went on after undefined behaviour: %d\n", sum);
  return 0;
}
