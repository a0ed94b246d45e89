// The walk over a keyword table's strings (the one the forward window is
// made from) reads the records and nothing past them. Every allocation of
// this program is followed by bytes of 0xFF, so a walk that read a record
// from the padding after the last one would meet a "string" of 255 classes
// there and count one string too many even without a sanitizer; under
// AddressSanitizer the allocator stays the sanitizer's own, which reports the
// read itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "kvaslex/dfa_machine.h"
#include "kvaslex/literal_reports.h"
#include "kvaslex/nfa_machine.h"

#if defined(__SANITIZE_ADDRESS__)
#define KVASLEX_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KVASLEX_TEST_ASAN 1
#endif
#endif

#ifndef KVASLEX_TEST_ASAN
namespace {
constexpr size_t kGuardBytes = 64;
void* guardedAllocation(size_t n) {
  unsigned char* p = static_cast<unsigned char*>(std::malloc(n + kGuardBytes));
  if (!p) throw std::bad_alloc();
  std::memset(p + n, 0xFF, kGuardBytes);
  return p;
}
}  // namespace
void* operator new(size_t n) { return guardedAllocation(n); }
void* operator new[](size_t n) { return guardedAllocation(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return guardedAllocation(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
// Not inlined: where the compiler sees a free() beside a new it takes the
// pair for a mismatch (it does not know the new is the one above).
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, size_t) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p, size_t) noexcept { std::free(p); }
#endif

namespace {

// The automaton of a keyword list, as the content filter compiles it.
class KeywordTables {
 public:
  explicit KeywordTables(const std::vector<std::string>& patterns) : nfa_(1, 0) {
    for (const std::string& p : patterns)
      if (nfa_.addPattern(p.c_str(), 1) < 1) return;
    if (nfa_.finishPattern() != 1) return;
    DFA_Machine dfa(&nfa_, nullptr, nullptr);
    ok_ = dfa.build() == 1 && dfa.makeDFATables(&tables_) == 1;
  }
  ~KeywordTables() { lb_freeLexerTables(&tables_); }
  bool ok() const { return ok_; }
  const _lb_lexer* tables() const { return &tables_; }

 private:
  NFA_Machine nfa_;
  _lb_lexer tables_{};
  bool ok_ = false;
};

TEST(LiteralReportsBounds, TheStringWalkKeepsToTheRecords) {
  std::vector<std::string> manyWords;
  for (int i = 0; i < 40; ++i) manyWords.push_back("\"keyword" + std::string(1, (char)('a' + i % 26)) +
                                                   std::string(1, (char)('a' + i / 26)) + "\"");
  struct Case {
    const char* what;
    std::vector<std::string> patterns;
  } cases[] = {
      {"one keyword", {"\"apple\""}},
      {"a word with a letter outside ASCII and its neighbour", {"\"caf\xC3\xA9\"", "\"noir\""}},
      {"four digits", {"[0-9]{4}"}},
      {"one kana", {"\"\xE3\x81\x82\""}},
      {"kana words", {"\"\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86\"", "\"\xE3\x81\x8B\xE3\x81\x8D\""}},
      {"a word at line starts beside one anywhere", {"^\"invoice\"", "\"payment\""}},
      {"forty words", manyWords},
      {"a word longer than the smaller records", {"\"" + std::string(20, 'q') + "\""}},
  };
  int keyed = 0;
  for (const Case& c : cases) {
    KeywordTables t(c.patterns);
    ASSERT_TRUE(t.ok()) << c.what;
    for (bool records : {true, false}) {
      std::unique_ptr<LiteralReports> table(
          LiteralReports::build(t.tables(), LiteralReports::kNarrowBelow, records));
      ASSERT_TRUE(table) << c.what;
      if (table->keyLength()) ++keyed;
      EXPECT_EQ(table->strings(), table->walkedStrings()) << c.what << (records ? ", records" : ", hashed");
      // The window is made by the same walk (the filter compile's path).
      table->makeWindow(1);
      EXPECT_TRUE(table->hasWindow()) << c.what;
    }
  }
  // The cases must reach the records at all.
  EXPECT_GE(keyed, 5);
}

}  // namespace
