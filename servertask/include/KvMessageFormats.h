// KvMessageFormats - what the callers of each catalogue message format into
// it. Catalogue texts come from a database the administrator can edit, and
// callers use them as printf formats; a text whose conversions do not fit
// what its callers pass would read arguments that are not there. The loader
// therefore accepts a text only when its conversions are a prefix of the
// number's argument signature (fewer conversions than arguments are
// harmless); any other text is replaced by a fixed, conversion-free one.
//
// Signature letters: 's' text (%s), 'd' int (%d %i %u %x %X %o %c), 'l' long
// (%ld %lu %lx), 'f' double (%f %g %e). Numbers without an entry take no
// arguments. The signature "*" marks a text that no caller uses as a format
// (a template whose %TOKEN% words are replaced as text): any text fits.
#ifndef SERVERTASK_KVMESSAGEFORMATS_H
#define SERVERTASK_KVMESSAGEFORMATS_H

#include <string>

class KvMessageFormats {
 public:
  // The argument signature of a catalogue number ("" when it takes none).
  static const char* Signature(int number);
  // The conversions of a text as signature letters; false when the text
  // holds a conversion this checker does not accept (%n, '*' widths,
  // positional arguments, an unknown or cut conversion).
  static bool TextSignature(const char* text, std::string* out);
  // True when the text may be used with the number's arguments.
  static bool Fits(int number, const char* text);
  // The fixed text used in place of one that does not fit.
  static const char* Fallback() { return "(message text unavailable)"; }
};

#endif  // SERVERTASK_KVMESSAGEFORMATS_H
