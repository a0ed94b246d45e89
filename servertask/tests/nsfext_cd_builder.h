// nsfext_cd_builder.h - builds CD records for the rich-text and attachment
// tests: hotspots, begin/end runs, text, auto-launch and formula actions.
#ifndef SERVERTASK_TESTS_NSFEXT_CD_BUILDER_H
#define SERVERTASK_TESTS_NSFEXT_CD_BUILDER_H

#include <gtest/gtest.h>

#include <string>

#include "notes/formula.h"
#include "notes/ods.h"
#include "notes/osmem.h"

namespace cd {

// Assembles CD records as byte strings that tests join with + and append to a note as one
// composite item. A record with variable data is built by filling the native structure, turning
// its fixed part into the on-disk layout with Packed, adding the data, and padding to an even
// size. The pad byte is not counted in the record's length field, so a reader has to round an odd
// length up to find the next record.
inline void Pad(std::string* s) {
  if (s->size() & 1) s->push_back('\0');
}

// The on-disk size can differ from sizeof(T) because of alignment, so the structure is converted
// and not copied. ODSWriteMemory moves the pointer it is given, hence the separate variable.
template <typename T>
std::string Packed(WORD odsType, const T& native) {
  std::string out(ODSLength(odsType), '\0');
  void* at = &out[0];
  ODSWriteMemory(&at, odsType, &native, 1);
  return out;
}

// A hotspot begin record (old form 0xFFA9 unless told) with its data.
inline std::string Hotspot(WORD type, DWORD flags, const std::string& data, WORD signature = SIG_CD_HOTSPOTBEGIN) {
  CDHOTSPOTBEGIN h = {};
  h.Header.Signature = signature;
  // Must fit in 16 bits together with the data, as the cast would otherwise cut it.
  h.Header.Length = static_cast<WORD>(ODSLength(_CDHOTSPOTBEGIN) + data.size());
  h.Type = type;
  h.Flags = flags;
  h.DataLength = static_cast<WORD>(data.size());
  std::string r = Packed(_CDHOTSPOTBEGIN, h) + data;
  Pad(&r);
  return r;
}

// Both names are stored with their terminators: "ATT0001" and "first.doc" give 8 + 10 = 18 bytes
// of data.
inline std::string FileHotspot(const std::string& stored, const std::string& given,
                               WORD signature = SIG_CD_HOTSPOTBEGIN) {
  return Hotspot(HOTSPOTREC_TYPE_FILE, 0, stored + std::string(1, '\0') + given + std::string(1, '\0'), signature);
}

// The explicit size is needed because the bytes contain zeros, at which a plain C string would
// end.
inline std::string Begin() { return std::string("\xDD\x06\x00\x00\xA9\xFF", 6); }
inline std::string End() { return std::string("\xDE\x06\x00\x00\xA9\xFF", 6); }

inline std::string Text(const std::string& text) {
  CDTEXT t = {};
  t.Header.Signature = 0xFF85;
  // "caption" gives 8 + 7 = 15 here, while the padded record takes 16 bytes.
  t.Header.Length = static_cast<WORD>(ODSLength(_CDTEXT) + text.size());
  std::string r = Packed(_CDTEXT, t) + text;
  Pad(&r);
  return r;
}

inline std::string Paragraph() { return std::string("\x81\x02", 2); }

inline std::string AutoLaunch(DWORD when) {
  CDDOCAUTOLAUNCH a = {};
  a.Header.Signature = SIG_CD_DOCAUTOLAUNCH;
  a.Header.Length = ODSLength(_CDDOCAUTOLAUNCH);
  a.LaunchWhenFlags = when;
  return Packed(_CDDOCAUTOLAUNCH, a);
}

// Compiled form of a formula text.
inline std::string Compile(const std::string& text) {
  FORMULAHANDLE h = NULLHANDLE;
  WORD length = 0;
  STATUS error = 0;
  EXPECT_EQ(NOERROR, NSFFormulaCompile(nullptr, 0, text.c_str(), static_cast<WORD>(text.size()), &h, &length, &error,
                                       nullptr, nullptr, nullptr, nullptr));
  // Compiled formulas may contain zero bytes, so the copy goes by length. It must be made before
  // the handle is unlocked and freed.
  std::string out(static_cast<const char*>(OSLockObject(h)), length);
  OSUnlockObject(h);
  OSMemFree(h);
  return out;
}

inline std::string ActionFormula(const std::string& compiled, WORD signature = SIG_ACTION_FORMULA) {
  CDACTIONFORMULA a = {};
  a.Header.Signature = signature;
  a.Header.Length = static_cast<WORD>(ODSLength(_CDACTIONFORMULA) + compiled.size());
  // Counts the formula alone, whereas the header length also covers the fixed part.
  a.wFormulaLen = static_cast<WORD>(compiled.size());
  std::string r = Packed(_CDACTIONFORMULA, a) + compiled;
  Pad(&r);
  return r;
}

}  // namespace cd

#endif  // SERVERTASK_TESTS_NSFEXT_CD_BUILDER_H
