// read_buffer.h - line and block readers over memory or a file, a memory writer.
#ifndef LUMBRIN_COMMON_READ_BUFFER_H
#define LUMBRIN_COMMON_READ_BUFFER_H

#include <cstddef>
#include <cstdio>

#include "lumbrin/common/lb_string.h"

// Reads a text file line by line, lines of any length, line ends kept.
class f_read_text_file {
 public:
  explicit f_read_text_file(FILE* stream) : stream_(stream) {}
  // Reads one whole line into line (line end included); false at the end.
  bool read_line(cString& line);
  FILE* stream() const { return stream_; }

 private:
  char buffer_[1024];  // one piece of a line
  FILE* stream_;       // not owned here
};

class CReadBufBase {
 public:
  enum tagOriginType { ORIGIN_START = 0, ORIGIN_END = 1, ORIGIN_CURRENT = 2 };
  virtual ~CReadBufBase() {}
  virtual int GetLine(cString& line) = 0;
  virtual void SeekTo(int offset, tagOriginType origin) = 0;
  virtual size_t GetContentSize() = 0;
  virtual size_t ReadData(cString& out, size_t n) = 0;
  virtual bool IsEOC() = 0;
};

class CMemReadBuffer : public CReadBufBase {
 public:
  CMemReadBuffer(const char* data, size_t size) : start_(data), end_(data + size), current_(data) {}
  int GetLine(cString& line) override;
  void SeekTo(int offset, tagOriginType origin) override;
  size_t GetContentSize() override { return static_cast<size_t>(end_ - start_); }
  size_t ReadData(cString& out, size_t n) override;
  bool IsEOC() override { return current_ >= end_; }
  size_t position() const { return static_cast<size_t>(current_ - start_); }

 protected:
  const char* start_;
  const char* end_;
  const char* current_;
};

class CMemWriteBuffer : public CMemReadBuffer {
 public:
  CMemWriteBuffer(char* data, size_t size) : CMemReadBuffer(data, size) {}
  // Writes text (+ "\r\n" with crlf) only when at least one byte stays free.
  int WriteLine(const cString& text, bool crlf);
};

class CFileReadBuffer : public CMemReadBuffer {
 public:
  explicit CFileReadBuffer(const char* path);  // throws CStdRuntimeErrWrapper
  ~CFileReadBuffer() override;
  CFileReadBuffer(const CFileReadBuffer&) = delete;
  CFileReadBuffer& operator=(const CFileReadBuffer&) = delete;
  int GetLine(cString& line) override;
  void SeekTo(int offset, tagOriginType origin) override;
  size_t GetContentSize() override;
  size_t ReadData(cString& out, size_t n) override;
  bool IsEOC() override;
  virtual size_t ReadData_utf16(cString& out, size_t n);

 private:
  f_read_text_file reader_;  // owns the stream
};

#endif
