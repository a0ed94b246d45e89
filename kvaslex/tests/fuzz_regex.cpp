// Fuzz target: any byte string as a pattern of the regular-expression
// compiler, then the automaton build and one run over the pattern itself.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kvaslex/dfa_machine.h"
#include "kvaslex/nfa_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::string pattern(reinterpret_cast<const char*>(data), size);
  NFA_Machine nfa(size % 2, 0);
  nfa.setStateLimit(200000);
  // Split at line feeds: several patterns into one machine.
  size_t start = 0;
  for (size_t i = 0; i <= pattern.size(); ++i) {
    if (i == pattern.size() || pattern[i] == '\n') {
      std::string one = pattern.substr(start, i - start);
      nfa.addPattern(one.c_str(), 1);
      start = i + 1;
    }
  }
  nfa.finishPattern();
  DFA_Machine dfa(&nfa, nullptr, nullptr);
  DFALimits limits;
  limits.maxStates = 20000;
  // Instrumented, a step costs many times what it does in the product.
  limits.maxWork = 2000000;
  dfa.setLimits(limits);
  if (dfa.build() != 1) return 0;
  _lb_lexer tables;
  if (dfa.makeDFATables(&tables) != 1) return 0;
  for (size_t i = 0; i < pattern.size();) {
    long r = lb_runLexerTables(0, 0, &tables, pattern.c_str(), i, pattern.size(), nullptr, nullptr, 0);
    if (r < 0) break;
    i = (size_t)r + 1;
  }
  lb_freeLexerTables(&tables);
  return 0;
}
