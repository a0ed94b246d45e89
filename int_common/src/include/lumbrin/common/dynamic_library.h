// dynamic_library.h - loading shared libraries, and a stop watch.
#ifndef LUMBRIN_COMMON_DYNAMIC_LIBRARY_H
#define LUMBRIN_COMMON_DYNAMIC_LIBRARY_H

#include <sys/time.h>

#include <exception>
#include <string>

// Ties a library handle to the lifetime of one object and reports load failures as an exception
// with text and code; a separate timer keeps two clock readings.
class DllLoadException : public std::exception {
 public:
  DllLoadException(const std::string& message, int code) : m_message(message), m_code(code) {}
  ~DllLoadException() override {}
  std::string m_message;  // what failed
  int m_code;             // LoadLibraryErrCode: 1
};

class DynamicLoadLibrary {
 public:
  explicit DynamicLoadLibrary(const char* path);  // throws DllLoadException
  virtual ~DynamicLoadLibrary();
  DynamicLoadLibrary(const DynamicLoadLibrary&) = delete;
  DynamicLoadLibrary& operator=(const DynamicLoadLibrary&) = delete;
  void* _GetProcAddress(const char* name);
  void* GetProcAddress(const char* name) { return _GetProcAddress(name); }

 private:
  // Owned by this object; copying is deleted because two owners would close it twice.
  void* handle_;
};

class CStopWatch {
 public:
  CStopWatch();
  void startTimer();
  void stopTimer();
  double getElapsedTime() const;

 private:
  // All zero until startTimer runs, which getElapsedTime takes as not started and answers with 0.
  struct timeval start_;
  struct timeval stop_;
};

#endif
