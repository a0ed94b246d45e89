// Entity validators: the check-digit, table, date and name validators as
// tables of cases, the data files, and the external validator binding.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "match_test_support.h"
#include "qxe/qxeEntityValidation.h"

namespace {

struct Case {
  int validator;
  const char* value;
  int expected;
};

int check(int validator, const char* value) {
  return validateEntityValue(validator, value, static_cast<int>(strlen(value)));
}

class Validators : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(0, initialAmericanNameValidation(QXE_DATA_DIR "/american-name.txt"));
    ASSERT_EQ(0, initializeEntityValidation(QXE_DATA_DIR "/etyv"));
  }
  static void TearDownTestSuite() { shutdownEntityValidation(); }
};

}  // namespace

TEST_F(Validators, TableOfCases) {
  const Case cases[] = {
      // Luhn and payment cards
      {4, "4111 1111 1111 1111", 1},
      {4, "4111 1111 1111 1112", 0},
      {4, "4111-1111-1111-1111", 1},
      {4, "5500 0000 0000 0004", 1},
      {4, "3400 0000 0000 009", 1},  // 34, 15 digits
      {4, "3056 9309 0259 04", 1},   // 305, 14 digits
      {4, "3096 9309 0259 06", 1},   // 309, 14 digits
      {4, "3066 9309 0259 01", 0},   // 306 is not a 14-digit prefix
      {4, "6011 1111 1111 1117", 1},
      {4, "7011 1111 1111 1117", 0},    // first digit above 6
      {4, "4111 1111 1111 1111 1", 0},  // 17 digits: over the limit
      {4, "4222222222222", 1},          // 4 with 13 digits
      {2, "79927398713", 1},
      {2, "79927398710", 0},
      {2, "059", 0},  // fewer than 4 digits
      {10, "79927398713", 1},
      // SSN against the area table (areas 1-899 but 666 issue every group)
      {3, "123-45-6789", 1},
      {3, "078-05-1120", 0},
      {3, "666-12-3456", 0},
      {3, "900-12-3456", 0},
      {3, "123-00-6789", 0},
      {3, "123-45-0000", 0},
      {3, "123-45-678", 0},
      // telephone numbers
      {5, "(212) 555-1234", 1},
      {5, "212-155-1234", 0},  // exchange starts with 1
      {5, "999-555-1234", 0},  // area code not in use
      {5, "555-1234", 1},
      {5, "155-1234", 0},
      {5, "55-1234", 0},
      // US dates
      {6, "May 31, 2010", 1},
      {6, "April 31, 2010", 0},
      {6, "02/29/02", 0},
      {6, "02/29/04", 1},
      {6, "12-31-2051", 0},
      {6, "12-31-99", 1},
      {6, "13/01/2000", 0},
      {6, "1/5/1999", 1},
      {6, "02/29/1900", 0},  // 1900 is no leap year
      {6, "02/29/2000", 1},
      {6, "12/31/", 0},
      {6, "Jan. 15, 2001", 1},
      {6, "Jun 15, 2001", 0},      // not a full name without a full stop
      {6, "february 2, 2001", 0},  // names compare with case
      // UK dates
      {14, "29/02/03", 0},
      {14, "29/02/02", 1},
      {14, "31/12/1999", 1},
      {14, "31/11/1999", 0},
      {14, "31/12/2051", 0},
      {14, "31/12-1999", 0},  // separators must agree
      {14, "29/02/1900", 0},
      // China resident identity numbers
      {7, "11010519491231002X", 1},
      {7, "110105194912310021", 0},
      {7, "110105194912310029", 0},
      {7, "440524188001010014", 0},  // year before 1900
      {7, "11010519490231002X", 0},  // 31 February
      // Taiwan
      {8, "A123456789", 1},
      {8, "A123456788", 0},
      {8, "a123456789", 1},
      {8, "A323456789", 0},  // first digit not 1 or 2
      {8, "1123456789", 0},
      // Korea
      {9, "800101-1234567", 1},
      {9, "800230-1234567", 0},
      {9, "800431-1234567", 0},
      {9, "800101-5234567", 0},
      // Norway
      {11, "01018012371", 1},
      {11, "01018012372", 0},
      {11, "32018012371", 0},
      {11, "01015080071", 0},  // year 50 or more with an individual number above 750
      // bank routing numbers
      {13, "011000015", 1},
      {13, "011000016", 0},
      {13, "131000015", 0},  // prefix 13 not assigned
      // UK health service numbers
      {15, "943 476 5919", 1},
      {15, "943 476 5918", 0},
      {15, "1111111111", 0},  // all equal digits
      // person names
      {12, "John Smith", 1},
      {12, "Smith, John", 1},
      {12, "john smith", 1},
      {12, "John Q. Smith", 1},
      {12, "Xqzv Smith", 0},
      {12, "John Xqzv", 0},
      {12, "J Smith", 0},
      // no validator
      {0, "anything", 1},
      {1, "", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, check(c.validator, c.value)) << c.validator << " " << c.value;
}

TEST_F(Validators, ExternalNumbersAcceptWithoutLibrary) {
  EXPECT_FALSE(isExternalEntityValidatorLoaded());  // no library beside the data file
  EXPECT_EQ(1, check(16, "whatever"));
  EXPECT_EQ(1, check(-1, "whatever"));
}

TEST(ValidatorsSupport, DateHelpers) {
  EXPECT_EQ(1, validateLeapYear(29, 2000));
  EXPECT_EQ(0, validateLeapYear(29, 1900));
  EXPECT_EQ(1, validateLeapYear(29, 2004));
  EXPECT_EQ(0, validateDayMonth(31, 4));
  EXPECT_EQ(1, validateDayMonth(29, 2));
  EXPECT_EQ(0, validateDayMonth(1, 13));
  EXPECT_EQ(0, validateDayMonthYear(29, 2, 2001));
}

TEST(ValidatorsData, MissingAndBrokenDataFiles) {
  CoreLogCapture capture;
  TempFolder folder;
  EXPECT_EQ(-5, initializeEntityValidation((folder.path() + "/missing").c_str()));
  EXPECT_TRUE(CoreLogCapture::contains("Can not open file"));
  const std::string bad = folder.file("etyv", "SSN-GROUP-TOTAL=2\n1\t99\n1000\t5\nPHONE-NUMBER-AREA-CODE-TOTAL=0\n");
  EXPECT_EQ(-1, initializeEntityValidation(bad.c_str()));
  EXPECT_TRUE(CoreLogCapture::contains("areaCode (1000) or grpNum (5) error"));
  // Without a table every SSN fails.
  EXPECT_EQ(0, check(3, "123-45-6789"));
  EXPECT_EQ(0, check(5, "212-555-1234"));

  // A small table: area 123 has issued groups up to 04 (places: 01,03,05,07,09,10..98,02,04).
  const std::string small =
      folder.file("etyv2", "SSN-GROUP-TOTAL=1\n123\t4\nPHONE-NUMBER-AREA-CODE-TOTAL=2\n212\tNY\n1000\tXX\n");
  EXPECT_EQ(0, initializeEntityValidation(small.c_str()));
  EXPECT_EQ(1, check(3, "123-02-0001"));
  EXPECT_EQ(1, check(3, "123-98-0001"));  // 98 is issued before 04
  EXPECT_EQ(0, check(3, "123-11-0001"));  // odd groups from 11 come after 04
  EXPECT_EQ(0, check(3, "124-01-0001"));
  EXPECT_EQ(1, check(5, "212-555-0000"));
  EXPECT_EQ(1, initializeSSNInfo(small.c_str()) == 0);
  shutdownEntityValidation();
}

TEST(ValidatorsData, NameDictionaryLoadAndReload) {
  CoreLogCapture capture;
  EXPECT_EQ(0, check(12, "John Smith"));  // no dictionary: no name
  TempFolder folder;
  EXPECT_EQ(-1, initialAmericanNameValidation((folder.path() + "/none").c_str()));
  const std::string names = folder.file("names", "FIRST-NAME-TOTAL=2\nAnna\nBob\nLAST-NAME-TOTAL=1\nKarlsson\n");
  EXPECT_EQ(0, initialAmericanNameValidation(names.c_str()));
  EXPECT_EQ(0, initialAmericanNameValidation(QXE_DATA_DIR "/american-name.txt"));  // keeps the first
  EXPECT_TRUE(CoreLogCapture::contains("AmericanNameValidation already initialized."));
  EXPECT_EQ(1, check(12, "ANNA KARLSSON"));
  EXPECT_EQ(0, check(12, "John Smith"));
  EXPECT_TRUE(isFirstAmericanName("bob"));
  EXPECT_FALSE(isLastAmericanName("bob"));
  UninitAmericanNameValidation();
  EXPECT_FALSE(isFirstAmericanName("bob"));
}
