// Tests of libexprcheck through its one exported entry.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>

// Runs a table of expressions through the exported check, asking each twice, and then inspects
// which symbols the loaded library shows. The entry is declared by hand, so this signature must be
// kept equal to the definition: C linkage carries no parameter types, and a mismatch would still
// link.
extern "C" int32_t kv_lb_validateSyntax(const char* expression, int32_t nearness, int32_t occurrence,
                                        intptr_t reserved);

namespace {

// A zero limit matters only where an operator uses it: .AND. passes with 0 and 0, while .NEAR.
// fails with nearness 0 and .OCCUR. with occurrence 0.
TEST(ValidateSyntax, Answers) {
  struct Case {
    const char* expression;
    int nearness, occurrence;
    int expected;
  } cases[] = {
      {nullptr, 1, 1, 0},         {"", 1, 1, 0},
      {"   ", 1, 1, 0},           {"apple .AND. pear", 0, 0, 1},
      {"apple .AND.", 1, 1, 0},   {"a .NEAR. b .NEAR. c", 5, 1, 0},
      {".OCCUR. apple", 1, 0, 0}, {".OCCUR. apple", 1, 1, 1},
      {"a .NEAR. b", 0, 1, 0},    {".REG. [0-9]{3}-[0-9]{4}", 1, 1, 1},
      {".REG. a{3,1}", 1, 1, 0},  {"\\.AND.", 1, 1, 1},
      {".WILD. a ** b", 1, 1, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kv_lb_validateSyntax(c.expression, c.nearness, c.occurrence, 0), c.expected)
        << (c.expression ? c.expression : "(null)");
    // The same question gives the same answer.
    EXPECT_EQ(kv_lb_validateSyntax(c.expression, c.nearness, c.occurrence, 0), c.expected);
  }
}

TEST(ValidateSyntax, ExportsOnlyTheCheck) {
  // RTLD_NOLOAD yields a handle only if the library is already in the process, so the lookups
  // examine the copy under test.
  void* self = dlopen("libexprcheck.so", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(self, nullptr);
  EXPECT_NE(dlsym(self, "kv_lb_validateSyntax"), nullptr);
  EXPECT_EQ(dlsym(self, "lb_core_ExpTree_new"), nullptr);
  dlclose(self);
}

}  // namespace
