// compound_walk.cpp - EnumCompositeBuffer and ConvertItemToText: walking the
// CD records of a rich-text value and turning them into plain text.
//
// Header rules: a signature word with high byte 0 has a 6-byte header with a
// 32-bit length, high byte 0xFF a 4-byte header with a 16-bit length, any
// other high byte is itself the length (the low byte the signature). Records
// start at even offsets. A record whose length field is 0 advances by its
// header size; a record that runs past the end fails the walk.
#include <cstring>
#include <string>

#include "compound_internal.h"
#include "notes/compound.h"
#include "notes/osmem.h"

namespace notes_sa {

bool ReadCdHeader(const BYTE* at, size_t left, CdHeader* header) {
  if (left < 2) return false;
  WORD word = static_cast<WORD>(at[0] | (at[1] << 8));
  BYTE high = static_cast<BYTE>(word >> 8);
  if (high == 0) {
    if (left < 6) return false;
    DWORD length;
    std::memcpy(&length, at + 2, 4);
    *header = {word, length, 6};
  } else if (high == 0xFF) {
    if (left < 4) return false;
    WORD length;
    std::memcpy(&length, at + 2, 2);
    *header = {word, length, 4};
  } else {
    *header = {static_cast<WORD>(word & 0xFF), high, 2};
  }
  return true;
}

STATUS WalkRecords(const BYTE* records, size_t size, ActionRoutinePtr routine, void* context) {
  size_t at = 0;
  while (at < size) {
    CdHeader header;
    if (!ReadCdHeader(records + at, size - at, &header)) return ERR_SA_CD_CORRUPT;
    size_t step = header.length == 0 ? header.headerSize : header.length;
    if (step < header.headerSize || step > size - at) return ERR_SA_CD_CORRUPT;
    STATUS status =
        routine(reinterpret_cast<char*>(const_cast<BYTE*>(records + at)), header.signature, header.length, context);
    if (status != NOERROR) return status;
    at += step + (step & 1);
  }
  return NOERROR;
}

}  // namespace notes_sa

using namespace notes_sa;

namespace {

// The records of a value (after its type word), or null for a bad value.
const BYTE* RecordsOf(BLOCKID value, DWORD length, size_t* size) {
  if (ISNULLBLOCKID(value) || length < 2) return nullptr;
  DWORD blockSize = OSMemGetSize(value.pool);
  if (length > blockSize) return nullptr;
  const BYTE* bytes = static_cast<const BYTE*>(OSLockObject(value.pool));
  if (!bytes) return nullptr;
  OSUnlockObject(value.pool);  // the block stays valid while the caller holds the note
  *size = length - 2;
  return bytes + 2;
}

struct TextBuilder {
  std::string text;
  std::string line;
  std::string delimiter;
  WORD charsPerLine = 0;
  bool stripTabs = false;
  bool anyParagraph = false;

  void EndLine() {
    text += line;
    text += delimiter;
    line.clear();
  }
  void AddChar(char c) {
    if (c == '\t' && stripTabs) return;
    if (c == '\0') {  // a zero byte inside text is a line break
      EndLine();
      return;
    }
    // Wrap before a character that would make the line longer than allowed.
    if (charsPerLine && line.size() >= charsPerLine) EndLine();
    line += c;
  }
};

STATUS CollectText(char* record, WORD signature, DWORD length, void* context) {
  TextBuilder* builder = static_cast<TextBuilder*>(context);
  if (signature == SIG_CD_PARAGRAPH || signature == (SIG_CD_PARAGRAPH & 0xFF)) {
    // A new paragraph ends the previous one's line.
    if (builder->anyParagraph) builder->EndLine();
    builder->anyParagraph = true;
  } else if (signature == SIG_CD_TEXT) {
    WORD fixed = ODSLength(_CDTEXT);
    for (DWORD i = fixed; i < length; ++i) builder->AddChar(record[i]);
  }
  return NOERROR;
}

}  // namespace

STATUS EnumCompositeBuffer(BLOCKID ItemValue, DWORD ItemValueLength, ActionRoutinePtr ActionRoutine, void* Context) {
  if (!ActionRoutine) return ERR_SA_BAD_ARGUMENT;
  size_t size = 0;
  const BYTE* records = RecordsOf(ItemValue, ItemValueLength, &size);
  if (!records) return ERR_SA_BAD_ARGUMENT;
  return WalkRecords(records, size, ActionRoutine, Context);
}

STATUS ConvertItemToText(BLOCKID ItemValue, DWORD ItemValueLength, const char* LineDelimiter, WORD CharsPerLine,
                         DHANDLE* rethBuffer, DWORD* retBufferLength, BOOL fStripTabs) {
  if (!rethBuffer || !retBufferLength) return ERR_SA_BAD_ARGUMENT;
  *rethBuffer = NULLHANDLE;
  *retBufferLength = 0;
  size_t size = 0;
  const BYTE* records = RecordsOf(ItemValue, ItemValueLength, &size);
  if (!records) return ERR_SA_BAD_ARGUMENT;
  TextBuilder builder;
  builder.delimiter = LineDelimiter ? LineDelimiter : "\r\n";
  builder.charsPerLine = CharsPerLine;
  builder.stripTabs = fStripTabs != 0;
  STATUS status = WalkRecords(records, size, CollectText, &builder);
  if (status != NOERROR) return status;
  builder.text += builder.line;
  DHANDLE handle = NULLHANDLE;
  status = OSMemAlloc(0, static_cast<DWORD>(builder.text.size() ? builder.text.size() : 1), &handle);
  if (status != NOERROR) return status;
  if (!builder.text.empty()) {
    std::memcpy(OSLockObject(handle), builder.text.data(), builder.text.size());
    OSUnlockObject(handle);
  }
  *rethBuffer = handle;
  *retBufferLength = static_cast<DWORD>(builder.text.size());
  return NOERROR;
}
