// syslog_shim.h - the library's private report channel and its two text helpers.
//
// The foundation classes (locks, threads, struct text) sit below the
// module-named logger, so they report through these syslog-shaped functions.
// They are defined inside libvarnex with hidden visibility and kept local by
// the export list, so a `syslog` call made inside the library reaches the host
// function installed with SetSyslogFunction and never the system logger, and
// the library's copy never interposes on other libraries of the process.
//
// Never include <syslog.h> in a file that includes this one: the shim returns
// int where the C library's syslog returns void.
#ifndef QFBASIC_SYSLOG_SHIM_H
#define QFBASIC_SYSLOG_SHIM_H

#include <cstdarg>
#include <string>

// Priorities used with the level words of the report texts.
#define QF_LOG_FATAL 0  // "(FATAL)"
#define QF_LOG_ERR 3    // "(ERR)"
#define QF_LOG_WARN 4   // "(WARN)"
#define QF_LOG_INFO 6   // "(INFO)"

extern "C" {
typedef int (*QFSyslogFunc)(int priority, const char* format, va_list args);

// Installs the host function; null switches the channel off.
void SetSyslogFunction(QFSyslogFunc func);
// Forwards to the host function; 0 (and nothing formatted) while none is set.
int syslog(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));
int vsyslog(int priority, const char* format, va_list args);
// Kept for callers written against the system logger; they do nothing.
int openlog(const char* ident, int option, int facility);
int closelog(void);
int setlogmask(int mask);
const char* syslog_loghost(void);
const char* syslog_logfilename(void);
const char* syslog_strerror(void);
}

namespace qfbasic {

// Pointer into `path` just after its last '/' (a '/' in the first position
// does not count); null and empty paths come back unchanged.
const char* filename(const char* path);

// printf into a std::string of at most 4095 characters; never fails: a null
// format, an overlong result or an exception gives a warning text instead.
std::string qfvprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qfbasic

// Reports in the foundation's shape "(LEVEL) <function>> text @<file>(<line>)".
#define QF_SYSLOG(priority, levelWord, fmt, ...)                                                  \
  ::syslog((priority), "(" levelWord ") %s> " fmt " @%s(%d)", __PRETTY_FUNCTION__, ##__VA_ARGS__, \
           ::qfbasic::filename(__FILE__), __LINE__)

#endif  // QFBASIC_SYSLOG_SHIM_H
