// kv_euq_matching.cpp - the recipients of a mail split by EUQ group
// membership (kept apart: the rule-matching header's mail direction type
// differs from the mail model's).
#include <stdlib.h>

#include "KvEUQScanner.h"
#include "KvRuleMatching.h"

int KvEUQScanner::_matchGroups(KvEUQCache* cache, const std::string& recipients,
                               const std::vector<std::string>& groups, std::string* inside, std::string* outside) {
  std::vector<const char*> names;
  for (const std::string& group : groups) names.push_back(group.c_str());
  char* in = nullptr;
  char* out = nullptr;
  int match = KvEUQMatching(cache, recipients.c_str(), names.data(), static_cast<int>(names.size()), &in, &out);
  inside->assign(in ? in : "");
  outside->assign(out ? out : "");
  free(in);
  free(out);
  return match;
}
