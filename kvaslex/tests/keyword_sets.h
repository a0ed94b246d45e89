// keyword_sets.h - the keyword sets and texts the engine's benchmark scans,
// generated from fixed seeds: the benchmark times them and a test holds the
// engine's results on them, so both read the same inputs.
#ifndef KVASLEX_TESTS_KEYWORD_SETS_H
#define KVASLEX_TESTS_KEYWORD_SETS_H

#include <random>
#include <string>
#include <vector>

#include "content_filter_engine.h"

namespace kwtest {

// The names of the generated sets, in the benchmark's order.
inline const std::vector<std::string>& keywordSetNames() {
  static const std::vector<std::string> names = {"dict1k",  "dict10k", "phrases1k",  "wild100",
                                                 "reg50",   "cs10pct", "cyrillic1k", "japanese1k"};
  return names;
}

// Words over an alphabet of code points; keywords and filler use disjoint
// alphabets so that filler never holds a hit.
inline std::string word(std::mt19937& rng, unsigned first, unsigned count, int minLength, int maxLength) {
  std::uniform_int_distribution<int> length(minLength, maxLength);
  std::uniform_int_distribution<unsigned> letter(0, count - 1);
  std::string w;
  for (int i = length(rng); i > 0; --i) w += utf8Of(first + letter(rng));
  return w;
}

struct KeywordSet {
  std::string name;
  std::vector<std::string> expressions;
  std::vector<bool> caseSensitive;
  std::vector<std::string> samples;  // texts that hit
  std::string prefixes;              // adversarial material: keyword starts that never complete
  unsigned fillerFirst = 'q', fillerCount = 10;
  // The keywords' alphabet, and the longest filler word from it that can
  // hold no keyword (every keyword needs a longer run of its letters).
  unsigned alphabetFirst = 'a', alphabetCount = 16;
  int alphabetWord = 4;
};

inline KeywordSet makeSet(const std::string& name) {
  std::mt19937 rng(12345);
  KeywordSet set;
  set.name = name;
  auto addWord = [&](const std::string& w, bool cs) {
    set.expressions.push_back(w);
    set.caseSensitive.push_back(cs);
    set.samples.push_back(w);
    set.prefixes += w.substr(0, w.size() - 1);
  };
  if (name == "dict1k" || name == "dict10k" || name == "cs10pct") {
    int n = name == "dict10k" ? 10000 : 1000;
    for (int i = 0; i < n; ++i) addWord(word(rng, 'a', 16, 5, 9), name == "cs10pct" && i % 10 == 0);
    set.alphabetWord = 4;
  } else if (name == "phrases1k") {
    set.alphabetWord = 3;
    for (int i = 0; i < 1000; ++i) {
      std::string p = word(rng, 'a', 16, 4, 7) + " " + word(rng, 'a', 16, 4, 7);
      if (i % 3 == 0) p += " " + word(rng, 'a', 16, 4, 7);
      addWord(p, false);
    }
  } else if (name == "wild100") {
    set.alphabetWord = 2;
    for (int i = 0; i < 100; ++i) {
      std::string a = word(rng, 'a', 16, 3, 5), b = word(rng, 'a', 16, 3, 5);
      set.expressions.push_back(".WILD. " + a + "*" + b);
      set.caseSensitive.push_back(false);
      set.samples.push_back(a + "xy" + b);
      set.prefixes += a + "q";
    }
  } else if (name == "reg50") {
    for (int i = 0; i < 50; ++i) {
      std::string a = word(rng, 'a', 16, 3, 5);
      set.expressions.push_back(".REG. " + a + "[0-9]+[a-p]{2}");
      set.caseSensitive.push_back(false);
      set.samples.push_back(a + "42ab");
      set.prefixes += a + "4";
    }
  } else if (name == "cyrillic1k") {
    for (int i = 0; i < 1000; ++i) addWord(word(rng, 0x430, 16, 4, 8), false);
    set.fillerFirst = 0x440;
    set.fillerCount = 16;
    set.alphabetFirst = 0x430;
    set.alphabetWord = 3;
  } else if (name == "japanese1k") {
    for (int i = 0; i < 1000; ++i) addWord(word(rng, 0x3041, 32, 2, 4), false);
    set.fillerFirst = 0x30A1;
    set.fillerCount = 32;
    set.alphabetFirst = 0x3041;
    set.alphabetCount = 32;
    set.alphabetWord = 1;
  }
  return set;
}

// Text of about size bytes, lines of about 80 bytes, one hit every
// hitEvery bytes (0: none); the filler from the keywords' alphabet when
// keywordAlphabet is set.
inline std::string makeText(const KeywordSet& set, size_t size, size_t hitEvery, bool keywordAlphabet) {
  std::mt19937 rng(777);
  std::uniform_int_distribution<size_t> pick(0, set.samples.size() - 1);
  std::string text;
  text.reserve(size + 64);
  size_t nextHit = hitEvery, lineStart = 0;
  while (text.size() < size) {
    if (hitEvery && text.size() >= nextHit) {
      text += set.samples[pick(rng)];
      nextHit += hitEvery;
    } else if (keywordAlphabet) {
      text += word(rng, set.alphabetFirst, set.alphabetCount, 1, set.alphabetWord);
    } else {
      text += word(rng, set.fillerFirst, set.fillerCount, 3, 8);
    }
    if (text.size() - lineStart > 80) {
      text += '\n';
      lineStart = text.size();
    } else {
      text += ' ';
    }
  }
  text.resize(size);
  return text;
}

// One line of keyword prefixes that never complete.
inline std::string makeAdversarial(const KeywordSet& set, size_t size) {
  std::string text;
  text.reserve(size + set.prefixes.size());
  while (text.size() < size) text += set.prefixes;
  text.resize(size);
  for (char& c : text)
    if (c == '\n') c = ' ';
  return text;
}

}  // namespace kwtest

#endif  // KVASLEX_TESTS_KEYWORD_SETS_H
