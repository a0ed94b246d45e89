// iban_check_test.cpp - the IBAN check against published example numbers
// and their near misses.
#include <gtest/gtest.h>

#include <cstring>

#include "iban_check.h"

TEST(IbanCheck, ExamplesAndNearMisses) {
  struct Case {
    const char* value;
    bool valid;
  };
  const Case cases[] = {
      {"GB82 WEST 1234 5698 7654 32", true},
      {"GB82WEST12345698765432", true},
      {"gb82 west 1234 5698 7654 32", true},  // letters in either case
      {"DE89 3704 0044 0532 0130 00", true},
      {"FR14 2004 1010 0505 0001 3M02 606", true},
      {"NL91ABNA0417164300", true},
      {"NO9386011117947", true},                  // the shortest country format, 15
      {"MT84MALT011000012345MTLCAST001S", true},  // 31 characters
      {"DE88 3704 0044 0532 0130 00", false},     // check digits off by one
      {"DE89 3704 0044 0532 0130 01", false},     // one account digit changed
      {"GB82 WEST 1234 5698 7654 23", false},     // two digits swapped
      {"DE89-3704-0044-0532-0130-00", false},     // only blanks separate groups
      {"D989 3704 0044 0532 0130 00", false},     // country code of a digit
      {"DEA9 3704 0044 0532 0130 00", false},     // check digits of a letter
      {"NO938601111794", false},                  // 14 characters
      {"GB82WEST1234569876543212345678901234", false},  // 36 characters
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.valid, qxe_vxe::IsValidIban(c.value, static_cast<int>(strlen(c.value)))) << c.value;
  EXPECT_FALSE(qxe_vxe::IsValidIban(nullptr, 10));
  // Only the given length is read: a valid number followed by more text.
  const char longer[] = "NL91ABNA0417164300 and more";
  EXPECT_TRUE(qxe_vxe::IsValidIban(longer, 18));
}
