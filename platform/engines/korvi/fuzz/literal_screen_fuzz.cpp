// Fuzz target: the literal screen never holds back a rule whose pattern
// matches.
//
// The first line of an input is a rule pattern ("/expr/flags"), the rest a
// text. A pattern that compiles becomes the one body rule of a rule set;
// when PCRE finds it in the text, the screen must let the rule through.
#include <stdlib.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "../src/literal_screen.h"
#include "../src/rule_set.h"
#include "korvi/korvi_api.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  if (newline == std::string::npos) return 0;
  const std::string pattern = input.substr(0, newline);
  const std::string text = input.substr(newline + 1);
  if (pattern.find('\r') != std::string::npos) return 0;
  std::string rules = "korvi-rules 1.0\nversion 1\npatch 1.1\nrule R1 spam 1 body " + pattern + "\n";
  char end[64];
  snprintf(end, sizeof end, "end 1 %08lx\n",
           crc32(0L, reinterpret_cast<const Bytef*>(rules.data()), static_cast<uInt>(rules.size())));
  korvi::RuleSet set;
  std::string error;
  if (set.Parse(rules + end, &error) != KV_AS_OK || set.rules().size() != 1) return 0;
  std::vector<uint32_t> found(1, 0);
  set.screen().Mark(korvi::RuleTarget::kBody, {text}, &found);
  if (set.rules()[0].pattern->Matches(text.data(), text.size()) && !set.screen().MayMatch(0, found)) {
    fprintf(stderr, "the screen held back %s on a text it matches\n", pattern.c_str());
    abort();
  }
  return 0;
}
