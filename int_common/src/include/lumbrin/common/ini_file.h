// ini_file.h - ini readers and writer sharing one line parser.
//
// Content: sections -> keys -> values, ordered byte-wise; the text's own
// order and comments do not survive. The first value of a key wins. With
// lock set, readers and writers of one path serialise on "<path>.lock".
#ifndef LUMBRIN_COMMON_INI_FILE_H
#define LUMBRIN_COMMON_INI_FILE_H

#include <cstdio>
#include <map>

#include "lumbrin/common/lb_string.h"

class CMemReadBuffer;

class CStdRuntimeErrWrapper {
 public:
  explicit CStdRuntimeErrWrapper(const char* message) : m_message(message) {}
  const char* what() const { return m_message.c_str(); }
  cString m_message;
};

extern const char* const kOpenFileError;  // "Open file error."

typedef std::map<cString, cString> IniItems;
typedef std::map<cString, IniItems> IniSections;

// Lock file "<path>.lock" (mode 0660 before the umask).
class f_mutex {
 public:
  explicit f_mutex(const char* iniPath);
  ~f_mutex();
  f_mutex(const f_mutex&) = delete;
  f_mutex& operator=(const f_mutex&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;        // -1 when there is none
  cString path_;  // lock file path
};

class f_mutex_sentry {
 public:
  explicit f_mutex_sentry(const int* fd);
  ~f_mutex_sentry();

 private:
  const int* fd_;
};

// Parses one line into sections (shared by all readers).
void f_ini_parse_line(IniSections& sections, cString& currentSection, const char* line, int length, bool lowerCase);

class f_ini {
 public:
  f_ini(const char* path, bool lock, bool keepCase);
  ~f_ini();
  const char* read_str(const char* section, const char* key, const char* dflt);
  void enum_section(void* context);
  void enum_item(const char* section, void* context);
  virtual void do_with_section(const char*, void*) {}
  virtual void do_with_item(const char*, const char*, void*) {}
  const IniSections& sections() const { return sections_; }

 private:
  IniSections sections_;
  bool changed_;
  cString path_;
  f_mutex* lock_;
  bool keepCase_;
};

class f_ini_mem {
 public:
  f_ini_mem(const char* text, size_t length);
  ~f_ini_mem();
  void enum_section(void* context);
  void enum_item(const char* section, void* context);
  virtual void do_with_section(const char*, void*) {}
  virtual void do_with_item(const char*, const char*, void*) {}
  const IniSections& sections() const { return sections_; }

 private:
  IniSections sections_;
  CMemReadBuffer* reader_;
};

class f_ini_ex {
 public:
  f_ini_ex(const char* path, bool lock);
  ~f_ini_ex();
  f_ini_ex(const f_ini_ex&) = delete;
  f_ini_ex& operator=(const f_ini_ex&) = delete;
  void write_str(const char* section, const char* key, const char* value);
  void flush();
  void set_header(const char* header) { header_ = header; }
  const IniSections& sections() const { return sections_; }

 private:
  IniSections sections_;
  bool changed_;
  cString path_;
  f_mutex* lock_;
  cString header_;
};

class f_write_text_file {
 public:
  // Opens path with mode; throws CStdRuntimeErrWrapper("Open file error.").
  f_write_text_file(const char* path, const char* mode);
  virtual ~f_write_text_file();
  f_write_text_file(const f_write_text_file&) = delete;
  f_write_text_file& operator=(const f_write_text_file&) = delete;
  virtual bool write_a_line(const char* text);

 protected:
  f_write_text_file() : stream_(nullptr) {}
  FILE* stream_;
};

class f_write_text_stdout : public f_write_text_file {
 public:
  f_write_text_stdout() {}
  bool write_a_line(const char* text) override;
};

#endif
