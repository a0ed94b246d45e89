// The process-wide null stores (see QFInvalidNVMap.h).
#include "qfnvmap/QFInvalidNVMap.h"

namespace qfbasic {

QFInvalidNVMap invalidNVMap;
QFInvalidTimedNVMap invalidTimedNVMap;

}  // namespace qfbasic
