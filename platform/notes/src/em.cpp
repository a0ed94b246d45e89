// em.cpp - Extension Manager (placeholder until the registration code lands).
#include "em_internal.h"

namespace notes_sa {
STATUS EmNotify(WORD, WORD, STATUS, ...) { return NOERROR; }
}  // namespace notes_sa
