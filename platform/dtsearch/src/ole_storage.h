// ole_storage.h - the streams of a compound file (OLE2 structured storage)
// held in memory, read through libgsf.
//
// Word, Excel and PowerPoint documents before Office Open XML, and Office
// Open XML documents encrypted with a password, are compound files. Only
// top-level streams are read: the application's own stream names tell
// which document a compound file holds.
#ifndef DTSEARCH_OLE_STORAGE_H
#define DTSEARCH_OLE_STORAGE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace dtskit {

class Conversion;

class OleStorage {
 public:
  OleStorage(const uint8_t* data, size_t size);
  ~OleStorage();
  OleStorage(const OleStorage&) = delete;
  OleStorage& operator=(const OleStorage&) = delete;

  // False when libgsf cannot read the bytes as a compound file.
  bool Open();
  bool Has(const char* stream) const;
  // The whole stream into `out`; its size is charged to the conversion's
  // budget. False (with a failure recorded) when absent, over the budget or
  // unreadable.
  bool Read(const char* stream, Conversion* conversion, std::string* out) const;

 private:
  const uint8_t* data_;
  size_t size_;
  void* input_ = nullptr;  // GsfInput over data_
  void* infile_ = nullptr;  // GsfInfile of the compound file
};

}  // namespace dtskit

#endif  // DTSEARCH_OLE_STORAGE_H
