// kvmsg_resource.h - resource locators, readers and writers.
//
// A resource locator holds bytes either in memory or in a file. The mail
// model streams whole mails into one, hands one to a message to parse, and
// has messages write themselves into one.
//
// Memory resources:
//  - over the caller's buffer (own = 0): the library reads and writes that
//    buffer in place and never frees it; a writer accepts bytes up to the
//    capacity and then fewer than offered (the caller then moves to a file);
//  - owned (own = 1): the library copies the first `length` bytes of data
//    (data may be null when length is 0) and keeps its own storage. Its
//    capacity is at most the configured memory bound
//    (KvMsg_SetMaxBytesUsingMemResource); an owned input larger than the
//    bound is kept in a temporary file of the library's folder instead, and
//    the locator then reports kind KVMSG_RESOURCE_FILE.
// File resources name a path; with own = 1 the library removes the file
// when the locator is deleted. A message parsed from a locator over the
// caller's buffer reads that buffer until the message is deleted; the other
// kinds are the library's own.
//
// Readers and writers belong to their locator: release them with
// ReleaseReader / CloseWriter before the locator is deleted (deleting the
// locator releases any still open). One writer at a time; opening a writer
// starts the content afresh. Nothing here throws.
#ifndef KVMSG_KVMSG_RESOURCE_H
#define KVMSG_KVMSG_RESOURCE_H

#include <cstddef>
#include <cstdint>

class KvMsgReader {
 public:
  // Reads the next at most `size` bytes into buffer: the number read, 0 at
  // the end, -1 on a read error.
  virtual long Read(void* buffer, size_t size) = 0;

 protected:
  virtual ~KvMsgReader() = default;
};

class KvMsgWriter {
 public:
  // Appends bytes; answers how many were accepted (fewer than `length`
  // when a memory resource is full or a file write failed).
  virtual size_t Write(const void* data, size_t length) = 0;
  // Appends `length` bytes read from reader; answers how many were copied.
  virtual size_t Copy(KvMsgReader* reader, size_t length) = 0;

 protected:
  virtual ~KvMsgWriter() = default;
};

class KvMsgResourceLocator {
 public:
  // KVMSG_RESOURCE_MEMORY (1) or KVMSG_RESOURCE_FILE (0).
  virtual int GetKind() const = 0;
  // Memory: the content's first byte (valid until the next write). File:
  // the path as a zero-terminated text.
  virtual const void* GetData() const = 0;
  // The path of a file resource, null for memory.
  virtual const char* GetPath() const = 0;
  // Bytes of content held (written so far).
  virtual uint64_t GetSize() const = 0;
  // Bytes a memory resource can hold; 0 for a file (no limit).
  virtual uint64_t GetCapacity() const = 0;

  // A writer that starts the content afresh; flags must be 0. Null when a
  // writer is already open or the file cannot be created.
  virtual KvMsgWriter* OpenWriter(int flags) = 0;
  virtual void CloseWriter(KvMsgWriter* writer) = 0;
  // A reader from the first byte; several may be open. Null when the file
  // cannot be opened.
  virtual KvMsgReader* OpenReader() = 0;
  virtual void ReleaseReader(KvMsgReader* reader) = 0;

 protected:
  virtual ~KvMsgResourceLocator() = default;  // KvMsg_DeleteResourceLocator
};

#endif  // KVMSG_KVMSG_RESOURCE_H
