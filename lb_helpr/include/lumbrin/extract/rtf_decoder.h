// rtf_decoder.h - RTF documents and bodies to UTF-8 text.
//
// A small RTF reader: a fixed keyword table (character keywords that emit a
// byte, destinations whose group is skipped, the special keywords bin, *
// and ', and property keywords that are known but change no text), a stack
// of group states, and a font table that tells which charset the text of
// each font is in. Text is collected per run of one charset and converted
// to UTF-8 (CUtf8Converter) whenever the charset can change: at group
// boundaries, font changes and table cells. One pass over the input, one
// byte at a time; no shared state.
//
// Result codes: 0 success; 1 a group closed that was not open; 2 no memory
// for a group state; 3 groups open at the end of the input; 4 an invalid
// hexadecimal digit after \'; 5 a table entry of an unknown kind; 6 an
// impossible input state; 7 the input ended inside a keyword; 11 a file
// could not be opened or created; 12 a keyword longer than 29 letters; 13 a
// parameter longer than 19 digits.
#ifndef LUMBRIN_EXTRACT_RTF_DECODER_H
#define LUMBRIN_EXTRACT_RTF_DECODER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "lumbrin/common/lb_string.h"

// The decoder's byte source.
class CReader {
 public:
  virtual ~CReader() {}
  // The next byte as 0..255, or -1 at the end.
  virtual int get() = 0;
  // Steps back one byte; -1 when it cannot.
  virtual int putback(int byte) = 0;
  virtual bool isAvailable() const = 0;
};

class CFileReader : public CReader {
 public:
  explicit CFileReader(FILE* file) : file_(file) {}
  ~CFileReader() override;
  int get() override;
  int putback(int byte) override;
  bool isAvailable() const override { return file_ != nullptr; }

 private:
  FILE* file_;  // owned: closed by the destructor
};

class CBufferedReader : public CReader {
 public:
  // No block when data is null.
  CBufferedReader(const char* data, size_t length);
  int get() override;
  // Steps back only when the byte before the position equals `byte`.
  int putback(int byte) override;
  bool isAvailable() const override { return start_ != nullptr; }

 private:
  const unsigned char* start_;
  const unsigned char* current_;
  const unsigned char* end_;
};

class CRtfDecoder {
 public:
  CRtfDecoder() = default;
  // Decodes into `text`; charset becomes "UTF8". The text holds what was
  // decoded up to where parsing stopped, also after a failure.
  int extractTextFromMemory(const char* data, size_t length, cString& text, cString& charset);
  // Decodes the input file into the output file.
  int extractText(const char* input, const char* output, cString& charset);
  // Decodes into `text` as a Unicode-aware reader shows the document: \uN
  // as the character N (UTF-8; a negative N counts from 65536, two halves
  // of a surrogate pair make one character, a lone half reads as U+FFFD),
  // its fallback skipped as \ucN says (scoped to its group; a byte, an
  // \'hh escape or a control word counts one). Everything else reads as
  // extractTextFromMemory reads it. *heldUnicode says whether a \uN stood
  // in the text.
  int extractUnicodeTextFromMemory(const char* data, size_t length, cString& text, bool* heldUnicode);
  // False when no byte pair "\u" followed by a digit or "-" is in the
  // bytes: such a document holds no \uN keyword. `previous` is the byte
  // before data (0 for none), for looking at a file in blocks.
  static bool MayHoldUnicode(const char* data, size_t length, char previous = 0);

 private:
  struct GroupState {
    int destination;
    int inputState;
    int fontNumber;
    bool holdsFontTable;
    int64_t unicodeFallback;  // the \ucN of the group around
  };
  void Reset();
  int Parse(CReader& reader);
  int ParseKeyword(CReader& reader);
  int ParseChar(int byte);
  // The Unicode-aware reading's \uN; false when N is no 16-bit value.
  bool ReadUnicode(int64_t value);
  void EmitCodePoint(uint32_t codePoint);
  void EndLoneSurrogate();
  int Push();
  int Pop();
  void Flush();
  int CharsetOfFont(int font) const;
  const char* RunCharsetName() const;

  bool toFile_ = false;
  FILE* output_ = nullptr;
  std::string text_;
  int depth_ = 0;
  bool opened_ = false;      // a group was opened
  int destination_ = 0;      // 0 normal, 1 skip
  int inputState_ = 0;       // 0 normal, 1 binary, 2 hex
  int64_t binaryLeft_ = 0;
  int64_t lastParameter_ = 0;
  bool skipUnknown_ = false;
  int hexValue_ = 0;
  int hexDigits_ = 0;
  std::vector<GroupState> stack_;
  std::string pending_;
  int64_t codePage_ = 0;
  std::vector<std::pair<int, int>> fonts_;  // {font number, RTF charset}, at most 512
  int currentCharset_ = -1;
  int lastCharset_ = -1;
  bool inFontTable_ = false;
  bool fontTableSeen_ = false;
  // The Unicode-aware reading only (off: none of these change).
  bool unicode_ = false;
  bool heldUnicode_ = false;
  int64_t unicodeFallback_ = 1;  // \ucN in force
  int64_t fallbackLeft_ = 0;     // of the last \uN, still to skip
  uint32_t highSurrogate_ = 0;   // waiting for its low half
};

#endif
