// Text, number and time utilities of the DLP foundation library.
//
// These functions define the one text form of scalar values in libvarnex:
// the scalar serializers store exactly what toString writes and read it back
// with the matching parse function, so changing a format here changes the
// stored policy format. Parsers never report errors: a text that does not
// convert gives 0 (false), a text that converts in part gives that part.
#ifndef QFBASIC_QFSTRINGUTIL_H
#define QFBASIC_QFSTRINGUTIL_H

#include <cstddef>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace qfbasic {

// Character tests.
bool isAsciiString(const char* text);  // null counts as ASCII
bool isAsciiString(const std::string& text);
bool isDigitString(const std::string& text);     // empty text: true
bool isHexDigitString(const std::string& text);  // empty text: true

// Text shaping. Whitespace is space, tab, LF, VT and FF (not CR).
const char* getWhiteSpaces();
std::string trimBegingAndEnd(const std::string& text);
void delimit(const std::string& text, char separator, std::vector<std::string>& pieces);
std::string replace(const std::string& text, const std::map<std::string, std::string>& replacements);
std::map<std::string, std::string> getMapWhiteSpacesToSpace();
std::string trimAnyMultiSpacesToOne(const std::string& text);
std::string toUpper(const std::string& text);
std::string toLower(const std::string& text);

// Argument vectors; argv2args allocates with malloc, freeargs releases.
void args2argv(int argc, char** argv, std::vector<std::string>& args);
void argv2args(const std::vector<std::string>& args, int& argc, char**& argv);
void freeargs(int argc, char** argv);

// Number to text. Conversions throw std::bad_alloc when short of memory.
std::string toString(bool value);
std::string toString(char value);           // the character itself
std::string toString(unsigned char value);  // the character itself
std::string toString(short value);
std::string toString(unsigned short value);
std::string toString(int value);
std::string toString(unsigned int value);
std::string toString(long value);
std::string toString(unsigned long value);
std::string toString(long long value);
std::string toString(unsigned long long value);
// Fixed point; precision 0xFFFFFFFF selects six digits; cut at 511 characters.
std::string toString(float value, unsigned int precision);
std::string toString(double value, unsigned int precision);
std::string toString(long double value, unsigned int precision);
std::string toString(const struct tm& calendar);  // "YYYY-MM-DD hh:mm:ss"
std::string toHexString(unsigned long long value);
std::string toHexString(long long value);

// Text to number.
char parseChar(const std::string& text);
char parseChar(const char* text);
unsigned char parseUnsignedChar(const std::string& text);
unsigned char parseUnsignedChar(const char* text);
short parseShort(const std::string& text);
short parseShort(const char* text);
unsigned short parseUnsignedShort(const std::string& text);
unsigned short parseUnsignedShort(const char* text);
int parseInt(const std::string& text);
int parseInt(const char* text);
unsigned int parseUnsignedInt(const std::string& text);
unsigned int parseUnsignedInt(const char* text);
long parseLong(const std::string& text);
long parseLong(const char* text);
unsigned long parseUnsignedLong(const std::string& text);
unsigned long parseUnsignedLong(const char* text);
long long parseLongLong(const std::string& text);
long long parseLongLong(const char* text);
unsigned long long parseUnsignedLongLong(const std::string& text);
unsigned long long parseUnsignedLongLong(const char* text);
float parseFloat(const std::string& text);
float parseFloat(const char* text);
double parseDouble(const std::string& text);
double parseDouble(const char* text);
long double parseLongDouble(const std::string& text);
long double parseLongDouble(const char* text);
unsigned int parseHexInt(const std::string& text);
unsigned int parseHexInt(const char* text);
unsigned long long parseHexUnsignedLongLong(const std::string& text);
unsigned long long parseHexUnsignedLongLong(const char* text);
bool parseBool(const std::string& text);  // "true"/"yes" in any case
bool parseBool(const char* text);
// Counts with an optional unit letter k/m/g/t (powers of 1024).
unsigned long long parseITUnsignedLongLong(const std::string& text);
unsigned long long parseITUnsignedLongLong(const char* text);
long long parseITLongLong(const std::string& text);
long long parseITLongLong(const char* text);

// Dates and clocks (local time uses the process's TZ setting).
struct tm parseStdTime(const char* text);
struct tm parseStdTime(const std::string& text);
std::string toAnsiTime(unsigned long seconds);
std::string toAsciiTime(unsigned long seconds);
std::string toXsdTime(unsigned long seconds);
std::string getXsdTime();
unsigned long parseXsdTime(const std::string& text);
long long getCurrentTimeInMillis();

}  // namespace qfbasic

extern "C" {
long long getTimestampInMillis();
// 64-bit Fowler-Noll-Vo hashes; the caller passes the starting value.
unsigned long long fnv_64_buf(const void* buf, size_t len, unsigned long long hash);
unsigned long long fnv_64_str(const char* text, unsigned long long hash);
unsigned long long fnv_64a_buf(const void* buf, size_t len, unsigned long long hash);
unsigned long long fnv_64a_str(const char* text, unsigned long long hash);
}

#endif  // QFBASIC_QFSTRINGUTIL_H
