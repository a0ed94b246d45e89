// Free utility functions of the DLP engine library (unmangled names, kept
// inside the library by its export list) and the StringTokenizer.
//
// Time arithmetic on timespec values, millisecond sleeps, directory
// creation, temporary file names under a process-wide base directory, a
// Boyer-Moore-Horspool substring search, IPv4 text conversions and
// command-line option look-ups.
//
// Temporary files: the base directory is created private (0700) and every
// name handed out by qftempnam / qftemprecyclenam is created at once as an
// empty 0600 file (O_EXCL, never through a symbolic link), so no other user
// can take the name between its choice and its use.
#ifndef QFBASIC_QFUTILITY_H
#define QFBASIC_QFUTILITY_H

#include <time.h>

#include <string>
#include <vector>

extern "C" {

void incTimespecBySecond(struct timespec* ts, long seconds);
void incTimespecByMilsecond(struct timespec* ts, long ms);
// (to - from) in milliseconds; 0 when either is null.
long diffTimespec(const struct timespec* from, const struct timespec* to);
void getCurrentTimespec(struct timespec* ts);
unsigned long getTicksByMilsecond(void);
// to - from, allowing one wrap of a 32-bit counter.
unsigned long diffTicksByMilsecond(unsigned long from, unsigned long to);
// Seconds since 00:00:01 on 1 January of the current local year; -1 on failure.
long getTimeFromTheBeginOfThisYear(void);
void splitFromLongLong(unsigned long long value, unsigned long* low, unsigned long* high);
void joinToLongLong(unsigned long low, unsigned long high, unsigned long long* out);

// 0 when the wait ended normally; -1 for ms <= 0 or an interrupted wait.
int Sleep(long ms);
// Checks cancel(argument) at least every 20 ms; 0 when the time passed or
// the predicate cancelled, -1 when the wait failed.
int cancellableSleep(long ms, int (*cancel)(void*), void* argument);

void qfmkdir(const char* path);
void qfmkdir4filepath(const char* path);
void setqftmpbase(const char* dir);
const char* getqftmpbase(void);
char* dupqftmpbase(void);  // malloc'd copy, or null
// Writes "/<sequence>-<time>" into buffer (33 bytes); a name only.
char* qftmpnam(char* buffer);
// Name of a new empty 0600 file under the base directory (malloc'd, caller
// frees), or null when no such file could be created.
char* qftempnam(const char* prefix, const char* suffix);
// The same, also handing back the open descriptor in *fd (caller closes).
char* qftempfile(const char* prefix, const char* suffix, int* fd);
// Name built from the caller's counter (1..modulus when modulus != 0); an
// older file of the same name is replaced by a new empty 0600 file.
char* qftemprecyclenam(const char* prefix, const char* suffix, unsigned long long* counter, int modulus);

// Offset of the first match of pattern in text, or 0xFFFFFFFF.
unsigned int lookForPatternInText(const char* text, unsigned int textLength, const char* pattern, int caseSensitive);
unsigned int lookForPatternInData(const char* data, int length, const char* pattern, int caseSensitive);
char* toupperstr(char* text);
void binstrtoascstr(const unsigned char* bytes, unsigned int length, char* out);

// IPv4: ip2num/num2ip keep the first part in the low byte, numtoip prints
// the high byte first (static buffer of the C library).
unsigned int ip2num(const char* text);
void num2ip(unsigned int number, char* out);
const char* numtoip(unsigned int number);

const char* getCmdOpt(int count, char** arguments, const char* option);
bool chkCmdOpt(int count, char** arguments, const char* option);

typedef long (*QFNoopHandler)(long, long, long, long, long, long);
extern QFNoopHandler handlePluggedIntoNoop;
long noop(long a1, long a2, long a3, long a4, long a5, long a6);

}  // extern "C"

namespace qfbasic {

// Splits texts at any of a set of delimiter characters; runs of delimiters
// give no empty tokens.
class StringTokenizer {
 public:
  // delimiters must outlive the tokenizer.
  explicit StringTokenizer(const std::string& delimiters) : delimiters_(delimiters) {}
  // Appends the tokens of text to tokens (which is not cleared).
  void tokenize(const std::string& text, std::vector<std::string>& tokens) const;

 private:
  const std::string& delimiters_;
};

}  // namespace qfbasic

#endif  // QFBASIC_QFUTILITY_H
