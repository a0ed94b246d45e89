// bench_inputs.h - inputs the benchmarks share: a text document that reads
// like a mail attachment (compresses well) and random bytes (the
// incompressible worst case), each made the same on every run.
#ifndef BENCH_BENCH_INPUTS_H
#define BENCH_BENCH_INPUTS_H

#include <random>
#include <string>

namespace bench_inputs {

inline std::string TextDocument(size_t size) {
  static const char* const kWords[] = {"invoice", "quarterly", "figures", "attached", "please", "review",
                                       "the",     "report",    "and",     "send",     "back",   "by Friday"};
  std::mt19937 random(7);
  std::string text;
  while (text.size() < size) {
    text += kWords[random() % 12];
    text += (random() % 9 == 0) ? ".\n" : " ";
  }
  text.resize(size);
  return text;
}

inline std::string RandomBytes(size_t size) {
  std::mt19937 random(11);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xff);
  return bytes;
}

}  // namespace bench_inputs

#endif  // BENCH_BENCH_INPUTS_H
