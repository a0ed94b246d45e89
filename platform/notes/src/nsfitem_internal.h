// nsfitem_internal.h - value layouts shared by items, formulas and search.
#ifndef NOTES_SRC_NSFITEM_INTERNAL_H
#define NOTES_SRC_NSFITEM_INTERNAL_H

#include <string>
#include <string_view>
#include <vector>

#include "notes/global.h"

namespace notes_sa {

// NOERROR when value (type word first) is a well-formed value of a known
// type; ERR_SA_UNKNOWN_ITEM_TYPE or ERR_SA_BAD_VALUE_LAYOUT otherwise.
STATUS CheckValueLayout(std::string_view value);
WORD TypeOfValue(const std::string& value);

// Builders of whole values (type word first).
std::string MakeTextValue(const std::string& text);
std::string MakeTextListValue(const std::vector<std::string>& entries);
std::string MakeNumberValue(double number);
std::string MakeNumberRangeValue(const std::vector<double>& numbers);
std::string MakeTimeValue(const TIMEDATE& time);

// Readers: false when the value is not of a fitting type.
// Text and text lists both give entries (text: one entry).
bool TextEntriesOf(const std::string& value, std::vector<std::string>* entries);
// One entry of a TEXT or TEXT_LIST value read in place (no copy of the
// list): false when the value is no well-formed text or has no such entry.
// `count` (may be null) receives the number of entries.
bool TextEntryAt(const char* value, size_t size, size_t index, const char** text, size_t* length, size_t* count);
// Numbers, number ranges (list part) give numbers.
bool NumbersOf(const std::string& value, std::vector<double>* numbers);
// Times and time ranges (list part) give times.
bool TimesOf(const std::string& value, std::vector<TIMEDATE>* times);

// RFC822-text values (rfc822_item.cpp): a whole value, and its text (the
// native text or the raw body as the descriptor says; the bytes of a value
// without the layout). False when the value is of another type.
std::string MakeRfc822TextValue(const std::string& headerName, const std::string& nativeText,
                                const std::string& rawValue);
bool Rfc822TextOf(const std::string& value, std::string* text);

}  // namespace notes_sa

#endif  // NOTES_SRC_NSFITEM_INTERNAL_H
