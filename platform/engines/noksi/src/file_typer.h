// file_typer.h - true file types: libmagic's verdict mapped onto the engine's
// type and subtype numbers (NKDT_* of nkapi.h, the numbering the product's
// file-type tables use).
//
// A FileTyper holds one libmagic cookie, which is not thread-safe: each
// engine handle has its own, taken on first use. Loading libmagic's database
// costs more than typing a file, and handles come and go with every scan, so
// a handle's cookie goes back to a process-wide pool when the handle ends and
// the next handle takes it from there. Text is typed by cookies of smaller
// databases that give it the same verdict (magic_text_subset.h), pooled
// the same way.
#ifndef NOKSI_FILE_TYPER_H
#define NOKSI_FILE_TYPER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "blob.h"
#include "noksi/nkapi.h"

typedef struct magic_set* magic_t;

namespace noksi {

struct TypeVerdict {
  NKDTYPE type = {NKDT_UNKNOWN, 0};
  bool encryptedOffice = false;  // an encrypted (password-protected) Office document
  std::string description;       // libmagic's text ("ASCII text" for plain text, see plain_text.h)
};

class FileTyper {
 public:
  FileTyper() = default;
  // Without the shortcuts (plain text typed by libmagic's binary tests
  // alone, no MIME pass after "data", text typed by subsets of the
  // database) every type comes from libmagic's full run on the whole
  // database, never from the process's memo of recent types (tests hold the
  // two against each other).
  explicit FileTyper(bool shortcuts) : shortcuts_(shortcuts), memo_(shortcuts) {}
  ~FileTyper();
  FileTyper(const FileTyper&) = delete;
  FileTyper& operator=(const FileTyper&) = delete;

  // Types bytes; false when libmagic cannot be used.
  bool Type(const uint8_t* data, size_t size, TypeVerdict* out);
  // Types a blob from its first bytes (a file is not read further).
  bool Type(const Blob& blob, TypeVerdict* out);

  // Maps a libmagic description (and MIME type, may be empty) to a type.
  static NKDTYPE Map(const std::string& description, const std::string& mime);
  // True for containers the engine takes apart when scanning (archives,
  // compressed streams, Office 2007 and OpenDocument files).
  static bool IsContainer(const NKDTYPE& type);
  // True for compressed containers in the NKDCIsCompressed sense (Office
  // 2007 files are not).
  static bool IsCompressed(const NKDTYPE& type);
  // True for the kinds that are no container by their first bytes but may
  // still be read as one by an unpacker: every kind but text (data an
  // archive follows, an executable with an archive appended, a stream
  // compressed by a method libmagic names but the engine has no type for,
  // archive formats of no type of their own). Text is read as text.
  static bool MayHoldArchive(const NKDTYPE& type);
  // True for the kinds the engine's unpacking takes apart or looks into for
  // an archive (NKProcessFile, NKDecompress): compressed containers and
  // what may hold an archive. The filters that unpack through the engine
  // ask this (NKDCIsUnpackable) rather than judging types themselves.
  static bool IsUnpackable(const NKDTYPE& type);
  static bool IsExecutable(const NKDTYPE& type);

 private:
  bool Open();
  // libmagic's verdict for the bytes (through the shortcuts when they are
  // on).
  void TypeWithLibmagic(const uint8_t* data, size_t size, TypeVerdict* out);
  // Types printable ASCII that libmagic's text tests cannot make anything
  // but text with its binary tests only; false when that does not decide.
  bool TypePlainText(const uint8_t* data, size_t size, TypeVerdict* out);
  // The cookie for covered text of one first byte (a key of
  // MagicTextSubset), taken on first use: a subset's, else the whole
  // database's (after Open).
  magic_t SubsetCookie(int key);
  // The first byte of the subset for the data, or any.
  static int FirstByteKey(const uint8_t* data, size_t size);
  struct KeyedCookie {
    int key;
    magic_t cookie;
    bool owned;  // false: another key's cookie, or the whole database's
  };
  magic_t cookie_ = nullptr;
  std::vector<KeyedCookie> subsetCookies_;
  bool failed_ = false;
  bool shortcuts_ = true;
  bool memo_ = true;  // answers kept in and taken from TypeMemo
};

}  // namespace noksi

#endif  // NOKSI_FILE_TYPER_H
