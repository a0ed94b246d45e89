// QFRE over PCRE's POSIX interface. PCRE's header is included on purpose:
// its regex_t and flag values differ from the C library's, and its header
// maps regcomp/regexec/regfree to PCRE's own symbols.
#include "qfnvmap/QFRE.h"

#include <pcreposix.h>

#include <cstring>
#include <new>

namespace qfbasic {

struct QFRE::Compiled {
  regex_t expression;
};

QFRE::QFRE(const std::string& pattern, bool& ok, int cflags) : compiled(nullptr), eflags(REG_NOTBOL | REG_NOTEOL) {
  ok = false;
  Compiled* candidate = new (std::nothrow) Compiled;
  if (candidate == nullptr) return;
  memset(&candidate->expression, 0, sizeof(candidate->expression));
  if (regcomp(&candidate->expression, pattern.c_str(), cflags) == 0) {
    compiled = candidate;
    ok = true;
  } else {
    // PCRE frees what a failed compile allocated; nothing to regfree.
    delete candidate;
  }
}

QFRE::~QFRE() {
  if (compiled != nullptr) {
    regfree(&compiled->expression);
    delete compiled;
    compiled = nullptr;
  }
}

bool QFRE::match(const char* text) const {
  if (compiled == nullptr || text == nullptr) return false;
  regmatch_t slot;
  return regexec(&compiled->expression, text, 1, &slot, eflags) == 0;
}

bool QFRE::match(const std::string& text) const { return match(text.c_str()); }

}  // namespace qfbasic
