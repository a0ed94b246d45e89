// Validators of captured entity values and the entity-validation data file.
//
// Numeric validators first collect the decimal digits of the value in order,
// skipping every other byte, into a fixed buffer; more digits than the
// validator's limit fail at once. No validator allocates.
#include "qxe/qxeEntityValidation.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "qxe/qxeLog.h"

namespace {

// Process-wide tables, written only at engine start-up and shutdown.
int32_t grpNumber[1000];      // highest group issued per SSN area
// Indexed by group number. The values do not depend on the data file, so readSSNLines fills the
// table once a load has succeeded and never clears it.
int32_t grpNumberOrder[100];  // place of a group in the issuance order
// Indexed by the three-digit area code, 1 when the data file lists it. While it is all zero, every
// ten-digit phone number is refused; seven-digit numbers never look here.
unsigned char usPhoneNumAreaCodeFlag[1000];
// Empty when the data file was named without a directory; the library path then starts at "./"
// instead.
char szCfgPath[1024];                 // directory of the data file, with its separator
QxeVxeLibrary* vxeLibrary = nullptr;  // external validator, when loaded

// Collects at most `limit` digits; -1 when the value holds more.
int collectDigits(const char* value, int len, int limit, int* digits) {
  // The limit is tested before the store, so a buffer of `limit` entries is enough. The callers
  // here go up to 31 digits in arrays of 32. A value such as "12-3 4" gives 1, 2, 3, 4.
  int count = 0;
  for (int i = 0; i < len; ++i) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    if (c < '0' || c > '9') continue;
    if (count == limit) return -1;
    digits[count++] = c - '0';
  }
  return count;
}

int number(const int* digits, int from, int count) {
  // The caller must already have collected from + count digits, as nothing is checked here.
  // Leading zeros vanish: 0, 7, 8 gives 78, which is why validateSSN compares its area with 78.
  int value = 0;
  for (int i = 0; i < count; ++i) value = value * 10 + digits[from + i];
  return value;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Groups 01-09 odd, 10-98 even, 02-08 even, 11-99 odd: their issuance order.
void fillGroupOrder() {
  // Traced through the loops: group 9 gets place 5, 10 gets 6, 98 gets 50, 02 gets 51, 08 gets 54,
  // 11 gets 55 and 99 gets 99. Each group has its own place, so two groups compare by place alone.
  int place = 0;
  grpNumberOrder[0] = place++;
  for (int g = 1; g <= 9; g += 2) grpNumberOrder[g] = place++;
  for (int g = 10; g <= 98; g += 2) grpNumberOrder[g] = place++;
  for (int g = 2; g <= 8; g += 2) grpNumberOrder[g] = place++;
  for (int g = 11; g <= 99; g += 2) grpNumberOrder[g] = place++;
}

int luhnSum(const int* digits, int count) {
  // Entry d is the digit sum of 2 * d, so 7 becomes 14 and then 5. Places count from the right,
  // starting at 1 with the check digit, so the doubling falls on the same digits whatever the
  // length. For 18 the sum is 8 + 2 = 10.
  static const int doubled[10] = {0, 2, 4, 6, 8, 1, 3, 5, 7, 9};
  int sum = 0;
  for (int i = count - 1, place = 1; i >= 0; --i, ++place) sum += (place % 2 == 1) ? digits[i] : doubled[digits[i]];
  return sum;
}

// Day within month (1-31; 31 fails in April, June, September, November; 30
// and 31 fail in February), for the identity numbers that carry a date.
bool dayFitsMonthLoosely(int day, int month) {
  if (month < 1 || month > 12 || day < 1 || day > 31) return false;
  if (day == 31 && (month == 4 || month == 6 || month == 9 || month == 11)) return false;
  // 29 February passes in every year, because no year is passed in.
  if (month == 2 && day > 29) return false;
  return true;
}

bool yearInRange(int year, int digits) {
  // `digits` is the number of characters the year was written with, so a three-digit year fails
  // whatever its value. Written with two digits, 99 passes; with four, 1850 and 2051 fail.
  if (digits != 2 && digits != 4) return false;
  return year <= 2050 && (year < 100 || year >= 1900);
}

// Reads "%d" from the whole of value[from, from + count); false on a non-digit.
bool readNumber(const char* value, int from, int count, int& out) {
  out = 0;
  // An empty field is an error rather than zero. Signs and blanks are refused as well, and the
  // caller keeps the range inside the value. After a failure `out` may hold a partial number.
  if (count <= 0) return false;
  for (int i = from; i < from + count; ++i) {
    if (!isDigit(value[i])) return false;
    out = out * 10 + (value[i] - '0');
  }
  return true;
}

}  // namespace

int validateLeapYear(int day, int year) {
  // Tests only the upper end of February: day 29 passes for 2000 and fails for 1900. Callers rule
  // out days below 1 through validateDayMonth first.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= (leap ? 29 : 28) ? 1 : 0;
}

int validateDayMonth(int day, int month) {
  if (day < 1) return 0;
  switch (month) {
    case 1:
    case 3:
    case 5:
    case 7:
    case 8:
    case 10:
    case 12:
      return day <= 31;
    case 4:
    case 6:
    case 9:
    case 11:
      return day <= 30;
    // The year is unknown here, so 29 is let through and left to validateLeapYear or to the
    // caller's own test.
    case 2:
      return day <= 29;
    default:
      return 0;
  }
}

int validateDayMonthYear(int day, int month, int year) {
  if (!validateDayMonth(day, month)) return 0;
  if (month == 2) return validateLeapYear(day, year);
  return 1;
}

int validateLuhnCheckSum(const char* value, int len) {
  int digits[32];
  const int count = collectDigits(value, len, 31, digits);
  // This also refuses the -1 that collectDigits returns for more than 31 digits.
  if (count < 4) return 0;
  return luhnSum(digits, count) % 10 == 0;
}

int validateCreditCardNum(const char* value, int len) {
  int d[32];
  const int n = collectDigits(value, len, 16, d);
  // The length test comes first because the prefixes below read d[0] to d[3]. It also catches -1,
  // the result for more than 16 digits.
  if (n < 13 || n > 16 || d[0] < 1 || d[0] > 6) return 0;
  const int p2 = number(d, 0, 2), p3 = number(d, 0, 3), p4 = number(d, 0, 4);
  // Each prefix counts only with its own length: 34 or 37 needs 15 digits, 51 to 55 needs 16, and
  // a leading 4 takes 13 or 16. A 4 followed by fifteen 1s has a valid prefix, and its sum is 8 +
  // 14 + 8 = 30, so it passes.
  bool prefixOk = (p4 == 1800 && n == 15) || (p4 == 2131 && n == 15) || (d[0] == 3 && n == 16) ||
                  ((p2 == 34 || p2 == 37) && n == 15) ||
                  (((p3 >= 300 && p3 <= 305) || p3 == 309 || p2 == 36 || p2 == 38 || p2 == 39) && n == 14) ||
                  (d[0] == 4 && (n == 13 || n == 16)) || (p2 >= 51 && p2 <= 55 && n == 16) || (p4 == 6011 && n == 16);
  return prefixOk && luhnSum(d, n) % 10 == 0;
}

int validateSSN(const char* value, int len) {
  int d[32];
  if (collectDigits(value, len, 9, d) != 9) return 0;
  const int area = number(d, 0, 3), group = number(d, 3, 2), serial = number(d, 5, 4);
  // A zero in grpNumber means that no group is on record for the area, so before a successful load
  // every number fails here. Three digits cannot exceed 999, which keeps the index in range.
  if (grpNumber[area] == 0 || group == 0 || serial == 0) return 0;
  if (area == 78 && group == 5 && serial == 1120) return 0;  // the advertised sample number
  // Groups compare by issuance place, not by value. If the highest group of an area is 10 (place
  // 6), group 09 (place 5) passes while 02 (place 51) fails.
  return grpNumberOrder[group] <= grpNumberOrder[grpNumber[area]];
}

int validateUSPhoneNum(const char* value, int len) {
  int d[32];
  const int n = collectDigits(value, len, 10, d);
  // d[3] is the first digit after the area code; it obeys the same rule as the first digit of a
  // seven-digit number below. Eleven digits, as with a leading country code, make n equal to -1
  // and fail.
  if (n == 10) return d[3] >= 2 && usPhoneNumAreaCodeFlag[number(d, 0, 3)] == 1;
  if (n == 7) return d[0] >= 2;
  return 0;
}

int validateUSDate(const char* value, int len) {
  if (value == nullptr || len <= 0) return 0;
  if (isLetter(value[0])) return validateUSDatewithAlphabet(value, len);
  // Any non-digit counts as a separator, and there must be exactly two. They may differ from each
  // other, unlike in validateUKDate.
  int separators[2], found = 0;
  for (int i = 0; i < len; ++i) {
    if (isDigit(value[i])) continue;
    if (found == 2) return 0;
    separators[found++] = i;
  }
  if (found != 2 || separators[0] < 1) return 0;
  const int gap = separators[1] - separators[0];
  // The gap counts the separator itself, so 2 means a one-digit day and 3 a two-digit day. The
  // second half refuses a value that ends at the separator with no year.
  if ((gap != 2 && gap != 3) || separators[1] == len - 1) return 0;
  int month, day, year;
  const int monthDigits = separators[0] == 2 ? 2 : 1;
  if (!readNumber(value, 0, monthDigits, month) || month < 1 || month > 12) return 0;
  if (!readNumber(value, separators[0] + 1, gap - 1, day) || !validateDayMonth(day, month)) return 0;
  const int yearDigits = len - separators[1] - 1;
  if (!readNumber(value, separators[1] + 1, yearDigits, year) || !yearInRange(year, yearDigits)) return 0;
  // validateDayMonth has let 29 February through, so the year decides now. 02/29/1900 fails by the
  // century rule; with two digits, 02/29/00 passes and 02/29/01 fails.
  if (month == 2) {
    if (yearDigits == 4) return validateLeapYear(day, year);
    if (day == 29) return year % 4 == 0;
  }
  return 1;
}

int validateUSDatewithAlphabet(const char* value, int len) {
  static const char* const kMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                          "July",    "August",   "September", "October", "November", "December"};
  // "January 5, 2020" has separators at 7, 9 and 10, as the comma and the space after it count
  // separately; "Jan. 05 2020" has them at 4 and 7.
  int separators[3], found = 0;
  for (int i = 0; i < len; ++i) {
    if (value[i] != ' ' && value[i] != ',') continue;
    if (found == 3) return 0;
    separators[found++] = i;
  }
  if (found < 2 || separators[1] - separators[0] <= 1) return 0;
  int month = 0;
  const std::string word(value, static_cast<size_t>(separators[0]));
  for (int m = 0; m < 12 && month == 0; ++m) {
    // With a period before the first separator, only the first three letters are compared, so
    // "Sep." and "Sept." both give 9. The length test keeps strncmp within the word. Without a
    // period the full name must match, and case counts in both forms.
    if (separators[0] > 0 && value[separators[0] - 1] == '.') {
      if (separators[0] >= 3 && strncmp(value, kMonths[m], 3) == 0) month = m + 1;
    } else if (word == kMonths[m]) {
      month = m + 1;
    }
  }
  if (month == 0) return 0;
  int day, year;
  const int dayDigits = separators[1] == separators[0] + 3 ? 2 : 1;
  if (!readNumber(value, separators[0] + 1, dayDigits, day)) return 0;
  // The year begins after the last separator, whether that is the second or the third, so the
  // comma form and the plain form share this code.
  const int last = separators[found - 1];
  const int yearDigits = len - last - 1;
  if (!readNumber(value, last + 1, yearDigits, year) || !yearInRange(year, yearDigits)) return 0;
  return validateDayMonthYear(day, month, year);
}

int validateUKDate(const char* value, int len) {
  if (value == nullptr || len <= 0) return 0;
  int separators[2], found = 0;
  for (int i = 0; i < len; ++i) {
    if (isDigit(value[i])) continue;
    if (found == 2) return 0;
    separators[found++] = i;
  }
  // Both separators must be the same byte: 31/12/1999 goes on, 31/12-1999 fails. This function
  // reads the day first and the month second.
  if (found != 2 || separators[0] < 1 || value[separators[0]] != value[separators[1]]) return 0;
  const int gap = separators[1] - separators[0];
  const int yearDigits = len - separators[1] - 1;
  if ((gap != 2 && gap != 3) || (yearDigits != 2 && yearDigits != 4)) return 0;
  int day, month, year;
  if (!readNumber(value, 0, separators[0] == 2 ? 2 : 1, day)) return 0;
  if (!readNumber(value, separators[0] + 1, gap - 1, month)) return 0;
  if (!readNumber(value, separators[1] + 1, yearDigits, year)) return 0;
  if (yearDigits == 2) {
    if (!validateDayMonth(day, month)) return 0;
    return !(month == 2 && day == 29 && year % 2 == 1);
  }
  return year >= 1900 && year <= 2050 && validateDayMonthYear(day, month, year);
}

int validatePRCNationalID(const char* value, int len) {
  static const int kWeights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
  static const int kCheck[11] = {1, 0, 10, 9, 8, 7, 6, 5, 4, 3, 2};
  int d[32];
  const int n = collectDigits(value, len, 18, d);
  if (n != 17 && n != 18) return 0;
  // Digits 6 to 13 hold the birth date as year, month and day. With at least 17 digits collected,
  // these positions are all set.
  const int year = number(d, 6, 4), month = number(d, 10, 2), day = number(d, 12, 2);
  if (year < 1900 || year > 2050 || month < 1 || month > 12 || day < 1) return 0;
  if (day > 31 || (day > 30 && (month == 4 || month == 6 || month == 9 || month == 11)) || (month == 2 && day > 29))
    return 0;
  int sum = 0;
  for (int i = 0; i < 17; ++i) sum += d[i] * kWeights[i];
  const int check = kCheck[sum % 11];
  // A check value of 10 is written as the letter X, which collectDigits skips, leaving 17 digits.
  // If sum % 11 is 2, kCheck gives 10, so the 17-digit form passes and no 18-digit form can, as a
  // digit is at most 9.
  return n == 18 ? d[17] == check : check == 10;
}

int validateROCNationalID(const char* value, int len) {
  static const int kLetterCodes[26] = {10, 11, 12, 13, 14, 15, 16, 17, 34, 18, 19, 20, 21,
                                       22, 35, 23, 24, 25, 26, 27, 28, 29, 32, 30, 31, 33};
  if (value == nullptr || len <= 1 || !isLetter(value[0])) return 0;
  int d[32];
  if (collectDigits(value + 1, len - 1, 9, d) != 9 || (d[0] != 1 && d[0] != 2)) return 0;
  // Setting bit 0x20 folds upper case to lower. The isLetter test above keeps the index within 0
  // to 25.
  const int code = kLetterCodes[(value[0] | 0x20) - 'a'];
  // The letter's code counts as two digits with weights 1 and 9; the following digits weigh 8 down
  // to 1, and the last one 1. The letter A (code 10) followed by 1 to 9 gives 1 + 120 + 9 = 130
  // and passes.
  int sum = code / 10 + 9 * (code % 10);
  for (int i = 0; i < 8; ++i) sum += (8 - i) * d[i];
  sum += d[8];
  return sum % 10 == 0;
}

int validateROKNationalID(const char* value, int len) {
  int d[32];
  if (collectDigits(value, len, 13, d) != 13) return 0;
  // The number opens with year, month and day, two digits each. The year is not used, so 29
  // February always fits; the seventh digit must be 1 to 4.
  return dayFitsMonthLoosely(number(d, 4, 2), number(d, 2, 2)) && d[6] >= 1 && d[6] <= 4;
}

int validateNorwayID(const char* value, int len) {
  static const int kFirst[9] = {3, 7, 6, 1, 8, 9, 4, 5, 2};
  static const int kSecond[10] = {5, 4, 3, 2, 7, 6, 5, 4, 3, 2};
  int d[32];
  if (collectDigits(value, len, 11, d) != 11) return 0;
  if (!dayFitsMonthLoosely(number(d, 0, 2), number(d, 2, 2))) return 0;
  if (number(d, 4, 2) >= 50 && number(d, 6, 3) > 750) return 0;
  // Each sum starts with its own check digit at weight 1, so a valid number leaves remainder 0 and
  // no check digit has to be computed. The second sum also covers d[9], the first check digit, so
  // both must hold together.
  int first = d[9], second = d[10];
  for (int i = 0; i < 9; ++i) first += d[i] * kFirst[i];
  for (int i = 0; i < 10; ++i) second += d[i] * kSecond[i];
  return first % 11 == 0 && second % 11 == 0;
}

int validateABARoutingNum(const char* value, int len) {
  static const int kWeights[9] = {3, 7, 1, 3, 7, 1, 3, 7, 1};
  int d[32];
  // Both a wrong count and the -1 for more than 31 digits differ from 9 and fail.
  if (collectDigits(value, len, 31, d) != 9) return 0;
  const int prefix = number(d, 0, 2);
  if (!((prefix <= 12) || (prefix >= 21 && prefix <= 32) || (prefix >= 61 && prefix <= 72) || prefix == 80)) return 0;
  // The weights repeat 3, 7, 1. For 010000003 the prefix is 1 and the sum is 7 + 3 = 10, so it
  // passes.
  int sum = 0;
  for (int i = 0; i < 9; ++i) sum += d[i] * kWeights[i];
  return sum % 10 == 0;
}

int validateUKNHSNumber(const char* value, int len) {
  int d[32];
  if (collectDigits(value, len, 10, d) != 10) return 0;
  // Ten equal digits would satisfy the checksum: for ten 1s the sum is 54, the remainder 10 and
  // the check digit 1. They need this test of their own.
  bool allEqual = true;
  for (int i = 1; i < 10; ++i) allEqual = allEqual && d[i] == d[0];
  if (allEqual) return 0;
  int sum = 0;
  for (int i = 0; i < 9; ++i) sum += d[i] * (10 - i);
  // A sum of 299 leaves remainder 2 and check digit 9. Remainder 0 gives 11, written as 0;
  // remainder 1 gives 10, which no single digit can express, so such a number is refused.
  int check = 11 - sum % 11;
  if (check == 10) return 0;
  if (check == 11) check = 0;
  return d[9] == check;
}

int validateEntityValue(int validatorId, const char* value, int len) {
  if (value == nullptr || len < 0) return 0;
  switch (static_cast<unsigned>(validatorId)) {
    case QXE_VALIDATOR_NONE:
    case QXE_VALIDATOR_NONE2:
      // Without a validator any captured value is accepted, even an empty one.
      return 1;
    case QXE_VALIDATOR_LUHN:
    case QXE_VALIDATOR_LUHN2:
      return validateLuhnCheckSum(value, len);
    case QXE_VALIDATOR_SSN:
      return validateSSN(value, len);
    case QXE_VALIDATOR_CREDIT_CARD:
      return validateCreditCardNum(value, len);
    case QXE_VALIDATOR_US_PHONE:
      return validateUSPhoneNum(value, len);
    case QXE_VALIDATOR_US_DATE:
      return validateUSDate(value, len);
    case QXE_VALIDATOR_PRC_ID:
      return validatePRCNationalID(value, len);
    case QXE_VALIDATOR_ROC_ID:
      return validateROCNationalID(value, len);
    case QXE_VALIDATOR_ROK_ID:
      return validateROKNationalID(value, len);
    case QXE_VALIDATOR_NORWAY_ID:
      return validateNorwayID(value, len);
    case QXE_VALIDATOR_AMERICAN_NAME:
      return validateAmericanName(value, len);
    case QXE_VALIDATOR_ABA_ROUTING:
      return validateABARoutingNum(value, len);
    case QXE_VALIDATOR_UK_DATE:
      return validateUKDate(value, len);
    case QXE_VALIDATOR_UK_NHS:
      return validateUKNHSNumber(value, len);
    default:
      // Ids with no case above go to the external validator. The comparison turns any non-zero
      // result, negative ones included, into 1.
      return validate_external_entity_value(validatorId, value, len) != 0;
  }
}

namespace {

// Reads the SSN part; the file is positioned behind it. 0 or -1.
int readSSNLines(FILE* file) {
  // Cleared before reading, so that after a failed load no area is on record and validateSSN
  // refuses everything.
  memset(grpNumber, 0, sizeof grpNumber);
  char line[256];
  int total = 0;
  if (!fgets(line, sizeof line, file) || sscanf(line, "SSN-GROUP-TOTAL=%d", &total) != 1 || total < 0) {
    QXE_LOG_ERROR("qxe", "areaCode (%d) or grpNum (%d) error", -1, -1);
    return -1;
  }
  for (int i = 0; i < total; ++i) {
    int area = -1, group = -1;
    // Area and group must be at least 1, since 0 in grpNumber means no entry. One bad or absent
    // line fails the whole load and empties the table, so a partial list is never used.
    if (!fgets(line, sizeof line, file) || sscanf(line, "%d\t%d", &area, &group) != 2 || area < 1 || area > 999 ||
        group < 1 || group > 99) {
      QXE_LOG_ERROR("qxe", "areaCode (%d) or grpNum (%d) error", area, group);
      memset(grpNumber, 0, sizeof grpNumber);
      return -1;
    }
    // If an area is listed twice, the later line wins.
    grpNumber[area] = group;
  }
  fillGroupOrder();
  return 0;
}

void readAreaCodeLines(FILE* file) {
  memset(usPhoneNumAreaCodeFlag, 0, sizeof usPhoneNumAreaCodeFlag);
  char line[256];
  int total = 0;
  if (!fgets(line, sizeof line, file) || sscanf(line, "PHONE-NUMBER-AREA-CODE-TOTAL=%d", &total) != 1) return;
  // More lenient than the SSN part: a bad line is skipped but still counts towards the total, and
  // an early end of the file keeps the codes read so far.
  for (int i = 0; i < total && fgets(line, sizeof line, file); ++i) {
    int code = -1;
    // Room for the three characters that %3s may store and the terminating zero.
    char region[4];
    // One converted field is enough, so a line holding just the code is accepted.
    if (sscanf(line, "%d\t%3s", &code, region) < 1 || code < 0 || code > 999) continue;
    usPhoneNumAreaCodeFlag[code] = 1;
  }
}

FILE* openDataFile(const char* path) {
  FILE* file = path ? fopen(path, "r") : nullptr;
  if (file == nullptr) QXE_LOG_ERROR("qxe", "Can not open file %s", path ? path : "(null)");
  return file;
}

}  // namespace

int initializeSSNInfo(const char* path) {
  FILE* file = openDataFile(path);
  if (file == nullptr) return -5;
  // Reloads the SSN tables alone; the area codes, the directory and the external library stay as
  // they are.
  const int result = readSSNLines(file);
  fclose(file);
  return result;
}

int initializeEntityValidation(const char* path) {
  FILE* file = openDataFile(path);
  if (file == nullptr) return -5;
  snprintf(szCfgPath, sizeof szCfgPath, "%s", path);
  char* cut = strrchr(szCfgPath, '/');
  char* cutBack = strrchr(szCfgPath, '\\');
  if (cutBack > cut) cut = cutBack;
  // Cutting after the separator keeps it: "conf/data.txt" becomes "conf/", ready for a file name
  // to be appended.
  if (cut)
    cut[1] = '\0';
  else
    szCfgPath[0] = '\0';
  // Cleared before the SSN part is read, because a failure there returns early and must not leave
  // area codes from a previous load.
  memset(usPhoneNumAreaCodeFlag, 0, sizeof usPhoneNumAreaCodeFlag);
  if (readSSNLines(file) != 0) {
    fclose(file);
    return -1;
  }
  // Reads on from where readSSNLines stopped, so the SSN part must come first in the file and be
  // read completely.
  readAreaCodeLines(file);
  fclose(file);

  // The external library lives beside the data file under a fixed name.
  const std::string library = std::string(szCfgPath[0] ? szCfgPath : "./") + "libqxe_vxe_dll.so";
  const int loaded = loadExternalEntityValidator(&vxeLibrary, library.c_str());
  // The tables stay loaded when the library fails, so the SSN and phone validators can work even
  // though an error is returned.
  if (loaded != 0) {
    QXE_LOG_ERROR("qxe", "loadExternalEntityValidator fail");
    return loaded;
  }
  validateExternalEntitySetCfgPath(szCfgPath);
  return 0;
}

int shutdownEntityValidation() {
  // The SSN and area code tables are not cleared here; the next initialization resets them.
  UninitAmericanNameValidation();
  freeExternalEntityValidator(&vxeLibrary);
  return 0;
}

// The process-wide library cell, shared with qxe_vxe.cpp.
QxeVxeLibrary*& qxeProcessVxeLibrary() { return vxeLibrary; }
