// The plug-in's Notes document routines (see NotesDoc.h).
#include "NotesDoc.h"

#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "KvCommonUtil.h"
#include "KvString.h"
#include "notes/formula.h"
#include "notes/idtable.h"
#include "notes/nls.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/osmem.h"
#include "notes/timedate.h"

namespace {

// Returned by GetItemValue when the note has no item of the given name.
const STATUS kNoSuchItem = 784;
// Upper bound in bytes for converted text; the output buffers add a byte for the terminator. It
// also keeps these sizes within the 16-bit WORD the Notes calls take.
const size_t kMaxText = 4096;

// LMBCS bytes to wchar_t through UTF-16 units.
void LmbcsToWide(const char* in, size_t inLength, wchar_t* out, size_t characters) {
  // Without this test characters - 1 would wrap round to a huge limit.
  if (characters == 0) return;
  std::vector<char> units(kMaxText * 2 + 2, 0);
  WORD written = OSTranslate(OS_TRANSLATE_LMBCS_TO_UNICODE, in, static_cast<WORD>(inLength), units.data(),
                             static_cast<WORD>(units.size() - 2));
  // written is in bytes and a unit has two. Each unit becomes one wchar_t, so a character outside
  // the basic plane stays a pair of surrogates.
  size_t count = written / 2;
  if (count > characters - 1) count = characters - 1;
  for (size_t i = 0; i < count; ++i) {
    uint16_t unit;
    memcpy(&unit, units.data() + 2 * i, 2);
    out[i] = static_cast<wchar_t>(unit);
  }
  out[count] = 0;
}

// wchar_t text (length in characters) to LMBCS, keeping the low 16 bits.
std::string WideToLmbcs(const wchar_t* in, size_t characters) {
  // The two spare bytes keep the buffer non-empty even for empty text.
  std::vector<char> units(characters * 2 + 2, 0);
  for (size_t i = 0; i < characters; ++i) {
    uint16_t unit = static_cast<uint16_t>(in[i] & 0xFFFF);
    memcpy(units.data() + 2 * i, &unit, 2);
  }
  std::vector<char> out(kMaxText + 1, 0);
  WORD written = OSTranslate(OS_TRANSLATE_UNICODE_TO_LMBCS, units.data(), static_cast<WORD>(characters * 2), out.data(),
                             static_cast<WORD>(kMaxText));
  return std::string(out.data(), written);
}

// The text to store: LMBCS bytes of the converted input.
std::string ToLmbcs(const void* text, size_t length, uint16_t mode) {
  if (mode == ITEM_MODE_FROM_WIDE) {
    const wchar_t* wide = static_cast<const wchar_t*>(text);
    // length is in bytes for wide input too, hence the division; the text ends there or at its
    // first zero.
    return WideToLmbcs(wide, wcsnlen(wide, length / sizeof(wchar_t)));
  }
  const char* bytes = static_cast<const char*>(text);
  size_t n = strnlen(bytes, length);
  // Raw text is stored unconverted, cut at kMaxText. The modes that remain are handed to
  // OSTranslate as its own translation mode.
  if (mode == ITEM_MODE_RAW) return std::string(bytes, n < kMaxText ? n : kMaxText);
  std::vector<char> out(kMaxText + 1, 0);
  WORD written = OSTranslate(mode, bytes, static_cast<WORD>(n), out.data(), static_cast<WORD>(kMaxText));
  return std::string(out.data(), written);
}

}  // namespace

// outSize is in bytes for both kinds of output: 512 bytes take 127 wide characters and the
// terminator where wchar_t has four bytes. Narrow output is cut to outSize - 1 bytes and
// terminated.
void ConvertByMode(const void* in, size_t inLength, void* out, size_t outSize, uint16_t mode) {
  if (outSize == 0) return;
  if (mode == ITEM_MODE_WIDE) {
    LmbcsToWide(static_cast<const char*>(in), inLength, static_cast<wchar_t*>(out), outSize / sizeof(wchar_t));
    return;
  }
  char* text = static_cast<char*>(out);
  if (mode == ITEM_MODE_RAW) {
    size_t n = inLength < outSize - 1 ? inLength : outSize - 1;
    memcpy(text, in, n);
    text[n] = 0;
    return;
  }
  std::string converted = ToLmbcs(in, inLength, mode);
  size_t n = converted.size() < outSize - 1 ? converted.size() : outSize - 1;
  memcpy(text, converted.data(), n);
  text[n] = 0;
}

// Search callback that collects note ids for processDocEx. Notes without SE_FMATCH are passed
// over, and collected counts only ids that were new to the table. An error returned here ends the
// search.
STATUS AddIDUnique(void* context, SEARCH_MATCH* match, ITEM_TABLE*) {
  ProcessDocContext* walk = static_cast<ProcessDocContext*>(context);
  if (!(match->SERetFlags & SE_FMATCH)) return NOERROR;
  BOOL inserted = FALSE;
  STATUS status = IDInsert(walk->idTable, match->ID.NoteID, &inserted);
  if (status == NOERROR && inserted) ++walk->collected;
  return status;
}

namespace {
// Carries the context and the callback through the single parameter that IDEnumerate offers.
struct EnumerateFrame {
  ProcessDocContext* context;
  DocumentProc callback;
};
STATUS EnumerateOne(void* parameter, DWORD noteId) {
  EnumerateFrame* frame = static_cast<EnumerateFrame*>(parameter);
  // A status other than NOERROR from the callback ends the enumeration and becomes the result of
  // processDocEx.
  return frame->callback(frame->context, noteId);
}
}  // namespace

// On success the caller owns the compiled handle and must release it with OSMemFree, as
// processDocEx does.
STATUS CompileFormula(const char* text, FORMULAHANDLE* compiled) {
  *compiled = NULLHANDLE;
  WORD length = 0, line = 0, column = 0, offset = 0, errorLength = 0;
  STATUS compileError = NOERROR;
  return NSFFormulaCompile(nullptr, 0, text, static_cast<WORD>(strlen(text)), compiled, &length, &compileError, &line,
                           &column, &offset, &errorLength);
}

// Runs in two stages: the search fills an id table, then the callback gets each id. The callback
// may therefore delete documents, as removeNoteDoc does, without disturbing a running search.
// since limits the search to notes changed after it, and until receives the time to pass as since
// next time.
STATUS processDocEx(void* caller, DocumentProc callback, DBHANDLE db, const char* formula, TIMEDATE* since,
                    TIMEDATE* until) {
  FORMULAHANDLE compiled = NULLHANDLE;
  STATUS status = CompileFormula(formula, &compiled);
  if (status != NOERROR) {
    KVLOG1("Failed to Compile the formula, Err:%d", status);
    return status;
  }
  ProcessDocContext context = {db, NULLHANDLE, 0, caller};
  status = IDCreateTable(sizeof(NOTEID), &context.idTable);
  if (status != NOERROR) {
    KVLOG1("Failed to create IDs table, Err:%d", status);
    OSMemFree(compiled);
    return status;
  }
  status = NSFSearch(db, compiled, nullptr, 0, NOTE_CLASS_DOCUMENT, since, AddIDUnique, &context, until);
  if (status != NOERROR) {
    // After a failed search the callback is not run, even for ids already collected.
    KVLOG1("Failed to do NSFSearch, Err:%d", status);
  } else if (context.collected > 0) {
    EnumerateFrame frame = {&context, callback};
    status = IDEnumerate(context.idTable, EnumerateOne, &frame);
  }
  // Reached on success and failure alike; both handles were created by this call and are not
  // needed after it.
  IDDestroyTable(context.idTable);
  OSMemFree(compiled);
  return status;
}

// Has the form of a DocumentProc, so it can be given to processDocEx to delete the notes a formula
// selects.
STATUS removeNoteDoc(ProcessDocContext* context, NOTEID noteId) { return NSFNoteDelete(context->db, noteId, 0); }

// Reads an item as text, with separator placed between the entries of a list, and converts it by
// mode; size is in bytes.
STATUS GetItemValue(NOTEHANDLE note, const char* name, void* buffer, size_t size, char separator, uint16_t mode) {
  // Tells a missing item from an empty one, since the text conversion would yield length 0 for
  // both. The buffer is not touched in this case.
  if (!NSFItemIsPresent(note, name, static_cast<WORD>(strlen(name)))) return kNoSuchItem;
  std::vector<char> text(kMaxText + 1, 0);
  WORD length = NSFItemConvertToText(note, name, text.data(), static_cast<WORD>(kMaxText), separator);
  ConvertByMode(text.data(), length, buffer, size, mode);
  return NOERROR;
}

// length is an upper bound in bytes; the text may end earlier at a zero. The stored value is at
// most kMaxText bytes.
STATUS SetTextItemValue(NOTEHANDLE note, const char* name, const void* text, size_t length, uint16_t mode) {
  std::string value = ToLmbcs(text, length, mode);
  return NSFItemSetText(note, name, value.data(), static_cast<WORD>(value.size()));
}

// Splits the converted text and appends each trimmed part: "a; b" with ';' gives "a" and "b".
// Empty parts are kept, so "a;;b" gives three entries and an empty text one. Entries are added to
// a list that already exists, and those appended before an error stay in the note.
STATUS SetTextListItemValue(NOTEHANDLE note, const char* name, const void* text, size_t length, char separator,
                            uint16_t mode) {
  std::string value = ToLmbcs(text, length, mode);
  size_t start = 0;
  for (;;) {
    size_t end = value.find(separator, start);
    std::string part = value.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // A terminated, writable copy for KvStringTrim; trimmed must not be used beyond this pass of
    // the loop.
    std::vector<char> entry(part.begin(), part.end());
    entry.push_back(0);
    const char* trimmed = KvStringTrim(entry.data());
    STATUS status = NSFItemAppendTextList(note, name, trimmed, static_cast<WORD>(strlen(trimmed)), TRUE);
    if (status != NOERROR) return status;
    if (end == std::string::npos) return NOERROR;
    start = end + 1;
  }
}

// Kind 1 takes the time in the note's originator id, kind 2 its modification time. Another kind
// returns -1 and leaves the buffer untouched.
STATUS GetDocTimeDate(NOTEHANDLE note, int kind, void* buffer, size_t size, uint16_t mode) {
  TIMEDATE when;
  if (kind == 1) {
    ORIGINATORID oid;
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    when = oid.Note;
  } else if (kind == 2) {
    NSFNoteGetInfo(note, _NOTE_MODIFIED, &when);
  } else {
    return static_cast<STATUS>(-1);
  }
  INTLFORMAT intl;
  OSGetIntlSettings(&intl, sizeof intl);
  // The system's settings fill the structure first, then flags and separators are replaced, so the
  // order of year, month and day and the 24-hour clock do not depend on the server's regional
  // setup.
  intl.Flags = DATE_YMD | DATE_4DIGIT_YEAR | CLOCK_24_HOUR;
  strcpy(intl.DateString, "-");
  strcpy(intl.TimeString, ":");
  char text[64] = {0};
  WORD length = 0;
  STATUS status = ConvertTIMEDATEToText(&intl, nullptr, &when, text, sizeof text, &length);
  if (status != NOERROR) return status;
  ConvertByMode(text, length, buffer, size, mode);
  return NOERROR;
}

int GetGMTlTimeFromLog(NOTEHANDLE note, int zoneMinutes, int daylight, char* buffer, size_t size) {
  struct tm when;
  memset(&when, 0, sizeof when);
  // struct tm counts years from 1900 and months from 0, so missing date items come out as 1
  // January 1900.
  when.tm_year = static_cast<int>(NSFItemGetLong(note, "I_Jahr", 1900)) - 1900;
  when.tm_mon = static_cast<int>(NSFItemGetLong(note, "I_Monat", 1)) - 1;
  when.tm_mday = static_cast<int>(NSFItemGetLong(note, "I_Tag", 1));
  char clock[64] = {0};
  NSFItemGetText(note, "I_Zeit", clock, sizeof clock - 1);
  int hours = 0, minutes = 0, seconds = 0;
  // Skips whatever separates the numbers, so "14:05:09" and "14.05.09" read alike. Parts that are
  // missing stay 0.
  sscanf(clock, "%d%*[^0-9]%d%*[^0-9]%d", &hours, &minutes, &seconds);
  // The detection time is the server's wall-clock time: its zone's minutes
  // and, while daylight saving is on, one hour less take it to UTC. The sum
  // is normalised in UTC, so the machine's own zone rules neither shift
  // nor skip an hour of it.
  when.tm_hour = hours;
  // The minutes may leave the range 0 to 59: 10:30 with zone -60 and daylight on gives 30 - 60 -
  // 60 = -90, and timegm turns hour 10 and minute -90 into 08:30, moving the date as well when
  // midnight is crossed.
  when.tm_min = minutes + zoneMinutes - (daylight ? 60 : 0);
  when.tm_sec = seconds;
  time_t stamp = timegm(&when);
  struct tm normal;
  gmtime_r(&stamp, &normal);
  snprintf(buffer, size, "%04d-%02d-%02d %02d:%02d:%02d", normal.tm_year + 1900, normal.tm_mon + 1, normal.tm_mday,
           normal.tm_hour, normal.tm_min, normal.tm_sec);
  return 0;
}

// Copies at most count characters and no more than size - 1, then terminates: size 4 and count 10
// turn "abcdef" into "abc". Unlike wcsncpy it does not pad the rest, and with size 0 it writes
// nothing.
wchar_t* kv_wcsncpy(wchar_t* destination, const wchar_t* source, size_t size, size_t count) {
  if (size == 0) return destination;
  size_t n = count < size - 1 ? count : size - 1;
  size_t i = 0;
  for (; i < n && source[i] != 0; ++i) destination[i] = source[i];
  destination[i] = 0;
  return destination;
}
