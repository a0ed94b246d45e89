// KvTextKitNotice: the console line of a document-conversion kit that the
// filtering library cannot bind. Without the kit no attachment's text is
// read, and each such attachment takes its rule's unscannable action; the
// administrator is told once per process, and once more when the kit is
// bound again.
#ifndef SCANNERS_INCLUDE_KVTEXTKITNOTICE_H
#define SCANNERS_INCLUDE_KVTEXTKITNOTICE_H

#include <string>

class KvTextKitNotice {
 public:
  // After an extraction: asks the library how the kit's binding stands and
  // says a change on the console. True when a line was said.
  static bool Observe();
  // The lines, for the state the library reported.
  static std::string UnboundLine(const char* cause);
  static std::string BoundAgainLine();
};

#endif  // SCANNERS_INCLUDE_KVTEXTKITNOTICE_H
