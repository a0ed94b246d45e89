// ZelkXmlBound - the most markup an answer of the analysis server may
// carry before it is parsed.
//
// The XML parser builds (and later frees) its tree by recursion, one level
// of the stack per level of nesting, so an answer nested a hundred thousand
// levels deep overflows the stack of the thread that reads it. Every
// element the parser makes begins at a "<" of its own, so the number of "<"
// in the text bounds the nesting whatever the text holds (comments, quoted
// values, stray markup). A page of reports has a few thousand at most; 4096
// levels take well under a megabyte of a thread's stack.
#ifndef TASKS_SANDBOX_ZELK_XML_BOUND_H
#define TASKS_SANDBOX_ZELK_XML_BOUND_H

#include <cstddef>

class ZelkXmlBound {
 public:
  static constexpr size_t kMaxMarkup = 4096;

  // True when the zero-terminated text has at most kMaxMarkup "<".
  static bool Within(const char* text);
};

#endif  // TASKS_SANDBOX_ZELK_XML_BOUND_H
