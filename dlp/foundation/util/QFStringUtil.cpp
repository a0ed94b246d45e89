// Text, number and time utilities: the scalar text forms of libvarnex, text
// trimming and splitting, date texts and the FNV hashes.
#include "qfbasic/QFStringUtil.h"

#include <sys/time.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

namespace qfbasic {
namespace {

// Converts booleans, numbers, dates and argument vectors to text and back, and adds trimming,
// splitting, replacing and FNV hashing. Number writers go through formatBounded and its fixed
// buffer. Number readers rest on scanOne, which turns unreadable text into zero, while
// readPlainDecimal is a shortcut for ordinary decimals. Calendar texts pass through struct tm,
// whose offset year and zero-based month are adjusted on the way in and out. The functions share
// no changing state, so they need no order of calls.
const char kWhiteSpaces[] = " \t\n\v\f";

// Bounded formatting into a fixed stack buffer; the texts never exceed the
// buffer sizes the stored formats were designed for (floats cut at 511).
template <typename... Args>
std::string formatBounded(const char* format, Args... args) {
  char buffer[512];
  int written = std::snprintf(buffer, sizeof buffer, format, args...);
  if (written < 0) return std::string();
  // snprintf returns the length the whole text would have had, not what it stored. A 600-character
  // result reports 600 while the buffer holds 511 characters and the NUL, so the length is capped;
  // using it as it came would read past the buffer.
  size_t length = static_cast<size_t>(written) < sizeof buffer ? static_cast<size_t>(written) : sizeof buffer - 1;
  return std::string(buffer, length);
}

// The plain decimal the writers produce: an optional '-', one to maxDigits
// digits, then a byte that is not a digit. Read here, it gives what sscanf's
// %d and %lld give (maxDigits keeps it clear of overflow); anything else
// goes to sscanf. Advances text past the digits.
bool readPlainDecimal(const char*& text, int maxDigits, long long& value) {
  // Works on a copy of the pointer, so text and value stay unchanged on every false return and the
  // caller can hand the same text to sscanf. A leading blank or '+' ends in false this way.
  const char* at = text;
  const bool negative = *at == '-';
  if (negative) ++at;
  long long magnitude = 0;
  int digits = 0;
  for (; *at >= '0' && *at <= '9'; ++at) {
    // Leading zeros count as digits too: with maxDigits 9, "0000000001" is refused and left to
    // sscanf.
    if (++digits > maxDigits) return false;
    magnitude = magnitude * 10 + (*at - '0');
  }
  if (digits == 0) return false;
  value = negative ? -magnitude : magnitude;
  text = at;
  return true;
}

// One literal byte of a time text in its written form.
bool readByte(const char*& text, char expected) {
  if (*text != expected) return false;
  ++text;
  return true;
}

// The format must name exactly the type T, because sscanf writes through &value with the size the
// format implies. Null, empty or unconvertible text gives zero, so a caller cannot tell it from a
// written "0". Text after the number is ignored: "12ab" read with %d gives 12.
template <typename T>
T scanOne(const char* text, const char* format) {
  T value{};
  if (text == nullptr) return T{};
  if (std::sscanf(text, format, &value) != 1) return T{};
  return value;
}

// Reads a count with an optional binary unit: "10MB" is cut at the 'M' to "10" and shifted by 20
// bits, giving 10485760. The first unit letter found decides, and everything from it on is
// dropped. The scan stops at a decimal point, so "1.5G" counts as 1G, which is 1073741824.
template <typename T>
T parseCount(const char* text, const char* format) {
  if (text == nullptr || *text == '\0') return 0;
  std::string number(text);
  unsigned shift = 0;
  size_t unit = number.find_first_of("kKmMgGtT");
  if (unit != std::string::npos) {
    switch (number[unit]) {
      case 'k':
      case 'K':
        shift = 10;
        break;
      case 'm':
      case 'M':
        shift = 20;
        break;
      case 'g':
      case 'G':
        shift = 30;
        break;
      default:
        shift = 40;
        break;
    }
    number.erase(unit);
  }
  // The conversion runs on the shortened copy. Text with a unit but no number, such as "k", leaves
  // an empty string here and so gives 0.
  T value = scanOne<T>(number.c_str(), format);
  // Shift in the unsigned domain: wrap modulo 2^64 as documented.
  return static_cast<T>(static_cast<unsigned long long>(value) << shift);
}

}  // namespace

// Null and empty text both count as ASCII. This overload stops at the first NUL, while the
// std::string one checks the full size, including bytes after an embedded NUL.
bool isAsciiString(const char* text) {
  if (text == nullptr) return true;
  for (; *text; ++text)
    if (static_cast<unsigned char>(*text) & 0x80) return false;
  return true;
}

bool isAsciiString(const std::string& text) {
  for (unsigned char c : text)
    if (c & 0x80) return false;
  return true;
}

// Empty text passes, as it does in isHexDigitString, so a caller that needs at least one digit
// must check for that itself. Signs and blanks fail.
bool isDigitString(const std::string& text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

bool isHexDigitString(const std::string& text) {
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

const char* getWhiteSpaces() { return kWhiteSpaces; }

std::string trimBegingAndEnd(const std::string& text) {
  size_t begin = text.find_first_not_of(kWhiteSpaces);
  // Text made only of white space has no first character to keep. Without this return, substr
  // would be called with npos and throw std::out_of_range.
  if (begin == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(kWhiteSpaces);
  return text.substr(begin, end - begin + 1);
}

// Appends to pieces without clearing it. Every separator yields a boundary, so empty pieces are
// kept: "a, b,," split at ',' gives "a", "b", "" and "". Empty text gives no piece at all, while a
// lone separator gives two empty ones.
void delimit(const std::string& text, char separator, std::vector<std::string>& pieces) {
  if (text.empty()) return;
  size_t start = 0;
  while (true) {
    size_t found = text.find(separator, start);
    if (found == std::string::npos) {
      pieces.push_back(trimBegingAndEnd(text.substr(start)));
      return;
    }
    pieces.push_back(trimBegingAndEnd(text.substr(start, found - start)));
    start = found + 1;
  }
}

// Makes one pass per key in the map's sorted order, each over the result of the passes before it.
// A later key can therefore match text that an earlier one inserted: with a to b and b to c, "a"
// ends as "c".
std::string replace(const std::string& text, const std::map<std::string, std::string>& replacements) {
  std::string result = text;
  for (const auto& entry : replacements) {
    // An empty key is found at every position, so with an empty value pos would never advance and
    // the loop would not end.
    if (entry.first.empty()) continue;
    size_t pos = 0;
    while ((pos = result.find(entry.first, pos)) != std::string::npos) {
      result.replace(pos, entry.first.size(), entry.second);
      pos += entry.second.size();  // never search the inserted value again
    }
  }
  return result;
}

std::map<std::string, std::string> getMapWhiteSpacesToSpace() {
  static const std::map<std::string, std::string> table = [] {
    std::map<std::string, std::string> built;
    for (const char* c = kWhiteSpaces; *c; ++c) built[std::string(1, *c)] = " ";
    return built;
  }();
  return table;
}

std::string trimAnyMultiSpacesToOne(const std::string& text) {
  const std::map<std::string, std::string> table = getMapWhiteSpacesToSpace();
  std::string current = text;
  while (true) {
    std::string next = replace(current, table);
    if (next == current) return next;
    current.swap(next);
  }
}

std::string toUpper(const std::string& text) {
  std::string out(text);
  // The cast to unsigned char is required: toupper is defined only for values of unsigned char and
  // EOF, and a byte above 0x7F may be negative as a plain char.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string toLower(const std::string& text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Appends to args without clearing it, and stores a null entry as an empty string because
// std::string cannot be built from a null pointer.
void args2argv(int argc, char** argv, std::vector<std::string>& args) {
  if (argv == nullptr) return;
  for (int i = 0; i < argc; ++i) args.push_back(argv[i] ? argv[i] : "");
}

// Builds a C argument vector on the heap, with one extra slot for the closing null pointer that
// argv users expect. The caller owns the array and each string in it and releases both with
// freeargs, passing the same argc. If the array cannot be allocated, argv is null and argc 0,
// which freeargs accepts.
void argv2args(const std::vector<std::string>& args, int& argc, char**& argv) {
  argv = static_cast<char**>(std::malloc((args.size() + 1) * sizeof(char*)));
  if (argv == nullptr) {
    argc = 0;
    return;
  }
  for (size_t i = 0; i < args.size(); ++i) argv[i] = strdup(args[i].c_str());
  argv[args.size()] = nullptr;
  argc = static_cast<int>(args.size());
}

void freeargs(int argc, char** argv) {
  if (argv == nullptr) return;
  for (int i = 0; i < argc; ++i) std::free(argv[i]);
  std::free(argv);
}

std::string toString(bool value) { return value ? "true" : "false"; }
// A NUL character becomes empty text rather than a one-byte string holding NUL.
std::string toString(char value) { return value == '\0' ? std::string() : std::string(1, value); }
std::string toString(unsigned char value) { return toString(static_cast<char>(value)); }
std::string toString(short value) { return formatBounded("%d", static_cast<int>(value)); }
std::string toString(unsigned short value) { return formatBounded("%u", static_cast<unsigned>(value)); }
std::string toString(int value) { return formatBounded("%d", value); }
std::string toString(unsigned int value) { return formatBounded("%u", value); }
std::string toString(long value) { return formatBounded("%ld", value); }
std::string toString(unsigned long value) { return formatBounded("%lu", value); }
std::string toString(long long value) { return formatBounded("%lld", value); }
std::string toString(unsigned long long value) { return formatBounded("%llu", value); }

std::string toString(long double value, unsigned int precision) {
  // The largest unsigned value means that no precision was given, so "%Lf" applies its standard
  // six decimals: 1.5 becomes "1.500000". It has to be tested before the cap below, which would
  // otherwise turn it into 511 digits.
  if (precision == 0xFFFFFFFFu) return formatBounded("%Lf", value);
  // Precisions beyond what fits the 511-character text add nothing.
  int digits = precision > 511 ? 511 : static_cast<int>(precision);
  return formatBounded("%.*Lf", digits, value);
}
std::string toString(double value, unsigned int precision) {
  return toString(static_cast<long double>(value), precision);
}
std::string toString(float value, unsigned int precision) {
  return toString(static_cast<long double>(value), precision);
}

// Accepts the year both as struct tm defines it, counted from 1900, and as a full year: 124 and
// 2024 both print as 2024. The month is stored from 0 and printed from 1.
std::string toString(const struct tm& calendar) {
  int year = calendar.tm_year < 1900 ? calendar.tm_year + 1900 : calendar.tm_year;
  return formatBounded("%4d-%.2d-%.2d %.2d:%.2d:%.2d", year, calendar.tm_mon + 1, calendar.tm_mday, calendar.tm_hour,
                       calendar.tm_min, calendar.tm_sec);
}

std::string toHexString(unsigned long long value) { return formatBounded("%llX", value); }
// A negative value prints as its 64-bit two's complement, so -1 gives sixteen F digits and no
// minus sign.
std::string toHexString(long long value) { return toHexString(static_cast<unsigned long long>(value)); }

// Unlike the number formats, %c does not skip white space, so " a" gives the blank. Null and empty
// text give NUL.
char parseChar(const char* text) { return scanOne<char>(text, "%c"); }
char parseChar(const std::string& text) { return parseChar(text.c_str()); }
unsigned char parseUnsignedChar(const char* text) { return static_cast<unsigned char>(parseChar(text)); }
unsigned char parseUnsignedChar(const std::string& text) { return parseUnsignedChar(text.c_str()); }
// Scans a full int and then narrows it, so a value out of range wraps instead of being limited:
// "70000" gives 4464, which is 70000 - 65536.
short parseShort(const char* text) { return static_cast<short>(scanOne<int>(text, "%d")); }
short parseShort(const std::string& text) { return parseShort(text.c_str()); }
unsigned short parseUnsignedShort(const char* text) {
  return static_cast<unsigned short>(scanOne<unsigned>(text, "%u"));
}
unsigned short parseUnsignedShort(const std::string& text) { return parseUnsignedShort(text.c_str()); }
int parseInt(const char* text) {
  long long value = 0;
  const char* at = text;
  // Nine digits reach at most 999999999, which fits an int, so the cast loses nothing. Longer
  // numbers, a leading blank or a '+' take the sscanf route below.
  if (text != nullptr && readPlainDecimal(at, 9, value)) return static_cast<int>(value);
  return scanOne<int>(text, "%d");
}
int parseInt(const std::string& text) { return parseInt(text.c_str()); }
unsigned int parseUnsignedInt(const char* text) { return scanOne<unsigned>(text, "%u"); }
unsigned int parseUnsignedInt(const std::string& text) { return parseUnsignedInt(text.c_str()); }
long parseLong(const char* text) { return scanOne<long>(text, "%ld"); }
long parseLong(const std::string& text) { return parseLong(text.c_str()); }
unsigned long parseUnsignedLong(const char* text) { return scanOne<unsigned long>(text, "%lu"); }
unsigned long parseUnsignedLong(const std::string& text) { return parseUnsignedLong(text.c_str()); }
long long parseLongLong(const char* text) {
  long long value = 0;
  const char* at = text;
  // Eighteen digits stay below the long long limit of about 9.22e18, so the digit loop cannot
  // overflow. A nineteenth digit sends the text to sscanf.
  if (text != nullptr && readPlainDecimal(at, 18, value)) return value;
  return scanOne<long long>(text, "%lld");
}
long long parseLongLong(const std::string& text) { return parseLongLong(text.c_str()); }
unsigned long long parseUnsignedLongLong(const char* text) { return scanOne<unsigned long long>(text, "%llu"); }
unsigned long long parseUnsignedLongLong(const std::string& text) { return parseUnsignedLongLong(text.c_str()); }
float parseFloat(const char* text) { return scanOne<float>(text, "%f"); }
float parseFloat(const std::string& text) { return parseFloat(text.c_str()); }
double parseDouble(const char* text) { return scanOne<double>(text, "%lf"); }
double parseDouble(const std::string& text) { return parseDouble(text.c_str()); }
long double parseLongDouble(const char* text) { return scanOne<long double>(text, "%Lf"); }
long double parseLongDouble(const std::string& text) { return parseLongDouble(text.c_str()); }

unsigned int parseHexInt(const std::string& text) {
  if (text.empty()) return 0;
  return scanOne<unsigned>(toUpper(text).c_str(), "%X");
}
unsigned int parseHexInt(const char* text) { return text ? parseHexInt(std::string(text)) : 0; }
unsigned long long parseHexUnsignedLongLong(const std::string& text) {
  if (text.empty()) return 0;
  return scanOne<unsigned long long>(toUpper(text).c_str(), "%llX");
}
unsigned long long parseHexUnsignedLongLong(const char* text) {
  return text ? parseHexUnsignedLongLong(std::string(text)) : 0;
}

// Only "true" and "yes" in any letter case count; everything else, including "1", "on" and null,
// is false.
bool parseBool(const char* text) {
  return text != nullptr && (strcasecmp(text, "true") == 0 || strcasecmp(text, "yes") == 0);
}
bool parseBool(const std::string& text) {
  // Compare the whole text: an embedded NUL must not make "yes\0x" true.
  return text.size() == std::strlen(text.c_str()) && parseBool(text.c_str());
}

unsigned long long parseITUnsignedLongLong(const char* text) { return parseCount<unsigned long long>(text, "%llu"); }
unsigned long long parseITUnsignedLongLong(const std::string& text) { return parseITUnsignedLongLong(text.c_str()); }
long long parseITLongLong(const char* text) { return parseCount<long long>(text, "%lld"); }
long long parseITLongLong(const std::string& text) { return parseITLongLong(text.c_str()); }

// Reverses toString(const struct tm&): "2024-03-05 10:20:30" gives tm_year 124 and tm_mon 2. Null
// text returns a calendar of zeros before any adjustment. The weekday, day of the year and
// daylight flag stay 0, as they are not worked out here.
struct tm parseStdTime(const char* text) {
  struct tm calendar;
  std::memset(&calendar, 0, sizeof calendar);
  if (text == nullptr) return calendar;
  // The written form "Y-M-D h:m:s" directly; any other text through sscanf.
  long long field[6] = {0, 0, 0, 0, 0, 0};
  const char* at = text;
  // The parts go to field first and reach calendar only when the full form has matched. A text
  // that fails halfway, such as one with two blanks before the hour, is read again from its start
  // by sscanf, which skips blanks before numbers.
  if (readPlainDecimal(at, 9, field[0]) && readByte(at, '-') && readPlainDecimal(at, 9, field[1]) &&
      readByte(at, '-') && readPlainDecimal(at, 9, field[2]) && readByte(at, ' ') &&
      readPlainDecimal(at, 9, field[3]) && readByte(at, ':') && readPlainDecimal(at, 9, field[4]) &&
      readByte(at, ':') && readPlainDecimal(at, 9, field[5])) {
    calendar.tm_year = static_cast<int>(field[0]);
    calendar.tm_mon = static_cast<int>(field[1]);
    calendar.tm_mday = static_cast<int>(field[2]);
    calendar.tm_hour = static_cast<int>(field[3]);
    calendar.tm_min = static_cast<int>(field[4]);
    calendar.tm_sec = static_cast<int>(field[5]);
  } else {
    std::sscanf(text, "%d-%d-%d %d:%d:%d", &calendar.tm_year, &calendar.tm_mon, &calendar.tm_mday, &calendar.tm_hour,
                &calendar.tm_min, &calendar.tm_sec);
  }
  // Both routes store the written month, counted from 1, so this one step serves them both.
  calendar.tm_mon -= 1;
  if (calendar.tm_year > 1899) calendar.tm_year -= 1900;
  return calendar;
}
struct tm parseStdTime(const std::string& text) {
  return parseStdTime(text.c_str());
}

std::string toAnsiTime(unsigned long seconds) {
  time_t when = static_cast<time_t>(seconds);
  struct tm calendar;
  if (localtime_r(&when, &calendar) == nullptr) return std::string();
  return toString(calendar);
}

// ctime_r writes local time in a fixed layout that needs at least 26 bytes and ends in a newline,
// which is cut off here so the text can stand inside a line.
std::string toAsciiTime(unsigned long seconds) {
  time_t when = static_cast<time_t>(seconds);
  char buffer[64] = {0};
  if (ctime_r(&when, buffer) == nullptr) return std::string();
  std::string text(buffer);
  size_t cut = text.rfind('\n');
  if (cut != std::string::npos) text.erase(cut);
  cut = text.rfind('\r');
  if (cut != std::string::npos) text.erase(cut);
  return text;
}

// Writes local time followed by its distance from UTC. The 'T' replaces the first blank of the
// toString form, which is the one between date and time.
std::string toXsdTime(unsigned long seconds) {
  time_t when = static_cast<time_t>(seconds);
  struct tm calendar;
  if (localtime_r(&when, &calendar) == nullptr) return std::string();
  std::string text = toString(calendar);
  size_t blank = text.find(' ');
  if (blank != std::string::npos) text[blank] = 'T';
  long offset = calendar.tm_gmtoff;
  // A zone at zero distance gets no suffix, and parseXsdTime reads text without one as UTC, so the
  // two agree. The sign is written separately and the digits come from the absolute value: 19800
  // seconds gives "+05:30" and -12600 gives "-03:30".
  if (offset != 0) {
    long absolute = offset < 0 ? -offset : offset;
    text += offset > 0 ? '+' : '-';
    text += formatBounded("%02d:%02d", static_cast<int>(absolute / 3600), static_cast<int>((absolute % 3600) / 60));
  }
  return text;
}

std::string getXsdTime() { return toXsdTime(static_cast<unsigned long>(std::time(nullptr))); }

unsigned long parseXsdTime(const std::string& text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, fraction = 0;
  int offsetHours = 0, offsetMinutes = 0, sign = 0;
  const char* c = text.c_str();
  // "YYYY-MM-DDThh:mm:ss" is 19 characters long, so an offset sign directly after it stands at
  // index 19. With a three-digit fraction such as ".123" it moves to index 23, which the next
  // branch handles. The fraction is read only to reach the offset and does not affect the result.
  if (text.size() > 19 && (text[19] == '+' || text[19] == '-')) {
    sign = text[19] == '+' ? 1 : -1;
    std::sscanf(c, sign > 0 ? "%d-%d-%dT%d:%d:%d+%d:%d" : "%d-%d-%dT%d:%d:%d-%d:%d", &year, &month, &day, &hour,
                &minute, &second, &offsetHours, &offsetMinutes);
  } else if (text.size() > 23 && (text[23] == '+' || text[23] == '-')) {
    sign = text[23] == '+' ? 1 : -1;
    std::sscanf(c, sign > 0 ? "%d-%d-%dT%d:%d:%d.%d+%d:%d" : "%d-%d-%dT%d:%d:%d.%d-%d:%d", &year, &month, &day, &hour,
                &minute, &second, &fraction, &offsetHours, &offsetMinutes);
  } else {
    std::sscanf(c, "%d-%d-%dT%d:%d:%d", &year, &month, &day, &hour, &minute, &second);
  }
  struct tm calendar;
  std::memset(&calendar, 0, sizeof calendar);
  calendar.tm_year = year - 1900;
  calendar.tm_mon = month - 1;
  calendar.tm_mday = day;
  calendar.tm_hour = hour;
  calendar.tm_min = minute;
  calendar.tm_sec = second;
  // timegm takes the fields as UTC whatever the local zone is, and the offset is then subtracted.
  // "2024-01-02T03:04:05+02:00" thus becomes 01:04:05 UTC, or 1704157445. With no offset, sign is
  // 0 and nothing is subtracted.
  long long utc = static_cast<long long>(timegm(&calendar));
  utc -= static_cast<long long>(sign) * (offsetHours * 3600LL + offsetMinutes * 60LL);
  return static_cast<unsigned long>(utc);
}

// Reads the wall clock, so the value can jump or go back when the system time is set. The
// microseconds are cut to whole milliseconds, not rounded.
long long getCurrentTimeInMillis() {
  struct timeval now;
  gettimeofday(&now, nullptr);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_usec / 1000;
}

}  // namespace qfbasic

namespace {
const unsigned long long kFnvPrime = 0x100000001b3ULL;
}

extern "C" {

long long getTimestampInMillis() { return qfbasic::getCurrentTimeInMillis(); }

// This is FNV-1: multiply first, then mix in the byte. The caller supplies the starting hash, and
// passing an earlier result continues it, so hashing "ab" equals hashing "a" and then "b" with the
// first result. A null buffer or zero length returns hash unchanged.
unsigned long long fnv_64_buf(const void* buf, size_t len, unsigned long long hash) {
  const unsigned char* bytes = static_cast<const unsigned char*>(buf);
  for (size_t i = 0; bytes != nullptr && i < len; ++i) {
    hash *= kFnvPrime;
    hash ^= bytes[i];
  }
  return hash;
}

unsigned long long fnv_64_str(const char* text, unsigned long long hash) {
  return text ? fnv_64_buf(text, std::strlen(text), hash) : hash;
}

// This is FNV-1a, with the two steps swapped against fnv_64_buf. The order changes the result, so
// hashes from the two functions must not be compared or chained with each other.
unsigned long long fnv_64a_buf(const void* buf, size_t len, unsigned long long hash) {
  const unsigned char* bytes = static_cast<const unsigned char*>(buf);
  for (size_t i = 0; bytes != nullptr && i < len; ++i) {
    hash ^= bytes[i];
    hash *= kFnvPrime;
  }
  return hash;
}

unsigned long long fnv_64a_str(const char* text, unsigned long long hash) {
  return text ? fnv_64a_buf(text, std::strlen(text), hash) : hash;
}

}  // extern "C"
