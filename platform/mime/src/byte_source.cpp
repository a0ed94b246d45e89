// byte_source.cpp - the parsed bytes: memory is read in place, a file
// through pread so that a large mail is never held in memory whole.
#include "byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace kvmsg {

std::shared_ptr<ByteSource> ByteSource::Open(KvMsgResourceLocator* locator) {
  std::shared_ptr<ByteSource> source(new ByteSource());
  source->locator_ = {locator, [](KvMsgResourceLocator* l) { KvMsg_DeleteResourceLocator(l); }};
  if (!locator) return nullptr;
  if (locator->GetKind() == KVMSG_RESOURCE_MEMORY) {
    source->memory_ = static_cast<const char*>(locator->GetData());
    source->size_ = locator->GetSize();
    if (!source->memory_ && source->size_ > 0) return nullptr;
    if (!source->memory_) source->memory_ = "";
    return source;
  }
  source->fd_ = open(locator->GetPath(), O_RDONLY | O_CLOEXEC);
  if (source->fd_ < 0) return nullptr;
  struct stat info;
  if (fstat(source->fd_, &info) != 0) return nullptr;
  source->size_ = static_cast<uint64_t>(info.st_size);
  return source;
}

ByteSource::~ByteSource() {
  if (fd_ >= 0) close(fd_);
}

bool ByteSource::ReadChunk(uint64_t offset, size_t length, char* out) const {
  size_t done = 0;
  while (done < length) {
    ssize_t got = pread(fd_, out + done, length - done, static_cast<off_t>(offset + done));
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

bool ByteSource::Read(uint64_t offset, uint64_t length, std::string* out) const {
  out->clear();
  return ForEachChunk(offset, length, [out](const char* data, size_t n) {
    out->append(data, n);
    return true;
  });
}

GMimeStream* ByteSource::NewStream(uint64_t begin, uint64_t end) const {
  end = std::min(end, size_);
  begin = std::min(begin, end);
  if (memory_) {
    // GMime's memory stream copies; memory sources are bounded by the
    // library's memory bound, so the copy is bounded too.
    return g_mime_stream_mem_new_with_buffer(memory_ + begin, static_cast<size_t>(end - begin));
  }
  // A descriptor of its own: GMime's file stream moves the file offset.
  int fd = open(locator_->GetPath(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  GMimeStream* whole = g_mime_stream_fs_new(fd);
  GMimeStream* part = g_mime_stream_substream(whole, static_cast<gint64>(begin), static_cast<gint64>(end));
  g_object_unref(whole);
  return part;
}

}  // namespace kvmsg
