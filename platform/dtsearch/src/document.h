// document.h - the bytes of one document and the name it is typed by.
//
// A document is read whole into memory (files and caller streams alike), or
// is a view of bytes another document holds (a mail attachment).
#ifndef DTSEARCH_DOCUMENT_H
#define DTSEARCH_DOCUMENT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dtsearch/dts_kit.h"

namespace dtskit {

class Document {
 public:
  // The bytes of another holder, which must outlive the document.
  static Document View(const std::string& name, const uint8_t* data, size_t size);
  // False with a message code (dtsErFileNotFound, dtsErReadFailed).
  static bool LoadFile(const char* path, Document* out, int* code);
  // The kit seeks before every read; a short stream is dtsErReadFailed.
  static bool LoadStream(const dtsInputStream& stream, Document* out, int* code);

  const std::string& name() const { return name_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  // Lower-case text after the last "." of the name's last path element.
  std::string Extension() const;

 private:
  std::string name_;
  std::vector<uint8_t> storage_;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace dtskit

#endif  // DTSEARCH_DOCUMENT_H
