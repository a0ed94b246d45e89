// read_buffer.cpp - memory and file readers, the memory line writer, media.
#include "lumbrin/common/read_buffer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "lumbrin/common/ini_file.h"
#include "lumbrin/common/media.h"

// Reads lines and blocks from memory or from stdio files, appends lines to a memory buffer and
// cleans up media objects. The memory classes move a cursor between a start and an end pointer,
// while the file reader leaves its memory part empty and works on its stream. File lines pass
// through f_read_text_file, and CFileReadBuffer then trims them.
bool f_read_text_file::read_line(cString& line) {
  line = "";
  if (!stream_) return false;
  bool any = false;
  // A line longer than buffer_ arrives in several pieces, which are joined until one ends in a
  // newline. At the end of the file the last line may lack it.
  while (fgets(buffer_, sizeof buffer_, stream_)) {
    any = true;
    line += buffer_;
    size_t n = strlen(buffer_);
    if (n > 0 && buffer_[n - 1] == '\n') break;
  }
  return any;
}

int CMemReadBuffer::GetLine(cString& line) {
  line = "";
  if (current_ >= end_) return 0;
  const char* lf = static_cast<const char*>(memchr(current_, '\n', static_cast<size_t>(end_ - current_)));
  const char* stop = lf ? lf : end_;
  // The newline is left out but a carriage return before it stays in the line.
  line.assign(current_, static_cast<int>(stop - current_));
  current_ = lf ? lf + 1 : end_;
  return 1;
}

void CMemReadBuffer::SeekTo(int offset, tagOriginType origin) {
  const char* base = origin == ORIGIN_START ? start_ : origin == ORIGIN_END ? end_ : current_;
  // The position is clamped as a number before it becomes a pointer, so the cursor stays between
  // start_ and end_.
  long pos = (base - start_) + offset;
  if (pos < 0) pos = 0;
  if (pos > end_ - start_) pos = end_ - start_;
  current_ = start_ + pos;
}

size_t CMemReadBuffer::ReadData(cString& out, size_t n) {
  out = "";
  size_t left = static_cast<size_t>(end_ - current_);
  size_t count = n < left ? n : left;
  out.assign(current_, static_cast<int>(count));
  current_ += count;
  return count;
}

int CMemWriteBuffer::WriteLine(const cString& text, bool crlf) {
  size_t need = static_cast<size_t>(text.length()) + (crlf ? 2 : 0);
  size_t left = static_cast<size_t>(end_ - current_);
  // Eight characters with a line end need ten bytes, so eleven must be left. A refused line writes
  // nothing.
  if (need >= left) return 0;  // at least one byte must stay free
  char* at = const_cast<char*>(current_);
  memcpy(at, text.c_str(), static_cast<size_t>(text.length()));
  if (crlf) memcpy(at + text.length(), "\r\n", 2);
  current_ += need;
  return 1;
}

CFileReadBuffer::CFileReadBuffer(const char* path) : CMemReadBuffer(nullptr, 0), reader_(nullptr) {
  FILE* f = path ? fopen(path, "rb") : nullptr;
  // Throwing here means that a constructed reader has an open stream, which the other methods use
  // unchecked.
  if (!f) throw CStdRuntimeErrWrapper(kOpenFileError);
  reader_ = f_read_text_file(f);
}

CFileReadBuffer::~CFileReadBuffer() {
  if (reader_.stream()) fclose(reader_.stream());
}

int CFileReadBuffer::GetLine(cString& line) {
  if (!reader_.read_line(line)) return 0;
  line.trim(" \t\r\n", 1);
  return 1;
}

void CFileReadBuffer::SeekTo(int offset, tagOriginType origin) {
  if (origin == ORIGIN_START)
    fseek(reader_.stream(), offset, SEEK_SET);
  else if (origin == ORIGIN_END)
    fseek(reader_.stream(), offset, SEEK_END);
}

size_t CFileReadBuffer::GetContentSize() {
  FILE* f = reader_.stream();
  // The position is saved and restored, so asking for the size does not disturb reading.
  long here = ftell(f);
  fseek(f, 0, SEEK_END);
  long size = ftell(f);
  fseek(f, here, SEEK_SET);
  return size < 0 ? 0 : static_cast<size_t>(size);
}

size_t CFileReadBuffer::ReadData(cString& out, size_t n) {
  out = "";
  if (n == 0) return 0;
  // Makes room for n bytes so that fread can write straight into the string, which is then cut to
  // what arrived.
  out.resize(static_cast<int>(n), 0);
  size_t got = fread(out.data(), 1, n, reader_.stream());
  out.setLength(static_cast<int>(got));
  return got;
}

// Turns true only after a read has run into the end, not when the position merely reaches it.
bool CFileReadBuffer::IsEOC() { return feof(reader_.stream()) != 0; }

size_t CFileReadBuffer::ReadData_utf16(cString& out, size_t n) { return ReadData(out, n); }

CFileMedia::CFileMedia(const char* path) : path_(path), size_(0) {
  // The size is where the end of the opened file lies (what fseek and ftell
  // would say) without a stream and its buffer made for it.
  const int fd = path ? open(path, O_RDONLY | O_CLOEXEC) : -1;
  if (fd >= 0) {
    const off_t n = lseek(fd, 0, SEEK_END);
    size_ = n > 0 ? static_cast<uint64_t>(n) : 0;
    close(fd);
  }
}

CFileMedia::CFileMedia(const char* path, const char* content, uint64_t size)
    : path_(path), size_(content != nullptr ? size : 0), content_(content) {}

CMediaSentry::~CMediaSentry() {
  if (!media_) return;
  // An owned medium of type 1 has a name allocated as an array, and one of type 2 names a file to
  // remove. Both need the name, so this comes before the delete, which also happens without
  // ownership.
  if (owning_) {
    if (media_->GetMediaType() == 1)
      delete[] media_->GetMediaName();
    else if (media_->GetMediaType() == 2)
      unlink(media_->GetMediaName());
  }
  delete media_;
}
