// Comparison of the target directory rows (endpoints, endpoint groups,
// domains). The policy parser finds rows with == and stable-sorts tables
// with <. Only the left operand's isKeyOnId decides whether ids or key
// columns are compared, as stored policies expect; with mixed flags in one
// table that is not a strict weak ordering, so a sort of such a table keeps
// no promised order (it stays memory-safe with std::stable_sort).
#include <cstring>

#include "kvdlppd/PolicyRows.h"

namespace kvdlppd {

namespace {

bool sameKey(const std::string& a, const std::string& b) { return a == b; }

// Unsigned byte order; a prefix sorts first.
bool keyLess(const std::string& a, const std::string& b) {
  const size_t common = a.size() < b.size() ? a.size() : b.size();
  const int byBytes = std::memcmp(a.data(), b.data(), common);
  if (byBytes != 0) return byBytes < 0;
  return a.size() < b.size();
}

}  // namespace

#define KVDLPPD_DEFINE_KEYED_COMPARE_(Row, key)                                                                 \
  bool Row::operator==(const Row& other) const { return isKeyOnId ? id == other.id : sameKey(key, other.key); } \
  bool Row::operator<(const Row& other) const { return isKeyOnId ? id < other.id : keyLess(key, other.key); }

KVDLPPD_DEFINE_KEYED_COMPARE_(QF_ST_ENDPOINT, display_name)
KVDLPPD_DEFINE_KEYED_COMPARE_(QF_ST_EP_GRP, name)
KVDLPPD_DEFINE_KEYED_COMPARE_(QF_ST_DOMAIN, display_name)

}  // namespace kvdlppd
